// Upkeep of `dashboard_call_totals`. Triggers rather than the session write path keep the totals:
// they run inside whichever statement changes `tool_calls` (the write path, the intent backfill
// of initialisation, a workspace move, an older build of this program), so the totals can never
// disagree with the rows they sum. Only additive figures live here; the greatest sample signature
// of a command cannot be taken back when a call is deleted, so the dashboard looks it up in an
// index for the few commands it shows.
//
// A `tool_calls` row replaced by INSERT OR REPLACE would escape the delete trigger (SQLite fires
// it for REPLACE only with recursive triggers on); the write path deletes, updates and inserts
// instead. A statement that fires a trigger inside a transaction keeps a statement journal: on a
// connection with `temp_store = MEMORY`, as the capture writer's, that is a copy in memory, else
// writes to a temporary file for every inserted call.

#include "db/dashboard_totals.h"

#include <array>
#include <string>

#include <fmt/format.h>

namespace quorvane {

namespace {

constexpr std::array<std::string_view, 3> kTriggers{
    "dashboard_call_totals_after_insert",
    "dashboard_call_totals_after_delete",
    "dashboard_call_totals_after_update",
};

// The sessions page's output bytes of each session, kept the same way.
constexpr std::array<std::string_view, 3> kSessionTriggers{
    "session_output_totals_after_insert",
    "session_output_totals_after_delete",
    "session_output_totals_after_update",
};

std::string add_session_call(std::string_view row) {
    return fmt::format(
        "INSERT INTO session_output_totals (workspace_id, session_id, calls, output_bytes) "
        "VALUES ({0}.workspace_id, {0}.session_id, 1, {0}.output_bytes) "
        "ON CONFLICT (workspace_id, session_id) DO UPDATE SET "
        "calls = calls + 1, output_bytes = output_bytes + excluded.output_bytes;",
        row);
}

std::string remove_session_call(std::string_view row) {
    return fmt::format(
        "UPDATE session_output_totals SET calls = calls - 1, output_bytes = output_bytes - {0}.output_bytes "
        "WHERE workspace_id = {0}.workspace_id AND session_id = {0}.session_id; "
        "DELETE FROM session_output_totals WHERE workspace_id = {0}.workspace_id AND session_id = {0}.session_id "
        "AND calls <= 0;",
        row);
}

constexpr std::string_view kSessionRefill = R"sql(
INSERT INTO session_output_totals (workspace_id, session_id, calls, output_bytes)
SELECT workspace_id, session_id, COUNT(*), COALESCE(SUM(output_bytes), 0) FROM tool_calls GROUP BY 1, 2
)sql";

// Indexes the dashboard's whole-table scans used before the totals existed.
constexpr std::array<std::string_view, 2> kObsoleteIndexes{
    "idx_tool_calls_workspace_tool_name",
    "idx_tool_calls_command_key",
};

// The group of one call (`{0}` is NEW or OLD): its command key, and whether the top commands
// count it at all (a bare shell call without an extracted command is left out).
constexpr std::string_view kGroupMatch =
    "workspace_id = {0}.workspace_id AND tool_name = {0}.tool_name "
    "AND command_key = COALESCE({0}.operation_intent, {0}.extracted_command, {0}.tool_name) "
    "AND counted = ({0}.operation_intent IS NOT NULL OR {0}.extracted_command IS NOT NULL "
    "OR {0}.tool_name <> 'exec_command')";

std::string add_call(std::string_view row) {
    return fmt::format(
        "INSERT INTO dashboard_call_totals "
        "(workspace_id, tool_name, command_key, counted, calls, output_bytes, duration_ms, timed_calls) "
        "VALUES ({0}.workspace_id, {0}.tool_name, COALESCE({0}.operation_intent, {0}.extracted_command, {0}.tool_name), "
        "({0}.operation_intent IS NOT NULL OR {0}.extracted_command IS NOT NULL OR {0}.tool_name <> 'exec_command'), "
        "1, {0}.output_bytes, COALESCE({0}.duration_ms, 0), {0}.duration_ms IS NOT NULL) "
        "ON CONFLICT (workspace_id, tool_name, command_key, counted) DO UPDATE SET "
        "calls = calls + 1, output_bytes = output_bytes + excluded.output_bytes, "
        "duration_ms = duration_ms + excluded.duration_ms, timed_calls = timed_calls + excluded.timed_calls;",
        row);
}

std::string remove_call(std::string_view row) {
    const std::string match = fmt::format(fmt::runtime(kGroupMatch), row);
    return fmt::format(
        "UPDATE dashboard_call_totals SET calls = calls - 1, output_bytes = output_bytes - {0}.output_bytes, "
        "duration_ms = duration_ms - COALESCE({0}.duration_ms, 0), "
        "timed_calls = timed_calls - ({0}.duration_ms IS NOT NULL) WHERE {1}; "
        "DELETE FROM dashboard_call_totals WHERE {1} AND calls <= 0;",
        row, match);
}

constexpr std::string_view kRefill = R"sql(
INSERT INTO dashboard_call_totals
    (workspace_id, tool_name, command_key, counted, calls, output_bytes, duration_ms, timed_calls)
SELECT workspace_id, tool_name, COALESCE(operation_intent, extracted_command, tool_name),
       (operation_intent IS NOT NULL OR extracted_command IS NOT NULL OR tool_name <> 'exec_command'),
       COUNT(*), COALESCE(SUM(output_bytes), 0), COALESCE(SUM(duration_ms), 0), COUNT(duration_ms)
FROM tool_calls
GROUP BY 1, 2, 3, 4
)sql";

