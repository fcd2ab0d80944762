// The session write path: one parsed session replaces its stored rows in one transaction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "db/connection.h"
#include "models/parsed_session.h"

namespace quorvane {

// Cuts an "output_text" conversation item to `cap` characters plus the marker.
struct TruncatedText {
    std::string text;
    bool truncated = false;
};
TruncatedText truncate_conversation_output(std::string_view text, std::int64_t cap);

// What a session store left out (calls whose id another session already holds), and the
// output cap the stored texts were cut to.
struct SessionWriteReport {
    std::vector<std::string> skipped_call_ids;
    std::int64_t output_cap = 0;
};

// The session write path on the caller's connection, so that a full capture stores every
// changed file through one connection (see Database::connect_capture_writer).
Result<SessionWriteReport> upsert_session(db::Connection& conn, const ParsedSession& session);

}  // namespace quorvane
