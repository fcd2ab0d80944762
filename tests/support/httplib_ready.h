// A cpp-httplib server whose stop() comes before its listening loop has started does nothing, and
// the loop then runs for ever: whoever starts one on a thread waits here until it listens.
#pragma once

#include <chrono>
#include <thread>

namespace quorvane::testing {

template <typename Server>
void wait_until_listening(const Server& server) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!server.is_running() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace quorvane::testing
