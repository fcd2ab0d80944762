// Running a prepared analysis turn: the bridge as a child process group, its JSON lines filtered
// into the store and onto the page, and the turn's outcome.
#include <atomic>
#include <cerrno>
#include <fstream>
#include <limits>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "analysis_turns/runner.h"
#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "db/analysis_repository.h"
#include "db/database.h"
#include "models/analysis.h"
#include "models/event_names.h"
#include "platform/app_handle.h"
#include "platform/child_process.h"
#include "platform/directory.h"
#include "views/analysis.h"

namespace quorvane {
namespace fs = std::filesystem;
using platform::ChildProcess;
using platform::LineReader;

namespace {

// Also decides in sanitize_analysis_event_payload whose text and output are shortened, so a type
// added here is both stored and cut. An item without a type is not kept.
bool is_kept_item_type(const std::optional<std::string>& type) {
    return type && (*type == "command_execution" || *type == "agent_message" || *type == "mcp_tool_call" ||
                    *type == "reasoning");
}

// Turn and thread events pass by type alone, items only once they are completed: "item.started"
// with "command_execution" is dropped, "item.completed" with it is kept. A type that handle_event
// acts on has to pass here, because a dropped event returns before any status is changed.
bool is_kept_event(const std::string& type, const std::optional<std::string>& item_type) {
    if (type == "thread.started" || type == "turn.started" || type == "turn.completed" || type == "turn.failed" ||
        type == "thread.completed" || type == "error")
        return true;
    return type == "item.completed" && is_kept_item_type(item_type);
}

// A missing count, a fraction such as 12.0 or a text such as "12" gives no value, so the turn is
// stored without that number instead of with a wrong one.
std::optional<std::int64_t> usage_count(const Json& usage, const char* key) {
    const Json* v = json_member(usage, key);
    if (!v) return std::nullopt;
    // Tested before the signed case because is_number_integer() is true for unsigned numbers as
    // well, and a large one would come out of the signed read as a negative count.
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        // 9223372036854775807 still fits; one more is reported as no count.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<std::int64_t>();
    return std::nullopt;
}

// Collects the bridge's standard error on a thread of its own, so a bridge that fills the pipe
// never blocks on it while we read its output.
class StderrCollector {
public:
    // Reading starts at once. The descriptor is only borrowed, so it must stay open until the
    // thread has been joined.
    explicit StderrCollector(int fd) : thread_([this, fd] { run(fd); }) {}
    // Destroying a std::thread that is still joinable ends the program, so early returns rely on
    // this join. With no drain time the thread stops at its next look at the deadline.
    ~StderrCollector() { finish(std::chrono::milliseconds(0)); }

    // Waits for the end of the pipe, at most `drain` once the child is gone (a process outside
    // the group may hold the pipe open), then hands back the text trimmed.
    std::string finish(std::chrono::milliseconds drain) {
        // False on a second call, such as the destructor's after an explicit finish(), which then
        // goes straight to the text.
        if (thread_.joinable()) {
            // The deadline has to be set before the join, since it is what ends the loop in run()
            // when the pipe stays open. The thread may notice it up to one 100 ms poll late.
            deadline_ms_.store(now_ms() + drain.count());
            thread_.join();
        }
        // Output that is not valid UTF-8 is dropped whole; execute_turn then sees an empty text
        // and describes the exit status instead.
        std::lock_guard lock(mutex_);
        return std::string(trim(is_valid_utf8(text_) ? text_ : std::string()));
    }

private:
    // The steady clock keeps the drain time right when the system time is changed.
    static long long now_ms() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    void run(int fd) {
        std::string collected;
        char chunk[8192];
        while (true) {
            // Read again on each pass because finish() sets it from another thread while this one
            // is polling.
            const long long deadline = deadline_ms_.load();
            if (deadline != kNoDeadline && now_ms() >= deadline) break;
            pollfd pfd{fd, POLLIN, 0};
            // The timeout bounds how long a silent pipe can hide a new deadline; a poll without a
            // limit would leave finish() waiting for the pipe to close.
            const int ready = ::poll(&pfd, 1, 100);
            if (ready < 0 && errno != EINTR) break;
            if (ready <= 0) continue;
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            // Zero means that every writer has closed the pipe. Other read errors also end the
            // collection, and what came before them is kept.
            if (n <= 0) break;
            collected.append(chunk, static_cast<std::size_t>(n));
        }
        // The text is published once, when reading is over, so it is complete only after the join
        // in finish().
        std::lock_guard lock(mutex_);
        text_ = std::move(collected);
    }

