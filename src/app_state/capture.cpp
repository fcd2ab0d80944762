#include "app_state/capture.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "app_state/process_sampler.h"
#include "app_state/directory_names.h"
#include "app_state/startup.h"
#include "cloud_sync/local_versions.h"
#include "cloud_sync/sync_support.h"
#include "codex/codex_home.h"
#include "codex/command_intent.h"
#include "codex/process_sampling.h"
#include "codex/session_parser.h"
#include "core/hash.h"
#include "core/json.h"
#include "core/log.h"
#include "db/conversation_repository.h"
#include "db/dashboard_totals.h"
#include "db/directory_name_repository.h"
#include "db/fingerprint_repository.h"
#include "db/lifecycle_repository.h"
#include "db/process_snapshot_repository.h"
#include "db/session_repository.h"
#include "db/settings_repository.h"
#include "platform/replace_file.h"

namespace quorvane {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "session capture";

// How a stored session's new version reaches the upload queue: read and hashed now (with the
// digest its parse took, when it took one), or noted for the next upload pass, which reads the
// file once for every change noted meanwhile.
enum class Queueing { now, next_pass };

// The new version of a stored session waits in the cloud outbox, written on the capture's own
// connection (a second one would wait for the lock the capture holds). The stored session stands
// whatever becomes of its upload: a failed enqueue is logged, and the next pass queues it again.
// `batch`: the versions of a group's sessions, queued together when the group commits (a
// transaction for each version cost an eighth of a first capture).
void queue_session_version(const AppState& state, db::Connection& conn, const fs::path& path,
                           const ParsedSession& session, const std::optional<FileSha256>& read, Queueing queueing,
                           std::vector<cloud_sync::VersionToQueue>* batch) {
    Status queued;
    if (queueing == Queueing::next_pass) {
        queued = state.cloud_sync.note_local_session_change(conn, session.id, path.string(), session.started_at,
                                                            session.updated_at);
    } else if (batch) {
        auto version = cloud_sync::local_session_version(conn, session.id, path.string(), session.started_at,
                                                         session.updated_at, read);
        if (!version) queued = std::move(version).error();
        else if (*version) batch->push_back(std::move(**version));
    } else {
        queued = state.cloud_sync.enqueue_local_session_version(conn, session.id, path.string(), session.started_at,
                                                                session.updated_at, read);
    }
    if (!queued)
        log::error(kLogTarget, fmt::format("failed to queue session {} for cloud sync: {}", session.id,
                                           queued.error().full()));
}

// Besides the file itself, a session's rows are made from its thread name in the session index,
// the output cap in force and its instruction files; a file is up to date in the store only
// while all of them are as they were when it was stored.
std::string capture_inputs(std::int64_t output_cap, const SessionIndex& index, const std::string& session_id,
                           std::string_view instruction_stamps) {
    auto named = index.find(session_id);
    const bool has_name = named != index.end() && !named->second.empty();
    return fmt::format("cap {}\nname {}\n{}", output_cap, has_name ? compact_json(Json(named->second)) : "-",
                       instruction_stamps);
}

// A fingerprint is a shortcut for later passes; failing to keep one only costs a re-import.
void remember_fingerprint(db::Connection& conn, const fs::path& path, const ParsedSession& session,
                          const std::optional<FileFingerprint>& fingerprint, std::string_view inputs) {
    if (!fingerprint) return;
    auto recorded = db::fingerprints::record_session_file_fingerprint(conn, path.string(), session.id,
                                                                      static_cast<std::int64_t>(fingerprint->size),
                                                                      fingerprint->modified_ns, inputs);
    if (!recorded)
        log::error(kLogTarget, fmt::format("failed to record fingerprint of {}: {}", path.string(),
                                           recorded.error().message()));
}

// How the session's rows are written: upsert_session unless the caller writes them its own way.
using SessionWrite = std::function<Result<SessionWriteReport>(db::Connection&, const ParsedSession&)>;

// Store and queue a parsed session, then remember the file's fingerprint taken before reading.
// Returns what the write reported.
Result<SessionWriteReport> store_parsed_session(const AppState& state, db::Connection& conn, const fs::path& path,
                                                const ParsedSession& session, const SessionIndex& index,
                                                const std::optional<FileFingerprint>& fingerprint,
                                                const SessionWrite& write,
                                                const std::optional<FileSha256>& read = std::nullopt,
                                                Queueing queueing = Queueing::now,
                                                std::vector<cloud_sync::VersionToQueue>* batch = nullptr) {
    if (session.unreadable_lines > 0)
        log::info(kLogTarget, fmt::format("{} unreadable line{} of {} skipped", session.unreadable_lines,
                                          session.unreadable_lines == 1 ? "" : "s", path.string()));
    auto stored = write ? write(conn, session) : db::sessions::upsert_session(conn, session);
    if (!stored) return std::move(stored).error();
    // Call ids are unique across the store, so a call whose id another session (or an earlier call
    // of this one) holds is left out; the rest of the session is stored.
    for (const auto& call_id : stored->skipped_call_ids)
        log::error(kLogTarget, fmt::format("tool call {} of session {} in {} skipped: its call id is already stored",
                                           call_id, session.id, path.string()));
    // The import's copy is the version the cloud gets; the fingerprint still spares a re-read.
    if (!stored->owned_by_import) queue_session_version(state, conn, path, session, read, queueing, batch);
    remember_fingerprint(conn, path, session, fingerprint,
                         capture_inputs(stored->output_cap, index, session.id, session.instruction_stamps));
    return stored;
}

// Returns the number of tool calls stored with the session. `group_queue`: inside the transaction
// of a group the caller holds, which it rolls back when this fails, with the versions to queue
// when it commits.
Result<std::size_t> store_parsed_session(const AppState& state, db::Connection& conn, const fs::path& path,
                                         const ParsedSession& session, const SessionIndex& index,
                                         const std::optional<FileFingerprint>& fingerprint,
                                         std::vector<cloud_sync::VersionToQueue>* group_queue = nullptr,
                                         const std::optional<FileSha256>& read = std::nullopt) {
    auto stored = TRY(store_parsed_session(state, conn, path, session, index, fingerprint,
                                           group_queue ? SessionWrite(db::sessions::write_session_in_transaction)
                                                       : SessionWrite(),
                                           read, Queueing::now, group_queue));
    if (stored.owned_by_import) return 0;
    return session.tool_calls.size() - stored.skipped_call_ids.size();
}

Result<std::size_t> store_parsed_session(const AppState& state, const fs::path& path, const ParsedSession& session,
                                         const SessionIndex& index, const std::optional<FileFingerprint>& fingerprint,
                                         const std::optional<FileSha256>& read) {
    auto conn = TRY(state.database.connect());
    return store_parsed_session(state, conn, path, session, index, fingerprint, nullptr, read);
}

// The names of the directories the sessions a watcher stores name, when the store keeps none yet.
void keep_missing_directory_name(const AppState& state, db::Connection& conn, const std::string& directory) {
    auto kept = db::directory_names::has_kept_name(conn, directory);
    if (kept && *kept) return;
    keep_directory_names(state, {directory});
}

void keep_missing_directory_name(const AppState& state, const std::string& directory) {
    auto conn = state.database.connect();
    if (conn) keep_missing_directory_name(state, *conn, directory);
}

// Keeps the digest a parse took only where the upload queue may use it: it reads no file past its cap.
void keep_digest_for_queue(std::optional<FileSha256>& read) {
    if (read && static_cast<std::uint64_t>(read->size) > cloud_sync::kMaxInflatedArchiveBytes) read.reset();
}

// The writes of one full capture go through one connection, opened when the first changed file
// is stored: a connection per session would be the last one open each time it closes, which
// checkpoints and syncs the store and removes its write-ahead log, for every file. Sessions are
// committed in groups, which spares rewriting the same pages for every session. A session that
// fails to store rolls its group back, and the group's other sessions are stored again one by
// one, so a session is stored whole or not at all. A group holds the write lock (other writers
// wait for it) only for a short while.
class PassWriter {
public:
    PassWriter(const Database& database, bool unseen_store) : database_(database), unseen_store_(unseen_store) {}

