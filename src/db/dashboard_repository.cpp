// The dashboard's rows: workspace totals, the sessions that sent telemetry in the last five
// minutes, per-minute token use over the last 30 minutes, and the bounded top lists. It reads only; the queries run one after another without a transaction.
// Call counts, output bytes and durations come from `dashboard_call_totals` (a few rows per tool
// and command, kept exact by triggers), not from a scan of every stored tool call.

#include "db/dashboard_repository.h"

#include <unordered_map>

#include <fmt/format.h>

#include "core/text.h"
#include "core/time.h"
#include "db/database.h"
#include "db/session_views.h"
#include "db/workspace_repository.h"
#include "models/analysis.h"
#include "models/dashboard.h"
#include "models/view_records.h"

namespace quorvane {

namespace {

// DISTINCT covers all three columns, so a session seen with two originators gives two rows. Times
// are compared as text, which works only while the bound value has the same layout as the stored
// ones.
constexpr std::string_view kRecentTelemetryQuery = R"sql(
SELECT DISTINCT session_id, originator, session_source FROM otel_decoded_events
WHERE signal_type = 'logs' AND session_id IS NOT NULL AND occurred_at >= ?1
)sql";

// A token count from its column, else from the member of the same name in the attributes.
#define QV_TOKEN_VALUE(column)                                                                     \
    "COALESCE(" column ", CASE WHEN json_valid(attributes_json) THEN CAST(json_extract(attributes_json, '$." column \
    "') AS INTEGER) END)"

// The key is the first 16 characters of the time, such as 2025-03-04T10:07, and must equal what
// minute_key builds. With a NULL input_token_count and the attributes {"input_token_count":
// "120"}, the cast yields 120. The json_valid test must stay: json_extract raises an error on
// malformed JSON, and one such row would fail the whole query. SUM skips rows that have neither
// value.
constexpr std::string_view kTokenMinutesQuery =
    "SELECT substr(occurred_at, 1, 16) AS minute_key, COUNT(DISTINCT session_id), "
    "COALESCE(SUM(" QV_TOKEN_VALUE("input_token_count") "), 0), "
    "COALESCE(SUM(" QV_TOKEN_VALUE("output_token_count") "), 0), "
    "COALESCE(SUM(" QV_TOKEN_VALUE("cached_token_count") "), 0), "
    "COALESCE(SUM(" QV_TOKEN_VALUE("reasoning_token_count") "), 0) "
    "FROM otel_decoded_events "
    "WHERE signal_type = 'logs' AND occurred_at >= ?1 AND event_name = 'codex.sse_event' "
    "AND event_kind = 'response.completed' "
    "GROUP BY minute_key ORDER BY minute_key ASC";
#undef QV_TOKEN_VALUE

// MAX without GROUP BY gives one row even when nothing matches, and its value is then NULL. The
// filter repeats that of the minute query, so both look at the same events.
constexpr std::string_view kLastTokenActivityQuery = R"sql(
SELECT MAX(occurred_at) FROM otel_decoded_events
WHERE signal_type = 'logs' AND occurred_at >= ?1 AND event_name = 'codex.sse_event'
  AND event_kind = 'response.completed'
)sql";

// Each subquery is an aggregate without GROUP BY and yields exactly one row, so the cross join is
// one row too. Joining the tables themselves would multiply the counts: 3 sessions and 4 artifacts
// would count as 12.
constexpr std::string_view kOverviewQuery = R"sql(
SELECT s.n, t.n, t.bytes, m.n, s.latest
FROM (SELECT COUNT(*) AS n, MAX(imported_at) AS latest FROM sessions WHERE workspace_id = ?1) AS s,
     (SELECT COALESCE(SUM(calls), 0) AS n, COALESCE(SUM(output_bytes), 0) AS bytes
      FROM dashboard_call_totals WHERE workspace_id = ?1) AS t,
     (SELECT COUNT(*) AS n FROM memory_artifacts WHERE workspace_id = ?1) AS m
)sql";

// Adds up the rows a tool has for its different commands. The name as last sort key decides which
// of several equal tools make it under the limit, so the list does not change between reads of the
// same data.
constexpr std::string_view kTopToolsQuery = R"sql(
SELECT tool_name, SUM(calls) AS call_count, SUM(output_bytes) AS bytes
FROM dashboard_call_totals WHERE workspace_id = ?1
GROUP BY tool_name
ORDER BY call_count DESC, bytes DESC, tool_name ASC
LIMIT 8
)sql";