    static constexpr long long kNoDeadline = std::numeric_limits<long long>::max();
    std::atomic<long long> deadline_ms_{kNoDeadline};
    std::mutex mutex_;
    std::string text_;
    // Declared last so that the deadline, the mutex and the text exist before the thread that uses
    // them starts. Moving it up would let run() touch members not yet constructed.
    std::thread thread_;
};

// One turn's run: the turn-local state and the store and page updates it makes.
class TurnRun {
public:
    // The store, the application handle and the turn are held by reference and must outlive this
    // object. The thread id is a copy because the bridge may report another one during the run.
    TurnRun(const Database& db, const AppHandle& app, const PreparedAnalysisTurn& turn)
        : db_(db), app_(app), turn_(turn), thread_id_(turn.thread_id) {}

    // Handles one output line; an error ends the turn.
    Status handle_line(const std::string& raw) {
        if (!is_valid_utf8(raw)) return Error("failed to read streamed analysis output");
        const std::string_view line = trim(raw);
        if (line.empty()) return ok_status();
        // A line must be a JSON object with a textual "kind"; anything else becomes the fatal
        // error of the read loop, with the raw line quoted. An unknown kind is passed over without
        // an error.
        auto parsed = parse_json(line);
        if (!parsed || !parsed->is_object() || !json_string(*parsed, "kind"))
            return Error::format("invalid analysis event: {}", raw);
        const std::string kind = *json_string(*parsed, "kind");
        if (kind == "sdk") {
            if (const Json* event = json_member(*parsed, "event")) return handle_event(*event);
        } else if (kind == "error") {
            // The failure is stored and the page told at once, yet the line counts as handled, so
            // reading goes on until the bridge closes its output. The flag set below keeps
            // execute_turn from sending "failed" a second time.
            const std::string text = json_string(*parsed, "message").value_or("Codex analysis runner failed");
            TRY_STATUS(record_failure(text));
            emit_lifecycle("failed");
            failure_emitted_ = true;
        } else if (kind == "interrupted") {
            // Only noted here; execute_turn settles the turn after the bridge has exited.
            interrupted_ = true;
        }
        return ok_status();
    }

    bool interrupted() const { return interrupted_; }
    bool turn_completed() const { return turn_completed_; }
    const std::optional<std::string>& failure() const { return failure_; }

    void emit_lifecycle(const std::string& status) const {
        emit_analysis_event(app_, turn_.session_id, status, turn_.turn_index, std::nullopt, "lifecycle");
    }

    // Turn and thread end with this status (no token counts), the thread with the error text.
    Status settle(const std::string& status, const std::optional<std::string>& error = std::nullopt) {
        // The turn is written before the thread, and if that fails the thread's status is left as
        // it was and the error goes to the caller.
        TRY_STATUS(db::analysis::complete_analysis_thread_turn(db_, turn_.session_id, turn_.turn_index, status,
                                                               std::nullopt, std::nullopt, std::nullopt));
        // An ending passes its time in the last position; "turn.started" passes its time in the
        // one before.
        return db::analysis::update_analysis_thread_status(db_, turn_.session_id, status, error, std::nullopt,
                                                           now_stored_timestamp());
    }

    // Turn and thread "failed" with the text.
    Status record_failure(const std::string& text) {
        // Set before the store is touched, so failure() reports the text even if the write fails.
        failure_ = text;
        return settle("failed", text);
    }

    // Ends the turn failed (also after a store error), unless the page was already told.
    Error fail(const Error& error) {
        // A store error here is logged and not returned: the caller gets the error that ended the
        // turn. The page is told in either case, so it does not go on showing a running turn.
        const auto recorded = record_failure(error.message());
        if (!recorded) log::error("analysis", fmt::format("failed to record a failed analysis turn: {}",
                                                         recorded.error().message()));
        if (!failure_emitted_) emit_lifecycle("failed");
        failure_emitted_ = true;
        return error;
    }

