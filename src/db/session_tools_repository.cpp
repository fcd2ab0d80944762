// The tools tab of one session and the detail of one of its calls. Stored intent columns written
// by older capture code may be missing, so every call's arguments go through the classifier again
// and the intent category is always recomputed from the resolved intent.

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "codex/command_intent.h"
#include "core/text.h"
#include "db/database.h"
#include "db/session_views.h"
#include "db/workspace_repository.h"
#include "models/session_views.h"
#include "models/view_records.h"

namespace quorvane {

namespace {

constexpr std::string_view kToolRowsQuery = R"sql(
SELECT call_id, turn_id, COALESCE(started_at, event_time), tool_name, arguments_json, output_text,
       output_bytes, duration_ms, extracted_command, command_category, operation_intent, intent_category, exit_code
FROM tool_calls
WHERE workspace_id = ?1 AND session_id = ?2
ORDER BY COALESCE(started_at, event_time, '9999-12-31') ASC, call_id ASC
)sql";

std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

std::optional<std::string> label_or_null(const std::string& label) {
    if (label.empty()) return std::nullopt;
    return label;
}

SessionToolsSnapshot assemble_tools_snapshot(const std::vector<SessionToolRow>& rows) {
    const auto turns = build_turn_number_map(rows);
    SessionToolsSnapshot snapshot;
    snapshot.tool_calls.reserve(rows.size());
    for (const auto& row : rows) {
        SessionToolsToolCall call;
        call.call_id = row.call_id;
        call.turn_id = row.turn_id;
        call.turn_number = turn_number_of(turns, row);
        call.timestamp = row.timestamp;
        call.wrapper_tool = row.tool_name;
        call.raw_command = row.raw_command;
        call.operation_intent = row.operation_intent;
        call.intent_category = row.intent_category;
        call.duration_ms = row.duration_ms;
        call.output_bytes = row.output_bytes;
        call.status = row.status;
        call.arguments_preview = clip_preview(row.arguments_json, 180);
        call.output_preview = clip_preview(row.output_text, 260);
        snapshot.tool_calls.push_back(std::move(call));
    }
    snapshot.wrapper_aggregates = build_tool_aggregates(rows, ToolGrouping::Wrapper);
    snapshot.intent_aggregates = build_tool_aggregates(rows, ToolGrouping::Intent);
    snapshot.category_aggregates = build_tool_aggregates(rows, ToolGrouping::Category);

    std::unordered_set<std::string_view> intents;
    for (const auto& row : rows)
        if (row.operation_intent) intents.insert(*row.operation_intent);
    snapshot.summary.total_tool_calls = static_cast<std::int64_t>(rows.size());
    snapshot.summary.unique_intents = static_cast<std::int64_t>(intents.size());
    if (!snapshot.intent_aggregates.empty()) {
        snapshot.summary.most_used_intent = label_or_null(snapshot.intent_aggregates.front().label);
        const SessionToolsAggregate* longest = nullptr;
        for (const auto& aggregate : snapshot.intent_aggregates)
            if (!longest || aggregate.total_duration_ms >= longest->total_duration_ms) longest = &aggregate;
        snapshot.summary.longest_running_intent = label_or_null(longest->label);
    }
    return snapshot;
}

}  // namespace

