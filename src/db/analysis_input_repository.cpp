// The stored part of the analysis input of one session of the active workspace, and the part
// the sentiment reads. All reads except the telemetry views share one connection and one read
// transaction, so a capture that replaces the session meanwhile cannot mix two versions into one
// input.
#include "db/analysis_input_repository.h"

#include <algorithm>

#include "db/database.h"
#include "db/telemetry_views_repository.h"
#include "db/workspace_repository.h"
#include "models/analysis_input.h"
#include "models/session_telemetry.h"

namespace quorvane {

namespace {

// A memory artifact counts as large when it reaches either this size or the line limit below; it
// need not reach both.
constexpr std::int64_t kMemoryBytes = 6144;
constexpr std::int64_t kMemoryLines = 120;

// The analysis input reads this many of the session's newest telemetry events.
constexpr std::int64_t kInputTelemetryEvents = 12;

// build_input reads these columns by position, 0 to 15, so a column added in the middle shifts
// each index after it.
constexpr std::string_view kSessionSql =
    "SELECT id, title, cwd, source_path, originator, model_provider, plan_type, rate_limit_id, "
    "rate_limit_name, total_input_tokens, cached_input_tokens, total_output_tokens, total_reasoning_tokens, "
    "total_tokens, context_window, peak_context_tokens FROM sessions WHERE workspace_id = ?1 AND id = ?2";

// The search and validation pattern lists are fixed texts of the program; only the workspace,
// the cwd and thresholds are bound.
constexpr std::string_view kBroadSearchSql = R"sql(
SELECT COUNT(*) FROM (
    SELECT s.id FROM sessions s
    JOIN tool_calls t ON t.workspace_id = s.workspace_id AND t.session_id = s.id
    WHERE s.workspace_id = ?1 AND s.cwd = ?2 AND t.output_bytes >= 3072
      AND (lower(t.arguments_json) LIKE '%"cmd":"rg%' OR lower(t.arguments_json) LIKE '%"cmd":"grep%'
        OR lower(t.arguments_json) LIKE '%"cmd":"find%' OR lower(t.arguments_json) LIKE '%"cmd":"fd%'
        OR lower(t.arguments_json) LIKE '%"cmd":"ls%' OR lower(t.arguments_json) LIKE '% rg %'
        OR lower(t.arguments_json) LIKE 'rg %' OR lower(t.arguments_json) LIKE '% grep %'
        OR lower(t.arguments_json) LIKE 'grep %' OR lower(t.arguments_json) LIKE '% find %'
        OR lower(t.arguments_json) LIKE 'find %' OR lower(t.arguments_json) LIKE '% fd %'
        OR lower(t.arguments_json) LIKE 'fd %')
    GROUP BY s.id
    HAVING COUNT(*) >= 2
))sql";

// A call must have at least 5,120 bytes of output and match a pattern; a session then needs two
// such calls with 12,288 bytes between them. Two calls of 5,120 bytes make 10,240 and do not
// count, while two of 6,144 do. The sum covers only the calls that passed the WHERE clause.
constexpr std::string_view kValidationSql = R"sql(
SELECT COUNT(*) FROM (
    SELECT s.id FROM sessions s
    JOIN tool_calls t ON t.workspace_id = s.workspace_id AND t.session_id = s.id
    WHERE s.workspace_id = ?1 AND s.cwd = ?2 AND t.output_bytes >= 5120
      AND (lower(t.arguments_json) LIKE '%build%' OR lower(t.arguments_json) LIKE '%test%'
        OR lower(t.arguments_json) LIKE '%lint%' OR lower(t.arguments_json) LIKE '%check%'
        OR lower(t.arguments_json) LIKE '%typecheck%' OR lower(t.output_text) LIKE '%warning%'
        OR lower(t.output_text) LIKE '%diagnostic%' OR lower(t.output_text) LIKE '%failed%')
    GROUP BY s.id
    HAVING COUNT(*) >= 2 AND COALESCE(SUM(t.output_bytes), 0) >= 12288
))sql";

// The join yields one row for each large artifact, so without DISTINCT a session with three of
// them would count three times.
constexpr std::string_view kMemorySql = R"sql(
SELECT COUNT(DISTINCT s.id) FROM sessions s
JOIN memory_artifacts m ON m.workspace_id = s.workspace_id AND m.session_id = s.id
WHERE s.workspace_id = ?1 AND s.cwd = ?2 AND (m.byte_count >= ?3 OR m.line_count >= ?4)
)sql";