    Result<db::Connection*> connection() {
        if (!conn_) {
            auto conn = TRY(db::sessions::connect_capture_writer(database_));
            // A store no other process can see yet, and that is thrown away if this one dies:
            // nothing is written twice or waited for. A group must still roll back whole, so
            // its journal is kept, in memory.
            if (unseen_store_) TRY_STATUS(conn.exec("PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF"));
            conn_ = std::move(conn);
        }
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
    // The upload versions of the open group's sessions, queued just before it commits.
    std::vector<cloud_sync::VersionToQueue>* group_queue() { return group_open_ ? &group_queue_ : nullptr; }
    void count_session() { ++group_sessions_; }
    bool group_due() const {
        return group_open_ && (group_sessions_ >= kGroupSessions ||
                               std::chrono::steady_clock::now() - group_started_ >= kGroupTime);
    }
    // A session failed part way: the group's writes go, and the group counts as lost.
    void roll_back_group() {
        if (group_open_ && conn_->in_transaction()) (void)conn_->exec("ROLLBACK");
    }
    // Some errors end the whole transaction; the sessions written in the group went with it.
    bool group_lost() {
        if (!group_open_ || conn_->in_transaction()) return false;
        group_open_ = false;
        group_queue_.clear();
        return true;
    }
    Status commit_group() {
        if (!group_open_) return ok_status();
        group_open_ = false;
        // The sessions stand whatever becomes of their upload: a queue that fails is undone alone
        // and logged, and the next upload pass queues the newest sessions again.
        auto queued = cloud_sync::queue_versions(*conn_, std::exchange(group_queue_, {}), now());
        if (!queued)
            log::error(kLogTarget, fmt::format("failed to queue a group of sessions for cloud sync: {}",
                                               queued.error().full()));
        auto committed = conn_->exec("COMMIT");
        if (!committed && conn_->in_transaction()) (void)conn_->exec("ROLLBACK");
        return committed;
    }

private:
    static constexpr std::size_t kGroupSessions = 256;
    static constexpr std::chrono::milliseconds kGroupTime{250};

    const Database& database_;
    const bool unseen_store_;
    std::vector<cloud_sync::VersionToQueue> group_queue_;
    std::optional<db::Connection> conn_;
    bool group_open_ = false;
    std::chrono::steady_clock::time_point group_started_;
    std::size_t group_sessions_ = 0;
};

// A file this large is parsed outside any group, so the write lock is not held while it is read.
constexpr std::uint64_t kLargeSessionFile = 4u << 20;
// How long the writer waits for the next parsed file before it commits its open group.
constexpr std::chrono::milliseconds kWaitInGroup{100};

// A first capture of a large history takes a while: say how far it got, on the same channel as
// the watcher's reports.
class ImportReport {
public:
    explicit ImportReport(std::size_t changed) : changed_(changed) {}

