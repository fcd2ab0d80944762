// A session's conversation as the page reads it: the store's rebuilt turns, each call's intent
// category inferred again from its resolved intent (older capture code stored none, or "other").
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "db/database.h"
#include "models/conversation.h"

namespace quorvane {

Result<std::vector<ConversationTurnData>> build_session_conversation(const Database& db, const std::string& session_id);

}  // namespace quorvane
