// The session detail rows: one stored session of the active workspace with its totals, largest
// outputs, reasoning, instruction files, telemetry, vote and analyses, and what its sentiment
// reads.
#include "db/session_detail_repository.h"

#include "core/json.h"
#include "core/text.h"
#include "db/analysis_input_repository.h"
#include "db/conversation_repository.h"
#include "db/database.h"
#include "db/sentiment_repository.h"
#include "db/telemetry_views_repository.h"
#include "db/workspace_repository.h"
#include "models/analysis.h"
#include "models/session_detail.h"
#include "models/view_records.h"

namespace quorvane {
namespace {

// A sub-agent's header names the thread that spawned it in its source:
// {"subagent":{"thread_spawn":{"parent_thread_id": ...}}}.
std::optional<std::string> subagent_parent_of(const std::string& source) {
    if (source.empty() || source.front() != '{') return std::nullopt;
    auto parsed = parse_json(source);
    if (!parsed) return std::nullopt;
    const Json* subagent = json_member(*parsed, "subagent");
    const Json* spawn = subagent ? json_member(*subagent, "thread_spawn") : nullptr;
    const Json* parent = spawn ? json_member(*spawn, "parent_thread_id") : nullptr;
    if (!parent || !parent->is_string() || parent->get_ref<const std::string&>().empty()) return std::nullopt;
    return parent->get<std::string>();
}

// The stored-category rule over one tool_calls row, as SQL on its columns.
constexpr const char* kCategorySql = R"sql(
CASE
  WHEN intent_category IS NOT NULL AND intent_category <> '' THEN intent_category
  WHEN command_category IS NOT NULL AND command_category <> '' THEN command_category
  WHEN tool_name IN ('write_stdin', 'request_user_input', 'update_plan', 'spawn_agent', 'send_input',
                     'wait_agent', 'close_agent', 'resume_agent') THEN 'orchestrate'
  WHEN LOWER(COALESCE(operation_intent, extracted_command, tool_name)) = 'cd' THEN 'orchestrate'
  WHEN LOWER(COALESCE(operation_intent, extracted_command, tool_name)) = 'vezi.sh'
    OR LOWER(COALESCE(operation_intent, extracted_command, tool_name)) LIKE 'vezi-%' THEN 'orchestrate'
  WHEN LOWER(COALESCE(operation_intent, extracted_command, tool_name)) IN ('pwd', 'date') THEN 'read'
  WHEN LOWER(COALESCE(operation_intent, extracted_command, tool_name)) = 'rmdir' THEN 'write'
  WHEN LOWER(COALESCE(operation_intent, extracted_command, tool_name)) IN ('perl', 'dotnet')
    OR LOWER(COALESCE(operation_intent, extracted_command, tool_name)) LIKE 'dotnet %' THEN 'execute'
  ELSE 'other'
END)sql";

// The scoped calls without their stored output, copied once into a table private to the
// snapshot's connection: the command totals, the category totals and the sentiment each walk
// every call, and reading the wide stored rows once instead of three times is most of their cost.
constexpr std::string_view kDetailCallsSql = R"sql(
CREATE TEMP TABLE detail_calls AS
SELECT call_id, event_time, tool_name, arguments_json, output_bytes, extracted_command, command_category,
       operation_intent, intent_category, command_signature, duration_ms, started_at, completed_at
FROM tool_calls WHERE workspace_id = ?1 AND session_id = ?2
)sql";

