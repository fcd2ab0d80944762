// libmicrohttpd reads and frames the requests on its own threads (a poll loop per thread, so a
// silent or trickling client holds a slot, never a thread) and bounds each connection's memory.
// Not its epoll mode: in this version a pool thread that reaches its share of the connection
// limit can stop serving the connections it already holds.
//
// What the library leaves open is checked here from the header block, before any body byte is taken:
// Host, Origin, two differing lengths, a length beside a transfer coding, a coding other than
// chunked, a declared length over the cap. A request refused at that point is answered before
// its body, which makes the library close the connection instead of reading on.
//
// Its time-out counts idle time only, so a watchdog thread cuts the socket of a request that is
// still arriving past its deadline; the library then sees the end of the stream and cleans up.
// The watchdog shuts down its own duplicate of the socket, so a descriptor number the library has
// closed and the system has reused can never be hit.
//
// The library's own connection limit stops accepting, which lets idle clients keep everyone else
// in the listen backlog. Its limit is set at twice ours instead; past ours, at every accept and
// at every watchdog tick, the oldest idle connections (those still in their head first) with
// nothing unread waiting are cut the same way until ours holds again, and the backlog keeps moving.
// Idle is told from what the client sent, as the system counts the bytes a connection received,
// never from what the library has read so far (it may have read a whole request and not yet
// handed it over): a connection is idle when its client has sent nothing of its request for the
// grace, or is still sending it a grace after its first byte came. A client that sends its request
// at once is never the one cut, whatever its thread is doing; one that sent part of it and went
// quiet waits for its deadline. Bodies are charged to one budget for
// the whole server when their length is known (the buffer is reserved then) or as they grow, and
// released when the request ends.
#include "net/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "core/diagnostics.h"

namespace quorvane::net {
namespace {

using Clock = std::chrono::steady_clock;

// How often the watchdog looks again while more connections are held than the limit.
constexpr std::chrono::milliseconds kCrowdTick{50};

// One TCP connection, from accept to close; it carries one request at a time.
struct Connection {
    int watch_fd = -1;  // a duplicate of the socket, for the watchdog
    // Guarded by State::mutex: the watchdog reads them.
    Clock::time_point since;
    bool receiving = true;
    bool in_head = true;  // no complete header block of the current (or next) request yet
    bool cut = false;
    std::size_t charged = 0;  // body bytes held against the server's budget
    // What the client sent, in the system's count of the bytes this connection received: the
    // count when the current request began (at connect, or once the one before it had come
    // whole), when the watchdog first saw it grow, and a grace after that.
    std::uint64_t start_bytes = 0;
    std::optional<Clock::time_point> first_byte_seen;
    std::optional<std::uint64_t> bytes_after_grace;

    // The request being read, touched only on the library's thread for this connection.
    enum class Phase { Head, Body } phase = Phase::Head;
    std::string target;
    std::string body;
    enum class Drop { None, OverCap, OverBudget } drop = Drop::None;
};

// Bytes the client sent that the library has not read yet: a request that came at once but whose
// thread is still busy with another is waiting on us, not idle, and is never the one cut.
bool has_unread_bytes(int fd) {
    int pending = 0;
    return ::ioctl(fd, FIONREAD, &pending) == 0 && pending > 0;
}

// Every byte the client has sent on the connection so far, read by the library or not.
std::optional<std::uint64_t> bytes_received(int fd) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return std::nullopt;
    return info.tcpi_bytes_received;
}

struct Refusal {
    int status;
    std::string_view text;
};

}  // namespace

struct LoopbackServer::State {
    LoopbackServerOptions options;
    LoopbackHandler handler;
    std::uint16_t port = 0;
    std::vector<std::string> hosts;  // "{name}:{port}", as admitted
    MHD_Daemon* daemon = nullptr;