    void processed(std::size_t count) const {
        if (changed_ < kEvery) return;
        if (count % kEvery != 0 && count != changed_) return;
        log::info(kLogTarget, fmt::format("{} of {} changed session files processed", count, changed_));
    }

private:
    static constexpr std::size_t kEvery = 1000;
    std::size_t changed_;
};

// Changed files are parsed on a few threads while the pass's one writer stores them in listing
// order. Workers keep at most a window of files, and of file bytes, ahead of the writer, so the
// parsed sessions waiting to be stored stay bounded whatever the home holds.
class ParsePipeline {
public:
    ParsePipeline(const std::vector<fs::path>& files, std::vector<std::size_t> order,
                  const std::vector<std::optional<FileFingerprint>>& fingerprints, const fs::path& codex_home,
                  const SessionIndex& index, std::size_t threads)
        : files_(files), order_(std::move(order)), codex_home_(codex_home), index_(index),
          slots_(order_.size()) {
        sizes_.reserve(order_.size());
        for (std::size_t i : order_) sizes_.push_back(fingerprints[i] ? fingerprints[i]->size : 0);
        threads = std::min(threads, order_.size());
        if (threads < 2) return;  // parsed by the writer as it goes
        window_ = 2 * threads;
        workers_.reserve(threads);
        try {
            for (std::size_t t = 0; t < threads; ++t) workers_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // Whatever threads started carry the pass; with none the writer parses alone.
        }
    }

