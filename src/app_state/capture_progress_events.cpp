/*
 * Thins out per-file progress reports by elapsed time, with one last-sent time shared by all
 * calls.
 */
#include "app_state/capture_progress_events.h"

#include <utility>

namespace quorvane {

CaptureProgressEvents::CaptureProgressEvents(Send send, std::chrono::milliseconds gap,
                                             std::function<Clock::time_point()> now)
    : send_(std::move(send)), gap_(gap), now_(std::move(now)) {}

void CaptureProgressEvents::report(std::size_t done, std::size_t total) {
    const Clock::time_point now = now_();
    const bool last = done >= total;
    // With the default 250 ms gap and a report sent at 0 ms, one at 249 ms is dropped without
    // moving last_sent_; one at 250 ms goes out.
    if (!last && last_sent_ && now - *last_sent_ < gap_) return;
    last_sent_ = now;
    send_(SessionCaptureProgress{done, total});
}

CaptureProgress CaptureProgressEvents::callback() {
    return [this](std::size_t done, std::size_t total) { report(done, total); };
}

}  // namespace quorvane
