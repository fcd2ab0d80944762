// The listener's handler threads hand each request to the flow's waiting thread and wait for its
// answer, so the flow judges requests one at a time and in order, as a receive loop would. Closing
// releases every handler still waiting, lets the answers already given go out, then stops.
#include "net/oauth_callback.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "core/hash.h"
#include "net/url.h"

namespace quorvane::net {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPortReleaseWait = std::chrono::milliseconds(1500);
constexpr auto kLastAnswerGrace = std::chrono::milliseconds(2000);

// Which loopback ports this process's callback listeners hold, so that a new sign-in can wait for
// the one it replaces to let go of the fixed port.
struct HeldPorts {
    std::mutex mutex;
    std::condition_variable released;
    // A count rather than a set, because close() stops the listener before it releases the port: a
    // new listener may bind and hold the same port in between. The count then goes 1, 2, 1, and
    // the late release does not drop the new holder's entry.
    std::map<std::uint16_t, int> held;
};

HeldPorts& held_ports() {
    // Never destroyed: a sign-in's waiting thread may still release its port while the process
    // exits, after static objects are gone.
    static HeldPorts* ports = new HeldPorts;
    return *ports;
}

void hold_port(std::uint16_t port) {
    auto& ports = held_ports();
    std::lock_guard lock(ports.mutex);
    ++ports.held[port];
}

void release_port(std::uint16_t port) {
    auto& ports = held_ports();
    std::lock_guard lock(ports.mutex);
    // The entry goes at zero, since wait_for_release takes mere presence in the map as held. A
    // port with no entry is left alone.
    if (auto it = ports.held.find(port); it != ports.held.end() && --it->second <= 0) ports.held.erase(it);
    ports.released.notify_all();
}

void wait_for_release(std::uint16_t port) {
    auto& ports = held_ports();
    std::unique_lock lock(ports.mutex);
    // The result is ignored on purpose: after a timeout bind() still tries the port and has its
    // fallback.
    ports.released.wait_for(lock, kPortReleaseWait, [&] { return !ports.held.contains(port); });
}

LoopbackResponse no_longer_waiting() { return LoopbackResponse::text(503, "This sign-in is no longer waiting.\n"); }

struct Judgement {
    LoopbackResponse response;
    bool ends = false;
    // Read only when `ends` is true; a judgement that keeps waiting leaves this placeholder in
    // place.
    Result<std::string> outcome = Error("no outcome");
};

Judgement keep_waiting(int status, std::string body) { return {LoopbackResponse::text(status, std::move(body)), false}; }

}  // namespace

struct OAuthCallbackServer::Queue {
    struct Item {
        LoopbackRequest request;
        std::optional<LoopbackResponse> response;
    };
    std::string path;
    std::mutex mutex;
    // Serves both directions, new items for the waiting thread and answers or closing for the
    // handlers, so every notify must be notify_all: waking a single thread could pick one whose
    // condition still fails.
    std::condition_variable changed;
    // Items are shared because a handler released by closing may return while the waiting thread
    // still holds its item and writes an answer to it.
    std::deque<std::shared_ptr<Item>> items;
    bool closing = false;

    LoopbackResponse handle(const LoopbackRequest& request) {
        auto item = std::make_shared<Item>();
        item->request = request;
        std::unique_lock lock(mutex);
        // Checked under the mutex that close() sets it under, so no item joins the queue once
        // closing is set.
        if (closing) return no_longer_waiting();
        items.push_back(item);
        changed.notify_all();
        changed.wait(lock, [&] { return item->response.has_value() || closing; });
        // An answer wins over closing: wait_for_code closes right after its last answer, and the
        // handler may wake only when both are set.
        return item->response ? *item->response : no_longer_waiting();
    }

    void answer(Item& item, LoopbackResponse response) {
        std::lock_guard lock(mutex);
        item.response = std::move(response);
        changed.notify_all();
    }
};

Result<PkceCodes> generate_pkce() {
    PkceCodes codes;
    codes.verifier = base64url_encode_nopad(TRY(random_bytes(64)));
    // The hash covers the encoded verifier text, not the 64 raw bytes, because that text is what
    // the provider later receives and hashes to compare.
    codes.challenge = base64url_encode_nopad(sha256_digest(codes.verifier));
    return codes;
}

Result<std::string> generate_oauth_state() { return base64url_encode_nopad(TRY(random_bytes(32))); }