    ~ParsePipeline() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (auto& worker : workers_) worker.join();
    }

    // A stored session is freed by a worker: its thousands of texts were allocated there, and
    // freeing them is work the one writer need not do.
    void recycle(ParsedSession&& stored) {
        if (workers_.empty()) return;
        {
            std::lock_guard lock(mutex_);
            stored_.push_back(std::move(stored));
        }
        changed_.notify_one();
    }

    bool parallel() const { return !workers_.empty(); }

    // Whether the next file in order is parsed, waiting at most `within` for it (the writer
    // commits rather than wait longer with the write lock held).
    bool next_ready(std::chrono::milliseconds within) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, within, [&] { return slots_[taken_].has_value(); });
    }

    // The next file in order, parsed, with the digest its upload is queued with when a worker
    // took it too.
    struct Parsed {
        Result<ParsedSession> session = Error("not parsed");
        std::optional<FileSha256> read;
    };

    Parsed take_next() {
        if (workers_.empty()) return parse(taken_++, writer_buffers_);
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return slots_[taken_].has_value(); });
        Parsed parsed = std::move(*slots_[taken_]);
        slots_[taken_].reset();
        in_flight_bytes_ -= sizes_[taken_];
        ++taken_;
        lock.unlock();
        changed_.notify_all();
        return parsed;
    }

private:
    static constexpr std::uint64_t kInFlightBytes = 64u << 20;

    // The upload queue digests every stored file's bytes: taken as the parse reads them, so the
    // file is not read a second time for it.
    Parsed parse(std::size_t slot, SessionReadBuffers& buffers) const {
        Parsed parsed;
        parsed.session = parse_session_file(files_[order_[slot]], codex_home_, index_, &parsed.read, &buffers);
        keep_digest_for_queue(parsed.read);
        return parsed;
    }

    void work() {
        SessionReadBuffers buffers;  // this thread's, from file to file
        std::unique_lock lock(mutex_);
        while (true) {
            changed_.wait(lock, [&] {
                if (stopping_ || claimed_ == order_.size() || !stored_.empty()) return true;
                if (claimed_ >= taken_ + window_) return false;
                return claimed_ == taken_ || in_flight_bytes_ + sizes_[claimed_] <= kInFlightBytes;
            });
            if (!stored_.empty()) {
                std::vector<ParsedSession> done = std::exchange(stored_, {});
                lock.unlock();
                done.clear();
                lock.lock();
                continue;
            }
            if (stopping_ || claimed_ == order_.size()) return;
            const std::size_t slot = claimed_++;
            in_flight_bytes_ += sizes_[slot];
            lock.unlock();
            Parsed parsed = parse(slot, buffers);
            lock.lock();
            slots_[slot].emplace(std::move(parsed));
            changed_.notify_all();
        }
    }

    const std::vector<fs::path>& files_;
    const std::vector<std::size_t> order_;
    const fs::path& codex_home_;
    const SessionIndex& index_;
    std::vector<std::uint64_t> sizes_;
    std::vector<std::optional<Parsed>> slots_;
    std::vector<ParsedSession> stored_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t window_ = 0, claimed_ = 0, taken_ = 0;
    std::uint64_t in_flight_bytes_ = 0;
    bool stopping_ = false;
    SessionReadBuffers writer_buffers_;  // when the writer parses alone
    std::vector<std::thread> workers_;
};

