/*
 * Builds the tools tab and the detail of one call from the same prepared rows. numbered_tool_rows
 * classifies the calls and numbers their turns in parallel; the result is then either assembled
 * into the tab or searched for one call. Intents and categories must be resolved before anything
 * is grouped, since the aggregates use them as keys. The detail prepares the whole session too,
 * because a call's continuation link and its neighbours depend on the other rows.
 */
#include "views/session_tools.h"

#include <algorithm>
#include <future>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "codex/command_intent.h"
#include "codex/tool_call_display.h"
#include "db/session_tools_repository.h"
#include "models/view_records.h"
#include "views/conversation.h"

namespace quorvane {

namespace {

// Chooses the key build_tool_aggregates groups by: the tool's name, the resolved intent or the
// category.
enum class ToolGrouping { Wrapper, Intent, Category };

// The view points into the caller's string, which must outlive it.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

// Turns an empty label into none, so the summary has no value instead of a blank one.
std::optional<std::string> label_or_null(const std::string& label) {
    if (label.empty()) return std::nullopt;
    return label;
}

// The stored intent wins over the classifier's, which wins over the extracted command and the
// tool's name; the category is inferred from the intent so resolved.
void resolve_intent(SessionToolRow& row) {
    // The stored category is taken out because the field is recomputed below; from here on it
    // serves only as a hint.
    const std::optional<std::string> stored_category = std::move(row.intent_category);
    auto derived = derive_tool_command_intent(row.tool_name, row.arguments_json);
    row.raw_command = derived ? std::optional<std::string>(derived->command_text)
                              : tool_call_command_line(row.tool_name, row.arguments_json);
    // With no stored or derived intent, an extracted command "git status" becomes the intent;
    // without that too, the tool's name does.
    if (!row.operation_intent) {
        if (derived) row.operation_intent = derived->operation_intent;
        else if (row.extracted_command) row.operation_intent = row.extracted_command;
        else row.operation_intent = row.tool_name;
    }

    // The stored category comes before the classifier's as the hint. stored_category and derived
    // both live to the end of the function, past the last use of the view.
    std::optional<std::string_view> category_hint = view_of(stored_category);
    if (!category_hint && derived) category_hint = derived->intent_category;
    row.intent_category =
        infer_tool_category(row.tool_name, view_of(row.operation_intent), view_of(row.command_category), category_hint);
}

Result<std::vector<SessionToolRow>> classified_tool_rows(const Database& db, const std::string& session_id) {
    auto rows = TRY(db::session_tools::list_session_tool_rows(db, session_id));
    for (auto& row : rows) resolve_intent(row);
    std::vector<StoredCallText> texts;
    texts.reserve(rows.size());
    for (const auto& row : rows) texts.push_back({row.tool_name, row.arguments_json, row.output_text});
    // The links are indexes into the same list, so texts must keep the order of rows: links[5] = 2
    // makes call 5 a continuation of call 2.
    const auto links = link_stdin_polls(texts);
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (links[i]) rows[i].continues_call_id = rows[*links[i]].call_id;
    return rows;
}

// Turns are numbered as the conversation numbers them, so "Turn 4" is the same turn on both tabs.
using TurnNumbers = std::unordered_map<std::string, std::int64_t>;

// A call the numbering does not know is shown in turn 1.
std::int64_t turn_number_of(const TurnNumbers& turns, const SessionToolRow& row) {
    auto it = turns.find(row.call_id);
    return it == turns.end() ? 1 : it->second;
}

// One pass over the rows sums each group, a second pass over the groups forms the averages, and
// the sort comes last because it needs the final counts.
std::vector<SessionToolsAggregate> build_tool_aggregates(const std::vector<SessionToolRow>& rows,
                                                         ToolGrouping grouping) {
    std::vector<SessionToolsAggregate> aggregates;
    // Holds positions, not pointers, because adding an aggregate may move the vector's elements.
    std::unordered_map<std::string, std::size_t> index;
    for (const auto& row : rows) {
        std::string key;
        // The intent's category is preferred to the command's. When grouping by wrapper or intent,
        // a group keeps the category of its first row, even if later rows differ.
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
                // Calls without either category are gathered under "other", which then is the
                // group's category as well as its key.
                key = category ? *category : "other";
                category = key;
                break;
        }
        // The current size is the place a new aggregate will take. For a known key emplace keeps
        // the old position and fresh is false.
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
        // An untimed call adds nothing here but still counts in the average: one call of 100 ms
        // and one untimed give 50 ms.
        aggregate.total_duration_ms += row.duration_ms.value_or(0);
        aggregate.total_output_bytes += row.output_bytes;
        // Every other status counts as unknown, so the three counts add up to call_count.
        if (row.status == "error") aggregate.error_count += 1;
        else if (row.status == "success") aggregate.success_count += 1;
        else aggregate.unknown_count += 1;
    }
    for (auto& aggregate : aggregates) {
        if (aggregate.call_count == 0) continue;
        aggregate.avg_duration_ms = static_cast<double>(aggregate.total_duration_ms) / aggregate.call_count;
        aggregate.avg_output_bytes = static_cast<double>(aggregate.total_output_bytes) / aggregate.call_count;
    }
    // Labels are unique within one grouping, so the last comparison settles every tie and the
    // order does not vary between runs.
    std::sort(aggregates.begin(), aggregates.end(), [](const auto& a, const auto& b) {
        if (a.call_count != b.call_count) return a.call_count > b.call_count;
        if (a.total_output_bytes != b.total_output_bytes) return a.total_output_bytes > b.total_output_bytes;
        return a.label < b.label;
    });
    return aggregates;
}

SessionToolsSnapshot assemble_tools_snapshot(const std::vector<SessionToolRow>& rows, const TurnNumbers& turns) {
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
        call.continues_call_id = row.continues_call_id;
        snapshot.tool_calls.push_back(std::move(call));
    }
    snapshot.wrapper_aggregates = build_tool_aggregates(rows, ToolGrouping::Wrapper);
    snapshot.intent_aggregates = build_tool_aggregates(rows, ToolGrouping::Intent);
    snapshot.category_aggregates = build_tool_aggregates(rows, ToolGrouping::Category);

