#include "app_state/capture.h"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>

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
void remember_fingerprint(const AppState& state, const fs::path& path, const ParsedSession& session,
                          const std::optional<FileFingerprint>& fingerprint) {
    if (!fingerprint) return;
    auto recorded = state.database.record_session_file_fingerprint(
        path.string(), session.id, static_cast<std::int64_t>(fingerprint->size), fingerprint->modified_ns);
    if (!recorded)
        log::error("capture", fmt::format("failed to record fingerprint of {}: {}", path.string(),
                                          recorded.error().message()));
}

// Store and queue a parsed session, then remember the file's fingerprint taken before reading.
Status store_parsed_session(const AppState& state, const fs::path& path, const ParsedSession& session,
                            const std::optional<FileFingerprint>& fingerprint) {
    auto stored = state.database.upsert_session(session);
    if (!stored) return std::move(stored).error();
    TRY_STATUS(queue_session_version(state, session));
    remember_fingerprint(state, path, session, fingerprint);
    return ok_status();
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

Result<SyncResult> sync_all(const AppState& state, const CaptureProgress& progress) {
    const auto files = list_session_files(state.codex_home);
    SyncResult result;
    result.scanned_files = files.size();

    // Without the stored fingerprints every file is imported: slower, never wrong.
    std::unordered_map<std::string, SessionFileFingerprint> stored;
    if (auto current = state.database.current_session_file_fingerprints()) stored = std::move(*current);

    std::optional<Error> first_error;
    std::size_t done = 0;
    for (const auto& path : files) {
        const auto fingerprint = file_fingerprint(path);
        auto known = stored.find(path.string());
        const bool unchanged = fingerprint && known != stored.end() &&
                               known->second.file_size == static_cast<std::int64_t>(fingerprint->size) &&
                               known->second.modified_ns == fingerprint->modified_ns;
        if (!unchanged) {
            auto parsed = parse_session_file(path, state.codex_home);
            if (parsed) {
                result.latest_session_id = parsed->id;
                result.latest_imported_at = imported_at(*parsed);
                auto imported = store_parsed_session(state, path, *parsed, fingerprint);
                if (imported) {
                    result.imported_sessions += 1;
                    result.tool_calls_upserted += parsed->tool_calls.size();
                } else if (!first_error) {
                    first_error = std::move(imported).error();
                }
            }
        }
        ++done;
        if (progress) progress(done, files.size());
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
