// How far a capture pass over the whole Codex home got, as events for the page: a first start over
// thousands of session files takes a while, and the screen waiting for it says how far it got.
// The pass reports after every file; the page is sent the first report, then at most one every
// `gap`, and always the last (every file gone through), so a home of any size sends a handful of
// events a second.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

#include "app_state/capture.h"
#include "models/session_views.h"

namespace quorvane {

class CaptureProgressEvents {
public:
    using Clock = std::chrono::steady_clock;
    using Send = std::function<void(const SessionCaptureProgress&)>;

    explicit CaptureProgressEvents(Send send, std::chrono::milliseconds gap = std::chrono::milliseconds(250),
                                   std::function<Clock::time_point()> now = Clock::now);

    void report(std::size_t done, std::size_t total);

    // The pass's progress callback; it reports to this object, which must outlive the pass.
    CaptureProgress callback();

private:
    Send send_;
    std::chrono::milliseconds gap_;
    std::function<Clock::time_point()> now_;
    std::optional<Clock::time_point> last_sent_;
};

}  // namespace quorvane
