#include "observability/telemetry.h"

#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <thread>

#include <httplib.h>

#include "core/text.h"
#include "observability/codex_config.h"
#include "observability/otlp_projection.h"

namespace quorvane::observability {
namespace {

using Shared = TelemetryManager::Shared;

// The server library inflates gzip and deflate bodies before a handler sees them; exports are
// stored exactly as received, so the pre-routing step hides the header from it under this name.
constexpr const char* kReceivedEncodingHeader = "X-Quorvane-Received-Content-Encoding";

template <typename F>
void update(Shared& shared, F change) {
    std::lock_guard lock(shared.mutex);
    change(shared.state);
}

TelemetryEndpoints endpoints_for(std::string bind_address) {
    TelemetryEndpoints e;
    e.collector_endpoint = "http://" + bind_address;
    e.logs_endpoint = e.collector_endpoint + "/v1/logs";
    e.metrics_endpoint = e.collector_endpoint + "/v1/metrics";
    e.bind_address = std::move(bind_address);
    return e;
}

bool allowed_host(const httplib::Request& req, int port) {
    if (req.get_header_value_count("Host") != 1) return false;
    const std::string host = req.get_header_value("Host");
    return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
}

std::optional<std::string> first_header(const httplib::Request& req, const char* name) {
    if (!req.has_header(name)) return std::nullopt;
    return req.get_header_value(name);
}

void answer_json(httplib::Response& res, int status, const char* body) {
    res.status = status;
    res.set_content(body, "application/json");
}

// One export: stored raw first, then projected. Exports are handled one at a time (the lock),
// while reading a slow client's body happens on its own connection thread.
void receive_export(const Database& database, Shared& shared, std::mutex& handling, const httplib::Request& req,
                    httplib::Response& res) {
    const std::string signal_type = req.path == "/v1/logs" ? "logs" : "metrics";
    std::lock_guard serial(handling);
    auto id = database.insert_otel_export(signal_type, req.path, first_header(req, "content-type"),
                                          first_header(req, kReceivedEncodingHeader), req.body);
    if (!id) {
        update(shared, [&](TelemetryRuntimeState& s) { s.last_error = id.error().message(); });
        answer_json(res, 500, R"({"status":"error"})");
        return;
    }
    if (auto projected = project_otel_export(database, *id); !projected) {
        update(shared, [&](TelemetryRuntimeState& s) {
            s.last_error = fmt::format("raw OTEL export stored but projection failed for export {}: {}", *id,
                                       projected.error().message());
        });
    }
    answer_json(res, 200, R"({"status":"ok"})");
}

Status run_collector(const std::shared_ptr<httplib::Server>& server, const Database& database,
                     const std::shared_ptr<Shared>& shared, const TelemetryEndpoints& endpoints, int port) {
    update(*shared, [&](TelemetryRuntimeState& s) {
        s.status = "listening";
        s.endpoint = endpoints.collector_endpoint;
        s.last_error.reset();
    });
    auto handling = std::make_shared<std::mutex>();
    server->set_pre_routing_handler([port](const httplib::Request& req, httplib::Response& res) {
        // Only Codex on this machine posts here: a browser page cannot, whatever name it resolves.
        if (!allowed_host(req, port) || req.has_header("Origin")) {
            res.status = 403;
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method == "GET" && req.target == "/health") {
            answer_json(res, 200, R"({"status":"ok"})");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method == "POST" && (req.target == "/v1/logs" || req.target == "/v1/metrics")) {
            // The request object is the server's own, handed over as const; moving the header keeps
            // the library from inflating the body.
            auto& headers = const_cast<httplib::Request&>(req).headers;
            headers.erase(kReceivedEncodingHeader);
            if (auto [first, last] = headers.equal_range("Content-Encoding"); first != last) {
                std::string value = first->second;
                headers.erase("Content-Encoding");
                headers.emplace(kReceivedEncodingHeader, std::move(value));
            }
            return httplib::Server::HandlerResponse::Unhandled;
        }
        res.status = 404;
        return httplib::Server::HandlerResponse::Handled;
    });
    const auto receive = [database, shared, handling](const httplib::Request& req, httplib::Response& res) {
        receive_export(database, *shared, *handling, req, res);
    };
    server->Post("/v1/logs", receive);
    server->Post("/v1/metrics", receive);
    if (!server->listen_after_bind()) return Error("failed to start telemetry collector: the server stopped listening");
    return ok_status();
}

void run_backfill(const Database& database, Shared& shared) {
    update(shared, [](TelemetryRuntimeState& s) { s.backfill_status = "backfilling"; });
    auto projected = backfill_otel_projections(database);
    update(shared, [&](TelemetryRuntimeState& s) {
        if (projected) {
            s.backfill_status = "idle";
        } else {
            s.backfill_status = "error";
            s.last_error = fmt::format("failed to backfill OTEL projections: {}", projected.error().message());
        }
    });
}

// Binds one "host:port" candidate; the port actually bound, or the failure's text.
Result<int> bind_candidate(httplib::Server& server, const std::string& candidate) {
    const auto colon = candidate.rfind(':');
    int port = -1;
    if (colon != std::string::npos) {
        const char* first = candidate.data() + colon + 1;
        const char* last = candidate.data() + candidate.size();
        if (auto [end, ec] = std::from_chars(first, last, port); ec != std::errc() || end != last || port < 0 ||
                                                                 port > 65535)
            port = -1;
    }
    if (port < 0) return Error("invalid socket address syntax");
    const std::string host = candidate.substr(0, colon);
    errno = 0;
    const int bound = port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
    if (bound <= 0) return Error(errno != 0 ? std::strerror(errno) : "address not available");
    return bound;
}

}  // namespace

std::optional<std::uint16_t> parse_loopback_port(std::string_view endpoint) {
    std::string_view rest;
    if (starts_with(endpoint, "http://127.0.0.1:"))
        rest = endpoint.substr(std::string_view("http://127.0.0.1:").size());
    else if (starts_with(endpoint, "http://localhost:"))
        rest = endpoint.substr(std::string_view("http://localhost:").size());
    else
        return std::nullopt;
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : rest) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::optional<TelemetryEndpoints> endpoints_from_collector_endpoint(std::string_view endpoint) {
    const auto port = parse_loopback_port(endpoint);
    if (!port) return std::nullopt;
    auto e = endpoints_for(fmt::format("127.0.0.1:{}", *port));
    e.collector_endpoint = std::string(endpoint);
    e.logs_endpoint = e.collector_endpoint + "/v1/logs";
    e.metrics_endpoint = e.collector_endpoint + "/v1/metrics";
    return e;
}

std::vector<std::string> collector_candidates(const std::filesystem::path& codex_home) {
    std::vector<std::string> candidates;
    if (auto configured = configured_collector_address(codex_home / "config.toml"))
        candidates.push_back(std::move(*configured));
    if (candidates.empty() || candidates.front() != kDefaultCollectorAddress)
        candidates.emplace_back(kDefaultCollectorAddress);
    candidates.emplace_back(kAnyPortCollectorAddress);
    return candidates;
}

TelemetryManager::TelemetryManager() : shared_(std::make_shared<Shared>()) {
    shared_->state = {"starting", kDefaultCollectorEndpoint, "idle", std::nullopt};
}

Result<TelemetryManager> TelemetryManager::start(const Database& database, const std::filesystem::path& codex_home) {
    return start_with_candidates(database, collector_candidates(codex_home));
}

Result<TelemetryManager> TelemetryManager::start_with_candidates(const Database& database,
                                                                 const std::vector<std::string>& candidates) {
    auto server = std::make_shared<httplib::Server>();
    // Only SO_REUSEADDR: the library's default also sets SO_REUSEPORT, which would let a second
    // process share a port another collector already listens on.
    server->set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    server->set_payload_max_length(kMaxExportBodyBytes);
    server->set_read_timeout(kRequestReadTimeoutSeconds, 0);
    server->set_write_timeout(kRequestReadTimeoutSeconds, 0);

    std::vector<std::string> failures;
    std::optional<int> port;
    for (const auto& candidate : candidates) {
        auto bound = bind_candidate(*server, candidate);
        if (bound) {
            port = *bound;
            break;
        }
        failures.push_back(fmt::format("{}: {}", candidate, bound.error().message()));
    }
    if (!port)
        return Error::format("failed to bind telemetry collector to any localhost port ({})",
                             fmt::join(failures, "; "));
    const TelemetryEndpoints endpoints = endpoints_for(fmt::format("127.0.0.1:{}", *port));

    TelemetryManager manager;
    manager.shared_->state = {"starting", endpoints.collector_endpoint, "idle", std::nullopt};
    auto shared = manager.shared_;
    try {
        std::thread([database, shared] { run_backfill(database, *shared); }).detach();
        std::thread([server, database, shared, endpoints, p = *port] {
            if (auto served = run_collector(server, database, shared, endpoints, p); !served)
                update(*shared, [&](TelemetryRuntimeState& s) {
                    s.status = "error";
                    s.last_error = served.error().message();
                });
        }).detach();
    } catch (const std::system_error& e) {
        return Error(e.what()).context("failed to start telemetry collector thread");
    }
    return manager;
}

TelemetryRuntimeState TelemetryManager::state() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->state;
}

}  // namespace quorvane::observability
