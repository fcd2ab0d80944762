#include "app_state/capture.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unordered_map>
#include <utility>

#include "app_state/process_sampler.h"
#include "codex/codex_home.h"
#include "codex/process_sampling.h"
#include "codex/session_parser.h"
#include "core/log.h"

namespace quorvane {
namespace fs = std::filesystem;

namespace {

// The new version of a stored session waits in the cloud outbox. The outbox belongs to the
// cloud-sync engine; until it takes versions, storing is the whole import.
Status queue_session_version(const AppState& state, const ParsedSession& session) {
    (void)state;
    (void)session;
    return ok_status();
}

// A fingerprint is a shortcut for later passes; failing to keep one only costs a re-import.
void remember_fingerprint(db::Connection& conn, const fs::path& path, const ParsedSession& session,
                          const std::optional<FileFingerprint>& fingerprint) {
    if (!fingerprint) return;
    auto recorded = record_session_file_fingerprint(conn, path.string(), session.id,
                                                    static_cast<std::int64_t>(fingerprint->size),
                                                    fingerprint->modified_ns);
    if (!recorded)
        log::error("capture", fmt::format("failed to record fingerprint of {}: {}", path.string(),
                                          recorded.error().message()));
}

// Store and queue a parsed session, then remember the file's fingerprint taken before reading.
Status store_parsed_session(const AppState& state, db::Connection& conn, const fs::path& path,
                            const ParsedSession& session, const std::optional<FileFingerprint>& fingerprint) {
    auto stored = upsert_session(conn, session);
    if (!stored) return std::move(stored).error();
    // Call ids are unique across the store, so a call whose id another session (or an earlier call
    // of this one) holds is left out; the rest of the session is stored.
    for (const auto& call_id : stored->skipped_call_ids) {
        const std::string line =
            fmt::format("session capture: tool call {} of session {} in {} skipped: its call id is already stored\n",
                        call_id, session.id, path.string());
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    TRY_STATUS(queue_session_version(state, session));
    remember_fingerprint(conn, path, session, fingerprint);
    return ok_status();
}

Status store_parsed_session(const AppState& state, const fs::path& path, const ParsedSession& session,
                            const std::optional<FileFingerprint>& fingerprint) {
    auto conn = TRY(state.database.connect());
    return store_parsed_session(state, conn, path, session, fingerprint);
}

// The writes of one full capture go through one connection, opened when the first changed file
// is stored: a connection per session would be the last one open each time it closes, which
// checkpoints and syncs the store and removes its write-ahead log, for every file. Sessions are
// committed in groups, which spares rewriting the same pages for every session; inside the
// group's transaction each session's write runs under a savepoint of its own, so a session is
// stored whole or not at all, and one that fails leaves the rest of its group. A group holds the
// write lock (other writers wait for it) only for a short while.
class PassWriter {
public:
    explicit PassWriter(const Database& database) : database_(database) {}

    Result<db::Connection*> connection() {
        if (!conn_) conn_ = TRY(database_.connect_capture_writer());
        return &*conn_;
    }

    // Opens a group unless one is open; when none can be opened, sessions commit one by one.
    void open_group() {
        if (group_open_ || !connection()) return;
        if (!conn_->exec("BEGIN IMMEDIATE")) return;
        group_open_ = true;
        group_started_ = std::chrono::steady_clock::now();
        group_sessions_ = 0;
    }
    bool group_open() const { return group_open_; }
    void count_session() { ++group_sessions_; }
    bool group_due() const {
        return group_open_ && (group_sessions_ >= kGroupSessions ||
                               std::chrono::steady_clock::now() - group_started_ >= kGroupTime);
    }
    // Some errors end the whole transaction; the sessions written in the group went with it.
    bool group_lost() {
        if (!group_open_ || conn_->in_transaction()) return false;
        group_open_ = false;
        return true;
    }
    Status commit_group() {
        if (!group_open_) return ok_status();
        group_open_ = false;
        auto committed = conn_->exec("COMMIT");
        if (!committed && conn_->in_transaction()) (void)conn_->exec("ROLLBACK");
        return committed;
    }

private:
    static constexpr std::size_t kGroupSessions = 256;
    static constexpr std::chrono::milliseconds kGroupTime{250};

    const Database& database_;
    std::optional<db::Connection> conn_;
    bool group_open_ = false;
    std::chrono::steady_clock::time_point group_started_;
    std::size_t group_sessions_ = 0;
};

// A file this large is parsed outside any group, so the write lock is not held while it is read.
constexpr std::uint64_t kLargeSessionFile = 4u << 20;

// A first capture of a large history takes a while: say how far it got, on the same channel as
// the watcher's reports.
class ImportReport {
public:
    explicit ImportReport(std::size_t changed) : changed_(changed) {}

    void processed(std::size_t count) const {
        if (changed_ < kEvery) return;
        if (count % kEvery != 0 && count != changed_) return;
        const std::string line =
            fmt::format("session capture: {} of {} changed session files processed\n", count, changed_);
        std::fwrite(line.data(), 1, line.size(), stderr);
    }

private:
    static constexpr std::size_t kEvery = 1000;
    std::size_t changed_;
};

std::optional<std::string> imported_at(const ParsedSession& session) {
    return session.updated_at ? session.updated_at : session.started_at;
}

}  // namespace

std::optional<FileFingerprint> file_fingerprint(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    if (st.st_mtim.tv_sec < 0) return std::nullopt;
    return FileFingerprint{
        .modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
        .size = static_cast<std::uint64_t>(st.st_size),
    };
}

std::vector<RecentSessionFile> recent_session_files(const fs::path& codex_home, std::size_t limit) {
    std::vector<RecentSessionFile> files;
    for (auto& path : list_session_files(codex_home)) {
        if (auto fp = file_fingerprint(path)) files.push_back({std::move(path), *fp});
    }
    std::stable_sort(files.begin(), files.end(), [](const RecentSessionFile& a, const RecentSessionFile& b) {
        return a.fingerprint.modified_ns > b.fingerprint.modified_ns;
    });
    if (files.size() > limit) files.resize(limit);
    return files;
}

Result<SyncResult> sync_all(const AppState& state, const CaptureProgress& progress) {
    const auto files = list_session_files(state.codex_home);
    SyncResult result;
    result.scanned_files = files.size();

    // Without the stored fingerprints every file is imported: slower, never wrong.
    std::unordered_map<std::string, SessionFileFingerprint> stored;
    if (auto current = state.database.current_session_file_fingerprints()) stored = std::move(*current);

    // Which files changed is known before any is read, so the progress report has its total.
    std::vector<std::optional<FileFingerprint>> fingerprints;
    std::vector<bool> changed;
    fingerprints.reserve(files.size());
    changed.reserve(files.size());
    for (const auto& path : files) {
        const auto fingerprint = file_fingerprint(path);
        auto known = stored.find(path.string());
        const bool unchanged = fingerprint && known != stored.end() &&
                               known->second.file_size == static_cast<std::int64_t>(fingerprint->size) &&
                               known->second.modified_ns == fingerprint->modified_ns;
        fingerprints.push_back(fingerprint);
        changed.push_back(!unchanged);
    }

    std::optional<Error> first_error;
    {
        const ImportReport report(static_cast<std::size_t>(std::count(changed.begin(), changed.end(), true)));
        PassWriter writer(state.database);
        // Files stored in the open group, with their call counts: they count once it commits.
        std::vector<std::pair<std::size_t, std::size_t>> pending;
        auto fail = [&](Error error) {
            if (!first_error) first_error = std::move(error);
        };
        auto count_imported = [&](std::size_t calls) {
            result.imported_sessions += 1;
            result.tool_calls_upserted += calls;
        };
        auto store = [&](std::size_t i, const ParsedSession& parsed) -> Status {
            auto conn = writer.connection();
            if (!conn) return std::move(conn).error();
            return store_parsed_session(state, **conn, files[i], parsed, fingerprints[i]);
        };
        // A group that did not commit is stored again file by file, each in a transaction of its
        // own, so the pass ends with what storing every session alone would have left.
        auto store_alone = [&](const std::vector<std::pair<std::size_t, std::size_t>>& lost) {
            for (const auto& [i, calls] : lost) {
                auto parsed = parse_session_file(files[i], state.codex_home);
                if (!parsed) continue;
                if (auto stored = store(i, *parsed)) {
                    count_imported(parsed->tool_calls.size());
                } else {
                    fail(std::move(stored).error());
                }
            }
        };
        auto settle_group = [&] {
            if (!writer.group_open()) return;
            auto lost = std::exchange(pending, {});
            if (writer.commit_group()) {
                for (const auto& entry : lost) count_imported(entry.second);
            } else {
                store_alone(lost);
            }
        };

        std::size_t processed = 0;
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (changed[i]) {
                if (fingerprints[i] && fingerprints[i]->size >= kLargeSessionFile) settle_group();
                auto parsed = parse_session_file(files[i], state.codex_home);
                if (parsed) {
                    result.latest_session_id = parsed->id;
                    result.latest_imported_at = imported_at(*parsed);
                    writer.open_group();
                    const bool grouped = writer.group_open();
                    auto imported = store(i, *parsed);
                    if (writer.group_lost()) {
                        auto lost = std::exchange(pending, {});
                        if (imported) lost.emplace_back(i, parsed->tool_calls.size());
                        else fail(std::move(imported).error());
                        store_alone(lost);
                    } else if (!imported) {
                        fail(std::move(imported).error());
                    } else if (grouped) {
                        pending.emplace_back(i, parsed->tool_calls.size());
                        writer.count_session();
                    } else {
                        count_imported(parsed->tool_calls.size());
                    }
                    if (writer.group_due()) settle_group();
                }
                report.processed(++processed);
            }
            if (progress) progress(i + 1, files.size());
        }
        settle_group();
    }

