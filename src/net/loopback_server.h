// The HTTP/1.1 server every local endpoint runs on (the telemetry collector, the OpenCode bridge,
// the sign-in callbacks). It listens on 127.0.0.1 only and refuses, before reading any body, a
// Host it was not given, an Origin its policy does not admit and framing that could be read two
// ways; after a refusal the connection closes, so nothing left on it is read as a next request.
// Bodies reach the handler as bytes, whatever their type, and never past the cap; header memory,
// the memory bodies hold across connections, the time a request may take and the number of
// connections are bounded, and clients that hold a connection without finishing a request never
// keep another client out. What a request means is the handler's.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "net/http_headers.h"

namespace quorvane::net {

struct LoopbackRequest {
    std::string method;
    std::string target;  // the request target as received, byte for byte
    std::string path;    // the target up to its first '?'
    std::optional<std::string> query;  // what follows that '?', absent without one
    HttpHeaders headers;
    std::string body;
};

struct LoopbackResponse {
    int status = 200;
    HttpHeaders headers;
    std::string body;

    // An answer a browser shows as inert text: "text/plain; charset=utf-8", never sniffed.
    static LoopbackResponse text(int status, std::string body);
};

using LoopbackHandler = std::function<LoopbackResponse(const LoopbackRequest&)>;

// Whether a request that carries an Origin header may go on. A request without one always may.
class OriginPolicy {
public:
    using Predicate = std::function<bool(std::string_view origin, const HttpHeaders& headers)>;

    // Any Origin header, an empty one included, is refused.
    static OriginPolicy refuse_any() { return OriginPolicy(nullptr); }
    // The predicate sees the one Origin value and the request's headers; two Origin headers are refused.
    static OriginPolicy admit_if(Predicate admit) { return OriginPolicy(std::move(admit)); }

    bool admits(std::string_view origin, const HttpHeaders& headers) const { return admit_ && admit_(origin, headers); }

private:
    explicit OriginPolicy(Predicate admit) : admit_(std::move(admit)) {}
    Predicate admit_;
};

struct LoopbackServerOptions {
    std::uint16_t port = 0;  // 0: any free port
    // Host names a request may name; each is admitted as "{name}:{bound port}", letter case aside.
    std::vector<std::string> allowed_hosts{"127.0.0.1", "localhost"};
    OriginPolicy origin_policy = OriginPolicy::refuse_any();
    std::size_t max_body_bytes = 1024 * 1024;
    // What the bodies being received may hold at once, over all connections. A request whose
    // declared length does not fit is answered 503 before its body is read; a chunked one that
    // outgrows it is read on, dropped and answered 503. Its client may come back when others are done.
    std::size_t body_memory_bytes = 16 * 1024 * 1024;
    // From the connection's first byte, or the end of its previous answer, to the request's last byte.
    std::chrono::milliseconds request_deadline{10'000};
    // Connections held at once. Past it, up to twice as many are taken while the oldest ones whose
    // client has sent nothing of its request for `idle_grace`, or still sends it `idle_grace` after
    // its first byte (those still in their header block first, then those in their body), are
    // closed until it holds again: a silent or trickling client holds a slot only while nobody else
    // needs it, and one that sent its request at once is never closed.
    unsigned max_connections = 256;
    std::chrono::milliseconds idle_grace{1'000};
    int listen_backlog = 4096;  // the system caps it (net.core.somaxconn)
    // Request line, headers and read buffer of one connection.
    std::size_t connection_memory_bytes = 32 * 1024;
    // The handler runs on these threads, so it may run on several at once.
    unsigned threads = 2;
};

class LoopbackServer {
public:
    // Binds and listens before it returns: a taken port fails here, with the system's reason.
    static Result<std::unique_ptr<LoopbackServer>> start(LoopbackServerOptions options, LoopbackHandler handler);

    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const;
    // Waits, at most `grace`, until every answer a handler has returned has been sent, so that a
    // stop right after a last answer does not cut it off.
    void finish_answers(std::chrono::milliseconds grace);
    // Closes the listener and every connection and joins the server's threads; no handler runs after it.
    void stop();

    struct State;

private:
    explicit LoopbackServer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace quorvane::net
