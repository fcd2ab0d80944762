// Session writes for callers that hold the transaction themselves (a full capture's groups).
#pragma once

#include "db/connection.h"
#include "db/database.h"
#include "models/parsed_session.h"

namespace quorvane {

// What upsert_session writes, inside the transaction the caller holds open on `conn` and without
// a savepoint of its own: in a transaction that spans many sessions, a savepoint per session keeps
// a copy of every page the session changes, and SQLite walks that copy again at the end of every
// statement. When it fails, part of the session may be written: the caller rolls back.
Result<SessionWriteReport> write_session_in_transaction(db::Connection& conn, const ParsedSession& session);

}  // namespace quorvane
