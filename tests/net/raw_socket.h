// Loopback sockets for the network tests: a client that writes exactly the bytes it is given (the
// framing HTTP libraries refuse to produce) and reads what comes back, and a listener that never
// accepts, for peers that never answer.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::testing {

inline sockaddr_in loopback_address(std::uint16_t port, const char* ip = "127.0.0.1") {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

class RawConnection {
public:
    explicit RawConnection(std::uint16_t port, const char* ip = "127.0.0.1") {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in a = loopback_address(port, ip);
        if (connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~RawConnection() {
        if (fd_ >= 0) close(fd_);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // False once the peer has closed or reset the connection.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    struct Read {
        std::string bytes;
        bool closed = false;  // the peer ended the stream (or reset it)
    };
    // Reads until the peer closes, or until nothing more arrives for `quiet`.
    Read read(std::chrono::milliseconds quiet = std::chrono::milliseconds(5000)) {
        Read out;
        char buf[65536];
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            const int ready = poll(&p, 1, static_cast<int>(quiet.count()));
            if (ready == 0) return out;
            if (ready < 0 && errno == EINTR) continue;
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                out.closed = true;
                return out;
            }
            out.bytes.append(buf, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_ = -1;
};

// The status of the first response in a byte stream, 0 when there is none.
inline int first_status(std::string_view stream) {
    if (!stream.starts_with("HTTP/1.") || stream.size() < 12) return 0;
    return std::stoi(std::string(stream.substr(9, 3)));
}

// How many responses a stream holds: status lines at the start of a line.
inline int response_count(std::string_view stream) {
    int n = 0;
    for (std::size_t at = 0; (at = stream.find("HTTP/1.1 ", at)) != std::string_view::npos; at += 9)
        if (at == 0 || stream[at - 1] == '\n') ++n;
    return n;
}

// Sends `request` on `clients` connections at once, each closed by the server after its answer,
// and returns what every connection got back (the bytes read until it closed, or until
// `give_up`). Needs a descriptor per client.
inline std::vector<std::string> burst(std::uint16_t port, const std::string& request, int clients,
                                      std::chrono::seconds give_up = std::chrono::seconds(120)) {
    struct Client {
        int fd = -1;
        std::size_t sent = 0;
        std::string got;
        bool done = false;
    };
    std::vector<Client> all(static_cast<std::size_t>(clients));
    for (auto& c : all) {
        c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const sockaddr_in a = loopback_address(port);
        connect(c.fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    }
    const auto deadline = std::chrono::steady_clock::now() + give_up;
    int open = clients;
    std::vector<pollfd> polls(all.size());
    char buf[4096];
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        for (std::size_t i = 0; i < all.size(); ++i)
            polls[i] = {all[i].done ? -1 : all[i].fd,
                        static_cast<short>(all[i].sent < request.size() ? POLLOUT : POLLIN), 0};
        if (poll(polls.data(), polls.size(), 1000) <= 0) continue;
        for (std::size_t i = 0; i < all.size(); ++i) {
            auto& c = all[i];
            if (c.done || polls[i].revents == 0) continue;
            if (c.sent < request.size()) {
                const ssize_t n = ::send(c.fd, request.data() + c.sent, request.size() - c.sent, MSG_NOSIGNAL);
                if (n > 0) c.sent += static_cast<std::size_t>(n);
                if (n < 0 && errno != EAGAIN) c.done = true, --open;
                continue;
            }
            const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
            if (n > 0) c.got.append(buf, static_cast<std::size_t>(n));
            if (n == 0 || (n < 0 && errno != EAGAIN)) c.done = true, --open;
        }
    }
    std::vector<std::string> replies;
    for (auto& c : all) {
        close(c.fd);
        replies.push_back(std::move(c.got));
    }
    return replies;
}

// Raises the soft descriptor limit to `needed` where the hard one allows; false when it cannot.
inline bool allow_descriptors(rlim_t needed) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < needed && limit.rlim_max >= needed) {
        limit.rlim_cur = needed;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur >= needed;
}

// A socket that listens and never accepts: connects succeed, nothing is ever answered.
class SilentListener {
public:
    SilentListener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback_address(0);
        socklen_t size = sizeof a;
        bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        listen(fd_, 16);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
    }
    ~SilentListener() { close(fd_); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    std::uint16_t port() const { return port_; }
    int fd() const { return fd_; }
    // Whether a connection is waiting to be accepted.
    bool has_pending() const {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// A port nothing listens on (bound for a moment, then let go).
inline std::uint16_t closed_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback_address(0);
    socklen_t size = sizeof a;
    bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    close(fd);
    return ntohs(a.sin_port);
}

}  // namespace quorvane::testing
