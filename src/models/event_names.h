// The names of the events the native side sends the page, one constant each for the emitters
// and the list the page's typed names are generated from (commands/command_names.h).
#pragma once

#include <array>
#include <string_view>

namespace quorvane::events {

inline constexpr std::string_view kSessionAnalysisEvent = "session-analysis-event";
inline constexpr std::string_view kRuntimeProcessSignal = "runtime-process-signal";
inline constexpr std::string_view kProjectThreadRuntimeEvent = "project-thread-runtime-event";
inline constexpr std::string_view kSessionCaptureCompleted = "session-capture-completed";
// A capture pass over the whole home at start-up tells how far it got (models/session_views.h).
inline constexpr std::string_view kSessionCaptureProgress = "session-capture-progress";
// The shell's updater sends one per step of a download (models/update_records.h).
inline constexpr std::string_view kUpdaterDownloadProgress = "updater-download-progress";

inline constexpr std::array<std::string_view, 6> kEventNames{kSessionAnalysisEvent,      kRuntimeProcessSignal,
                                                             kProjectThreadRuntimeEvent, kSessionCaptureCompleted,
                                                             kSessionCaptureProgress,    kUpdaterDownloadProgress};

}  // namespace quorvane::events
