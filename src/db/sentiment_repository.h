// The user's sentiment votes and the prompts that ask for them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "db/connection.h"
#include "models/session_views.h"

namespace quorvane {

// A session waiting for the user's vote, with the working directory its project name comes from
// and the name a managed project gives it (none when no managed project claims the session).
struct PendingSentimentPromptRow {
    SessionSentimentPrompt prompt;
    std::string cwd;
    std::optional<std::string> managed_project_name;
};

// The stored vote of one session on the caller's connection; none when it has no vote.
Result<std::optional<SessionSentimentVote>> load_session_sentiment_vote(db::Connection& conn,
                                                                        std::string_view workspace_id,
                                                                        std::string_view session_id);

}  // namespace quorvane
