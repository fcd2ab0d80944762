/*
 * Replays timed progress reports through CaptureProgressEvents on a hand-set clock and compares
 * the done and total pairs it sends on with the expected ones, so no case waits in real time.
 */
#include <gtest/gtest.h>

#include <tuple>
#include <utility>
#include <vector>

#include "app_state/capture_progress_events.h"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

// Reports at the given times (ms after the start): which reach the page.
std::vector<std::pair<std::uint64_t, std::uint64_t>> sent_of(
    const std::vector<std::tuple<int, std::size_t, std::size_t>>& reports) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> sent;
    // Both lambdas below hold references to these locals, so moving this value is what advances
    // the clock that the events object reads.
    CaptureProgressEvents::Clock::time_point now{};
    CaptureProgressEvents events([&](const SessionCaptureProgress& p) { sent.emplace_back(p.done, p.total); }, 250ms,
                                 [&] { return now; });
    const CaptureProgress progress = events.callback();
    for (const auto& [at, done, total] : reports) {
        now = CaptureProgressEvents::Clock::time_point{} + std::chrono::milliseconds(at);
        progress(done, total);
    }
    return sent;
}

TEST(CaptureProgressEvents, TheFirstReportThenOneAGapApartAndAlwaysTheLast) {
    using Sent = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    struct Case {
        const char* name;
        std::vector<std::tuple<int, std::size_t, std::size_t>> reports;
        Sent sent;
    };
    // With the 250 ms gap, the slow pass sends at 0, holds back 100 and 249, sends at 250, holds
    // back 400 (150 ms later) and sends at 520; 530 goes out early because done equals total. The
    // gap carries over into a second pass, so its first report at 20 is dropped.
    const Case cases[] = {
        {"a fast pass: the first and the last", {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 4, 4}}, {{1, 4}, {4, 4}}},
        {"one file", {{0, 1, 1}}, {{1, 1}}},
        {"a slow pass: one a gap apart",
         {{0, 1, 3000}, {100, 400, 3000}, {249, 700, 3000}, {250, 800, 3000}, {400, 1100, 3000}, {520, 1400, 3000},
          {530, 3000, 3000}},
         {{1, 3000}, {800, 3000}, {1400, 3000}, {3000, 3000}}},
        {"a second pass right after: within the gap only its last", {{0, 1, 2}, {10, 2, 2}, {20, 1, 2}, {30, 2, 2}},
         {{1, 2}, {2, 2}, {2, 2}}},
    };
    for (const Case& c : cases) EXPECT_EQ(sent_of(c.reports), c.sent) << c.name;
}

}  // namespace
}  // namespace quorvane