// Runs a query whose first column is a number and returns it. The arguments are bound in order to
// ?1, ?2 and so on, and a query without a row gives 0.
template <typename... Args>
Result<std::int64_t> count(db::Connection& conn, std::string_view sql, const Args&... args) {
    auto st = TRY(conn.prepare(sql));
    TRY_STATUS(st.bind_all(args...));
    if (!TRY(st.step())) return std::int64_t{0};
    return st.int64(0);
}

Result<std::vector<AnalysisToolCall>> read_tool_calls(db::Connection& conn, const std::string& workspace,
                                                      const std::string& session_id) {
    // Calls without a time sort first, as the empty text precedes any timestamp. The call_id
    // settles equal times, which keeps the sequence the same from one read to the next.
    auto st = TRY(conn.prepare(
        "SELECT call_id, event_time, tool_name, output_bytes, arguments_json, output_text FROM tool_calls "
        "WHERE workspace_id = ?1 AND session_id = ?2 ORDER BY COALESCE(event_time, ''), call_id"));
    TRY_STATUS(st.bind_all(workspace, session_id));
    std::vector<AnalysisToolCall> out;
    while (TRY(st.step()))
        out.push_back(AnalysisToolCall{st.text(0), st.opt_text(1), st.text(2), st.int64(3), st.text(4), st.text(5)});
    return out;
}

// The sentiment reads of a call only what its repetition key is made of, so the stored output
// (the widest column) is left in the store.
Result<std::vector<AnalysisToolCall>> read_call_keys(db::Connection& conn, const std::string& workspace,
                                                     const std::string& session_id) {
    // Keeps the ORDER BY of read_tool_calls, so the sentiment meets the calls in the same sequence
    // whichever of the two reads supplied them.
    auto st = TRY(conn.prepare(
        "SELECT call_id, tool_name, arguments_json FROM tool_calls "
        "WHERE workspace_id = ?1 AND session_id = ?2 ORDER BY COALESCE(event_time, ''), call_id"));
    TRY_STATUS(st.bind_all(workspace, session_id));
    // The select list above must stay in the order this function reads: call_id, tool_name,
    // arguments_json.
    return db::analysis_input::collect_call_keys(st);
}

// Groups the session's calls by tool and keeps the six tools with the most output in total; the
// number of calls only breaks ties. One call of 9,000 bytes therefore ranks above twenty calls
// that add up to 8,000. COALESCE turns the sum into 0 for a tool whose sizes are all NULL.
Result<std::vector<ToolAggregate>> read_top_tools(db::Connection& conn, const std::string& workspace,
                                                  const std::string& session_id) {
    auto st = TRY(conn.prepare(
        "SELECT tool_name, COUNT(*) AS calls, COALESCE(SUM(output_bytes), 0) AS bytes FROM tool_calls "
        "WHERE workspace_id = ?1 AND session_id = ?2 GROUP BY tool_name "
        "ORDER BY bytes DESC, calls DESC LIMIT 6"));
    TRY_STATUS(st.bind_all(workspace, session_id));
    std::vector<ToolAggregate> out;
    while (TRY(st.step())) out.push_back(ToolAggregate{st.text(0), st.int64(1), st.int64(2)});
    return out;
}

// Ranks single calls, not tools, so one tool can fill several of the ten places. Calls of equal
// size are ordered by tool name.
Result<std::vector<AnalysisToolCall>> read_noisy_calls(db::Connection& conn, const std::string& workspace,
                                                       const std::string& session_id) {
    auto st = TRY(conn.prepare(
        "SELECT tool_name, output_bytes, arguments_json, output_text FROM tool_calls "
        "WHERE workspace_id = ?1 AND session_id = ?2 ORDER BY output_bytes DESC, tool_name ASC LIMIT 10"));
    TRY_STATUS(st.bind_all(workspace, session_id));
    std::vector<AnalysisToolCall> out;
    // The two leading fields, which read_tool_calls fills with call_id and event_time, stay empty
    // because this query does not select them.
    while (TRY(st.step()))
        out.push_back(AnalysisToolCall{std::nullopt, std::nullopt, st.text(0), st.int64(1), st.text(2), st.text(3)});
    return out;
}

