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
// The shell's updater sends one per step of a download (models/update_records.h).
inline constexpr std::string_view kUpdaterDownloadProgress = "updater-download-progress";

inline constexpr std::array<std::string_view, 5> kEventNames{kSessionAnalysisEvent, kRuntimeProcessSignal,
                                                             kProjectThreadRuntimeEvent, kSessionCaptureCompleted,
                                                             kUpdaterDownloadProgress};

}  // namespace quorvane::events