// The inner join leaves out a session that has no session_projects row. EXISTS gives 0 or 1 and
// keeps one row per session; a join on analyses would repeat a session for each of its analyses.
// The reading loop takes columns by position, so the two must change together.
constexpr std::string_view kRecentSessionsQuery = R"sql(
SELECT s.id, s.title, s.cwd,
       sp.project_name,
       sp.project_id,
       s.worktree_id, s.updated_at, s.started_at, s.tool_call_count, s.total_tokens,
       s.model_provider, s.plan_type,
       EXISTS (SELECT 1 FROM analyses a WHERE a.workspace_id = s.workspace_id AND a.session_id = s.id)
FROM sessions s
JOIN session_projects sp ON sp.workspace_id = s.workspace_id AND sp.session_id = s.id
WHERE s.workspace_id = ?1
ORDER BY COALESCE(s.updated_at, s.started_at, s.imported_at) DESC
LIMIT 8
)sql";

constexpr std::string_view kMemoryArtifactsQuery = R"sql(
SELECT scope, path, byte_count, line_count, content FROM memory_artifacts
WHERE workspace_id = ?1
ORDER BY byte_count DESC, line_count DESC
LIMIT 8
)sql";

constexpr std::string_view kRecentAnalysesQuery = R"sql(
SELECT id, session_id, created_at, summary, recommendations_json, findings_json FROM analyses
WHERE workspace_id = ?1
ORDER BY created_at DESC
LIMIT 6
)sql";

// Equal counts keep the ascending order of the command key, the order in which SQLite produced the
// groups when it grouped the calls themselves.
constexpr std::string_view kTopCommandsQuery = R"sql(
SELECT command_key, SUM(calls) AS call_count, SUM(duration_ms), SUM(timed_calls), SUM(output_bytes)
FROM dashboard_call_totals WHERE counted = 1
GROUP BY command_key
ORDER BY call_count DESC, command_key ASC
LIMIT ?1
)sql";

// The sample signature of one command and the category of the call that holds it: the greatest
// signature-else-arguments; among equal ones the first in the order of the remaining index
// columns, the call a grouped scan of that index met first.
constexpr std::string_view kCommandSampleQuery = R"sql(
SELECT COALESCE(command_signature, arguments_json),
       CASE
         WHEN intent_category IS NOT NULL AND intent_category <> '' THEN intent_category
         WHEN command_category IS NOT NULL AND command_category <> '' THEN command_category
         WHEN tool_name IN ('write_stdin', 'request_user_input', 'update_plan', 'spawn_agent', 'send_input',
                            'wait_agent', 'close_agent', 'resume_agent') THEN 'orchestrate'
         WHEN lower(?1) IN ('cd', 'vezi.sh') OR substr(lower(?1), 1, 5) = 'vezi-' THEN 'orchestrate'
         WHEN lower(?1) IN ('pwd', 'date') THEN 'read'
         WHEN lower(?1) = 'rmdir' THEN 'write'
         WHEN lower(?1) = 'perl' THEN 'execute'
         ELSE 'other'
       END
FROM tool_calls
WHERE COALESCE(operation_intent, extracted_command, tool_name) = ?1
  AND (operation_intent IS NOT NULL OR extracted_command IS NOT NULL OR tool_name <> 'exec_command')
ORDER BY COALESCE(command_signature, arguments_json) DESC,
         operation_intent, extracted_command, tool_name, intent_category, command_category
LIMIT 1
)sql";

// Builds the same 16-character text as the substr in the token query. The zero padding matters:
// 9:05 has to become T09:05, or the lookup misses and the minute is shown without tokens.
std::string minute_key(SysTime minute) {
    auto day = date::floor<date::days>(minute);
    date::year_month_day ymd{day};
    auto tod = date::hh_mm_ss<std::chrono::minutes>(date::floor<std::chrono::minutes>(minute - day));
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()),
                       tod.hours().count(), tod.minutes().count());
}

struct MinuteTokens {
    std::int64_t sessions = 0;
    std::int64_t input = 0;
    std::int64_t output = 0;
};

}  // namespace

// Floors rather than rounds: 10:07:59 becomes 10:07:00.
SysTime floor_to_minute(SysTime time) { return date::floor<std::chrono::minutes>(time); }