    std::mutex mutex;
    std::condition_variable wake;
    std::unordered_set<Connection*> connections;
    std::size_t body_memory = 0;  // charged by all connections
    bool stopping = false;
    std::thread watchdog;
    Clock::time_point looked_at;  // the watchdog's last look at what every client has sent

    void watch();
    std::optional<Refusal> refusal(const HttpHeaders& headers) const;
    bool idle(Connection& conn, Clock::time_point now);
    void make_room(Clock::time_point now);
    bool charge(Connection& conn, std::size_t bytes);
    void release(Connection& conn);
};

namespace {

using State = LoopbackServer::State;

MHD_Response* make_response(const LoopbackResponse& answer) {
    MHD_Response* r =
        MHD_create_response_from_buffer(answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
    if (r == nullptr) return nullptr;
    // The library refuses headers it frames itself (Content-Length, Transfer-Encoding); those are dropped.
    for (const auto& [name, value] : answer.headers.entries())
        (void)MHD_add_response_header(r, name.c_str(), value.c_str());
    return r;
}

MHD_Result answer(MHD_Connection* c, const LoopbackResponse& response) {
    MHD_Response* r = make_response(response);
    if (r == nullptr) return MHD_NO;
    const MHD_Result queued = MHD_queue_response(c, static_cast<unsigned>(response.status), r);
    MHD_destroy_response(r);
    return queued;
}

// A refusal also ends the connection: what the client sent after the head is never read.
MHD_Result refuse(MHD_Connection* c, int status, std::string_view text) {
    LoopbackResponse response = LoopbackResponse::text(status, std::string(text) + "\n");
    response.headers.add("Connection", "close");
    return answer(c, response);
}

Connection* connection_of(MHD_Connection* c) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info == nullptr ? nullptr : static_cast<Connection*>(info->socket_context);
}

void on_connection(void* cls, MHD_Connection* c, void** socket_context, MHD_ConnectionNotificationCode code) {
    auto* state = static_cast<State*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto* conn = new Connection;
        const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (info != nullptr) {
            conn->watch_fd = fcntl(info->connect_fd, F_DUPFD_CLOEXEC, 0);
            // Without a duplicate no deadline can be kept; out of descriptors, the connection goes.
            if (conn->watch_fd < 0) shutdown(info->connect_fd, SHUT_RDWR);
        }
        *socket_context = conn;
        std::lock_guard lock(state->mutex);
        conn->since = Clock::now();
        state->connections.insert(conn);
        state->make_room(conn->since);
        state->wake.notify_all();
        return;
    }
    auto* conn = static_cast<Connection*>(*socket_context);
    if (conn == nullptr) return;
    {
        std::lock_guard lock(state->mutex);
        state->release(*conn);
        state->connections.erase(conn);
        state->wake.notify_all();
    }
    if (conn->watch_fd >= 0) close(conn->watch_fd);
    delete conn;
    *socket_context = nullptr;
}

// Called once per request, with the request line just read: the target as it came.
void* on_request_line(void* cls, const char* uri, MHD_Connection* c) {
    Connection* conn = connection_of(c);
    if (conn == nullptr) return nullptr;
    conn->phase = Connection::Phase::Head;
    conn->target = uri != nullptr ? uri : "";
    conn->body.clear();
    conn->drop = Connection::Drop::None;
    return conn;
}

void on_completed(void* cls, MHD_Connection* c, void** request_context, MHD_RequestTerminationCode) {
    auto* state = static_cast<State*>(cls);
    auto* conn = static_cast<Connection*>(*request_context);
    if (conn == nullptr) return;
    conn->body = std::string();  // an idle connection keeps no body
    std::lock_guard lock(state->mutex);
    state->release(*conn);
    conn->since = Clock::now();
    conn->receiving = true;
    conn->in_head = true;
    state->wake.notify_all();
}