// Keeps the six largest artifacts of the session by byte count. A NULL content is passed on as an
// empty optional, which stays distinct from an empty text.
Result<std::vector<MemoryArtifactSummary>> read_memory(db::Connection& conn, const std::string& workspace,
                                                       const std::string& session_id) {
    auto st = TRY(conn.prepare(
        "SELECT scope, path, byte_count, line_count, content FROM memory_artifacts "
        "WHERE workspace_id = ?1 AND session_id = ?2 ORDER BY byte_count DESC LIMIT 6"));
    TRY_STATUS(st.bind_all(workspace, session_id));
    std::vector<MemoryArtifactSummary> out;
    while (TRY(st.step()))
        out.push_back(MemoryArtifactSummary{st.text(0), st.text(1), st.int64(2), st.int64(3), st.opt_text(4)});
    return out;
}

// Filters by session id alone, so the caller must already have found the session in the active
// workspace. build_input and the store overload of read_session_sentiment_input both do so before
// they get here.
Result<std::vector<AnalysisConversationMessage>> read_messages(db::Connection& conn, const std::string& session_id) {
    // The id decides between rows that carry the same sequence number, so the conversation keeps
    // one fixed order.
    auto st = TRY(conn.prepare(
        "SELECT turn_id, sequence, event_time, role, content_type, content FROM conversation_messages "
        "WHERE session_id = ?1 ORDER BY sequence ASC, id ASC"));
    TRY_STATUS(st.bind_all(session_id));
    std::vector<AnalysisConversationMessage> out;
    while (TRY(st.step()))
        out.push_back(AnalysisConversationMessage{st.opt_text(0), st.int64(1), st.opt_text(2), st.text(3),
                                                  st.text(4), st.text(5)});
    return out;
}

// Has the same precondition and ordering as read_messages. The message and the reason are
// optional, since a row may hold NULL in either.
Result<std::vector<AnalysisConversationTurnEvent>> read_turn_events(db::Connection& conn,
                                                                    const std::string& session_id) {
    auto st = TRY(conn.prepare(
        "SELECT turn_id, sequence, event_time, event_type, message, reason FROM conversation_turn_events "
        "WHERE session_id = ?1 ORDER BY sequence ASC, id ASC"));
    TRY_STATUS(st.bind_all(session_id));
    std::vector<AnalysisConversationTurnEvent> out;
    while (TRY(st.step()))
        out.push_back(AnalysisConversationTurnEvent{st.opt_text(0), st.int64(1), st.opt_text(2), st.text(3),
                                                    st.opt_text(4), st.opt_text(5)});
    return out;
}

// Treats sessions of the workspace with exactly the same cwd text as work on one repository. The
// session under analysis is not left out of these counts, so a value of 1 may be that session
// alone.
Result<AnalysisRepoRecurrence> read_repo_recurrence(db::Connection& conn, const std::string& workspace_id,
                                                    const std::string& cwd) {
    AnalysisRepoRecurrence r;
    r.session_count = TRY(count(conn, "SELECT COUNT(*) FROM sessions WHERE workspace_id = ?1 AND cwd = ?2",
                                workspace_id, cwd));
    // Counts sessions, not calls: one qualifies with two or more search-like calls of at least
    // 3,072 bytes of output each. Calls of 4,000, 3,072 and 100 bytes qualify; calls of 4,000 and
    // 100 do not.
    r.broad_search_sessions = TRY(count(conn, kBroadSearchSql, workspace_id, cwd));
    r.validation_sessions = TRY(count(conn, kValidationSql, workspace_id, cwd));
    r.memory_sessions = TRY(count(conn, kMemorySql, workspace_id, cwd, kMemoryBytes, kMemoryLines));
    return r;
}