    auto processes = sample_codex_processes();
    replace_process_cache(state, processes);
    auto snapshots = state.database.insert_process_snapshots(processes);
    if (first_error) return std::move(*first_error);
    if (!snapshots) return std::move(snapshots).error();
    return result;
}

Status sync_file(const AppState& state, const fs::path& path) {
    const auto fingerprint = file_fingerprint(path);
    auto parsed = parse_session_file(path, state.codex_home);
    if (!parsed) return std::move(parsed).error();
    return store_parsed_session(state, path, *parsed, fingerprint);
}

Result<SyncResult> sync_session_capture(const AppState& state, std::string_view session_id) {
    const std::string id(session_id);
    auto source = TRY(state.database.get_session_source_path(id));
    if (!source) return Error::format("session {} was not found", id);
    const fs::path path(*source);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return Error::format("session source file does not exist: {}", *source);

    const auto fingerprint = file_fingerprint(path);
    auto parsed = TRY(parse_session_file(path, state.codex_home));
    if (parsed.id != id)
        return Error::format("session source file {} parsed as {}, expected {}", *source, parsed.id, id);
    TRY_STATUS(store_parsed_session(state, path, parsed, fingerprint));

    SyncResult result;
    result.scanned_files = 1;
    result.imported_sessions = 1;
    result.tool_calls_upserted = parsed.tool_calls.size();
    result.latest_session_id = parsed.id;
    result.latest_imported_at = imported_at(parsed);
    return result;
}

}  // namespace quorvane