MHD_Result collect_header(void* cls, MHD_ValueKind, const char* key, std::size_t key_size, const char* value,
                          std::size_t value_size) {
    static_cast<HttpHeaders*>(cls)->add(std::string(key, key_size),
                                        value != nullptr ? std::string(value, value_size) : std::string());
    return MHD_YES;
}

HttpHeaders headers_of(MHD_Connection* c) {
    HttpHeaders headers;
    MHD_get_connection_values_n(c, MHD_HEADER_KIND, &collect_header, &headers);
    return headers;
}

LoopbackRequest request_of(MHD_Connection* c, const char* method, Connection& conn) {
    LoopbackRequest request;
    request.method = method;
    request.target = std::move(conn.target);
    const auto mark = request.target.find('?');
    request.path = request.target.substr(0, mark);
    if (mark != std::string::npos) request.query = request.target.substr(mark + 1);
    request.headers = headers_of(c);
    request.body = std::move(conn.body);
    return request;
}

MHD_Result on_request(void* cls, MHD_Connection* c, const char*, const char* method, const char*,
                      const char* upload_data, std::size_t* upload_size, void** request_context) {
    auto* state = static_cast<State*>(cls);
    auto* conn = static_cast<Connection*>(*request_context);
    if (conn == nullptr) return MHD_NO;

    if (conn->phase == Connection::Phase::Head) {
        const HttpHeaders headers = headers_of(c);
        {
            std::lock_guard lock(state->mutex);
            conn->in_head = false;
        }
        if (const auto refused = state->refusal(headers)) return refuse(c, refused->status, refused->text);
        conn->phase = Connection::Phase::Body;
        if (const auto length = headers.find("Content-Length")) {
            const std::size_t bytes = *content_length_value(*length);  // within the cap: refusal() checked it
            if (!state->charge(*conn, bytes)) return refuse(c, 503, "server busy, retry later");
            conn->body.reserve(bytes);
        }
        return MHD_YES;
    }
    if (*upload_size > 0) {
        // Past the cap or the budget the rest is read and dropped, never kept, and answered once
        // it has all come; the deadline ends a body that never does.
        if (conn->drop == Connection::Drop::None) {
            if (*upload_size > state->options.max_body_bytes - conn->body.size())
                conn->drop = Connection::Drop::OverCap;
            else if (conn->body.size() + *upload_size > conn->charged &&
                     !state->charge(*conn, conn->body.size() + *upload_size - conn->charged))
                conn->drop = Connection::Drop::OverBudget;
            if (conn->drop != Connection::Drop::None) {
                conn->body = std::string();
                std::lock_guard lock(state->mutex);
                state->release(*conn);
            }
        }
        if (conn->drop == Connection::Drop::None) conn->body.append(upload_data, *upload_size);
        *upload_size = 0;
        return MHD_YES;
    }

    {
        std::lock_guard lock(state->mutex);
        conn->receiving = false;
        // The request has come whole: what the client sends from here on is its next one.
        conn->start_bytes = conn->watch_fd >= 0 ? bytes_received(conn->watch_fd).value_or(0) : 0;
        conn->first_byte_seen.reset();
        conn->bytes_after_grace.reset();
    }
    if (conn->drop == Connection::Drop::OverCap) return refuse(c, 413, "request body too large");
    if (conn->drop == Connection::Drop::OverBudget) return refuse(c, 503, "server busy, retry later");
    LoopbackResponse response;
    try {
        response = state->handler(request_of(c, method, *conn));
    } catch (...) {
        response = LoopbackResponse::text(500, "internal error\n");
    }
    return answer(c, response);
}

}  // namespace