// Whether the totals can be trusted: every trigger is in place, and the totals are not empty
// beside stored calls (the table was dropped while the triggers stayed, and the schema batch
// created it again empty).
Result<bool> totals_current(db::Connection& conn, const std::array<std::string_view, 3>& triggers,
                            std::string_view table) {
    auto st = TRY(conn.prepare(fmt::format(
        "SELECT (SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'tool_calls' "
        "AND name IN (?1, ?2, ?3)), EXISTS (SELECT 1 FROM {}), EXISTS (SELECT 1 FROM tool_calls)",
        table)));
    TRY_STATUS(st.bind_all(triggers[0], triggers[1], triggers[2]));
    TRY(st.step());
    const bool present = st.int64(0) == static_cast<std::int64_t>(triggers.size());
    const bool orphaned_calls = st.int64(1) == 0 && st.int64(2) != 0;
    return present && !orphaned_calls;
}

// One set of totals: its table, the three triggers that keep it, what a call adds and takes
// away (`{0}` in the texts is NEW or OLD), the columns whose update moves a call, and its refill.
struct Totals {
    std::string_view table;
    const std::array<std::string_view, 3>& triggers;
    std::string (*add)(std::string_view row);
    std::string (*remove)(std::string_view row);
    std::string_view update_columns;
    std::string_view refill;
};

Status drop_triggers(db::Connection& conn, const Totals& totals) {
    for (std::string_view trigger : totals.triggers)
        TRY_STATUS(conn.exec(fmt::format("DROP TRIGGER IF EXISTS {}", trigger)));
    return {};
}

Status ensure_totals(db::Connection& conn, const Totals& totals) {
    if (TRY(totals_current(conn, totals.triggers, totals.table))) return {};
    TRY_STATUS(drop_triggers(conn, totals));
    TRY_STATUS(conn.exec(fmt::format("CREATE TRIGGER {} AFTER INSERT ON tool_calls BEGIN {} END", totals.triggers[0],
                                     totals.add("NEW"))));
    TRY_STATUS(conn.exec(fmt::format("CREATE TRIGGER {} AFTER DELETE ON tool_calls BEGIN {} END", totals.triggers[1],
                                     totals.remove("OLD"))));
    TRY_STATUS(conn.exec(fmt::format("CREATE TRIGGER {} AFTER UPDATE OF {} ON tool_calls BEGIN {} {} END",
                                     totals.triggers[2], totals.update_columns, totals.remove("OLD"),
                                     totals.add("NEW"))));
    TRY_STATUS(conn.exec(fmt::format("DELETE FROM {}", totals.table)));
    return conn.exec(totals.refill);
}

const Totals kDashboardTotals{"dashboard_call_totals", kTriggers, add_call, remove_call,
                              "workspace_id, tool_name, operation_intent, extracted_command, output_bytes, duration_ms",
                              kRefill};
const Totals kSessionTotals{"session_output_totals", kSessionTriggers, add_session_call, remove_session_call,
                            "workspace_id, session_id, output_bytes", kSessionRefill};

}  // namespace

Status suspend_call_totals(db::Connection& conn) {
    TRY_STATUS(drop_triggers(conn, kDashboardTotals));
    return drop_triggers(conn, kSessionTotals);
}

Status ensure_dashboard_call_totals(db::Connection& conn) {
    for (std::string_view index : kObsoleteIndexes)
        TRY_STATUS(conn.exec(fmt::format("DROP INDEX IF EXISTS {}", index)));
    TRY_STATUS(ensure_totals(conn, kSessionTotals));
    return ensure_totals(conn, kDashboardTotals);
}

}  // namespace quorvane