// The cores this process may run on, which a pinned process has fewer of than the machine.
std::size_t default_parse_threads() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int usable = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
    const unsigned cores = usable > 0 ? static_cast<unsigned>(usable) : std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores == 0 ? 1 : cores, 1, 8);
}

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

namespace {

// `unseen_store`: the store is a new file no one else opens until the pass ends.
Result<SyncResult> capture_all(const AppState& state, const CaptureProgress& progress, const CaptureOptions& options,
                               bool unseen_store) {
    const auto files = list_session_files(state.codex_home);
    SyncResult result;
    result.scanned_files = files.size();

    // Without the stored fingerprints every file is imported: slower, never wrong.
    std::unordered_map<std::string, SessionFileFingerprint> stored;
    if (auto current = db::fingerprints::current_session_file_fingerprints(
        state.database)) stored = std::move(*current);
    // Read once for the pass: every file's title and fingerprint are taken from this one index.
    const SessionIndex index = load_session_index(state.codex_home);
    std::optional<std::int64_t> output_cap;
    if (auto cap = db::settings::conversation_output_char_cap(state.database)) output_cap = *cap;

    // A file that failed to parse is read again only once it changed: the same bytes fail the
    // same way, and a home can hold many such files, or a huge one.
    std::unordered_map<std::string, SessionFileFailure> failures;
    if (auto known = db::fingerprints::session_file_failures(state.database)) failures = std::move(*known);
    std::vector<SessionFileFailure> failed;
    std::vector<std::string> forgotten;

    // Which files changed is known before any is read, so the progress report has its total.
    std::vector<std::optional<FileFingerprint>> fingerprints;
    std::vector<bool> changed;
    fingerprints.reserve(files.size());
    changed.reserve(files.size());
    // Sessions share a few working directories: each one's instruction files are looked at once a
    // pass, not once for every file that ran there.
    std::unordered_map<std::string, std::string> stamps_by_cwd;
    const auto stamps_of = [&](const std::string& cwd) -> const std::string& {
        auto found = stamps_by_cwd.find(cwd);
        if (found == stamps_by_cwd.end())
            found = stamps_by_cwd.emplace(cwd, instruction_file_stamps(state.codex_home, cwd)).first;
        return found->second;
    };
    for (const auto& path : files) {
        const auto fingerprint = file_fingerprint(path);
        auto known = stored.find(path.string());
        bool unchanged =
            fingerprint && output_cap && known != stored.end() &&
            known->second.file_size == static_cast<std::int64_t>(fingerprint->size) &&
            known->second.modified_ns == fingerprint->modified_ns &&
            known->second.inputs ==
                capture_inputs(*output_cap, index, known->second.session_id, stamps_of(known->second.cwd));
        if (auto failure = failures.find(path.string()); failure != failures.end()) {
            const bool same = fingerprint && failure->second.file_size == static_cast<std::int64_t>(fingerprint->size) &&
                              failure->second.modified_ns == fingerprint->modified_ns;
            if (same) unchanged = true;
            else forgotten.push_back(failure->first);
            failures.erase(failure);
        }
        fingerprints.push_back(fingerprint);
        changed.push_back(!unchanged);
    }
    // What is left was not listed: the file is gone.
    for (auto& [path, failure] : failures) forgotten.push_back(path);

    std::optional<Error> first_error;
    std::vector<std::string> stored_directories;
    {
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < files.size(); ++i)
            if (changed[i]) order.push_back(i);
        const ImportReport report(order.size());
        ParsePipeline pipeline(files, std::move(order), fingerprints, state.codex_home, index,
                               options.parse_threads ? options.parse_threads : default_parse_threads());
        PassWriter writer(state.database, unseen_store);
        // Files stored in the open group, with their call counts: they count once it commits.
        std::vector<std::pair<std::size_t, std::size_t>> pending;
        auto fail = [&](Error error) {
            if (!first_error) first_error = std::move(error);
        };
        auto count_imported = [&](std::size_t calls) {
            result.imported_sessions += 1;
            result.tool_calls_upserted += calls;
        };
        auto store = [&](std::size_t i, const ParsedSession& parsed, bool grouped,
                         const std::optional<FileSha256>& read) -> Result<std::size_t> {
            auto conn = writer.connection();
            if (!conn) return std::move(conn).error();
            stored_directories.push_back(parsed.cwd);
            return store_parsed_session(state, **conn, files[i], parsed, index, fingerprints[i],
                                        grouped ? writer.group_queue() : nullptr, read);
        };
        // A group that did not commit is stored again file by file, each in a transaction of its
        // own, so the pass ends with what storing every session alone would have left.
        auto store_alone = [&](const std::vector<std::pair<std::size_t, std::size_t>>& lost) {
            for (const auto& [i, calls] : lost) {
                auto parsed = parse_session_file(files[i], state.codex_home, index);
                if (!parsed) continue;
                if (auto stored = store(i, *parsed, false, std::nullopt)) {
                    count_imported(*stored);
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
                // The write lock is not held while a file is read: not for a large one parsed
                // here, nor while waiting for the workers.
                const bool waiting = pipeline.parallel()
                                         ? writer.group_open() && !pipeline.next_ready(kWaitInGroup)
                                         : fingerprints[i] && fingerprints[i]->size >= kLargeSessionFile;
                if (waiting) settle_group();
                auto [parsed, read] = pipeline.take_next();
                if (!parsed) {
                    if (options.unparsable) options.unparsable(files[i], parsed.error());
                    if (fingerprints[i])
                        failed.push_back({files[i].string(), static_cast<std::int64_t>(fingerprints[i]->size),
                                          fingerprints[i]->modified_ns});
                }
                if (parsed) {
                    result.latest_session_id = parsed->id;
                    result.latest_imported_at = imported_at(*parsed);
                    writer.open_group();
                    const bool grouped = writer.group_open();
                    auto imported = store(i, *parsed, grouped, read);
                    if (grouped && !imported) writer.roll_back_group();
                    if (writer.group_lost()) {
                        auto lost = std::exchange(pending, {});
                        if (imported) lost.emplace_back(i, *imported);
                        else fail(std::move(imported).error());
                        store_alone(lost);
                    } else if (!imported) {
                        fail(std::move(imported).error());
                    } else if (grouped) {
                        pending.emplace_back(i, *imported);
                        writer.count_session();
                    } else {
                        count_imported(*imported);
                    }
                    if (writer.group_due()) settle_group();
                    pipeline.recycle(std::move(*parsed));
                }
                report.processed(++processed);
            }
            if (progress) progress(i + 1, files.size());
        }
        settle_group();
    }
    if (auto kept = db::fingerprints::update_session_file_failures(state.database, failed, forgotten); !kept)
        log::error(kLogTarget, fmt::format("failed to record the session files that do not parse: {}",
                                           kept.error().message()));
    keep_directory_names(state, std::move(stored_directories));

    auto processes = sample_codex_processes();
    replace_process_cache(state, processes);
    auto snapshots = db::process_snapshots::insert_process_snapshots(state.database, processes);
    if (first_error) return std::move(*first_error);
    if (!snapshots) return std::move(snapshots).error();
    return result;
}

// The new store is made under this name beside where it belongs; a file of this name is what a
// first capture that did not finish left.
fs::path unpublished_store_path(const fs::path& store) { return store.string() + ".first-capture"; }

Status remove_store_files(const fs::path& store) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        TRY_STATUS(platform::remove_file_if_exists(store.string() + suffix));
    return ok_status();
}