// Gathers the whole input inside one deferred transaction. The session row is read first because
// it proves that the session belongs to the active workspace and supplies the cwd for the
// recurrence counts. The first failing read ends the work with its error, so no partly filled
// input is returned.
Result<AnalysisInput> build_input(const Database& db, const std::string& session_id) {
    auto conn = TRY(db.connect());
    return conn.deferred_transaction([&]() -> Result<AnalysisInput> {
        const std::string workspace = TRY(active_workspace_id(conn));
        AnalysisInput in;
        {
            auto st = TRY(conn.prepare(kSessionSql));
            TRY_STATUS(st.bind_all(workspace, session_id));
            // A session held by another workspace ends here just like an unknown id, and before
            // any read that filters by session id alone.
            if (!TRY(st.step())) return Error("Query returned no rows");
            in.session_id = st.text(0);
            in.title = st.text(1);
            in.cwd = st.text(2);
            in.source_path = st.text(3);
            in.originator = st.text(4);
            in.model_provider = st.text(5);
            in.plan_type = st.text(6);
            in.rate_limit = {st.opt_text(7), st.opt_text(8)};
            in.total_input_tokens = st.int64(9);
            in.cached_input_tokens = st.int64(10);
            in.total_output_tokens = st.int64(11);
            in.total_reasoning_tokens = st.int64(12);
            in.total_tokens = st.int64(13);
            in.context_window = st.int64(14);
            in.peak_context_tokens = st.int64(15);
        }
        in.tool_calls = TRY(read_tool_calls(conn, workspace, session_id));
        in.top_tools = TRY(read_top_tools(conn, workspace, session_id));
        in.noisy_tool_calls = TRY(read_noisy_calls(conn, workspace, session_id));
        in.memory_artifacts = TRY(read_memory(conn, workspace, session_id));
        // The telemetry reads take no workspace either and rest on the session check above.
        in.telemetry_summary = TRY(db::telemetry_views::read_session_telemetry_summary(conn, session_id));
        in.telemetry_events = TRY(db::telemetry_views::read_session_telemetry_events(conn, session_id,
                                                                                     kInputTelemetryEvents));
        // Uses in.cwd, so this must stay after the block that reads the session row.
        in.repo_recurrence = TRY(read_repo_recurrence(conn, workspace, in.cwd));
        in.conversation_messages = TRY(read_messages(conn, session_id));
        in.turn_events = TRY(read_turn_events(conn, session_id));
        return in;
    });
}

}  // namespace

// Reports an unknown session as an error, whereas the store overload of
// read_session_sentiment_input returns an empty optional for it.
Result<AnalysisInput> db::analysis_input::read_analysis_input(const Database& store, const std::string& session_id) {
    return build_input(store, session_id);
}

// Expects a statement that is already bound and reads it to its end. Event time, output size and
// output text are not filled, so results from here do not suit code that needs them. An error in
// any step discards the calls gathered so far.
Result<std::vector<AnalysisToolCall>> db::analysis_input::collect_call_keys(db::Statement& st) {
    std::vector<AnalysisToolCall> out;
    while (TRY(st.step())) {
        AnalysisToolCall call;
        call.call_id = st.text(0);
        call.tool_name = st.text(1);
        call.arguments_json = st.text(2);
        out.push_back(std::move(call));
    }
    return out;
}

// Takes over the given calls and copies the events it keeps, so the span needs to stay valid only
// during this call. It opens no connection or transaction; its two reads run in whatever the
// caller has open on conn.
Result<AnalysisInput> db::analysis_input::read_session_sentiment_input(
    db::Connection& conn, const std::string& session_id, std::vector<AnalysisToolCall> calls,
    std::span<const SessionTelemetryEvent> newest_events) {
    // Of the analysis input the sentiment reads the calls' repetition keys, the conversation, the
    // turn events and the newest telemetry decisions; the rest stays empty.
    AnalysisInput in;
    in.session_id = session_id;
    in.tool_calls = std::move(calls);
    // Keeps the front of the span, which is why the events must come newest first. Of 30 events
    // the first 12 stay, and of 5 all stay; the minimum also keeps the end iterator inside the
    // span.
    const auto kept = std::min<std::size_t>(newest_events.size(), kInputTelemetryEvents);
    in.telemetry_events.assign(newest_events.begin(), newest_events.begin() + static_cast<std::ptrdiff_t>(kept));
    in.conversation_messages = TRY(read_messages(conn, session_id));
    in.turn_events = TRY(read_turn_events(conn, session_id));
    return in;
}

Result<std::optional<AnalysisInput>> db::analysis_input::read_session_sentiment_input(const Database& store,
                                                                                      const std::string& session_id) {
    auto conn = TRY(store.connect());
    return conn.deferred_transaction([&]() -> Result<std::optional<AnalysisInput>> {
        const std::string workspace = TRY(active_workspace_id(conn));
        // An empty optional means that the active workspace does not hold the session, which
        // callers can tell from a failed read. The check shares the transaction with the reads
        // below, so the session cannot vanish between them.
        if (TRY(count(conn, "SELECT COUNT(*) FROM sessions WHERE workspace_id = ?1 AND id = ?2", workspace,
                      session_id)) == 0)
            return std::optional<AnalysisInput>{};
        auto events = TRY(db::telemetry_views::read_session_telemetry_events(conn, session_id, kInputTelemetryEvents));
        auto calls = TRY(read_call_keys(conn, workspace, session_id));
        // Picks the overload that takes a connection, so the conversation is read in this same
        // transaction.
        return std::optional<AnalysisInput>(
            TRY(db::analysis_input::read_session_sentiment_input(conn, session_id, std::move(calls), events)));
    });
}

}  // namespace quorvane
