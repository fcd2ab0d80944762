/*
 * Turns file-change notifications into session imports on a single thread. Each pass of the loop
 * waits briefly for one message, then runs a full capture if one is owed, then polls the newest
 * files if that is due. A changed .jsonl file is imported by itself; what cannot be handled that
 * way raises a pending flag, which the next permitted full capture clears. Notifications and
 * polling share one importer and one index cache, so a file reached by either path is read on from
 * the same position. The loop's state has no lock and belongs to the thread inside run().
 */
#include "app_state/session_watcher.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "app_state/capture.h"
#include "app_state/process_sampler.h"
#include "models/session_views.h"

namespace quorvane {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Joins text and line feed first and writes them with one call, so that another thread's stdio
// output does not land between them.
void print_line(const std::string& line) {
    std::string out = line + "\n";
    std::fwrite(out.data(), 1, out.size(), stderr);
}

// Whether `path` is `root` or lies below it, by whole components.
bool lies_below(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator
        // Comparing components rather than characters keeps /c/sessions-old from counting as below
        // /c/sessions: the parts sessions-old and sessions differ.
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

// An unset time counts as due. The steady clock keeps the gaps right when the system time is
// changed.
bool due(const std::optional<Clock::time_point>& last, std::chrono::milliseconds gap) {
    return !last || Clock::now() - *last >= gap;
}

class SessionWatcherLoop {
public:
    // Keeps a reference to the state, which must outlive the loop, but its own copies of the
    // timing and hooks.
    SessionWatcherLoop(const AppState& state, const SessionWatcherTiming& timing, const SessionWatcherHooks& hooks)
        : state_(state),
          timing_(timing),
          hooks_(hooks),
          sessions_(state.codex_home / "sessions"),
          archived_(state.codex_home / "archived_sessions") {}

    void run(const FileWatcherFactory& make_watcher, std::stop_token stop) {
        auto created = make_watcher();
        if (created) {
            watcher_ = std::move(*created);
            watch_roots();
        } else {
            // Without notifications the polling and the full captures it triggers still run.
            report(fmt::format("failed to create file watcher: {}", created.error().message()));
        }
        // The wait comes first, so changes it brings in can be captured in the same pass. The stop
        // request is tested between passes: an import or capture already begun is finished.
        while (!stop.stop_requested()) {
            wait_for_message(stop);
            // While the gap is still running, pending_ stays set and the request is kept. With a
            // gap of 2000 ms, a capture that ended at 0 and changes at 300 and 900 ms lead to one
            // capture, on the first pass at or after 2000 ms.
            if (pending_ && due(last_full_capture_, timing_.full_capture_gap)) run_full_capture();
            if (due(last_poll_, timing_.poll_interval)) poll_recent_files();
        }
    }

private:
    void report(const std::string& line) const {
        if (hooks_.report) hooks_.report(line);
        else print_line(line);
    }

    void watch_roots() {
        std::error_code ec;
        bool watched = false;
        if (fs::exists(sessions_, ec)) {
            if (auto st = watcher_->watch_recursive(sessions_); st) watched = true;
            else report(fmt::format("failed to watch Codex sessions directory {}: {}", sessions_.string(),
                                    st.error().message()));
        }
        if (fs::exists(archived_, ec)) {
            if (auto st = watcher_->watch_recursive(archived_); st) watched = true;
            else report(fmt::format("failed to watch Codex archived sessions directory {}: {}", archived_.string(),
                                    st.error().message()));
        }
        // One watched session directory is enough; the home directory stands in when neither could
        // be watched.
        if (watched) return;
        const fs::path& home = state_.codex_home;
        if (fs::exists(home, ec)) {
            if (auto st = watcher_->watch_recursive(home); st) return;
            else report(fmt::format("failed to watch Codex root {}: {}", home.string(), st.error().message()));
        }
        report(fmt::format("session watcher was not started because no Codex directories were available under {}",
                           home.string()));
    }

    void wait_for_message(std::stop_token stop) {
        // With no watcher to block on, this timed wait sets the pace of the loop, which would
        // otherwise spin. Nobody signals the condition: the wait ends at the timeout or as soon as
        // stop is requested.
        if (!watcher_) {
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            wake.wait_for(lock, stop, timing_.wait, [] { return false; });
            return;
        }
        auto message = watcher_->wait_next(timing_.wait);
        if (auto* batch = std::get_if<platform::FileChangeBatch>(&message)) {
            for (const auto& path : batch->paths) handle_changed_path(path);
        } else if (auto* error = std::get_if<Error>(&message)) {
            report(fmt::format("session file watcher emitted an error: {}", error->message()));
            // An error may stand for lost notifications, so a full capture is requested to pick up
            // what they would have named.
            pending_ = true;
        } else if (std::holds_alternative<platform::WatchClosed>(message)) {
            // Notifications ended; polling carries on alone.
            watcher_.reset();
        }
    }

    void handle_changed_path(const fs::path& path) {
        // The extension decides on a direct import. Other paths count when they lie in a session
        // directory, and since they do not name a file to import, the full capture has to find out
        // what changed.
        if (path.extension() == ".jsonl") {
            if (auto st = importer_.import(path, index_.current(state_.codex_home)); st) {
                if (hooks_.imported) hooks_.imported(path);
            } else {
                report(fmt::format("failed to sync changed session file {}: {}", path.string(), st.error().message()));
                pending_ = true;
            }
        } else if (lies_below(path, sessions_) || lies_below(path, archived_)) {
            pending_ = true;
        }
    }

    void run_full_capture() {
        auto result = sync_all(state_);
        if (result) {
            if (hooks_.full_capture) hooks_.full_capture(*result);
        } else {
            report(fmt::format("failed to run fallback Codex session sync_all: {}", result.error().message()));
        }
        // Cleared after a failure too, so a failing capture is not repeated at every gap; the next
        // change or failed import asks again. The gap is counted from the end of the capture,
        // which keeps slow ones from running back to back.
        pending_ = false;
        last_full_capture_ = Clock::now();
    }

    void poll_recent_files() {
        for (const auto& file : recent_session_files(state_.codex_home, timing_.poll_files)) {
            auto known = polled_.find(file.path.native());
            if (known != polled_.end() && known->second == file.fingerprint) continue;
            if (auto st = importer_.import(file.path, index_.current(state_.codex_home)); st) {
                // Recorded after a successful import only, so a failed file is tried again at the
                // next poll. The fingerprint was taken when the files were listed, before the
                // import, so data appended in between shows up as a difference next time.
                polled_[file.path.native()] = file.fingerprint;
                if (hooks_.imported) hooks_.imported(file.path);
            } else {
                report(fmt::format("failed to sync fallback-polled session file {}: {}", file.path.string(),
                                   st.error().message()));
                pending_ = true;
            }
        }
        last_poll_ = Clock::now();
    }

    const AppState& state_;
    SessionWatcherTiming timing_;
    SessionWatcherHooks hooks_;
    fs::path sessions_;
    fs::path archived_;
    std::unique_ptr<platform::FileWatcher> watcher_;
    bool pending_ = false;
    // Unset means "long ago": the first pass may capture and polls at once.
    std::optional<Clock::time_point> last_full_capture_;
    std::optional<Clock::time_point> last_poll_;
    // Fingerprints of files imported by polling. Imports from notifications do not enter theirs,
    // so the next poll may pass such a file to the importer once more.
    std::unordered_map<std::string, FileFingerprint> polled_;
    // Imports follow the index as it is, reading it again only when it changed.
    SessionIndexCache index_;
    // A file Codex appends to is read on from where its last import stopped.
    GrowingFileImporter importer_{state_};
};

}  // namespace

SessionWatcherHooks page_notifying_hooks(const AppState& state) {
    SessionWatcherHooks hooks;
    // The handle is copied into the hooks, so they do not depend on `state` staying alive. Without
    // a handle they do nothing. The report hook stays unset, which sends messages to standard
    // error.
    auto handle = state.app_handle;
    auto tell_page = [handle] {
        if (handle) handle->emit(events::kSessionCaptureCompleted, OrderedJson(SessionCaptureEvent{now_stored_timestamp()}));
    };
    hooks.imported = [tell_page](const fs::path&) { tell_page(); };
    hooks.full_capture = [tell_page](const SyncResult& result) {
        // A capture that imported nothing leaves open screens as they are.
        if (result.imported_sessions > 0) tell_page();
    };
    return hooks;
}

void run_session_watcher(const AppState& state, const FileWatcherFactory& make_watcher,
                         const SessionWatcherTiming& timing, const SessionWatcherHooks& hooks,
                         std::stop_token stop) {
    SessionWatcherLoop loop(state, timing, hooks);
    loop.run(make_watcher, stop);
}

Status start_watchers(const AppState& state) {
    // Both threads hold the clone through the shared pointer, so it lives as long as either of
    // them runs, whatever becomes of the caller's state. A default stop token can never be
    // triggered, so neither loop is asked to stop.
    auto shared = std::make_shared<const AppState>(state.clone());
    try {
        std::thread([shared] {
            run_session_watcher(*shared, platform::create_file_watcher, SessionWatcherTiming{},
                                page_notifying_hooks(*shared), std::stop_token{});
        }).detach();
        std::thread([shared] {
            ProcessSampler sampler(*shared, platform::system_process_table());
            sampler.run(std::stop_token{});
        }).detach();
    } catch (const std::system_error&) {
        return Error("failed to spawn thread");
    }
    return ok_status();
}

}  // namespace quorvane