std::optional<Refusal> State::refusal(const HttpHeaders& headers) const {
    const auto host = headers.find("Host");
    if (headers.count("Host") != 1 ||
        std::none_of(hosts.begin(), hosts.end(), [&](const std::string& h) { return ascii_iequal(h, *host); }))
        return Refusal{403, "host not allowed"};

    if (const auto origin = headers.find("Origin")) {
        if (headers.count("Origin") != 1 || !options.origin_policy.admits(*origin, headers))
            return Refusal{403, "origin not allowed"};
    }

    const auto coding = headers.find("Transfer-Encoding");
    if (coding && (headers.count("Transfer-Encoding") != 1 || !ascii_iequal(*coding, "chunked")))
        return Refusal{501, "unsupported Transfer-Encoding"};
    std::optional<std::string_view> length;
    for (const auto& [name, value] : headers.entries()) {
        if (!ascii_iequal(name, "Content-Length")) continue;
        if (!content_length_value(value) || (length && *length != value)) return Refusal{400, "invalid Content-Length"};
        length = value;
    }
    if (length && coding) return Refusal{400, "Content-Length beside Transfer-Encoding"};
    if (length && *content_length_value(*length) > options.max_body_bytes)
        return Refusal{413, "request body too large"};
    return std::nullopt;
}

// Called with the mutex held, at every tick and while over the limit. A connection is idle once
// its client has sent nothing of its request for `idle_grace`, or still sends it `idle_grace`
// after its first byte was seen: what the library has read and not yet handed over never makes a
// connection look idle.
bool State::idle(Connection& conn, Clock::time_point now) {
    if (conn.cut || !conn.receiving || conn.watch_fd < 0) return false;
    const auto sent = bytes_received(conn.watch_fd);
    if (!sent) return false;
    if (*sent == conn.start_bytes) return now - conn.since >= options.idle_grace;
    if (!conn.first_byte_seen) conn.first_byte_seen = now;
    if (!conn.bytes_after_grace) {
        if (now - *conn.first_byte_seen >= options.idle_grace) conn.bytes_after_grace = *sent;
        return false;
    }
    return *sent > *conn.bytes_after_grace;
}

// Called with the mutex held, at every accept and every tick.
void State::make_room(Clock::time_point now) {
    std::size_t held = 0;
    for (const Connection* conn : connections) held += conn->cut ? 0 : 1;
    if (held <= options.max_connections) return;
    std::vector<Connection*> idle_ones;
    for (Connection* conn : connections)
        if (idle(*conn, now)) idle_ones.push_back(conn);
    // Those still in their header block first, then those in their body; the oldest first in each.
    std::sort(idle_ones.begin(), idle_ones.end(), [](const Connection* a, const Connection* b) {
        return a->in_head != b->in_head ? a->in_head : a->since < b->since;
    });
    for (Connection* conn : idle_ones) {
        if (held <= options.max_connections) break;
        if (has_unread_bytes(conn->watch_fd)) continue;
        shutdown(conn->watch_fd, SHUT_RDWR);
        conn->cut = true;
        --held;
    }
}

bool State::charge(Connection& conn, std::size_t bytes) {
    std::lock_guard lock(mutex);
    if (bytes > options.body_memory_bytes - body_memory) return false;
    body_memory += bytes;
    conn.charged += bytes;
    return true;
}

// Called with the mutex held.
void State::release(Connection& conn) {
    body_memory -= conn.charged;
    conn.charged = 0;
}

void State::watch() {
    const auto deadline = options.request_deadline;
    const auto tick = std::clamp<std::chrono::milliseconds>(deadline / 10, std::chrono::milliseconds(10),
                                                           std::chrono::milliseconds(250));
    std::unique_lock lock(mutex);
    while (!stopping) {
        if (connections.empty()) {
            wake.wait(lock);
            continue;
        }
        const auto now = Clock::now();
        for (Connection* conn : connections) {
            if (!conn->receiving || conn->cut || conn->watch_fd < 0 || now - conn->since < deadline) continue;
            shutdown(conn->watch_fd, SHUT_RDWR);
            conn->cut = true;
        }
        // What every client has sent so far, so that a grace runs from the first byte it sent
        // (once a short tick: the watchdog also wakes at every accept and every answer).
        if (now - looked_at >= kCrowdTick) {
            looked_at = now;
            for (Connection* conn : connections) (void)idle(*conn, now);
        }
        // Over the limit, the idle ones go as soon as their grace is over, so that the library,
        // which stops accepting at its own limit, takes the next from the backlog.
        make_room(now);
        wake.wait_for(lock, connections.size() > options.max_connections ? std::min(tick, kCrowdTick) : tick);
    }
}