namespace {

// An average as SQLite's AVG gives it over the calls: their sum, exact as long as it stays below
// 2^53, divided by their count.
double mean(std::int64_t sum, std::int64_t count) {
    // Without the test, a command with no timed call would divide 0 by 0 and give NaN. Converting
    // before the division keeps the fraction: 7 over 2 is 3.5, not 3.
    return count == 0 ? 0.0 : static_cast<double>(sum) / static_cast<double>(count);
}

}  // namespace

// Works in two steps on a connection of its own: pick the eight most called commands, then look up
// one sample call for each. An error in either step rolls the transaction back and no partial list
// is returned.
Result<std::vector<CommandAggregate>> db::dashboard::build_top_commands_snapshot(const Database& store) {
    auto conn = TRY(store.connect());
    // One read snapshot for the totals and the samples, so a capture between the two cannot
    // remove the calls of a command already chosen.
    return conn.deferred_transaction([&]() -> Result<std::vector<CommandAggregate>> {
        std::vector<CommandAggregate> out;
        {
            auto st = TRY(conn.prepare(kTopCommandsQuery));
            TRY_STATUS(st.bind_all(std::int64_t{8}));
            while (TRY(st.step())) {
                CommandAggregate a;
                a.command = st.text(0);
                a.call_count = st.int64(1);
                a.total_duration_ms = st.int64(2);
                // Divides by the timed calls, not by all calls. Five calls of which two were
                // timed, 300 ms in total, average 150 ms rather than 60.
                a.avg_duration_ms = mean(a.total_duration_ms, st.int64(3));
                a.total_output_bytes = st.int64(4);
                a.avg_output_bytes = mean(a.total_output_bytes, a.call_count);
                // The totals query reads no token counts, so all of the command's calls are
                // reported as having none.
                a.calls_without_output_tokens = a.call_count;
                out.push_back(std::move(a));
            }
        }
        // Prepared once and run again for each command, which saves parsing the same SQL up to
        // eight times.
        auto sample = TRY(conn.prepare(kCommandSampleQuery));
        for (auto& a : out) {
            TRY_STATUS(sample.bind_all(a.command));
            // A command in the totals without a matching call means the two tables disagree. The
            // whole snapshot then fails, and with it the dashboard read, instead of showing a
            // command with a blank sample.
            if (!TRY(sample.step()))
                return Error(fmt::format("The dashboard call totals list the command \"{}\" but no stored tool "
                                         "call has it",
                                         a.command));
            a.sample_signature = sample.text(0);
            a.category = sample.text(1);
            // LIMIT 1 leaves the statement in the middle of its run after the row is read, and
            // SQLite refuses to bind to it until it is reset. The columns have to be read first,
            // since a reset statement has no current row.
            TRY_STATUS(sample.reset());
        }
        return out;
    });
}

