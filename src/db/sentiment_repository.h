// The user's sentiment votes and the prompts that ask for them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "db/connection.h"
#include "db/database.h"
#include "models/session_views.h"

namespace quorvane {

// A session waiting for the user's vote, with the working directory its project name comes from
// and the name a managed project gives it (none when no managed project claims the session).
struct PendingSentimentPromptRow {
    SessionSentimentPrompt prompt;
    std::string cwd;
    std::optional<std::string> managed_project_name;
};

namespace db::sentiment {

// The stored vote of one session on the caller's connection; none when it has no vote.
Result<std::optional<SessionSentimentVote>> load_session_sentiment_vote(db::Connection& conn,
                                                                        std::string_view workspace_id,
                                                                        std::string_view session_id);

Result<SessionSentimentVote> set_session_sentiment_vote(const Database& store, const std::string& session_id,
                                                        const std::string& sentiment);
Status clear_session_sentiment_vote(const Database& store, const std::string& session_id);
Status dismiss_session_sentiment_prompt(const Database& store, const std::string& session_id,
                                        const std::string& reason);
Result<std::vector<PendingSentimentPromptRow>> list_pending_session_sentiment_prompt_rows(const Database& store,
                                                                                          std::int64_t limit);

}  // namespace db::sentiment

}  // namespace quorvane
