// A session's conversation as stored: messages, reasoning blocks and turn events.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "db/connection.h"
#include "models/conversation.h"

namespace quorvane {

// Every stored reasoning block of a session, in sequence then id order, on the caller's connection.
Result<std::vector<SessionThinkingBlock>> read_session_thinking_blocks(db::Connection& conn,
                                                                      const std::string& session_id);

}  // namespace quorvane