Result<DashboardRows> db::dashboard::read_dashboard_rows(const Database& store) {
    // The clock is read once, so the five-minute list and the minute window are measured from the
    // same instant even when the queries take long.
    const SysTime now_utc = now();
    auto conn = TRY(store.connect());
    // Looked up once and bound to each query below that is limited to a workspace, so those parts
    // describe the same one. The telemetry queries and the top commands take no workspace.
    const std::string workspace_id = TRY(active_workspace_id(conn));

    DashboardRows rows;
    DashboardSnapshot& snapshot = rows.snapshot;
    LiveRuntimeSnapshot& live = snapshot.live_runtime;
    {
        auto st = TRY(conn.prepare(kRecentTelemetryQuery));
        TRY_STATUS(st.bind_all(format_stored_timestamp(now_utc - std::chrono::seconds(300))));
        while (TRY(st.step())) rows.recent_telemetry_sessions.push_back({st.text(0), st.opt_text(1), st.opt_text(2)});
    }

    // 29 minutes back plus the current, unfinished minute makes 30 points: at 10:30:20 the window
    // runs from 10:01 to 10:30. Flooring the start lets the first minute be summed in full rather
    // than from second 20 on.
    const SysTime window_start = floor_to_minute(now_utc - std::chrono::minutes(29));
    const std::string bound = format_stored_timestamp(window_start);
    std::unordered_map<std::string, MinuteTokens> minutes;
    {
        auto st = TRY(conn.prepare(kTokenMinutesQuery));
        TRY_STATUS(st.bind_all(bound));
        while (TRY(st.step())) {
            MinuteTokens m;
            m.sessions = st.int64(1);
            m.input = st.int64(2) + st.int64(4);
            m.output = st.int64(3) + st.int64(5);
            // Plain assignment is enough, because GROUP BY returns each minute key once.
            minutes[st.text(0)] = m;
        }
    }
    {
        auto st = TRY(conn.prepare(kLastTokenActivityQuery));
        TRY_STATUS(st.bind_all(bound));
        if (TRY(st.step())) live.last_token_activity_at = st.opt_text(0);
    }
    const SysTime window_end = floor_to_minute(now_utc);
    // Walks every minute of the window, both ends included, so the series has a point even where
    // the query returned no group. Such a point keeps its default counts.
    for (SysTime cursor = window_start; cursor <= window_end; cursor += std::chrono::seconds(60)) {
        LiveTokenUsagePoint point;
        point.bucket_start_at = format_stored_timestamp(cursor);
        if (auto it = minutes.find(minute_key(cursor)); it != minutes.end()) {
            point.input_tokens = it->second.input;
            point.output_tokens = it->second.output;
            point.total_tokens = point.input_tokens + point.output_tokens;
            // Distinct sessions within this minute only. A session active in three minutes is
            // counted in three points, so these counts must not be added up into a number of
            // sessions.
            point.session_count = it->second.sessions;
        }
        live.token_usage_points.push_back(std::move(point));
    }

    {
        auto st = TRY(conn.prepare(kOverviewQuery));
        TRY_STATUS(st.bind_all(workspace_id));
        if (TRY(st.step())) {
            snapshot.overview.session_count = st.int64(0);
            snapshot.overview.tool_call_count = st.int64(1);
            snapshot.overview.output_bytes = st.int64(2);
            snapshot.overview.memory_artifact_count = st.int64(3);
            // Stays empty when the workspace has no sessions, as MAX over no rows is NULL.
            snapshot.overview.latest_imported_at = st.opt_text(4);
        }
    }
    {
        auto st = TRY(conn.prepare(kTopToolsQuery));
        TRY_STATUS(st.bind_all(workspace_id));
        while (TRY(st.step())) snapshot.top_tools.push_back({st.text(0), st.int64(1), st.int64(2)});
    }
    {
        auto st = TRY(conn.prepare(kRecentSessionsQuery));
        TRY_STATUS(st.bind_all(workspace_id));
        while (TRY(st.step())) {
            SessionListItem item;
            item.id = st.text(0);
            item.title = st.text(1);
            item.cwd = st.text(2);
            auto managed_name = st.opt_text(3);
            if (managed_name) item.project_name = *managed_name;
            // Keeps the name as an optional beside the item, where a NULL can still be told from
            // an empty name. It is moved here, so the copy into the item has to come first. Entry
            // i of this list, of started_at and of recent_sessions belong to the same session; a
            // row skipped in one must be skipped in all three.
            rows.managed_project_names.push_back(std::move(managed_name));
            item.project_id = st.opt_text(4);
            item.worktree_id = st.opt_text(5);
            item.updated_at = st.opt_text(6);
            rows.started_at.push_back(st.opt_text(7));
            item.tool_calls = st.int64(8);
            item.total_tokens = st.int64(9);
            item.model_provider = st.text(10);
            item.plan_type = st.text(11);
            item.has_analysis = st.int64(12) != 0;
            snapshot.recent_sessions.push_back(std::move(item));
        }
    }
    {
        auto st = TRY(conn.prepare(kMemoryArtifactsQuery));
        TRY_STATUS(st.bind_all(workspace_id));
        while (TRY(st.step()))
            snapshot.recent_memory_artifacts.push_back(
                {st.text(0), st.text(1), st.int64(2), st.int64(3), st.opt_text(4)});
    }
    {
        auto st = TRY(conn.prepare(kRecentAnalysesQuery));
        TRY_STATUS(st.bind_all(workspace_id));
        while (TRY(st.step())) {
            AnalysisRecord record;
            record.id = st.int64(0);
            record.session_id = st.text(1);
            record.created_at = st.text(2);
            record.summary = st.text(3);
            record.recommendations = decode_stored_recommendations(st.text(4));
            record.findings = decode_stored_findings(st.text(5));
            snapshot.recent_analyses.push_back(std::move(record));
        }
    }
    // Opens a second connection and reads from its own, later snapshot, so a capture landing in
    // between can make these counts differ slightly from the top tools above. If it fails, the
    // rows gathered so far are dropped and the error is returned.
    snapshot.top_commands = TRY(build_top_commands_snapshot(store));
    return rows;
}

}  // namespace quorvane
