// The sessions waiting for the user's sentiment vote, each with its project name (from git when
// no managed project claims the session).
#pragma once

#include <cstdint>
#include <vector>

#include "core/error.h"
#include "db/database.h"
#include "models/session_views.h"

namespace quorvane {

Result<std::vector<SessionSentimentPrompt>> list_pending_session_sentiment_prompts(const Database& db,
                                                                                   std::int64_t limit);

}  // namespace quorvane