// Per-command totals with output tokens attributed from telemetry: a call's own events when they
// carry its id, else the completed responses between its time and the next call's. The session
// id stays bound as ?2 for the telemetry, as in every statement here (?1, the workspace, already
// chose the calls).
std::string command_totals_sql() {
    return std::string(R"sql(
WITH scoped AS (
  SELECT call_id, tool_name, operation_intent, extracted_command,
         COALESCE(command_signature, arguments_json) AS sample, duration_ms, output_bytes,
         COALESCE(completed_at, started_at, event_time, '9999-12-31T23:59:59Z') AS call_time,
         )sql") + kCategorySql + R"sql( AS category
  FROM detail_calls
),
ordered AS (
  SELECT scoped.*, LEAD(call_time) OVER (ORDER BY call_time, call_id) AS next_time FROM scoped
),
per_call AS MATERIALIZED (
  SELECT ordered.*,
         COALESCE((SELECT MAX(COALESCE(d.output_token_count, d.tool_token_count)) FROM otel_decoded_events d
                   WHERE d.session_id = ?2 AND d.call_id = ordered.call_id AND TRIM(d.call_id) <> ''),
                  (SELECT SUM(e.output_token_count) FROM otel_decoded_events e
                   WHERE e.session_id = ?2 AND e.event_name = 'codex.sse_event'
                     AND e.event_kind = 'response.completed' AND e.output_token_count IS NOT NULL
                     AND e.occurred_at >= ordered.call_time
                     -- no next call: no upper bound (every text sorts below a blob), so the
                     -- window stays one index range
                     AND e.occurred_at < COALESCE(ordered.next_time, X'FF'))) AS out_tokens
  FROM ordered
)
SELECT COALESCE(operation_intent, extracted_command, tool_name) AS command,
       category,
       COUNT(*),
       COALESCE(AVG(duration_ms), 0.0),
       COALESCE(SUM(duration_ms), 0),
       COALESCE(AVG(output_bytes), 0.0),
       COALESCE(SUM(output_bytes), 0),
       COALESCE(SUM(out_tokens), 0),
       COUNT(out_tokens),
       MAX(sample)
FROM per_call
GROUP BY command
ORDER BY COALESCE(SUM(output_bytes), 0) DESC, COUNT(*) DESC
LIMIT 12
)sql";
}

std::string category_totals_sql() {
    return std::string(R"sql(
WITH scoped AS (
  SELECT duration_ms, output_bytes, command_signature, arguments_json, )sql") + kCategorySql + R"sql( AS category
  FROM detail_calls
)
SELECT category, COUNT(*), COALESCE(AVG(duration_ms), 0.0), COALESCE(SUM(duration_ms), 0),
       COALESCE(AVG(output_bytes), 0.0), COALESCE(SUM(output_bytes), 0),
       MAX(COALESCE(command_signature, arguments_json))
FROM scoped
GROUP BY category
ORDER BY COALESCE(SUM(output_bytes), 0) DESC, COUNT(*) DESC
LIMIT 12
)sql";
}