    bool failure_emitted() const { return failure_emitted_; }

private:
    Status handle_event(const Json& event) {
        // A new thread starts under a "pending-" id. The first event naming another id replaces it
        // in the store, and later events are recorded under the new one. This comes before the
        // filter, so an event that is itself dropped can still deliver the id.
        if (auto id = json_string(event, "thread_id"); id && *id != thread_id_) {
            TRY_STATUS(db::analysis::replace_analysis_thread_id(db_, turn_.session_id, thread_id_, *id));
            thread_id_ = *id;
        }
        const std::string type = json_string(event, "type").value_or("unknown");
        std::optional<std::string> item_type, item_id;
        if (const Json* item = json_member(event, "item"); item && item->is_object()) {
            item_type = json_string(*item, "type");
            item_id = json_string(*item, "id");
        }
        // Dropped events leave before the counter is raised, so they make no gaps in the stored
        // sequence.
        if (!is_kept_event(type, item_type)) return ok_status();

        // The shortened copy is what gets stored, and the status changes below read from it too.
        const Json payload = sanitize_analysis_event_payload(event, item_type);
        const AnalysisThreadEventRecord record =
            TRY(db::analysis::insert_analysis_thread_event(db_, turn_.session_id, thread_id_, turn_.turn_index,
                                                           sequence_, type, item_type, item_id, OrderedJson(payload)));
        const auto now = now_stored_timestamp();
        if (type == "turn.started") {
            TRY_STATUS(db::analysis::update_analysis_thread_status(db_, turn_.session_id, "running", std::nullopt, now,
                                                                   std::nullopt));
        } else if (type == "turn.completed") {
            const Json* usage = json_member(payload, "usage");
            // A named object, because the reference below may bind to it and is used until the
            // counts are stored. Without a usage object all three counts are stored empty.
            const Json empty = Json::object();
            const Json& u = usage && usage->is_object() ? *usage : empty;
            TRY_STATUS(db::analysis::complete_analysis_thread_turn(db_, turn_.session_id, turn_.turn_index, "completed",
                                                                   usage_count(u, "input_tokens"),
                                                                   usage_count(u, "cached_input_tokens"),
                                                                   usage_count(u, "output_tokens")));
            TRY_STATUS(db::analysis::update_analysis_thread_status(db_, turn_.session_id, "completed", std::nullopt,
                                                                   std::nullopt, now));
            // Set only after both writes succeeded, since execute_turn accepts this flag as
            // success even when the bridge exits with an error status.
            turn_completed_ = true;
        } else if (type == "turn.failed" || type == "error") {
            std::string text = "Codex analysis turn failed";
            // The nested error text is preferred, then the top-level message, then the fixed text.
            // Of the two, only the top-level one has been shortened by the sanitizing.
            if (const Json* error = json_member(payload, "error"); error && error->is_object() && json_string(*error, "message"))
                text = *json_string(*error, "message");
            else if (auto message = json_string(payload, "message"))
                text = *message;
            // The lifecycle signal is not sent here and its flag stays unset; execute_turn sends
            // "failed" once the bridge is gone.
            TRY_STATUS(record_failure(text));
        }
        // Sent after the store writes, so the page gets the record that the insert returned.
        emit_analysis_event(app_, turn_.session_id, "event", turn_.turn_index, record, "persisted_event");
        ++sequence_;
        return ok_status();
    }

