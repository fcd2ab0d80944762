// The sessions page's rows: every session of the active workspace, newest activity first, with
// its managed project, size, the user's vote and the sentiment the newest analysis predicted.
#include "db/session_browser_repository.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <unordered_set>

#include "core/text.h"
#include "db/database.h"
#include "db/session_views.h"
#include "db/workspace_repository.h"
#include "models/analysis.h"
#include "models/session_views.h"

namespace quorvane {

namespace {

// Reads the session list in two passes on one connection: the first query fills the rows, then a
// walk over the stored analyses adds a prediction parsed from the evidence text of a finding. The
// full list and the head list share read_browser_rows and differ in the limit; the head list also
// gathers filter values from the whole workspace, so they cover sessions beyond its rows. A
// separate lookup returns names for given ids. Columns are read by position, so a change to a
// SELECT list must be matched where its rows are read.
constexpr std::string_view kBrowserQuery = R"sql(
SELECT s.id, s.title, s.cwd,
       sp.project_name,
       sp.project_id,
       s.worktree_id, s.originator, s.updated_at, s.started_at, s.imported_at,
       s.tool_call_count, s.total_tokens, s.model_provider, s.plan_type,
       vote.sentiment, vote.voted_at, vote.updated_at,
       COALESCE((SELECT totals.output_bytes FROM session_output_totals totals
                  WHERE totals.workspace_id = s.workspace_id AND totals.session_id = s.id), 0)
FROM sessions s
LEFT JOIN session_sentiment_votes vote
       ON vote.workspace_id = s.workspace_id AND vote.session_id = s.id
JOIN session_projects sp ON sp.workspace_id = s.workspace_id AND sp.session_id = s.id
WHERE s.workspace_id = ?1
ORDER BY COALESCE(s.updated_at, s.started_at, s.imported_at) DESC, s.id ASC
)sql";

// DISTINCT applies to the four columns together: two sessions in one folder with different plans
// give two rows.
constexpr std::string_view kFilterFactsQuery = R"sql(
SELECT DISTINCT s.cwd, sp.project_name, s.model_provider, s.plan_type
FROM sessions s
JOIN session_projects sp ON sp.workspace_id = s.workspace_id AND sp.session_id = s.id
WHERE s.workspace_id = ?1
)sql";

// The text stops inside the open IN list; stored_session_names adds the placeholders and the
// closing parenthesis.
constexpr std::string_view kSessionNamesQuery = R"sql(
SELECT s.id, s.title, s.cwd, sp.project_name
FROM sessions s
JOIN session_projects sp ON sp.workspace_id = s.workspace_id AND sp.session_id = s.id
WHERE s.workspace_id = ?1 AND s.id IN ()sql";

// Rows of one session stand together with the newest first, and the id decides between equal
// times. The reader takes the first row per session as its latest analysis, so it depends on this
// order.
constexpr std::string_view kAnalysesQuery = R"sql(
SELECT session_id, findings_json FROM analyses
WHERE workspace_id = ?1
ORDER BY session_id ASC, created_at DESC, id DESC
)sql";

// Removes the suffix as often as it repeats. The suffix must not be empty, or the loop would not
// end.
std::string_view strip_trailing(std::string_view text, std::string_view suffix) {
    while (ends_with(text, suffix)) text.remove_suffix(suffix.size());
    return text;
}

// A decimal floating-point text as a whole: optional sign, digits with an optional point and
// exponent, or inf/infinity/nan in any case.
std::optional<double> parse_decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    bool negative = false;
    // from_chars accepts a minus but no plus, so the sign is taken off here. A second sign is
    // refused, since from_chars would otherwise read "+-1" as -1.
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
        if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    }
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (ec != std::errc() && ec != std::errc::result_out_of_range) return std::nullopt;
    // The number must use up the whole text, so "0.82x" gives no value.
    if (end != text.data() + text.size()) return std::nullopt;
    return negative ? -value : value;
}

}  // namespace

// "Predicted sentiment is Negative (confidence 0.82)." gives ("negative", 0.82).
std::optional<std::pair<std::string, double>> parse_predicted_sentiment(std::string_view evidence) {
    static constexpr std::string_view kPrefix = "Predicted sentiment is ";
    static constexpr std::string_view kConfidence = " (confidence ";
    std::string_view text = trim(evidence);
    if (!starts_with(text, kPrefix)) return std::nullopt;
    text.remove_prefix(kPrefix.size());
    auto at = text.find(kConfidence);
    if (at == std::string_view::npos) return std::nullopt;
    std::string sentiment = to_lower(trim(text.substr(0, at)));
    // Any other label, such as "neutral", counts as no prediction.
    if (sentiment != "positive" && sentiment != "negative") return std::nullopt;
    std::string_view number = trim(text.substr(at + kConfidence.size()));
    // The closing pair goes first, then single leftovers: "0.82)." becomes "0.82" at once, while
    // "0.82.)" loses its parenthesis and then its point.
    number = strip_trailing(number, ").");
    number = strip_trailing(number, ")");
    number = strip_trailing(number, ".");
    auto value = parse_decimal(number);
    if (!value) return std::nullopt;
    double confidence = *value;
    // Values outside the range are clamped, not refused: 1.7 becomes 1 and -0.2 becomes 0.
    if (confidence < 0) confidence = 0;
    if (confidence > 1) confidence = 1;
    return std::pair{std::move(sentiment), confidence};
}

