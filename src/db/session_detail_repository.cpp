// The session detail rows: one stored session of the active workspace with its totals, largest
// outputs, reasoning, instruction files, telemetry, vote and analyses, and what its sentiment
// reads.
#include "db/session_detail_repository.h"

#include <algorithm>
#include <unordered_map>

#include "core/diagnostics.h"
#include "core/json.h"
#include "core/text.h"
#include "db/analysis_input_repository.h"
#include "db/conversation_repository.h"
#include "db/database.h"
#include "db/reader_pool.h"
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

// Per-command totals of the calls, each with the output tokens attribute_call_tokens gave it.
// The calls reach the grouping in time order, as they always have: of equal samples, the
// category shown is that of the first.
QV_GCC12_STRING_MOVE_BEGIN
std::string command_totals_sql() {
    return std::string(R"sql(
WITH scoped AS (
  SELECT rowid AS call_row, call_id, tool_name, operation_intent, extracted_command,
         COALESCE(command_signature, arguments_json) AS sample, duration_ms, output_bytes,
         COALESCE(completed_at, started_at, event_time, '9999-12-31T23:59:59Z') AS call_time,
         )sql") + kCategorySql + R"sql( AS category
  FROM detail_calls
),
ordered AS (
  SELECT scoped.*, ROW_NUMBER() OVER (ORDER BY call_time, call_id) AS call_order FROM scoped
),
per_call AS MATERIALIZED (
  SELECT ordered.*, tokens.out_tokens FROM ordered
  LEFT JOIN detail_call_tokens tokens ON tokens.call_row = ordered.call_row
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
QV_GCC12_STRING_MOVE_END

// A token count as SQLite holds it: an integer, or a real once any real was added.
struct TokenCount {
    bool real = false;
    std::int64_t integer = 0;
    double approx = 0;
};

TokenCount column_count(const db::Statement& st, int col) {
    TokenCount c;
    if (sqlite3_column_type(st.raw(), col) == SQLITE_INTEGER) {
        c.integer = sqlite3_column_int64(st.raw(), col);
        c.approx = static_cast<double>(c.integer);
    } else {
        c.real = true;
        c.approx = sqlite3_column_double(st.raw(), col);
    }
    return c;
}

// Adds as SQL's SUM does: exact over integers, the running real sum once a real came in.
void add_count(TokenCount& sum, const TokenCount& value) {
    sum.approx += value.approx;
    if (value.real) sum.real = true;
    else sum.integer += value.integer;
}

// The output tokens of each call, from telemetry: the largest count of the call's own events
// when they carry its id, else the sum of the completed responses from its time up to the next
// call's (the last call's window has no end). Kept in detail_call_tokens by the call's row; a
// call with no count has no row. The windows follow one another, so one pass over the responses
// in time order fills them all.
Status attribute_call_tokens(db::Connection& conn, const std::string& session_id) {
    std::unordered_map<std::string, TokenCount> own;
    {
        auto st = TRY(conn.prepare(
            "SELECT call_id, MAX(COALESCE(output_token_count, tool_token_count)) FROM otel_decoded_events "
            "WHERE session_id = ?1 AND call_id IS NOT NULL AND TRIM(call_id) <> '' GROUP BY call_id"));
        TRY_STATUS(st.bind_all(session_id));
        while (TRY(st.step()))
            if (!st.is_null(1)) own.emplace(st.text(0), column_count(st, 1));
    }
    struct Response {
        std::string at;
        TokenCount tokens;
    };
    std::vector<Response> responses;
    {
        auto st = TRY(conn.prepare(
            "SELECT occurred_at, output_token_count FROM otel_decoded_events "
            "WHERE session_id = ?1 AND event_name = 'codex.sse_event' AND event_kind = 'response.completed' "
            "AND output_token_count IS NOT NULL ORDER BY occurred_at, rowid"));
        TRY_STATUS(st.bind_all(session_id));
        while (TRY(st.step()))
            if (sqlite3_column_type(st.raw(), 0) == SQLITE_TEXT) responses.push_back({st.text(0), column_count(st, 1)});
    }
    struct Call {
        std::int64_t row;
        std::string id;
        std::string at;
    };
    std::vector<Call> calls;
    {
        auto st = TRY(conn.prepare(
            "SELECT rowid, call_id, COALESCE(completed_at, started_at, event_time, '9999-12-31T23:59:59Z') AS call_time "
            "FROM detail_calls ORDER BY call_time, call_id"));
        while (TRY(st.step())) calls.push_back({st.int64(0), st.text(1), st.text(2)});
    }
    TRY_STATUS(conn.exec("CREATE TEMP TABLE detail_call_tokens (call_row INTEGER PRIMARY KEY, out_tokens)"));
    auto insert = TRY(conn.prepare("INSERT INTO detail_call_tokens (call_row, out_tokens) VALUES (?1, ?2)"));
    auto first_at_or_after = [&](const std::string& at) {
        return std::lower_bound(responses.begin(), responses.end(), at,
                                [](const Response& r, const std::string& t) { return r.at < t; });
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        std::optional<TokenCount> tokens;
        if (auto it = own.find(calls[i].id); it != own.end()) {
            tokens = it->second;
        } else {
            const std::string* next = i + 1 < calls.size() ? &calls[i + 1].at : nullptr;
            for (auto r = first_at_or_after(calls[i].at); r != responses.end() && (!next || r->at < *next); ++r) {
                if (!tokens) tokens = TokenCount{};
                add_count(*tokens, r->tokens);
            }
        }
        if (!tokens) continue;
        TRY_STATUS(insert.reset());
        if (tokens->real) TRY_STATUS(insert.bind_all(calls[i].row, tokens->approx));
        else TRY_STATUS(insert.bind_all(calls[i].row, tokens->integer));
        TRY_STATUS(insert.run());
    }
    return {};
}

QV_GCC12_STRING_MOVE_BEGIN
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
QV_GCC12_STRING_MOVE_END

// The stored JSON array of model names; anything else names none.
std::vector<std::string> models_of(const std::optional<std::string>& stored) {
    std::vector<std::string> models;
    if (!stored) return models;
    auto parsed = parse_json(*stored);
    if (!parsed || !parsed->is_array()) return models;
    for (const Json& m : *parsed)
        if (m.is_string() && !m.get_ref<const std::string&>().empty()) models.push_back(m.get<std::string>());
    return models;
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
       s.context_window, s.peak_context_tokens, s.forked_from_id, s.model_provider_stated, s.models_json
FROM sessions s
JOIN session_projects sp ON sp.workspace_id = s.workspace_id AND sp.session_id = s.id
WHERE s.workspace_id = ?1 AND s.id = ?2
)sql"));
        TRY_STATUS(st.bind_all(workspace, session_id));
        if (!TRY(st.step())) return Error("Query returned no rows");
        s.id = st.text(0);
        s.title = st.text(1);
        s.cwd = st.text(2);
        rows.managed_project_name = st.opt_text(3);
        s.project_id = st.opt_text(4);
        s.worktree_id = st.opt_text(5);
        s.originator = st.text(6);
        s.cli_version = st.text(7);
        s.source = st.text(8);
        s.updated_at = st.opt_text(9);
        s.started_at = st.opt_text(10);
        s.imported_at = st.opt_text(11);
        s.tool_calls = st.int64(12);
        s.total_tokens = st.int64(13);
        s.model_provider = st.text(14);
        s.plan_type = st.text(15);
        s.total_input_tokens = st.int64(16);
        s.cached_input_tokens = st.int64(17);
        s.total_output_tokens = st.int64(18);
        s.total_reasoning_tokens = st.int64(19);
        s.context_window = st.int64(20);
        s.peak_context_tokens = st.int64(21);
        s.model_provider_stated = st.int64(23) != 0;
        s.models = models_of(st.opt_text(24));
        // A sub-agent spawned with its parent's context names the parent as fork origin too.
        if (auto spawner = subagent_parent_of(s.source)) {
            s.parent_relation = "subagent";
            s.parent_session_id = std::move(spawner);
        } else if (auto fork = st.opt_text(22); fork && !fork->empty()) {
            s.parent_relation = "fork";
            s.parent_session_id = std::move(fork);
        }
    }
    if (s.parent_session_id) {
        auto st = TRY(conn.prepare("SELECT title FROM sessions WHERE workspace_id = ?1 AND id = ?2"));
        TRY_STATUS(st.bind_all(workspace, *s.parent_session_id));
        if (TRY(st.step())) s.parent_title = st.text(0);
    }
    {
        auto st = TRY(conn.prepare(
            "SELECT COALESCE(SUM(output_bytes), 0) FROM tool_calls WHERE workspace_id = ?1 AND session_id = ?2"));
        TRY_STATUS(st.bind_all(workspace, session_id));
        TRY(st.step());
        s.output_bytes = st.int64(0);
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
            snap.top_tools.push_back({st.text(0), st.int64(1), st.int64(2)});
    }
    TRY_STATUS(conn.execute(kDetailCallsSql, workspace, session_id));
    TRY_STATUS(attribute_call_tokens(conn, session_id));
    {
        auto st = TRY(conn.prepare(command_totals_sql()));
        while (TRY(st.step())) {
            CommandAggregate a;
            a.command = st.text(0);
            a.category = st.text(1);
            a.call_count = st.int64(2);
            a.avg_duration_ms = st.real(3);
            a.total_duration_ms = st.int64(4);
            a.avg_output_bytes = st.real(5);
            a.total_output_bytes = st.int64(6);
            a.total_output_tokens = st.int64(7);
            a.calls_with_output_tokens = st.int64(8);
            a.sample_signature = st.opt_text(9).value_or("");
            snap.top_commands.push_back(std::move(a));
        }
    }
    {
        auto st = TRY(conn.prepare(category_totals_sql()));
        while (TRY(st.step())) {
            CommandAggregate a;
            a.command = st.text(0);
            a.category = a.command;
            a.call_count = st.int64(1);
            a.avg_duration_ms = st.real(2);
            a.total_duration_ms = st.int64(3);
            a.avg_output_bytes = st.real(4);
            a.total_output_bytes = st.int64(5);
            a.sample_signature = st.opt_text(6).value_or("");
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
            c.call_id = st.text(0);
            c.event_time = st.opt_text(1);
            c.tool_name = st.text(2);
            c.output_bytes = st.int64(3);
            rows.noisy_call_texts.push_back({st.text(4), st.text(5)});
            snap.noisy_tool_calls.push_back(std::move(c));
        }
    }
    snap.thinking_blocks = TRY(db::conversation::read_session_thinking_blocks(conn, session_id));
    {
        auto st = TRY(conn.prepare(
            "SELECT scope, path, byte_count, line_count, content FROM memory_artifacts "
            "WHERE workspace_id = ?1 AND session_id = ?2 ORDER BY byte_count DESC, line_count DESC"));
        TRY_STATUS(st.bind_all(workspace, session_id));
        while (TRY(st.step())) {
            snap.memory_artifacts.push_back({st.text(0), st.text(1), st.int64(2),
                                             st.int64(3), st.opt_text(4)});
        }
    }
    {
        auto st = TRY(conn.prepare(
            "SELECT id, session_id, created_at, summary, recommendations_json, findings_json FROM analyses "
            "WHERE workspace_id = ?1 AND session_id = ?2 ORDER BY created_at DESC LIMIT 8"));
        TRY_STATUS(st.bind_all(workspace, session_id));
        while (TRY(st.step())) {
            AnalysisRecord a;
            a.id = st.int64(0);
            a.session_id = st.text(1);
            a.created_at = st.text(2);
            a.summary = st.text(3);
            rows.analysis_json.push_back({st.text(4), st.text(5)});
            snap.analyses.push_back(std::move(a));
        }
    }
    snap.telemetry_summary = TRY(db::telemetry_views::read_session_telemetry_summary(conn, session_id));
    snap.telemetry_events = TRY(db::telemetry_views::read_session_telemetry_events(conn, session_id, 16));
    snap.sentiment_vote = TRY(db::sentiment::load_session_sentiment_vote(conn, workspace, session_id));
    // The session row was found above, so what its sentiment reads is read here, from the calls
    // already copied and the newest telemetry events just listed.
    {
        // Read as the analysis input reads them, so the sentiment is the one the analysis sees.
        auto st = TRY(conn.prepare(
            "SELECT call_id, tool_name, arguments_json FROM detail_calls ORDER BY COALESCE(event_time, ''), call_id"));
        auto calls = TRY(db::analysis_input::collect_call_keys(st));
        rows.sentiment_input =
            TRY(db::analysis_input::read_session_sentiment_input(conn, session_id, std::move(calls),
                                                                 snap.telemetry_events));
    }
    return rows;
}

}  // namespace

Result<SessionDetailRows> db::session_detail::read_session_detail_rows(const Database& store,
                                                                       const std::string& session_id) {
    // A kept reader: its sorts and the private copy of the calls stay in memory.
    auto reader = TRY(db::borrow_reader(store.path(), [&store] { return store.connect(); }));
    db::Connection& conn = *reader;
    // Every part is read from one snapshot of the store: a capture that lands meanwhile shows in
    // the next read, not in half of this one.
    auto rows = conn.deferred_transaction([&]() { return read_detail_rows(conn, session_id); });
    // The private tables live as long as the connection; the next read on it makes its own.
    if (!rows || !conn.exec("DROP TABLE IF EXISTS temp.detail_calls; DROP TABLE IF EXISTS temp.detail_call_tokens").ok())
        reader.discard();
    return rows;
}

}  // namespace quorvane
