#include "models/project_thread_records.h"

#include <algorithm>
#include <array>
#include <utility>

namespace quorvane {
namespace {

std::string replace_char(std::string text, char from, char to) {
    std::replace(text.begin(), text.end(), from, to);
    return text;
}

}  // namespace

std::string thread_timeline_title(std::string_view kind, const Json& payload) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTitles{{
        {"user_message", "You"},
        {"agent_message", "Codex"},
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

std::optional<std::string> thread_timeline_text(std::string_view kind, const Json& payload) {
    std::vector<std::string_view> members = {"text", "message", "preview"};
    if (kind == "user_message") members = {"text", "message"};
    else if (kind == "agent_message") members = {"text"};
    else if (kind == "reasoning") members = {"summary", "text"};
    else if (kind == "command_execution") members = {"command"};
    else if (kind == "file_change") members = {"path"};
    else if (kind == "item/commandExecution/requestApproval") members = {"command", "reason"};
    else if (kind == "item/fileChange/requestApproval") members = {"reason", "grantRoot"};
    else if (kind == "item/permissions/requestApproval") members = {"reason"};
    for (auto member : members)
        if (auto text = json_string(payload, member)) return text;
    return std::nullopt;
}

void to_json(OrderedJson& j, const ProjectThreadSummary& v) {
    j = OrderedJson::object();
    j["id"] = v.id;
    j["workspaceId"] = v.workspace_id;
    j["projectId"] = v.project_id;
    j["projectName"] = v.project_name;
    j["worktreeId"] = v.worktree_id;
    j["worktreeName"] = v.worktree_name;
    j["accountId"] = v.account_id;
    j["codexThreadId"] = v.codex_thread_id;
    j["title"] = v.title;
    j["status"] = v.status;
    j["repoTargetMode"] = v.repo_target_mode;
    j["cwd"] = v.cwd;
    j["codexHomePath"] = v.codex_home_path;
    j["model"] = v.model;
    j["modelProvider"] = v.model_provider;
    j["approvalPolicy"] = v.approval_policy;
    j["sandboxMode"] = v.sandbox_mode;
    j["webSearchMode"] = v.web_search_mode;
    j["reasoningEffort"] = v.reasoning_effort;
    j["sourceKind"] = v.source_kind;
    j["isImported"] = v.is_imported;
    j["isArchived"] = v.is_archived;
    j["createdAt"] = v.created_at;
    j["updatedAt"] = v.updated_at;
    j["lastTurnStartedAt"] = v.last_turn_started_at;
    j["lastTurnCompletedAt"] = v.last_turn_completed_at;
    j["lastError"] = v.last_error;
    j["turnCount"] = v.turn_count;
    j["itemCount"] = v.item_count;
    j["preview"] = v.preview;
}

void to_json(OrderedJson& j, const ProjectThreadTurnRecord& v) {
    j = OrderedJson::object();
    j["turnIndex"] = v.turn_index;
    j["turnId"] = v.turn_id;
    j["status"] = v.status;
    j["inputText"] = v.input_text;
    j["startedAt"] = v.started_at;
    j["completedAt"] = v.completed_at;
    j["usageJson"] = v.usage_json;
    j["errorText"] = v.error_text;
}

void to_json(OrderedJson& j, const ProjectThreadTimelineRow& v) {
    j = OrderedJson::object();
    j["id"] = v.id;
    j["sourceType"] = v.source_type;
    j["turnIndex"] = v.turn_index;
    j["sequence"] = v.sequence;
    j["kind"] = v.kind;
    j["title"] = v.title;
    j["subtitle"] = v.subtitle;
    j["text"] = v.text;
    j["payload"] = v.payload;
    j["createdAt"] = v.created_at;
}

void to_json(OrderedJson& j, const ProjectThreadImportRecord& v) {
    j = OrderedJson::object();
    j["sourceCodexHome"] = v.source_codex_home;
    j["sourceThreadId"] = v.source_thread_id;
    j["sourcePath"] = v.source_path;
    j["importedAt"] = v.imported_at;
}

void to_json(OrderedJson& j, const ProjectThreadDefaults& v) {
    j = OrderedJson::object();
    j["projectId"] = v.project_id;
    j["accountId"] = v.account_id;
    j["model"] = v.model;
    j["approvalPolicy"] = v.approval_policy;
    j["sandboxMode"] = v.sandbox_mode;
    j["webSearchMode"] = v.web_search_mode;
    j["reasoningEffort"] = v.reasoning_effort;
    j["repoTargetMode"] = v.repo_target_mode;
    j["additionalDirectories"] = v.additional_directories;
    j["instructionsText"] = v.instructions_text;
    j["updatedAt"] = v.updated_at;
}

void to_json(OrderedJson& j, const ProjectThreadDetail& v) {
    j = OrderedJson::object();
    j["thread"] = v.thread;
    j["defaults"] = v.defaults;
    j["turns"] = v.turns;
    j["timeline"] = v.timeline;
    j["importRecord"] = v.import_record;
    j["pendingApprovals"] = v.pending_approvals;
}

void to_json(OrderedJson& j, const ProjectThreadApprovalRequest& v) {
    j = OrderedJson::object();
    j["id"] = v.id;
    j["threadId"] = v.thread_id;
    j["turnIndex"] = v.turn_index;
    j["turnId"] = v.turn_id;
    j["itemId"] = v.item_id;
    j["approvalKind"] = v.approval_kind;
    j["reason"] = v.reason;
    j["command"] = v.command;
    j["cwd"] = v.cwd;
    j["availableDecisions"] = v.available_decisions;
    j["permissions"] = v.permissions;
    j["grantRoot"] = v.grant_root;
    j["payload"] = v.payload;
    j["requestedAt"] = v.requested_at;
}

void to_json(OrderedJson& j, const ProjectThreadRuntimeEventEnvelope& v) {
    j = OrderedJson::object();
    j["threadId"] = v.thread_id;
    j["turnIndex"] = v.turn_index;
    j["eventType"] = v.event_type;
    j["row"] = v.row;
    j["approvalRequest"] = v.approval_request;
    j["resolvedApprovalId"] = v.resolved_approval_id;
    j["status"] = v.status;
    j["error"] = v.error;
    j["emittedAt"] = v.emitted_at;
}

}  // namespace quorvane
