// The stored calls of one session, as its tools tab reads them.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "db/database.h"

namespace quorvane {

struct SessionToolRow;

namespace db::session_tools {

// Always within the active workspace, in time order (started_at, else event_time, else last),
// ties by call id, with their intent columns as stored.
Result<std::vector<SessionToolRow>> list_session_tool_rows(const Database& store, const std::string& session_id);

}  // namespace db::session_tools

}  // namespace quorvane
