/*
 * Turns project-thread records into JSON and works out the title and text of a timeline row from
 * its event kind and payload. Single records go through their field tables. A whole thread detail
 * can also be built as one string, where the timeline rows are written by hand so that each
 * payload's JSON text is copied in without being parsed again. The hand-written keys and the field
 * tables must therefore agree.
 */
#include "models/project_thread_records.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

namespace quorvane {
namespace {

std::string replace_char(std::string text, char from, char to) {
    std::replace(text.begin(), text.end(), from, to);
    return text;
}

void append_integer(std::string& out, std::int64_t value) {
    // The longest value, -9223372036854775808, takes 20 characters, so 24 are enough and to_chars
    // cannot run out of room; its error code is dropped for that reason.
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    // to_chars writes no terminating zero, so the end pointer sets the length.
    out.append(buffer, end);
}

// An absent value becomes null, while a present but empty string stays a quoted empty string.
void append_optional_string(std::string& out, const std::optional<std::string>& value) {
    if (value) append_json_string(out, *value);
    else out += "null";
}

// One row in the member order of its field table; the payload's text goes in as it is.
void append_timeline_row(std::string& out, const ProjectThreadTimelineRow& v) {
    // Keys and their order are spelled out here, so a change to the row's field table has to be
    // repeated in this function.
    out += "{\"id\":";
    append_json_string(out, v.id);
    out += ",\"sourceType\":";
    append_json_string(out, v.source_type);
    out += ",\"turnIndex\":";
    // Tests for presence, so turn 0 is written as 0 and not as null.
    if (v.turn_index) append_integer(out, *v.turn_index);
    else out += "null";
    out += ",\"sequence\":";
    append_integer(out, v.sequence);
    out += ",\"kind\":";
    append_json_string(out, v.kind);
    out += ",\"title\":";
    append_json_string(out, v.title);
    out += ",\"subtitle\":";
    append_optional_string(out, v.subtitle);
    out += ",\"text\":";
    append_optional_string(out, v.text);
    out += ",\"payload\":";
    // Must already be one complete JSON value: nothing checks or escapes it, and an empty text
    // would spoil the whole document.
    out += v.payload.text();
    out += ",\"createdAt\":";
    append_json_string(out, v.created_at);
    out += '}';
}

}  // namespace

// Tries the fixed titles by exact kind, then the payload's own type, then the kind itself. An
// unlisted kind with type "web_search" gives "web search"; without a type, "item.updated" gives
// "item updated".
std::string thread_timeline_title(std::string_view kind, const Json& payload) {
    // Codex's app-server names its items in camel case; they are titled like their older names.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 25> kTitles{{
        {"user_message", "You"},
        {"userMessage", "You"},
        {"agent_message", "Codex"},
        {"agentMessage", "Codex"},
        {"commandExecution", "Command"},
        {"fileChange", "File change"},
        {"contextCompaction", "Context compacted"},
        {"reasoning", "Reasoning"},
        {"plan", "Plan"},
        {"command_execution", "Command"},
        {"file_change", "File change"},
        {"item.started", "Item started"},
        {"item.completed", "Item completed"},
        {"turn.started", "Turn started"},
        {"turn.completed", "Turn completed"},
        {"turn.failed", "Turn failed"},
        {"thread.started", "Thread started"},
        {"thread.forked", "Thread forked"},
        {"thread.archived", "Thread archived"},
        {"thread.unarchived", "Thread unarchived"},
        {"thread.compacted", "Thread compacted"},
        {"thread.approval.resolved", "Approval resolved"},
        {"item/commandExecution/requestApproval", "Command approval"},
        {"item/fileChange/requestApproval", "File change approval"},
        {"item/permissions/requestApproval", "Permission approval"},
    }};
    for (const auto& [k, title] : kTitles)
        if (k == kind) return std::string(title);
    if (auto type = json_string(payload, "type")) return replace_char(*type, '_', ' ');
    return replace_char(std::string(kind), '.', ' ');
}

// The payload members that the title and text functions read between them. One that reads a
// further member needs it added here too. The span stays valid because the array is static.
std::span<const std::string_view> thread_timeline_members() {
    static constexpr std::array<std::string_view, 9> kMembers{
        "type", "text", "message", "summary", "command", "path", "reason", "grantRoot", "preview"};
    return kMembers;
}

// Returns the first of the kind's members that holds a string, in the order listed; unlisted kinds
// use kOtherKinds.
std::optional<std::string> thread_timeline_text(std::string_view kind, const Json& payload) {
    static constexpr std::array<std::pair<std::string_view, std::array<std::string_view, 2>>, 8> kMembers{{
        {"user_message", {"text", "message"}},
        {"agent_message", {"text"}},
        {"reasoning", {"summary", "text"}},
        {"command_execution", {"command"}},
        {"file_change", {"path"}},
        {"item/commandExecution/requestApproval", {"command", "reason"}},
        {"item/fileChange/requestApproval", {"reason", "grantRoot"}},
        {"item/permissions/requestApproval", {"reason"}},
    }};
    static constexpr std::array<std::string_view, 3> kOtherKinds{"text", "message", "preview"};
    std::span<const std::string_view> members = kOtherKinds;
    // Binds by reference so that the span points into the static table; a copied row would leave
    // it dangling after the loop.
    for (const auto& [k, names] : kMembers)
        if (k == kind) members = names;
    // Kinds with one member leave their second slot empty, which is skipped. A reasoning payload
    // whose summary is an array falls through to its text, but an empty string counts as found and
    // ends the search.
    for (auto member : members)
        if (!member.empty())
            if (const Json* text = json_member(payload, member); text && text->is_string())
                return text->get<std::string>();
    return std::nullopt;
}

void to_json(OrderedJson& j, const ProjectThreadSummary& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const ProjectThreadTurnRecord& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const ProjectThreadTimelineRow& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const ProjectThreadImportRecord& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const ExternalCodexThreadSummary& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const ProjectThreadDefaults& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const ProjectThreadDetail& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const ProjectThreadApprovalRequest& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const ProjectThreadRuntimeEventEnvelope& v) { records::write_record(j, v); }

std::string project_thread_detail_json(const ProjectThreadDetail& detail) {
    // Only an estimate to spare reallocations on long timelines: 160 a row allows for keys and
    // punctuation. Escaping can make the text longer, and the string then grows as usual.
    std::size_t size = 1024;
    for (const auto& row : detail.timeline)
        size += 160 + row.id.size() + row.kind.size() + row.title.size() + row.payload.text().size() +
                row.created_at.size() + (row.subtitle ? row.subtitle->size() : 0) + (row.text ? row.text->size() : 0);
    std::string out;
    out.reserve(size);
    out += "{\"thread\":";
    out += compact_json(OrderedJson(detail.thread));
    out += ",\"defaults\":";
    out += compact_json(OrderedJson(detail.defaults));
    out += ",\"turns\":";
    out += compact_json(OrderedJson(detail.turns));
    out += ",\"timeline\":[";
    for (std::size_t i = 0; i < detail.timeline.size(); ++i) {
        // Commas go before each row but the first, so an empty timeline closes as [].
        if (i > 0) out += ',';
        append_timeline_row(out, detail.timeline[i]);
    }
    out += "],\"importRecord\":";
    out += compact_json(OrderedJson(detail.import_record));
    out += ",\"pendingApprovals\":";
    out += compact_json(OrderedJson(detail.pending_approvals));
    out += '}';
    return out;
}

}  // namespace quorvane