Result<std::unique_ptr<OAuthCallbackServer>> OAuthCallbackServer::bind(std::uint16_t preferred_port, std::string path,
                                                                       std::chrono::milliseconds request_deadline) {
    auto queue = std::make_shared<Queue>();
    queue->path = std::move(path);
    auto start = [&](std::uint16_t port) {
        LoopbackServerOptions options;
        options.port = port;
        // A redirected navigation may carry an Origin; the state check, not the Origin, decides.
        options.origin_policy = OriginPolicy::admit_if([](std::string_view, const HttpHeaders&) { return true; });
        options.max_body_bytes = 16 * 1024;
        options.request_deadline = request_deadline;
        options.max_connections = kMaxCallbackConnections;
        return LoopbackServer::start(std::move(options),
                                     [queue](const LoopbackRequest& request) { return queue->handle(request); });
    };
    // Port 0 asks for any free port, so there is no earlier holder to wait for.
    if (preferred_port != 0) wait_for_release(preferred_port);
    auto server = start(preferred_port);
    if (!server.ok()) {
        auto fallback = start(0);
        if (!fallback.ok())
            return Error::format("default port {} error: {}; fallback error: {}", preferred_port,
                                 server.error().message(), fallback.error().message());
        server = std::move(fallback);
    }
    // The port actually bound, which differs from the preferred one after a fallback or when that
    // was 0; close() releases this same number.
    const std::uint16_t port = (*server)->port();
    hold_port(port);
    return std::unique_ptr<OAuthCallbackServer>(new OAuthCallbackServer(port, std::move(queue), std::move(*server)));
}

OAuthCallbackServer::OAuthCallbackServer(std::uint16_t port, std::shared_ptr<Queue> queue,
                                         std::unique_ptr<LoopbackServer> server)
    : port_(port), queue_(std::move(queue)), server_(std::move(server)) {}

OAuthCallbackServer::~OAuthCallbackServer() { close(); }

std::uint16_t OAuthCallbackServer::port() const { return port_; }

void OAuthCallbackServer::close() {
    // An empty server_ marks the listener as closed, so the destructor's call after wait_for_code
    // has ended does nothing and the port is released once.
    if (!server_) return;
    {
        std::lock_guard lock(queue_->mutex);
        // Must come before stop(), which joins the server's threads: a handler still waiting in
        // handle() would never return. The lock is dropped before that, as handlers need it to
        // wake.
        queue_->closing = true;
        queue_->changed.notify_all();
    }
    server_->finish_answers(kLastAnswerGrace);
    server_->stop();
    server_.reset();
    // Last, once the listener is gone, so that a bind() woken by it finds the port free.
    release_port(port_);
}

Result<std::string> OAuthCallbackServer::wait_for_code(const OAuthCallbackWait& wait, const std::atomic<bool>& cancelled,
                                                       const OAuthCallbackTexts& texts, const OAuthCodePage& code_page) {
    const auto started = Clock::now();
    auto judge = [&](const LoopbackRequest& request) -> Judgement {
        const bool absolute = request.target.starts_with("http://") || request.target.starts_with("https://");
        // A target such as "/cb?state=s" is only a path and query, so it gets a scheme and host to
        // parse as a URL; an absolute target is parsed as received.
        const auto url = parse_url(absolute ? request.target : "http://127.0.0.1" + request.target);
        if (!url) return keep_waiting(400, "Bad Request");
        if (url->path != queue_->path) return keep_waiting(404, "Not Found");
        const auto query = decode_form(url->query.value_or(""));
        // Only the browser that was sent to the provider knows the state: without it, nothing acts.
        const auto state = query.find("state");
        if (state == query.end() || !constant_time_equal(state->second, wait.expected_state))
            return keep_waiting(400, "State mismatch");
        // Looked at before the code, so a redirect carrying both ends as an error.
        if (const auto error = query.find("error"); error != query.end()) {
            const auto described = query.find("error_description");
            const std::string description = described != query.end() ? described->second : "Unknown error";
            return {LoopbackResponse::text(400, "OAuth Error: the sign-in was not completed. You can close this window."),
                    true, Error(fmt::format("{}{} - {}", texts.provider_error, error->second, description))};
        }
        const auto code = query.find("code");
        if (code == query.end() || code->second.empty())
            return {LoopbackResponse::text(400, "Missing authorization code"), true, Error(texts.missing_code)};
        // The page is built on the waiting thread, so while code_page runs the browser waits and
        // neither the cancel flag nor the deadline is read.
        return {code_page(code->second), true, code->second};
    };

    while (true) {
        if (cancelled.load()) {
            close();
            return Error(texts.cancelled);
        }
        const auto elapsed = Clock::now() - started;
        if (elapsed > wait.deadline) {
            close();
            return Error(texts.timed_out);
        }
        std::shared_ptr<Queue::Item> item;
        {
            std::unique_lock lock(queue_->mutex);
            // The extra millisecond carries the wait past the strict comparison above. With a 300
            // s deadline and 299.5 s elapsed it is 501 ms, so the next pass sees the deadline
            // exceeded instead of spinning on a zero wait.
            const auto remaining = wait.deadline - elapsed + std::chrono::milliseconds(1);
            queue_->changed.wait_for(lock, std::min<Clock::duration>(wait.poll_interval, remaining),
                                     [&] { return !queue_->items.empty(); });
            if (!queue_->items.empty()) {
                item = queue_->items.front();
                queue_->items.pop_front();
            }
        }
        if (!item) continue;
        // Judged without the lock, so handlers can go on queueing requests meanwhile.
        Judgement judgement = judge(item->request);
        // Before close(), or the handler would find closing set without an answer and send the 503
        // instead.
        queue_->answer(*item, std::move(judgement.response));
        if (judgement.ends) {
            close();
            return std::move(judgement.outcome);
        }
    }
}

}  // namespace quorvane::net
