// A running OpenCode bridge on a free loopback port over a temporary store and OpenCode home, with
// a clock the test sets.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>

#include "opencode/bridge.h"
#include "support/temp_store.h"

namespace quorvane::testing {

// A port nothing listens on right now.
inline std::uint16_t free_loopback_port() {
    // The port in the zeroed address is 0, so bind lets the kernel pick an unused one. getsockname
    // then reads that choice back, and closing the socket frees the port for the caller.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname takes the buffer size as input and overwrites it, so it needs a variable.
    socklen_t size = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    close(fd);
    return ntohs(a.sin_port);
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream is destroyed at the end of the statement, so the text is flushed before
    // the function returns. An existing file is replaced.
    std::ofstream(p, std::ios::binary) << text;
}

struct RunningBridge {
    TempStore store;
    TempDir home_dir;
    std::filesystem::path home = home_dir / ".opencode";
    // Declared before the controller, whose clock copies this pointer: the counter exists before
    // the clock is built and lives as long as any copy of it. Being atomic, it can be set while
    // another thread reads it.
    std::shared_ptr<std::atomic<std::int64_t>> now_ns = std::make_shared<std::atomic<std::int64_t>>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    // Destroyed before the store and home directory above, because members go in reverse order.
    opencode::BridgeController controller;
    std::uint16_t port = 0;

    explicit RunningBridge(std::chrono::milliseconds request_deadline = opencode::kBridgeRequestDeadline)
        : controller(free_loopback_port(), [clock = now_ns] { return SysTime(std::chrono::nanoseconds(clock->load())); },
                     request_deadline) {
        port = controller.port();
        // A failed start is recorded as a test failure, but construction still completes.
        const auto started = controller.start(store.db(), home);
        EXPECT_TRUE(started.ok()) << started.error().message();
    }

    SysTime now() const { return SysTime(std::chrono::nanoseconds(now_ns->load())); }
    void set_now(SysTime t) { now_ns->store(t.time_since_epoch().count()); }

    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port);
        // A request that gets no answer gives up after five seconds instead of hanging the test.
        c.set_read_timeout(5, 0);
        return c;
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(port); }
};

}  // namespace quorvane::testing
