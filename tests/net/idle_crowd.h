// Clients that take a loopback server's connections and never finish a request: some say nothing,
// the others send the start of a header block that never ends, a byte at a time. The tests that
// use them check that a real client is answered while the crowd holds on, and that the answer did
// not wait for the crowd to be let go: when it comes, no more of the crowd has been closed than the
// server's connection limit explains.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/raw_socket.h"

namespace quorvane::testing {

class IdleCrowd {
public:
    IdleCrowd(std::uint16_t port, int size) {
        const std::string head = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Slow: ";
        for (int i = 0; i < size; ++i) {
            members_.push_back(std::make_unique<RawConnection>(port));
            if (i % 2 == 1) members_.back()->send(head);
        }
        trickle_ = std::jthread([this](std::stop_token done) {
            while (!done.stop_requested()) {
                for (std::size_t i = 1; i < members_.size(); i += 2) members_[i]->send("a");
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
    }
    ~IdleCrowd() {
        trickle_.request_stop();
        trickle_.join();
    }

    int size() const { return static_cast<int>(members_.size()); }
    bool all_connected() const {
        for (const auto& m : members_)
            if (!m->connected()) return false;
        return true;
    }
    // How many the server has closed so far (nothing is read from them: it never answers them).
    int closed() const {
        int n = 0;
        for (const auto& m : members_) {
            pollfd p{m->fd(), POLLIN | POLLRDHUP, 0};
            if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLIN))) ++n;
        }
        return n;
    }

private:
    std::vector<std::unique_ptr<RawConnection>> members_;
    std::jthread trickle_;
};

// The crowd members a server holding at most `limit` connections closes to take `arrivals` more.
inline int closed_to_make_room(int crowd, unsigned limit, int arrivals) {
    return std::max(0, crowd + arrivals - static_cast<int>(limit));
}

// The crowd sizes every server is tried with: below, at and well past the limits.
inline constexpr int kCrowdSizes[] = {64, 130, 200};

// Safety net for an answer that should come at once; never the thing a test asserts.
inline constexpr auto kAnswerPatience = std::chrono::minutes(2);

}  // namespace quorvane::testing
