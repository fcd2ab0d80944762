/*
 * Reads the pending prompt rows, fills in a project name where no managed project gives one, and
 * returns the prompts in the order of the rows.
 */
#include "views/sentiment_prompts.h"

#include "db/directory_name_repository.h"
#include "db/sentiment_repository.h"
#include "project_name/kept_names.h"

namespace quorvane {

Result<std::vector<SessionSentimentPrompt>> list_pending_session_sentiment_prompts(const Database& db,
                                                                                   std::int64_t limit) {
    auto rows = TRY(db::sentiment::list_pending_session_sentiment_prompt_rows(db, limit));
    std::vector<SessionSentimentPrompt> prompts;
    prompts.reserve(rows.size());
    project_name::KeptNameResolver names(TRY(db::directory_names::kept_project_names(db)));
    for (auto& row : rows) {
        // The name has to be set before the prompt is moved out of its row.
        if (!row.managed_project_name) row.prompt.project_name = names.resolve(row.cwd);
        prompts.push_back(std::move(row.prompt));
    }
    return prompts;
}

}  // namespace quorvane