Result<SessionDetailRows> read_detail_rows(db::Connection& conn, const std::string& session_id) {
    const std::string workspace = TRY(active_workspace_id(conn));
    SessionDetailRows rows;
    SessionDetailSnapshot& snap = rows.snapshot;
    SessionDetail& s = snap.session;
    {
        auto st = TRY(conn.prepare(R"sql(
SELECT s.id, s.title, s.cwd, sp.project_name,
       sp.project_id, s.worktree_id, s.originator, s.cli_version, s.source,
       s.updated_at, s.started_at, s.imported_at, s.tool_call_count, s.total_tokens, s.model_provider, s.plan_type,
       s.total_input_tokens, s.cached_input_tokens, s.total_output_tokens, s.total_reasoning_tokens,
       s.context_window, s.peak_context_tokens, s.forked_from_id
FROM sessions s
JOIN session_projects sp ON sp.workspace_id = s.workspace_id AND sp.session_id = s.id
WHERE s.workspace_id = ?1 AND s.id = ?2
)sql"));
        TRY_STATUS(st.bind_all(workspace, session_id));
        if (!TRY(st.step())) return Error("Query returned no rows");
        s.id = TRY(st.get_text(0));
        s.title = TRY(st.get_text(1));
        s.cwd = TRY(st.get_text(2));
        rows.managed_project_name = TRY(st.get_opt_text(3));
        s.project_id = TRY(st.get_opt_text(4));
        s.worktree_id = TRY(st.get_opt_text(5));
        s.originator = TRY(st.get_text(6));
        s.cli_version = TRY(st.get_text(7));
        s.source = TRY(st.get_text(8));
        s.updated_at = TRY(st.get_opt_text(9));
        s.started_at = TRY(st.get_opt_text(10));
        s.imported_at = TRY(st.get_opt_text(11));
        s.tool_calls = TRY(st.get_int64(12));
        s.total_tokens = TRY(st.get_int64(13));
        s.model_provider = TRY(st.get_text(14));
        s.plan_type = TRY(st.get_text(15));
        s.total_input_tokens = TRY(st.get_int64(16));
        s.cached_input_tokens = TRY(st.get_int64(17));
        s.total_output_tokens = TRY(st.get_int64(18));
        s.total_reasoning_tokens = TRY(st.get_int64(19));
        s.context_window = TRY(st.get_int64(20));
        s.peak_context_tokens = TRY(st.get_int64(21));
        s.overall_duration_seconds = calculate_duration_seconds(s.started_at, s.updated_at);
        s.overall_duration_ms = calculate_duration_millis(s.started_at, s.updated_at);
        // A sub-agent spawned with its parent's context names the parent as fork origin too.
        if (auto spawner = subagent_parent_of(s.source)) {
            s.parent_relation = "subagent";
            s.parent_session_id = std::move(spawner);
        } else if (auto fork = TRY(st.get_opt_text(22)); fork && !fork->empty()) {
            s.parent_relation = "fork";
            s.parent_session_id = std::move(fork);
        }
    }
    if (s.parent_session_id) {
        auto st = TRY(conn.prepare("SELECT title FROM sessions WHERE workspace_id = ?1 AND id = ?2"));
        TRY_STATUS(st.bind_all(workspace, *s.parent_session_id));
        if (TRY(st.step())) s.parent_title = TRY(st.get_text(0));
    }
    {
        auto st = TRY(conn.prepare(
            "SELECT COALESCE(SUM(output_bytes), 0) FROM tool_calls WHERE workspace_id = ?1 AND session_id = ?2"));
        TRY_STATUS(st.bind_all(workspace, session_id));
        TRY(st.step());
        s.output_bytes = TRY(st.get_int64(0));
    }
    {
        auto st = TRY(conn.prepare(
            // "+tool_name" keeps the planner on the session's covering index: an index ordered by
            // tool name within the workspace would save the sort but visit every call of the workspace.
            "SELECT tool_name, COUNT(*), COALESCE(SUM(output_bytes), 0) FROM tool_calls "
            "WHERE workspace_id = ?1 AND session_id = ?2 GROUP BY +tool_name "
            "ORDER BY COALESCE(SUM(output_bytes), 0) DESC, COUNT(*) DESC LIMIT 8"));
        TRY_STATUS(st.bind_all(workspace, session_id));
        while (TRY(st.step()))
            snap.top_tools.push_back({TRY(st.get_text(0)), TRY(st.get_int64(1)), TRY(st.get_int64(2))});
    }
    TRY_STATUS(conn.execute(kDetailCallsSql, workspace, session_id));
    {
        auto st = TRY(conn.prepare(command_totals_sql()));
        TRY_STATUS(st.bind_all(workspace, session_id));
        while (TRY(st.step())) {
            CommandAggregate a;
            a.command = TRY(st.get_text(0));
            a.category = TRY(st.get_text(1));
            a.call_count = TRY(st.get_int64(2));
            a.avg_duration_ms = TRY(st.get_real(3));
            a.total_duration_ms = TRY(st.get_int64(4));
            a.avg_output_bytes = TRY(st.get_real(5));
            a.total_output_bytes = TRY(st.get_int64(6));
            a.total_output_tokens = TRY(st.get_int64(7));
            a.calls_with_output_tokens = TRY(st.get_int64(8));
            a.calls_without_output_tokens = a.call_count - a.calls_with_output_tokens;
            a.avg_output_tokens = a.calls_with_output_tokens > 0
                                      ? static_cast<double>(a.total_output_tokens) /
                                            static_cast<double>(a.calls_with_output_tokens)
                                      : 0.0;
            a.sample_signature = TRY(st.get_opt_text(9)).value_or("");
            snap.top_commands.push_back(std::move(a));
        }
    }
    {
        auto st = TRY(conn.prepare(category_totals_sql()));
        while (TRY(st.step())) {
            CommandAggregate a;
            a.command = TRY(st.get_text(0));
            a.category = a.command;
            a.call_count = TRY(st.get_int64(1));
            a.avg_duration_ms = TRY(st.get_real(2));
            a.total_duration_ms = TRY(st.get_int64(3));
            a.avg_output_bytes = TRY(st.get_real(4));
            a.total_output_bytes = TRY(st.get_int64(5));
            a.calls_without_output_tokens = a.call_count;
            a.sample_signature = TRY(st.get_opt_text(6)).value_or("");
            snap.top_categories.push_back(std::move(a));
        }
    }
    {
        auto st = TRY(conn.prepare(
            "SELECT call_id, event_time, tool_name, output_bytes, substr(arguments_json, 1, 1200), "
            "substr(output_text, 1, 2400) FROM tool_calls WHERE workspace_id = ?1 AND session_id = ?2 "
            "ORDER BY output_bytes DESC, tool_name ASC LIMIT 10"));
        TRY_STATUS(st.bind_all(workspace, session_id));
        while (TRY(st.step())) {
            SessionDetailToolCall c;
            c.call_id = TRY(st.get_text(0));
            c.event_time = TRY(st.get_opt_text(1));
            c.tool_name = TRY(st.get_text(2));
            c.output_bytes = TRY(st.get_int64(3));
            c.arguments_preview = clip_preview(TRY(st.get_text(4)), 180);
            c.output_preview = clip_preview(TRY(st.get_text(5)), 260);
            snap.noisy_tool_calls.push_back(std::move(c));
        }
    }
    snap.thinking_blocks = TRY(read_session_thinking_blocks(conn, session_id));
    {
        auto st = TRY(conn.prepare(
            "SELECT scope, path, byte_count, line_count, content FROM memory_artifacts "
            "WHERE workspace_id = ?1 AND session_id = ?2 ORDER BY byte_count DESC, line_count DESC"));
        TRY_STATUS(st.bind_all(workspace, session_id));
        while (TRY(st.step())) {
            snap.memory_artifacts.push_back({TRY(st.get_text(0)), TRY(st.get_text(1)), TRY(st.get_int64(2)),
                                             TRY(st.get_int64(3)), TRY(st.get_opt_text(4))});
        }
    }
    {
        auto st = TRY(conn.prepare(
            "SELECT id, session_id, created_at, summary, recommendations_json, findings_json FROM analyses "
            "WHERE workspace_id = ?1 AND session_id = ?2 ORDER BY created_at DESC LIMIT 8"));
        TRY_STATUS(st.bind_all(workspace, session_id));
        while (TRY(st.step())) {
            AnalysisRecord a;
            a.id = TRY(st.get_int64(0));
            a.session_id = TRY(st.get_text(1));
            a.created_at = TRY(st.get_text(2));
            a.summary = TRY(st.get_text(3));
            a.recommendations = decode_stored_recommendations(TRY(st.get_text(4)));
            a.findings = decode_stored_findings(TRY(st.get_text(5)));
            snap.analyses.push_back(std::move(a));
        }
    }
    snap.telemetry_summary = TRY(read_session_telemetry_summary(conn, session_id));
    snap.telemetry_events = TRY(read_session_telemetry_events(conn, session_id, 16));
    snap.sentiment_vote = TRY(load_session_sentiment_vote(conn, workspace, session_id));
    // The session row was found above, so what its sentiment reads is read here, from the calls
    // already copied and the newest telemetry events just listed.
    {
        // Read as the analysis input reads them, so the sentiment is the one the analysis sees.
        auto st = TRY(conn.prepare(
            "SELECT call_id, tool_name, arguments_json FROM detail_calls ORDER BY COALESCE(event_time, ''), call_id"));
        auto calls = TRY(collect_call_keys(st));
        rows.sentiment_input =
            TRY(quorvane::read_session_sentiment_input(conn, session_id, std::move(calls), snap.telemetry_events));
    }
    return rows;
}

}  // namespace

Result<SessionDetailRows> Database::read_session_detail_rows(const std::string& session_id) const {
    auto conn = TRY(connect());
    // The sorts and the private copy of the calls stay in memory: they hold one session's rows.
    TRY_STATUS(conn.exec("PRAGMA temp_store = MEMORY"));
    // Every part is read from one snapshot of the store: a capture that lands meanwhile shows in
    // the next read, not in half of this one.
    return conn.deferred_transaction([&]() { return read_detail_rows(conn, session_id); });
}

}  // namespace quorvane