QV_GCC12_STRING_MOVE_BEGIN
LoopbackResponse LoopbackResponse::text(int status, std::string body) {
    LoopbackResponse response;
    response.status = status;
    response.headers.add("Content-Type", "text/plain; charset=utf-8");
    response.headers.add("X-Content-Type-Options", "nosniff");
    response.body = std::move(body);
    return response;
}
QV_GCC12_STRING_MOVE_END

Result<std::unique_ptr<LoopbackServer>> LoopbackServer::start(LoopbackServerOptions options, LoopbackHandler handler) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return os_error("socket", errno);
    const int one = 1;
    // A fixed port comes back at once after a restart, with earlier connections still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t address_size = sizeof address;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, options.listen_backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &address_size) != 0) {
        const int err = errno;
        close(fd);
        return os_error("bind", err);
    }

    auto state = std::make_unique<State>();
    state->port = ntohs(address.sin_port);
    for (const auto& name : options.allowed_hosts) state->hosts.push_back(fmt::format("{}:{}", name, state->port));
    state->options = std::move(options);
    state->handler = std::move(handler);
    state->watchdog = std::thread([s = state.get()] { s->watch(); });

    const auto& o = state->options;
    const auto idle_seconds = static_cast<unsigned>(
        std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(o.request_deadline).count()));
    const unsigned threads = std::max(1u, o.threads);
    state->daemon = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL, 0, nullptr, nullptr, &on_request, state.get(),
        MHD_OPTION_LISTEN_SOCKET, fd,
        MHD_OPTION_THREAD_POOL_SIZE, threads > 1 ? threads : 0u,
        // Room above ours for the connections that were cut and are still being closed.
        MHD_OPTION_CONNECTION_LIMIT, std::max(2 * std::max(o.max_connections, 16u), threads),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, o.connection_memory_bytes,
        MHD_OPTION_CONNECTION_TIMEOUT, idle_seconds,
        MHD_OPTION_STRICT_FOR_CLIENT, 1,
        MHD_OPTION_NOTIFY_CONNECTION, &on_connection, state.get(),
        MHD_OPTION_URI_LOG_CALLBACK, &on_request_line, state.get(),
        MHD_OPTION_NOTIFY_COMPLETED, &on_completed, state.get(),
        MHD_OPTION_END);
    if (state->daemon == nullptr) {
        close(fd);
        auto server = std::unique_ptr<LoopbackServer>(new LoopbackServer(std::move(state)));
        server->stop();
        return Error::format("could not start the HTTP server on 127.0.0.1:{}", server->port());
    }
    return std::unique_ptr<LoopbackServer>(new LoopbackServer(std::move(state)));
}

LoopbackServer::LoopbackServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

LoopbackServer::~LoopbackServer() { stop(); }

std::uint16_t LoopbackServer::port() const { return state_->port; }

void LoopbackServer::finish_answers(std::chrono::milliseconds grace) {
    std::unique_lock lock(state_->mutex);
    state_->wake.wait_for(lock, grace, [&] {
        return std::all_of(state_->connections.begin(), state_->connections.end(),
                           [](const Connection* c) { return c->receiving; });
    });
}

void LoopbackServer::stop() {
    if (state_->daemon != nullptr) {
        MHD_stop_daemon(state_->daemon);
        state_->daemon = nullptr;
    }
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        state_->wake.notify_all();
    }
    if (state_->watchdog.joinable()) state_->watchdog.join();
}

}  // namespace quorvane::net
