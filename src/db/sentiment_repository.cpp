// The user's own verdict on a session ("positive" or "negative") and the prompts that ask for it.
// A session is owed a prompt once it went quiet: 30 s after its last activity when Codex already
// archived its file, 5 min after otherwise; a vote or a dismissal ends that.

#include <fmt/format.h>

#include "core/time.h"
#include "db/database.h"
#include "db/sentiment_repository.h"
#include "db/workspace_repository.h"
#include "models/session_views.h"

namespace quorvane {

namespace {

// Keeps votes and prompt dismissals in two separate tables, with at most one row per session in
// each, and derives the pending prompts from them at read time. Each write resolves the active
// workspace and passes require_session before it touches a table, so an unknown id ends in an
// error and not in an orphan row. No prompt is stored: a session is pending while neither table
// has a row for it and its last activity is old enough. Clearing a vote can therefore make the
// session pending again, unless it was also dismissed.
Status require_session(db::Connection& conn, const std::string& workspace_id, const std::string& session_id) {
    auto st = TRY(conn.prepare("SELECT COUNT(*) FROM sessions WHERE workspace_id = ?1 AND id = ?2"));
    TRY_STATUS(st.bind_all(workspace_id, session_id));
    // COUNT(*) gives one row even when nothing matches, so the zero count is what reveals a
    // missing session.
    if (!TRY(st.step()) || st.int64(0) == 0) return Error(fmt::format("session not found: {}", session_id));
    return ok_status();
}

// The two LEFT JOINs with IS NULL keep only sessions with neither a vote nor a dismissal. ?2 is
// the 30 s cutoff that each row must pass, ?3 the 5 min cutoff for files outside an
// archived_sessions folder, written with either path separator. At 12:01:00 a session last active
// at 12:00:00 passes ?2 (12:00:30) but not ?3 (11:56:00), so it is listed only if archived. The
// oldest comes first, and the id settles ties.
constexpr std::string_view kPendingPromptsQuery = R"sql(
SELECT s.id, sp.project_name, s.title,
       COALESCE(s.updated_at, s.started_at, s.imported_at) AS detected_at, s.cwd
FROM sessions s
LEFT JOIN session_sentiment_votes vote
       ON vote.workspace_id = s.workspace_id AND vote.session_id = s.id
LEFT JOIN session_sentiment_prompt_dismissals dismissal
       ON dismissal.workspace_id = s.workspace_id AND dismissal.session_id = s.id
JOIN session_projects sp ON sp.workspace_id = s.workspace_id AND sp.session_id = s.id
WHERE s.workspace_id = ?1
  AND vote.id IS NULL
  AND dismissal.id IS NULL
  AND COALESCE(s.updated_at, s.started_at, s.imported_at) <= ?2
  AND (instr(lower(s.source_path), '/archived_sessions/') > 0
       OR instr(lower(s.source_path), '\archived_sessions\') > 0
       OR COALESCE(s.updated_at, s.started_at, s.imported_at) <= ?3)
ORDER BY detected_at ASC, s.id ASC
LIMIT ?4
)sql";

}  // namespace

Result<std::optional<SessionSentimentVote>> db::sentiment::load_session_sentiment_vote(db::Connection& conn,
                                                                                       std::string_view workspace_id,
                                                                                       std::string_view session_id) {
    auto st = TRY(conn.prepare(
        "SELECT session_id, sentiment, voted_at, updated_at FROM session_sentiment_votes "
        "WHERE workspace_id = ?1 AND session_id = ?2 LIMIT 1"));
    TRY_STATUS(st.bind_all(workspace_id, session_id));
    if (!TRY(st.step())) return std::optional<SessionSentimentVote>{};
    return std::optional<SessionSentimentVote>(SessionSentimentVote{st.text(0), st.text(1), st.text(2), st.text(3)});
}

Result<SessionSentimentVote> db::sentiment::set_session_sentiment_vote(const Database& store,
                                                                       const std::string& session_id,
                                                                       const std::string& sentiment) {
    // The match is exact and case-sensitive, and it runs before the store is opened.
    if (sentiment != "positive" && sentiment != "negative")
        return Error(fmt::format("invalid session sentiment: {}", sentiment));
    auto conn = TRY(store.connect());
    // Check, upsert and read-back in one transaction, so a vote is never reported for a session
    // removed in between and a failed read-back leaves nothing stored.
    return conn.transaction([&]() -> Result<SessionSentimentVote> {
        // A TRY in here returns from the lambda, so the error reaches the transaction instead of
        // leaving the outer function directly.
        const std::string workspace_id = TRY(active_workspace_id(conn));
        TRY_STATUS(require_session(conn, workspace_id, session_id));
        const std::string now_text = now_stored_timestamp();
        auto existing = TRY(db::sentiment::load_session_sentiment_vote(conn, workspace_id, session_id));
        // Changing a vote keeps the time of the first one: positive at 10:00, then negative at
        // 11:00, stores voted_at 10:00 and updated_at 11:00. After a clear there is no row left,
        // so the next vote starts with a new voted_at.
        const std::string voted_at = existing ? existing->voted_at : now_text;
        // The conflict target needs a unique key over workspace_id and session_id. Overwriting
        // voted_at is harmless because the value passed in is already the kept one.
        TRY_STATUS(conn.execute(
            "INSERT INTO session_sentiment_votes (workspace_id, session_id, sentiment, voted_at, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5) "
            "ON CONFLICT(workspace_id, session_id) DO UPDATE SET sentiment = excluded.sentiment, "
            "voted_at = excluded.voted_at, updated_at = excluded.updated_at",
            workspace_id, session_id, sentiment, voted_at, now_text));
        auto stored = TRY(db::sentiment::load_session_sentiment_vote(conn, workspace_id, session_id));
        if (!stored) return Error("failed to read persisted session sentiment vote");
        return std::move(*stored);
    });
}

// A session without a vote is no error, as the DELETE then matches nothing; an unknown session is
// one. A dismissal stays in place.
Status db::sentiment::clear_session_sentiment_vote(const Database& store, const std::string& session_id) {
    auto conn = TRY(store.connect());
    const std::string workspace_id = TRY(active_workspace_id(conn));
    TRY_STATUS(require_session(conn, workspace_id, session_id));
    return conn.execute("DELETE FROM session_sentiment_votes WHERE workspace_id = ?1 AND session_id = ?2",
                        workspace_id, session_id);
}

Status db::sentiment::dismiss_session_sentiment_prompt(const Database& store, const std::string& session_id,
                                                       const std::string& reason) {
    if (reason != "manual" && reason != "auto_expired")
        return Error(fmt::format("invalid session sentiment prompt dismissal reason: {}", reason));
    auto conn = TRY(store.connect());
    const std::string workspace_id = TRY(active_workspace_id(conn));
    TRY_STATUS(require_session(conn, workspace_id, session_id));
    // A repeated dismissal replaces the time and reason of the earlier one. The pending query
    // tests only that the row exists, so both reasons silence the prompt alike, even after new
    // activity.
    return conn.execute(
        "INSERT INTO session_sentiment_prompt_dismissals (workspace_id, session_id, dismissed_at, reason) "
        "VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT(workspace_id, session_id) DO UPDATE SET dismissed_at = excluded.dismissed_at, "
        "reason = excluded.reason",
        workspace_id, session_id, now_stored_timestamp(), reason);
}

Result<std::vector<PendingSentimentPromptRow>> db::sentiment::list_pending_session_sentiment_prompt_rows(
    const Database& store, std::int64_t limit) {
    auto conn = TRY(store.connect());
    const std::string workspace_id = TRY(active_workspace_id(conn));
    // Both cutoffs come from one clock reading, so they stay exactly 270 s apart.
    const SysTime now_utc = now();
    const std::string quiet_cutoff = format_stored_timestamp(now_utc - std::chrono::seconds(30));
    const std::string idle_cutoff = format_stored_timestamp(now_utc - std::chrono::seconds(300));
    auto st = TRY(conn.prepare(kPendingPromptsQuery));
    // The order must follow ?1 to ?4 in the query; swapping the cutoffs would make archived
    // sessions wait 5 min too.
    TRY_STATUS(st.bind_all(workspace_id, quiet_cutoff, idle_cutoff, limit));
    std::vector<PendingSentimentPromptRow> rows;
    while (TRY(st.step())) {
        PendingSentimentPromptRow row;
        row.prompt.session_id = st.text(0);
        row.managed_project_name = st.opt_text(1);
        // Without a managed name project_name keeps its default, and the empty optional tells the
        // caller to use cwd instead.
        if (row.managed_project_name) row.prompt.project_name = *row.managed_project_name;
        row.prompt.title = st.text(2);
        row.prompt.detected_at = st.text(3);
        row.cwd = st.text(4);
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace quorvane
