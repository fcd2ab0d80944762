// A session's conversation as the page reads it: the turns rebuilt from the store's rows, each
// call's intent category inferred again from its resolved intent (older capture code stored none,
// or "other").
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "db/database.h"
#include "models/conversation.h"

namespace quorvane {

Result<std::vector<ConversationTurnData>> build_session_conversation(const Database& db, const std::string& session_id);

// Each call's turn number as the conversation numbers its turns (turns without calls count).
Result<std::unordered_map<std::string, std::int64_t>> session_call_turn_numbers(const Database& db,
                                                                               const std::string& session_id);

}  // namespace quorvane
