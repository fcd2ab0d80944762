// The session write path: one parsed session replaces its stored rows in one transaction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "db/connection.h"
#include "db/database.h"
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
    // Nothing was written: the session was imported into a project thread, whose copy of the
    // rollout (another file than this one) is the session's from then on.
    bool owned_by_import = false;
};

// What an earlier write through the same connection left of a session that has only grown since:
// its first `count` calls are stored as they were parsed then, and `changed` (indices below
// `count`) names those parsed anew since. It holds only while no other connection wrote to the
// store: `data_version` is the store's data version that write saw.
struct StoredCallsHint {
    std::int64_t data_version = 0;
    std::size_t count = 0;
    const std::vector<std::size_t>* changed = nullptr;
};

namespace db::sessions {

// Stores one parsed session in the active workspace, replacing its rows, in one transaction.
Result<SessionWriteReport> upsert_session(const Database& store, const ParsedSession& session);

// A connection for the many writes of one full capture, at the store's safety level
// (synchronous = NORMAL), with savepoint journals in memory and a larger page cache; opening
// one per session costs a checkpoint and a sync each time.
Result<db::Connection> connect_capture_writer(const Database& store);

// The session write path on the caller's connection, so that a full capture stores every
// changed file through one connection (see connect_capture_writer).
Result<SessionWriteReport> upsert_session(db::Connection& conn, const ParsedSession& session);

// What upsert_session writes, inside the transaction the caller holds open on `conn` and without
// a savepoint of its own: in a transaction that spans many sessions, a savepoint per session keeps
// a copy of every page the session changes, and SQLite walks that copy again at the end of every
// statement. When it fails, part of the session may be written: the caller rolls back.
Result<SessionWriteReport> write_session_in_transaction(db::Connection& conn, const ParsedSession& session);

// upsert_session for a file watched as it grows: while `known` holds, only the calls it names as
// changed or new are written (rewriting every call of a long session on each appended line cost
// most of an import); otherwise every call is compared with its stored row. `data_version`
// receives the version this write saw, for the next hint.
Result<SessionWriteReport> upsert_grown_session(db::Connection& conn, const ParsedSession& session,
                                                const StoredCallsHint* known, std::int64_t& data_version);

Result<bool> session_exists(const Database& store, std::string_view session_id);
// The working directory a captured session recorded; none for a session the store does not hold.
Result<std::optional<std::string>> session_working_directory(const Database& store, std::string_view session_id);

}  // namespace db::sessions

}  // namespace quorvane
