/*
 * Runs the loopback HTTP server that passes requests to handle_bridge_request, and checks whether
 * a loopback port can be bound. The controller owns at most one server: start creates it, and
 * stop, destruction or being assigned over shuts it down. The request handler carries its own copy
 * of the context and does not refer to the controller.
 */
#include "opencode/bridge.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/log.h"

namespace quorvane::opencode {
namespace {

constexpr std::string_view kLogTarget = "quorvane::opencode::bridge";

net::LoopbackServerOptions bridge_server_options(std::uint16_t port, std::chrono::milliseconds request_deadline) {
    net::LoopbackServerOptions options;
    options.port = port;
    // The extension's own origin is admitted; a web page's never is, nor an opaque "null" one.
    options.origin_policy = net::OriginPolicy::admit_if([](std::string_view origin, const net::HttpHeaders&) {
        const std::string lower = [&] {
            std::string s(origin);
            for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            return s;
        }();
        return !lower.empty() && lower != "null" && !lower.starts_with("http:") && !lower.starts_with("https:");
    });
    options.max_body_bytes = kMaxPushBodyBytes;
    // Body cap times connection limit, so every allowed connection can hold a body of full size at
    // the same moment.
    options.body_memory_bytes = kMaxPushBodyBytes * kMaxBridgeConnections;
    options.request_deadline = request_deadline;
    options.max_connections = kMaxBridgeConnections;
    options.listen_backlog = 128;
    options.threads = 2;
    return options;
}

}  // namespace

// An empty clock is replaced by the real one, so the handler always has something to call.
BridgeController::BridgeController(std::uint16_t port, BridgeClock clock, std::chrono::milliseconds request_deadline)
    : port_(port),
      clock_(clock ? std::move(clock) : BridgeClock([] { return quorvane::now(); })),
      request_deadline_(request_deadline) {}
BridgeController::~BridgeController() { stop(); }
BridgeController::BridgeController(BridgeController&&) noexcept = default;
// The server held so far is stopped before the other one is taken over. Without the self-check,
// assigning a controller to itself would shut down its own server.
BridgeController& BridgeController::operator=(BridgeController&& other) noexcept {
    if (this != &other) {
        stop();
        port_ = other.port_;
        clock_ = std::move(other.clock_);
        request_deadline_ = other.request_deadline_;
        server_ = std::move(other.server_);
    }
    return *this;
}

// While a server is held, a second call succeeds without looking at its arguments; a new database
// or home takes effect only after stop.
Status BridgeController::start(const Database& database, const std::filesystem::path& opencode_home) {
    if (server_) return ok_status();
    if (port_ == 0) return Error("Port 0 is not a valid bridge port");
    BridgeContext context{database, opencode_home, clock_};
    auto started = net::LoopbackServer::start(
        bridge_server_options(port_, request_deadline_),
        [context = std::move(context)](const net::LoopbackRequest& request) { return handle_bridge_request(request, context); });
    // The server's own error is attached as context, which is where the actual cause can be read.
    if (!started) return Error::format("Port {} is already in use", port_).add_context(started.error().full());
    server_ = std::move(*started);
    log::info(kLogTarget, fmt::format("OpenCode bridge server started on http://127.0.0.1:{}", port_));
    return ok_status();
}

// Does nothing without a server, so it can be called repeatedly, and the destructor can rely on it
// after an explicit stop.
void BridgeController::stop() {
    if (!server_) return;
    log::info(kLogTarget, "Bridge server shutting down");
    server_->stop();
    server_.reset();
    log::info(kLogTarget, "Bridge server stopped");
}

// Tests by binding and closing at once. The answer holds only for that moment, as another process
// may take the port before start does. Failing to create a socket also counts as not free.
bool loopback_port_free(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int one = 1;
    // As the server binds: a port whose old connections linger in TIME_WAIT counts as free.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return bound;
}

}  // namespace quorvane::opencode