    // The views point into rows, which outlives the set, so no intent is copied to count the
    // distinct ones.
    std::unordered_set<std::string_view> intents;
    for (const auto& row : rows)
        if (row.operation_intent) intents.insert(*row.operation_intent);
    snapshot.summary.total_tool_calls = static_cast<std::int64_t>(rows.size());
    snapshot.summary.unique_intents = static_cast<std::int64_t>(intents.size());
    if (!snapshot.intent_aggregates.empty()) {
        // The aggregates are sorted by call count, so the first is the most used; ties were
        // settled by output size, then label.
        snapshot.summary.most_used_intent = label_or_null(snapshot.intent_aggregates.front().label);
        const SessionToolsAggregate* longest = nullptr;
        // With >= the later of two equal totals wins: if intents with 9 calls and 2 calls both
        // took 500 ms, the one with 2 is chosen.
        for (const auto& aggregate : snapshot.intent_aggregates)
            if (!longest || aggregate.total_duration_ms >= longest->total_duration_ms) longest = &aggregate;
        // Calls that all took no time (or none that was timed) have no longest one.
        if (longest->total_duration_ms > 0) snapshot.summary.longest_running_intent = label_or_null(longest->label);
    }
    return snapshot;
}

struct NumberedRows {
    std::vector<SessionToolRow> rows;
    TurnNumbers turns;
};

// The numbering reads every turn of the session, about as long as reading and classifying the
// calls: the two run side by side, each on a connection of its own.
Result<NumberedRows> numbered_tool_rows(const Database& db, const std::string& session_id) {
    // The task holds references to the arguments, so it must end before this function returns.
    // launch::async forces a thread of its own; a deferred task would run only at get().
    auto numbering = std::async(std::launch::async, [&db, &session_id] { return session_call_turn_numbers(db, session_id); });
    auto rows = classified_tool_rows(db, session_id);
    // Waits before looking at either result, so the task is finished on the error path too. If
    // both sides fail, the error from the rows is the one returned.
    auto turns = numbering.get();
    if (!rows) return std::move(rows).error();
    return NumberedRows{std::move(*rows), TRY(std::move(turns))};
}

}  // namespace

Result<SessionToolsSnapshot> build_session_tools_snapshot(const Database& db, const std::string& session_id) {
    const auto numbered = TRY(numbered_tool_rows(db, session_id));
    return assemble_tools_snapshot(numbered.rows, numbered.turns);
}

Result<std::optional<SessionToolCallDetail>> build_session_tool_call_detail(const Database& db,
                                                                           const std::string& session_id,
                                                                           const std::string& call_id) {
    const auto numbered = TRY(numbered_tool_rows(db, session_id));
    const auto& rows = numbered.rows;
    const auto& turns = numbered.turns;
    auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.call_id == call_id; });
    // An unknown call id is a success with an empty value, which the caller can tell apart from a
    // failed read.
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
    // The detail carries the full texts, where the tab has clipped previews.
    detail.arguments = row.arguments_json;
    detail.output = row.output_text;
    // Neighbours follow the order of the rows, the same as in the tab. The checks are needed
    // because there is nothing before the first row or at the end to read; such a call leaves that
    // id unset.
    if (it != rows.begin()) detail.previous_call_id = std::prev(it)->call_id;
    if (std::next(it) != rows.end()) detail.next_call_id = std::next(it)->call_id;
    detail.continues_call_id = row.continues_call_id;
    return std::optional<SessionToolCallDetail>(std::move(detail));
}

}  // namespace quorvane