    const Database& db_;
    const AppHandle& app_;
    const PreparedAnalysisTurn& turn_;
    std::string thread_id_;
    // Position of the next kept event within this turn. It starts at 0 for each run and moves on
    // only after the event was stored.
    std::int64_t sequence_ = 0;
    bool turn_completed_ = false;
    bool interrupted_ = false;
    bool failure_emitted_ = false;
    std::optional<std::string> failure_;
};

// An entry of any kind under the name counts, a link not followed.
bool file_exists(const fs::path& path) {
    // An error while looking, such as a directory that may not be searched, counts as no entry.
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Callers have already seen an entry under this name, so finding no content is an error here and
// not an empty result.
Result<std::string> read_summary(const fs::path& file) {
    auto bytes = TRY(read_analysis_summary(file));
    if (!bytes) return Error("no summary file");
    return std::move(*bytes);
}

}  // namespace

// Works on a copy and shortens only long texts; other fields, such as the usage counts that
// handle_event reads afterwards, pass through unchanged. A payload that is not an object is
// returned as it is.
Json sanitize_analysis_event_payload(const Json& payload, const std::optional<std::string>& item_type) {
    Json out = payload;
    if (!out.is_object()) return out;
    if (auto it = out.find("message"); it != out.end() && it->is_string())
        *it = cut_with_marker(it->get_ref<const std::string&>(), 800);
    // Item texts are cut only for the kept types, with a higher limit for command output (2000)
    // than for text (1400). The message limit above applies whatever the item type is.
    if (is_kept_item_type(item_type)) {
        if (auto item = out.find("item"); item != out.end() && item->is_object()) {
            if (auto t = item->find("text"); t != item->end() && t->is_string())
                *t = cut_with_marker(t->get_ref<const std::string&>(), 1400);
            if (auto o = item->find("aggregated_output"); o != item->end() && o->is_string())
                *o = cut_with_marker(o->get_ref<const std::string&>(), 2000);
        }
    }
    return out;
}

// The timestamp is that of sending, not of storing. A record comes along only with
// "persisted_event"; the lifecycle calls pass none.
void emit_analysis_event(const AppHandle& app, const std::string& session_id, const std::string& status,
                         std::optional<std::int64_t> turn_index, const std::optional<AnalysisThreadEventRecord>& event,
                         const std::string& signal_type) {
    app.emit(events::kSessionAnalysisEvent,
             OrderedJson(SessionAnalysisEvent{signal_type, session_id, status, turn_index, event, now_stored_timestamp()}));
}

// Runs the bridge to its end and then picks one outcome, in this order: a read or wait error, an
// interruption, a reported failure, completion, and last a bad exit status. An empty result means
// the turn was interrupted or left no summary text; it is not an error.
Result<std::optional<AnalysisRecord>> AnalysisRunner::execute_turn(const Database& db, const AppHandle& app,
                                                                   const PreparedAnalysisTurn& turn,
                                                                   const BridgeLimits& limits) const {
    if (!runtime_) return Error(current_status_message());
    TurnRun run(db, app, turn);

    auto options = platform::SpawnOptions::command(
        {runtime_->program.string(), script_path_.string(), turn.command_file_path.string()});
    options.cwd = app_dir_;
    auto child = ChildProcess::spawn(options);
    // The rows already say "running" by now, so even a failed start has to go through fail().
    if (!child) return run.fail(Error("failed to run streamed Node analysis bridge"));
    // The bridge takes its input from the command file; with the pipe closed, a read from standard
    // input ends at once.
    child->close_stdin();
    // Declared after the child, so on every return the collecting thread is joined before the
    // child object goes.
    StderrCollector stderr_text(child->stderr_fd());

    // Reading in short slices lets the cancel file and the idle limit be checked while the
    // bridge is quiet.
    const auto slice = std::min(limits.idle, std::chrono::milliseconds(200));
    LineReader reader(child->stdout_fd(), limits.max_line_bytes);
    auto last_line = limits.clock();
    // When the cancel file was first seen. It is never reset, so the grace period keeps running
    // even if the file disappears.
    std::optional<std::chrono::steady_clock::time_point> cancel_seen;
    std::optional<Error> fatal;
    std::string line;
    while (!fatal) {
        const auto outcome = reader.next(line, slice);
        // Taken after the read, so that the time spent waiting counts towards the limits.
        const auto now = limits.clock();
        if (outcome == LineReader::Outcome::End) break;
        if (outcome == LineReader::Outcome::Line) {
            last_line = now;
            if (auto handled = run.handle_line(line); !handled) fatal = handled.error();
            continue;
        }
        if (outcome == LineReader::Outcome::TooLong) {
            fatal = Error("analysis bridge wrote a line longer than 4 MiB");
        } else if (outcome == LineReader::Outcome::Failed) {
            fatal = Error("failed to read streamed analysis output");
        } else {  // idle
            if (!cancel_seen && file_exists(turn.cancel_file_path)) cancel_seen = now;
            // With a grace of 5 s and the file first seen at 10 s, the group is killed on the
            // first quiet slice at or after 15 s.
            if (cancel_seen && now - *cancel_seen >= limits.cancel_grace) {
                // Asked to stop and still running: stop it, helpers and all.
                child->kill_group();
                // Leaves without a fatal error, so that the cancel file found below makes this an
                // interruption and not a failure.
                break;
            }
            if (now - last_line >= limits.idle) fatal = Error("analysis bridge stopped responding");
        }
    }
    // After a read error the bridge may still be running and writing to a pipe nobody reads, so it
    // is killed before the wait.
    if (fatal) child->kill_group();

    // The output ended; a bridge that closed it but keeps running gets the idle limit to exit.
    auto waited = child->wait_for(fatal ? std::chrono::milliseconds(5000) : limits.idle);
    // Two levels: an outer failure means that waiting itself went wrong, an empty inner value that
    // the process is still running. Only the second is answered with a kill and another wait.
    if (waited && !*waited) {
        child->kill_group();
        waited = child->wait_for(std::chrono::milliseconds(5000));
        // An earlier error is kept, since it tells more about the cause than the slow exit.
        if (!fatal) fatal = Error("analysis bridge stopped responding");
    }
    // Called once the waiting is over, when the pipe normally closes at once.
    const std::string err_text = stderr_text.finish(std::chrono::milliseconds(1000));
    if (!waited || !*waited) return run.fail(fatal ? *fatal : Error("failed waiting for analysis bridge"));
    if (fatal) return run.fail(*fatal);
    const platform::ExitStatus status = **waited;

    // Any one of the three signs is enough. Tested before the reported failure and completion, so
    // a cancelled turn ends "interrupted" even if the agent also reported one of those.
    if (run.interrupted() || file_exists(turn.cancel_file_path) || (status.exited && status.code == 130)) {
        if (auto st = run.settle("interrupted"); !st) return run.fail(st.error());
        run.emit_lifecycle("interrupted");
        return std::optional<AnalysisRecord>();
    }

    if (run.failure()) {
        // The agent reported the turn failed: its statuses are stored; no summary is taken from it.
        if (!run.failure_emitted()) run.emit_lifecycle("failed");
        // Returned without fail(), because handle_line or handle_event has already recorded this
        // failure.
        return Error(*run.failure());
    }

    // Either sign will do: an error exit after a stored "turn.completed" still counts as a
    // completed turn.
    if (status.success() || run.turn_completed()) {
        if (!run.turn_completed()) {
            // The bridge ended well without the agent's completion event: the turn is done all the same.
            if (auto st = run.settle("completed"); !st) return run.fail(st.error());
        }
        std::optional<AnalysisRecord> stored;
        if (file_exists(turn.summary_file_path)) {
            auto read = read_summary(turn.summary_file_path);
            // The rows say "completed" at this point; fail() sets them to "failed", as it does
            // when the insert below goes wrong.
            if (!read)
                return run.fail(Error::format("failed to read session analysis summary at {}",
                                              turn.summary_file_path.string()));
            const std::string& summary = *read;
            // A file with only white space stores no analysis, but the turn still completes.
            if (!trim(summary).empty()) {
                auto inserted = insert_analysis_from_summary(db, turn.session_id, summary, turn.codex_home);
                if (!inserted) return run.fail(inserted.error());
                stored = std::move(*inserted);
            }
        }
        // Sent after the insert, so the record is in the store when the page hears of the
        // completion.
        run.emit_lifecycle("completed");
        return stored;
    }

    // Reached when the bridge exited badly without reporting any outcome; what it wrote to
    // standard error is the best explanation left.
    const std::string text =
        err_text.empty() ? fmt::format("Codex analysis bridge exited with status {}", status.describe()) : err_text;
    return run.fail(Error(text));
}

}  // namespace quorvane
