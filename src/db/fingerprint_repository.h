// Fingerprints of stored session files, which let a full capture skip files that did not change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "db/connection.h"
#include "db/database.h"

namespace quorvane {

// Size and modification time of a session file when it was last stored successfully, the other
// inputs its rows were made from (as the capture words them), and the stored session's `cwd`.
struct SessionFileFingerprint {
    std::string session_id;
    std::int64_t file_size = 0;
    std::int64_t modified_ns = 0;
    std::string inputs;
    std::string cwd;
};

// A session file that failed to parse: its size and modification time when it did.
struct SessionFileFailure {
    std::string source_path;
    std::int64_t file_size = 0;
    std::int64_t modified_ns = 0;
};

namespace db::fingerprints {

// On the caller's connection, beside the session write of the same capture.
Status record_session_file_fingerprint(db::Connection& conn, std::string_view source_path,
                                       std::string_view session_id, std::int64_t file_size,
                                       std::int64_t modified_ns, std::string_view inputs);

Status record_session_file_fingerprint(const Database& store, std::string_view source_path, std::string_view session_id,
                                       std::int64_t file_size, std::int64_t modified_ns, std::string_view inputs = {});
Result<std::optional<SessionFileFingerprint>> session_file_fingerprint(const Database& store,
                                                                       std::string_view source_path);
// Every fingerprint whose session row still exists, by source path (one read per pass).
Result<std::unordered_map<std::string, SessionFileFingerprint>> current_session_file_fingerprints(
    const Database& store);
Status clear_session_file_fingerprints(const Database& store);
// Files that failed to parse, by source path, with their size and modification time then.
Result<std::unordered_map<std::string, SessionFileFailure>> session_file_failures(const Database& store);
// Records the files of a pass that failed, and forgets those given as gone or stored since.
Status update_session_file_failures(const Database& store, const std::vector<SessionFileFailure>& failed,
                                    const std::vector<std::string>& forgotten);

}  // namespace db::fingerprints

}  // namespace quorvane