// The made store leaves in the journal mode every store has: it is the file's own, and the rest
// of the application opens it as any other.
Status seal_new_store(const Database& store) {
    auto conn = TRY(store.connect());
    TRY_STATUS(conn.exec("PRAGMA synchronous = OFF"));  // publishing flushes the file
    {
        auto mode = TRY(conn.prepare("PRAGMA journal_mode = WAL"));
        if (!TRY(mode.step()) || mode.text(0) != "wal") return Error("the new store did not take its journal mode");
    }
    // Everything in the file itself before it is flushed and renamed: what is left of its log
    // beside it is removed then.
    auto checkpoint = TRY(conn.prepare("PRAGMA wal_checkpoint(TRUNCATE)"));
    if (!TRY(checkpoint.step()) || checkpoint.int64(0) != 0) return Error("the new store's log could not be emptied");
    return ok_status();
}

}  // namespace

Result<SyncResult> sync_all(const AppState& state, const CaptureProgress& progress, const CaptureOptions& options) {
    return capture_all(state, progress, options, false);
}

Result<std::optional<SyncResult>> capture_into_new_store(const AppState& state, const CaptureProgress& progress,
                                                         const CaptureOptions& options) {
    const fs::path target = state.database.path();
    const auto absent = [&] {
        struct stat st {};
        return ::lstat(target.c_str(), &st) != 0 && errno == ENOENT;
    };
    if (!absent()) return std::optional<SyncResult>();
    // Another process making the store goes on alone; this one captures into what it publishes.
    auto lock = platform::FileLock::acquire(target.string() + ".first-capture.lock", std::chrono::milliseconds(0));
    if (!lock || !absent()) return std::optional<SyncResult>();

    const fs::path unpublished = unpublished_store_path(target);
    TRY_STATUS(remove_store_files(unpublished));
    AppState building = state.clone();
    building.database = Database(unpublished);
    // The file is no one's until it is published, and one that is not is thrown away: it is laid
    // out and sealed with its journal in memory and no syncs (the pass's writer keeps its own
    // journal in memory too, which a file in WAL mode would refuse); publishing flushes it once.
    const auto unsynced = [&]() -> Result<db::Connection> {
        auto conn = TRY(building.database.connect());
        TRY_STATUS(conn.exec("PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF"));
        return conn;
    };
    auto prepared = [&]() -> Status {
        auto conn = TRY(unsynced());
        TRY_STATUS(db::lifecycle::initialize_unpublished_store(conn));
        // No call is stored yet, so every call the pass stores is classified under these rules.
        TRY_STATUS(db::lifecycle::stamp_shell_call_intent_rules(conn, std::to_string(kCommandIntentRulesVersion)));
        // Every call inserted would also update its totals row under a statement journal, which
        // copies each page the insert touches; the totals are counted once when the pass is done,
        // and the indexes only the readers use are built once from the finished tables.
        TRY_STATUS(suspend_call_totals(conn));
        return db::lifecycle::suspend_capture_read_indexes(conn);
    }();
    if (!prepared) {
        (void)remove_store_files(unpublished);
        return std::move(prepared).error().context("failed to make the new store");
    }
    // A pass that could not store some files still made a consistent store, the one an ordinary
    // pass would have left: it is published, and the files are tried again by later passes.
    auto made = capture_all(building, progress, options, true);
    // Initialisation counts the call totals again, puts their triggers back and builds the indexes.
    auto sealed = [&]() -> Status {
        auto conn = TRY(unsynced());
        return db::lifecycle::initialize_unpublished_store(conn);
    }();
    if (sealed) sealed = seal_new_store(building.database);
    if (!sealed) {
        (void)remove_store_files(unpublished);
        return std::move(sealed).error().context("failed to make the new store");
    }
    auto published = platform::publish_file_if_absent(unpublished, target);
    if (!published || !*published) {
        (void)remove_store_files(unpublished);
        if (!published) return std::move(published).error();
        return std::optional<SyncResult>();  // another process published its store first
    }
    (void)remove_store_files(unpublished);
    if (!made) return std::move(made).error();
    return std::optional<SyncResult>(std::move(*made));
}

