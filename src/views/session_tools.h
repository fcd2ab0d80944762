// A session's tools tab and the detail of one of its calls, from its stored calls. Intent
// columns written by older capture code may be missing, so every call's arguments go through the
// classifier again and the intent category is always recomputed from the resolved intent.
#pragma once

#include <optional>
#include <string>

#include "core/error.h"
#include "db/database.h"
#include "models/session_views.h"

namespace quorvane {

Result<SessionToolsSnapshot> build_session_tools_snapshot(const Database& db, const std::string& session_id);

// None when the session of the active workspace holds no such call.
Result<std::optional<SessionToolCallDetail>> build_session_tool_call_detail(const Database& db,
                                                                           const std::string& session_id,
                                                                           const std::string& call_id);

}  // namespace quorvane