namespace {

// The rows of the list in its order, the first `limit` of them when given, with their predictions.
Result<SessionBrowserRows> read_browser_rows(db::Connection& conn, const std::string& workspace_id,
                                             std::optional<std::size_t> limit) {
    SessionBrowserRows out;
    std::vector<SessionSnapshotRow>& rows = out.sessions;
    {
        std::string query(kBrowserQuery);
        // The query ends with its ORDER BY and a newline, so the clause can simply be appended and
        // keeps the newest rows.
        if (limit) query += "LIMIT ?2\n";
        auto st = TRY(conn.prepare(query));
        TRY_STATUS(st.bind_all(workspace_id));
        // Capped because a larger size_t would turn negative in the cast, and SQLite reads a
        // negative LIMIT as no limit.
        if (limit) TRY_STATUS(st.bind(2, static_cast<std::int64_t>(std::min<std::uint64_t>(*limit, INT64_MAX))));
        while (TRY(st.step())) {
            SessionSnapshotRow row;
            row.id = st.text(0);
            row.title = st.text(1);
            row.cwd = st.text(2);
            auto managed_name = st.opt_text(3);
            if (managed_name) row.project_name = *managed_name;
            // Pushed for each row, empty names included, so that index i here belongs to
            // sessions[i].
            out.managed_project_names.push_back(std::move(managed_name));
            row.project_id = st.opt_text(4);
            row.worktree_id = st.opt_text(5);
            row.originator = st.text(6);
            row.updated_at = st.opt_text(7);
            row.started_at = st.opt_text(8);
            row.imported_at = st.text(9);
            row.tool_call_count = st.int64(10);
            row.total_tokens = st.int64(11);
            row.model_provider = st.text(12);
            row.plan_type = st.text(13);
            auto sentiment = st.opt_text(14);
            auto voted_at = st.opt_text(15);
            auto vote_updated_at = st.opt_text(16);
            // Without a vote the LEFT JOIN yields NULL in all three columns, and the row keeps no
            // vote.
            if (sentiment && voted_at && vote_updated_at)
                row.sentiment_vote = SessionSentimentVote{row.id, std::move(*sentiment), std::move(*voted_at),
                                                          std::move(*vote_updated_at)};
            row.output_bytes = st.int64(17);
            rows.push_back(std::move(row));
        }
    }

    if (!rows.empty()) {
        // These views point into the ids held by rows, so rows must not grow or change while the
        // set is in use.
        std::unordered_set<std::string_view> listed;
        for (const auto& row : rows) listed.insert(row.id);
        std::unordered_set<std::string> seen;
        auto st = TRY(conn.prepare(kAnalysesQuery));
        TRY_STATUS(st.bind_all(workspace_id));
        // Stops once the newest analysis of each listed session was read, which spares a short
        // head list the rest of the table. If a listed session has no analysis, the walk runs to
        // the end.
        while (seen.size() < listed.size() && TRY(st.step())) {
            std::string session_id = st.text(0);
            // Must come before the insert: counting an unlisted session as seen would end the loop
            // too early.
            if (!listed.count(session_id)) continue;
            // Later rows of a session are older analyses. They are skipped even if the newest gave
            // no prediction, so an outdated one is not shown in its place.
            if (!seen.insert(session_id).second) continue;
            for (const auto& finding : decode_stored_findings(st.text(1))) {
                if (finding.rule_id != "SENT-001") continue;
                if (auto prediction = parse_predicted_sentiment(finding.evidence_summary))
                    out.predictions.emplace(session_id, std::move(*prediction));
                // Only the first SENT-001 finding counts, whether or not its text could be parsed.
                break;
            }
        }
    }
    return out;
}

}  // namespace

Result<SessionBrowserRows> db::session_browser::list_session_browser_rows(const Database& store) {
    auto conn = TRY(store.connect());
    const std::string workspace_id = TRY(active_workspace_id(conn));
    return read_browser_rows(conn, workspace_id, std::nullopt);
}

Result<SessionBrowserHeadRows> db::session_browser::list_session_browser_head_rows(const Database& store,
                                                                                   std::size_t limit) {
    auto conn = TRY(store.connect());
    const std::string workspace_id = TRY(active_workspace_id(conn));
    SessionBrowserHeadRows out;
    out.rows = TRY(read_browser_rows(conn, workspace_id, limit));
    // Runs without the limit, unlike the rows above.
    auto st = TRY(conn.prepare(kFilterFactsQuery));
    TRY_STATUS(st.bind_all(workspace_id));
    while (TRY(st.step()))
        out.filter_facts.push_back(SessionFilterFacts{st.text(0), st.opt_text(1), st.text(2), st.text(3)});
    return out;
}

Result<std::vector<StoredSessionName>> db::session_browser::stored_session_names(const Database& store,
                                                                               const std::vector<std::string>& ids) {
    std::vector<StoredSessionName> out;
    // Returns before the store is opened, and keeps an empty IN list from being built.
    if (ids.empty()) return out;
    auto conn = TRY(store.connect());
    const std::string workspace_id = TRY(active_workspace_id(conn));
    std::string query(kSessionNamesQuery);
    // ?1 is the workspace, so ids start at ?2: three ids give "?2, ?3, ?4". The bind loop below
    // uses the same offset.
    for (std::size_t i = 0; i < ids.size(); ++i) query += i == 0 ? "?" + std::to_string(i + 2) : ", ?" + std::to_string(i + 2);
    query += ")";
    auto st = TRY(conn.prepare(query));
    TRY_STATUS(st.bind(1, workspace_id));
    // Rows come back in no set order, unknown ids are left out and a repeated id adds no second
    // match, so callers must pair results by id, not by position.
    for (std::size_t i = 0; i < ids.size(); ++i) TRY_STATUS(st.bind(static_cast<int>(i + 2), ids[i]));
    while (TRY(st.step())) out.push_back({st.text(0), st.text(1), st.text(2), st.opt_text(3)});
    return out;
}

}  // namespace quorvane
