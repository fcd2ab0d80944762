// Session capture: keeps the store in step with the Codex session files. A file is imported in
// three steps, always in this order: parse, store (one transaction; in a full capture, the
// transaction a group of sessions shares), queue the new version for cloud upload; it
// is imported only when all three succeed. Reading files is the session
// parser's, the rows are the session write path's; this module decides what to import when.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_state/app_state.h"
#include "codex/codex_home.h"
#include "codex/session_parser.h"
#include "core/error.h"
#include "db/connection.h"
#include "models/sync_result.h"

namespace quorvane {

// (modification time in nanoseconds since the Unix epoch, size in bytes) of a file.
struct FileFingerprint {
    std::int64_t modified_ns = 0;
    std::uint64_t size = 0;
    bool operator==(const FileFingerprint&) const = default;
};

// None when the file's metadata cannot be read or it was modified before the epoch.
std::optional<FileFingerprint> file_fingerprint(const std::filesystem::path& file);

struct RecentSessionFile {
    std::filesystem::path path;
    FileFingerprint fingerprint;
};

// The `limit` most recently modified session files, newest first; equal times keep their
// listing order.
std::vector<RecentSessionFile> recent_session_files(const std::filesystem::path& codex_home, std::size_t limit);

// Called after each listed file of a full capture (done, total).
using CaptureProgress = std::function<void(std::size_t, std::size_t)>;

struct CaptureOptions {
    // Threads parsing changed files while one writer stores them in listing order; 0: one per
    // core, at most 8. The stored result is the same for any number.
    std::size_t parse_threads = 0;
    // Told of each file that does not parse (the pass itself skips it silently).
    std::function<void(const std::filesystem::path&, const Error&)> unparsable;
};

// Full capture: every session file that changed since it was last stored (files whose size and
// modification time match the stored fingerprint, with their session still stored, are only
// counted), then one process sample into the cache and the store. A file that does not parse
// is skipped silently; one that fails to store or queue does not stop the pass: the first
// such error is returned once every file has been tried.
Result<SyncResult> sync_all(const AppState& state, const CaptureProgress& progress = {},
                            const CaptureOptions& options = {});

// The first capture of a store that does not exist yet: made in a file beside it that no one else
// opens, with no journal on disk and one flush at the end, then renamed into place. A process that
// dies meanwhile leaves no store, so the next start captures again. Nothing is done, and nothing
// answered, when the store exists, another process is making it, or one appeared meanwhile: the
// caller then captures as usual. The pass's own error (a file that failed to store) comes back
// after the store was published, as sync_all's does after its pass.
Result<std::optional<SyncResult>> capture_into_new_store(const AppState& state, const CaptureProgress& progress = {},
                                                         const CaptureOptions& options = {});

// Imports one session file; returns the first failing step's error unchanged. The second form
// takes the session index from a reader that keeps it.
Status sync_file(const AppState& state, const std::filesystem::path& path);
Status sync_file(const AppState& state, const std::filesystem::path& path, const SessionIndex& index);

// Imports the files a watcher sees change, as sync_file does, keeping between imports the parse
// of the few files imported last and one connection to the store: a file that grew is read from
// where its last import stopped, and only the calls its new lines changed are written, as long
// as nothing but this importer wrote to the store since (otherwise every call is compared with
// its stored row). The rows are those sync_file would leave.
class GrowingFileImporter {
public:
    explicit GrowingFileImporter(const AppState& state) : state_(state) {}

    Status import(const std::filesystem::path& path, const SessionIndex& index);

private:
    struct File {
        std::filesystem::path path;
        SessionFileParser parser;
        // Set while the store holds exactly the file's last parse, as this importer wrote it.
        std::optional<std::int64_t> stored_version;
        std::string session_id;
    };
    File& file_for(const std::filesystem::path& path);

    static constexpr std::size_t kKeptParses = 4;

    const AppState& state_;
    std::optional<db::Connection> conn_;
    std::list<File> files_;  // most recently imported first
};

// Re-imports one stored session from the file it was read from, whether or not it changed.
Result<SyncResult> sync_session_capture(const AppState& state, std::string_view session_id);

}  // namespace quorvane