Status sync_file(const AppState& state, const fs::path& path) {
    return sync_file(state, path, load_session_index(state.codex_home));
}

Status sync_file(const AppState& state, const fs::path& path, const SessionIndex& index) {
    const auto fingerprint = file_fingerprint(path);
    std::optional<FileSha256> read;
    auto parsed = parse_session_file(path, state.codex_home, index, &read);
    if (!parsed) return std::move(parsed).error();
    keep_digest_for_queue(read);
    auto stored = store_parsed_session(state, path, *parsed, index, fingerprint, read);
    if (!stored) return std::move(stored).error();
    keep_missing_directory_name(state, parsed->cwd);
    return ok_status();
}

GrowingFileImporter::File& GrowingFileImporter::file_for(const fs::path& path) {
    auto found = std::find_if(files_.begin(), files_.end(), [&](const File& f) { return f.path == path; });
    if (found == files_.end()) {
        if (files_.size() == kKeptParses) files_.pop_back();
        files_.emplace_front();
        files_.front().path = path;
    } else if (found != files_.begin()) {
        files_.splice(files_.begin(), files_, found);
    }
    return files_.front();
}

Status GrowingFileImporter::import(const fs::path& path, const SessionIndex& index) {
    File& file = file_for(path);
    const auto known_version = std::exchange(file.stored_version, std::nullopt);
    const auto fingerprint = file_fingerprint(path);
    auto parsed = file.parser.parse(path, state_.codex_home, index);
    if (!parsed) return std::move(parsed).error();
    const ParsedSession& session = **parsed;

    if (!conn_) {
        auto opened = db::sessions::connect_capture_writer(state_.database);
        if (!opened) return std::move(opened).error();
        conn_ = std::move(*opened);
        // Kept open while the application runs: the page cache of an ordinary connection.
        (void)conn_->exec("PRAGMA cache_size = -2000");
    }
    StoredCallsHint hint;
    const auto& growth = file.parser.growth();
    if (known_version && growth && file.session_id == session.id) {
        hint.data_version = *known_version;
        hint.count = growth->previous;
        hint.changed = &growth->changed;
    }
    const bool hinted = hint.changed != nullptr;
    std::int64_t version = 0;
    // Codex appends a line at a time: the upload queue reads the file once per pass, not on
    // every line.
    auto stored = store_parsed_session(
        state_, *conn_, path, session, index, fingerprint,
        [&](db::Connection& conn, const ParsedSession& s) {
            return db::sessions::upsert_grown_session(conn, s, hinted ? &hint : nullptr, version);
        },
        std::nullopt, Queueing::next_pass);
    if (!stored) return std::move(stored).error();
    // Another kept file of the same session no longer knows what the store holds of it.
    for (auto& other : files_)
        if (&other != &file && other.session_id == session.id) other.stored_version.reset();
    if (file.session_id != session.id) keep_missing_directory_name(state_, *conn_, session.cwd);
    file.session_id = session.id;
    if (stored->skipped_call_ids.empty()) file.stored_version = version;
    return ok_status();
}

Result<SyncResult> sync_session_capture(const AppState& state, std::string_view session_id) {
    const std::string id(session_id);
    auto source = TRY(db::conversation::get_session_source_path(state.database, id));
    if (!source) return Error::format("session {} was not found", id);
    const fs::path path(*source);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return Error::format("session source file does not exist: {}", *source);

    const auto fingerprint = file_fingerprint(path);
    const SessionIndex index = load_session_index(state.codex_home);
    std::optional<FileSha256> read;
    auto parsed = TRY(parse_session_file(path, state.codex_home, index, &read));
    if (parsed.id != id)
        return Error::format("session source file {} parsed as {}, expected {}", *source, parsed.id, id);
    keep_digest_for_queue(read);
    const std::size_t calls = TRY(store_parsed_session(state, path, parsed, index, fingerprint, read));
    keep_directory_names(state, {parsed.cwd});

    SyncResult result;
    result.scanned_files = 1;
    result.imported_sessions = 1;
    result.tool_calls_upserted = calls;
    result.latest_session_id = parsed.id;
    result.latest_imported_at = imported_at(parsed);
    return result;
}

}  // namespace quorvane
