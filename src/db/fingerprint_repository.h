// Fingerprints of stored session files, which let a full capture skip files that did not change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "db/connection.h"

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

// On the caller's connection, beside the session write of the same capture.
Status record_session_file_fingerprint(db::Connection& conn, std::string_view source_path,
                                       std::string_view session_id, std::int64_t file_size,
                                       std::int64_t modified_ns, std::string_view inputs);

}  // namespace quorvane
