// The session watcher: a background thread that imports each session file as it changes
// (file-change notification over sessions/ and archived_sessions/), runs a full capture at most
// every 2 s when a change cannot be imported alone, and polls the 4 newest files every 15 s in
// case notifications were missed. It never stops on an error: each failure is one line on
// standard error. start_watchers starts it together with the process sampler.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "app_state/app_state.h"
#include "core/error.h"
#include "models/event_names.h"
#include "models/sync_result.h"
#include "platform/file_watcher.h"

namespace quorvane {

struct SessionWatcherTiming {
    std::chrono::milliseconds wait{350};
    std::chrono::milliseconds full_capture_gap{2000};
    std::chrono::milliseconds poll_interval{15000};
    std::size_t poll_files = 4;
};

struct SessionWatcherHooks {
    // One message line (without its line feed); standard error when unset.
    std::function<void(const std::string&)> report;
    // After each successful import of a changed or polled file, and after each full capture.
    std::function<void(const std::filesystem::path&)> imported;
    std::function<void(const SyncResult&)> full_capture;
};

using FileWatcherFactory = std::function<Result<std::unique_ptr<platform::FileWatcher>>()>;

// The hooks the application runs the watcher with: after it stored what a change brought (a file
// imported, or a full capture that imported any) the page is sent events::kSessionCaptureCompleted
// with {"capturedAt": time}, so open screens load the new data.
SessionWatcherHooks page_notifying_hooks(const AppState& state);

// Runs the watcher loop on the calling thread until `stop` is requested.
void run_session_watcher(const AppState& state, const FileWatcherFactory& make_watcher,
                         const SessionWatcherTiming& timing, const SessionWatcherHooks& hooks,
                         std::stop_token stop);

// Starts the session watcher and the process sampler on detached threads sharing one clone of
// the state. Fails with "failed to spawn thread" when a thread cannot be created.
Status start_watchers(const AppState& state);

}  // namespace quorvane
