// The stored calls of one session, as the tools tab and the detail of one call read them
// (views/session_tools.cpp re-classifies them and composes both).

#include "core/text.h"
#include "db/reader_pool.h"
#include "db/session_tools_repository.h"
#include "db/session_views.h"
#include "db/workspace_repository.h"
#include "models/session_views.h"

namespace quorvane {

namespace {

constexpr std::string_view kToolRowsQuery = R"sql(
SELECT call_id, turn_id, COALESCE(started_at, event_time), tool_name, arguments_json, output_text,
       output_bytes, duration_ms, extracted_command, command_category, operation_intent, intent_category, exit_code
FROM tool_calls
WHERE workspace_id = ?1 AND session_id = ?2
ORDER BY COALESCE(started_at, event_time, '9999-12-31') ASC, call_id ASC
)sql";

}  // namespace

std::string detect_tool_call_status(std::string_view output_text, std::int64_t, std::optional<std::int64_t>,
                                    std::optional<std::int64_t> exit_code) {
    // A stated exit code settles it: a successful command's output may well mention "error:".
    if (exit_code) return *exit_code == 0 ? "success" : "error";
    // The markers are ASCII, and no non-ASCII character lower-cases into an ASCII run that could
    // complete one of them, so ASCII folding finds exactly what full Unicode lower-casing would.
    const std::string lower = ascii_lower(output_text);
    // A change the user refused ("patch rejected by user", "exec command rejected by user") did not run.
    for (std::string_view marker :
         {"error:", "failed", "exception", "command not found", "permission denied", "rejected by user"})
        if (lower.find(marker) != std::string::npos) return "error";
    for (std::string_view marker : {"success", "completed", "done", "up to date"})
        if (lower.find(marker) != std::string::npos) return "success";
    return "unknown";
}

Result<std::vector<SessionToolRow>> db::session_tools::list_session_tool_rows(const Database& store,
                                                                              const std::string& session_id) {
    auto reader = TRY(db::borrow_reader(store.path(), [&store] { return store.connect(); }));
    db::Connection& conn = *reader;
    const std::string workspace_id = TRY(active_workspace_id(conn));
    auto st = TRY(conn.prepare(kToolRowsQuery));
    TRY_STATUS(st.bind_all(workspace_id, session_id));
    std::vector<SessionToolRow> rows;
    while (TRY(st.step())) {
        SessionToolRow row;
        row.call_id = st.text(0);
        row.turn_id = st.opt_text(1);
        row.timestamp = st.opt_text(2);
        row.tool_name = st.text(3);
        row.arguments_json = st.text(4);
        row.output_text = st.text(5);
        row.output_bytes = st.int64(6);
        row.duration_ms = st.opt_int64(7);
        row.extracted_command = st.opt_text(8);
        row.command_category = st.opt_text(9);
        row.operation_intent = st.opt_text(10);
        row.intent_category = st.opt_text(11);
        row.status = detect_tool_call_status(row.output_text, row.output_bytes, row.duration_ms, st.opt_int64(12));
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace quorvane
