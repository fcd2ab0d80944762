// Session writes for callers that hold the transaction themselves (a full capture's groups) or keep
// their connection between writes (the session watcher).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "db/connection.h"
#include "db/database.h"
#include "models/parsed_session.h"

namespace quorvane {

// What upsert_session writes, inside the transaction the caller holds open on `conn` and without
// a savepoint of its own: in a transaction that spans many sessions, a savepoint per session keeps
// a copy of every page the session changes, and SQLite walks that copy again at the end of every
// statement. When it fails, part of the session may be written: the caller rolls back.
Result<SessionWriteReport> write_session_in_transaction(db::Connection& conn, const ParsedSession& session);

// What an earlier write through the same connection left of a session that has only grown since:
// its first `count` calls are stored as they were parsed then, and `changed` (indices below
// `count`) names those parsed anew since. It holds only while no other connection wrote to the
// store: `data_version` is the store's data version that write saw.
struct StoredCallsHint {
    std::int64_t data_version = 0;
    std::size_t count = 0;
    const std::vector<std::size_t>* changed = nullptr;
};

// upsert_session for a file watched as it grows: while `known` holds, only the calls it names as
// changed or new are written (rewriting every call of a long session on each appended line cost
// most of an import); otherwise every call is compared with its stored row. `data_version`
// receives the version this write saw, for the next hint.
Result<SessionWriteReport> upsert_grown_session(db::Connection& conn, const ParsedSession& session,
                                                const StoredCallsHint* known, std::int64_t& data_version);

}  // namespace quorvane