Result<std::vector<SessionToolRow>> list_session_tool_rows(db::Connection& conn, std::string_view workspace_id,
                                                           std::string_view session_id) {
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
        auto stored_intent = st.opt_text(10);
        auto stored_category = st.opt_text(11);
        const auto exit_code = st.opt_int64(12);

        auto derived = derive_tool_command_intent(row.tool_name, row.arguments_json);
        if (derived) row.raw_command = derived->command_text;
        if (stored_intent) row.operation_intent = std::move(stored_intent);
        else if (derived) row.operation_intent = derived->operation_intent;
        else if (row.extracted_command) row.operation_intent = row.extracted_command;
        else row.operation_intent = row.tool_name;

        std::optional<std::string_view> category_hint = view_of(stored_category);
        if (!category_hint && derived) category_hint = derived->intent_category;
        row.intent_category =
            infer_tool_category(row.tool_name, view_of(row.operation_intent), view_of(row.command_category), category_hint);
        row.status = detect_tool_call_status(row.output_text, row.output_bytes, row.duration_ms, exit_code);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::unordered_map<std::string, std::int64_t> build_turn_number_map(const std::vector<SessionToolRow>& rows) {
    std::unordered_map<std::string, std::int64_t> turns;
    std::int64_t next = 1;
    for (const auto& row : rows) {
        std::string key = row.turn_id ? *row.turn_id : "call-" + row.call_id;
        if (turns.emplace(std::move(key), next).second) ++next;
    }
    return turns;
}

std::int64_t turn_number_of(const std::unordered_map<std::string, std::int64_t>& turns, const SessionToolRow& row) {
    auto it = turns.find(row.turn_id ? *row.turn_id : "call-" + row.call_id);
    return it == turns.end() ? 1 : it->second;
}

std::string detect_tool_call_status(std::string_view output_text, std::int64_t, std::optional<std::int64_t>,
                                    std::optional<std::int64_t> exit_code) {
    // A stated exit code settles it: a successful command's output may well mention "error:".
    if (exit_code) return *exit_code == 0 ? "success" : "error";
    // The markers are ASCII, and no non-ASCII character lower-cases into an ASCII run that could
    // complete one of them, so ASCII folding finds exactly what full Unicode lower-casing would.
    const std::string lower = ascii_lower(output_text);
    for (std::string_view marker : {"error:", "failed", "exception", "command not found", "permission denied"})
        if (lower.find(marker) != std::string::npos) return "error";
    for (std::string_view marker : {"success", "completed", "done", "up to date"})
        if (lower.find(marker) != std::string::npos) return "success";
    return "unknown";
}

std::vector<SessionToolsAggregate> build_tool_aggregates(const std::vector<SessionToolRow>& rows,
                                                         ToolGrouping grouping) {
    std::vector<SessionToolsAggregate> aggregates;
    std::unordered_map<std::string, std::size_t> index;
    for (const auto& row : rows) {
        std::string key;
        std::optional<std::string> category =
            row.intent_category ? row.intent_category : row.command_category;
        switch (grouping) {
            case ToolGrouping::Wrapper:
                key = row.tool_name;
                break;
            case ToolGrouping::Intent:
                key = row.operation_intent ? *row.operation_intent
                      : row.extracted_command ? *row.extracted_command
                                              : row.tool_name;
                break;
            case ToolGrouping::Category:
                key = category ? *category : "other";
                category = key;
                break;
        }
        auto [it, fresh] = index.emplace(key, aggregates.size());
        if (fresh) {
            SessionToolsAggregate aggregate;
            aggregate.key = key;
            aggregate.label = key;
            aggregate.category = category;
            aggregates.push_back(std::move(aggregate));
        }
        auto& aggregate = aggregates[it->second];
        aggregate.call_count += 1;
        aggregate.total_duration_ms += row.duration_ms.value_or(0);
        aggregate.total_output_bytes += row.output_bytes;
        if (row.status == "error") aggregate.error_count += 1;
        else if (row.status == "success") aggregate.success_count += 1;
        else aggregate.unknown_count += 1;
    }
    for (auto& aggregate : aggregates) {
        if (aggregate.call_count == 0) continue;
        aggregate.avg_duration_ms = static_cast<double>(aggregate.total_duration_ms) / aggregate.call_count;
        aggregate.avg_output_bytes = static_cast<double>(aggregate.total_output_bytes) / aggregate.call_count;
    }
    std::sort(aggregates.begin(), aggregates.end(), [](const auto& a, const auto& b) {
        if (a.call_count != b.call_count) return a.call_count > b.call_count;
        if (a.total_output_bytes != b.total_output_bytes) return a.total_output_bytes > b.total_output_bytes;
        return a.label < b.label;
    });
    return aggregates;
}

Result<SessionToolsSnapshot> Database::build_session_tools_snapshot(const std::string& session_id) const {
    auto conn = TRY(connect());
    const std::string workspace_id = TRY(active_workspace_id(conn));
    const auto rows = TRY(list_session_tool_rows(conn, workspace_id, session_id));
    return assemble_tools_snapshot(rows);
}

Result<std::optional<SessionToolCallDetail>> Database::build_session_tool_call_detail(
    const std::string& session_id, const std::string& call_id) const {
    auto conn = TRY(connect());
    const std::string workspace_id = TRY(active_workspace_id(conn));
    const auto rows = TRY(list_session_tool_rows(conn, workspace_id, session_id));
    const auto turns = build_turn_number_map(rows);
    auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.call_id == call_id; });
    if (it == rows.end()) return std::optional<SessionToolCallDetail>{};
    const SessionToolRow& row = *it;
    SessionToolCallDetail detail;
    detail.call_id = row.call_id;
    detail.session_id = session_id;
    detail.turn_id = row.turn_id;
    detail.turn_number = turn_number_of(turns, row);
    detail.timestamp = row.timestamp;
    detail.wrapper_tool = row.tool_name;
    detail.raw_command = row.raw_command;
    detail.operation_intent = row.operation_intent;
    detail.intent_category = row.intent_category;
    detail.duration_ms = row.duration_ms;
    detail.output_bytes = row.output_bytes;
    detail.status = row.status;
    detail.arguments = row.arguments_json;
    detail.output = row.output_text;
    if (it != rows.begin()) detail.previous_call_id = std::prev(it)->call_id;
    if (std::next(it) != rows.end()) detail.next_call_id = std::next(it)->call_id;
    return std::optional<SessionToolCallDetail>(std::move(detail));
}

}  // namespace quorvane
