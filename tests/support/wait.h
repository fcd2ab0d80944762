// Waiting in a test for what another thread or process does: look again until it holds. The limit
// is a safety net for a loaded machine, never what a test checks; the wait ends as soon as the
// condition holds, and a test asserts on the condition itself afterwards.
#pragma once

#include <chrono>
#include <thread>

namespace quorvane::testing {

inline constexpr std::chrono::milliseconds kWaitLimit = std::chrono::minutes(2);

// True once `done()` holds; false when the limit passed first.
template <class Done>
bool eventually(Done&& done, std::chrono::milliseconds limit = kWaitLimit,
                std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(step);
    }
}

}  // namespace quorvane::testing
