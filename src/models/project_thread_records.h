// Project threads as the page receives them (members in record order): the thread summary, its
// turns and timeline rows, the project's thread defaults, the detail and the runtime-event
// envelope streamed while a turn runs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/json_text.h"

namespace quorvane {

// What the page asks of a new thread: its project (and worktree), the account it runs with, and
// the settings and first prompt it starts with; what it leaves out comes from the defaults.
struct ProjectThreadCreation {
    std::string project_id;
    std::optional<std::string> worktree_id;
    std::optional<std::string> account_id;
    std::optional<std::string> title;
    std::optional<std::string> initial_prompt;
    std::optional<std::string> model;
    std::optional<std::string> approval_policy;
    std::optional<std::string> sandbox_mode;
    std::optional<std::string> web_search_mode;
    std::optional<std::string> reasoning_effort;
    std::optional<std::string> repo_target_mode;
};

struct ProjectThreadSummary {
    std::string id;
    std::string workspace_id;
    std::string project_id;
    std::string project_name;
    std::optional<std::string> worktree_id;
    std::optional<std::string> worktree_name;
    std::optional<std::string> account_id;
    std::optional<std::string> codex_thread_id;
    std::optional<std::string> title;
    std::string status;
    std::string repo_target_mode;
    std::string cwd;
    std::string codex_home_path;
    std::optional<std::string> model;
    std::optional<std::string> model_provider;
    std::optional<std::string> approval_policy;
    std::optional<std::string> sandbox_mode;
    std::optional<std::string> web_search_mode;
    std::optional<std::string> reasoning_effort;
    std::string source_kind;
    bool is_imported = false;
    bool is_archived = false;
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> last_turn_started_at;
    std::optional<std::string> last_turn_completed_at;
    std::optional<std::string> last_error;
    std::int64_t turn_count = 0;
    std::int64_t item_count = 0;
    std::optional<std::string> preview;
};

struct ProjectThreadTurnRecord {
    std::int64_t turn_index = 0;
    std::optional<std::string> turn_id;
    std::string status;
    std::string input_text;
    std::optional<std::string> started_at;
    std::optional<std::string> completed_at;
    Json usage_json;  // null when unset or unparseable
    std::optional<std::string> error_text;
};

struct ProjectThreadTimelineRow {
    std::string id;  // "item-N" or "event-N"
    std::string source_type;  // "item" or "event"
    std::optional<std::int64_t> turn_index;
    std::int64_t sequence = 0;
    std::string kind;
    std::string title;
    std::optional<std::string> subtitle;
    std::optional<std::string> text;
    CanonicalJsonText payload;
    std::string created_at;
};

struct ProjectThreadImportRecord {
    std::string source_codex_home;
    std::string source_thread_id;
    std::optional<std::string> source_path;
    std::string imported_at;
};

// A conversation of the user's own Codex home that ran in one of a project's folders.
struct ExternalCodexThreadSummary {
    std::string id;
    std::string title;
    std::string cwd;
    std::string source_path;
    std::optional<std::string> started_at;
    std::optional<std::string> updated_at;
    std::optional<std::string> preview;
    bool is_archived = false;
};

struct ProjectThreadDefaults {
    std::string project_id;
    std::optional<std::string> account_id;
    std::optional<std::string> model;
    std::string approval_policy = "never";
    std::string sandbox_mode = "workspace-write";
    std::string web_search_mode = "auto";
    std::optional<std::string> reasoning_effort;
    std::string repo_target_mode = "project";
    std::vector<std::string> additional_directories;
    std::optional<std::string> instructions_text;
    std::string updated_at;
};

// An approval a running turn waits on, as the page is shown it.
struct ProjectThreadApprovalRequest {
    std::string id;
    std::string thread_id;
    std::optional<std::int64_t> turn_index;
    std::optional<std::string> turn_id;
    std::optional<std::string> item_id;
    std::string approval_kind;  // "command", "file_change", "permissions"
    std::optional<std::string> reason;
    std::optional<std::string> command;
    std::optional<std::string> cwd;
    std::vector<std::string> available_decisions;
    Json permissions;  // null when the request named none
    std::optional<std::string> grant_root;
    Json payload;
    std::string requested_at;
};

struct ProjectThreadDetail {
    ProjectThreadSummary thread;
    ProjectThreadDefaults defaults;
    std::vector<ProjectThreadTurnRecord> turns;
    std::vector<ProjectThreadTimelineRow> timeline;
    std::optional<ProjectThreadImportRecord> import_record;
    std::vector<OrderedJson> pending_approvals;
};

struct ProjectThreadRuntimeEventEnvelope {
    std::string thread_id;
    std::optional<std::int64_t> turn_index;
    std::string event_type;
    std::optional<ProjectThreadTimelineRow> row;
    std::optional<OrderedJson> approval_request;
    std::optional<std::string> resolved_approval_id;
    std::optional<std::string> status;
    std::optional<std::string> error;
    std::string emitted_at;
};

// The values a new thread row takes (the store assigns id, status and times).
struct NewProjectThread {
    std::string project_id;
    std::optional<std::string> worktree_id;
    std::optional<std::string> account_id;
    std::optional<std::string> title;
    std::string repo_target_mode;
    std::string cwd;
    std::string codex_home_path;
    std::optional<std::string> model;
    std::optional<std::string> approval_policy;
    std::optional<std::string> sandbox_mode;
    std::optional<std::string> web_search_mode;
    std::optional<std::string> reasoning_effort;
    std::string source_kind = "hosted";
    std::optional<std::string> preview;
};

// A state update: status and last error always written, the rest kept when absent.
struct ProjectThreadStateUpdate {
    std::string status;
    std::optional<std::string> codex_thread_id;
    std::optional<std::string> title;
    std::optional<std::string> model_provider;
    std::optional<std::string> preview;
    std::optional<std::string> last_turn_started_at;
    std::optional<std::string> last_turn_completed_at;
    std::optional<std::string> last_error;
};

struct ProjectThreadTurnUpdate {
    std::optional<std::string> turn_id;
    std::string status;
    std::optional<std::string> completed_at;
    std::optional<Json> usage;
    std::optional<std::string> error_text;
};

// The timeline's title and text of a row of one kind. They read only the payload's own members
// named in thread_timeline_members, and only when those are strings.
std::string thread_timeline_title(std::string_view kind, const Json& payload);
std::optional<std::string> thread_timeline_text(std::string_view kind, const Json& payload);
std::span<const std::string_view> thread_timeline_members();

void to_json(OrderedJson& j, const ProjectThreadSummary& v);
void to_json(OrderedJson& j, const ProjectThreadTurnRecord& v);
void to_json(OrderedJson& j, const ProjectThreadTimelineRow& v);
void to_json(OrderedJson& j, const ProjectThreadImportRecord& v);
void to_json(OrderedJson& j, const ProjectThreadDefaults& v);
void to_json(OrderedJson& j, const ExternalCodexThreadSummary& v);
void to_json(OrderedJson& j, const ProjectThreadApprovalRequest& v);
void to_json(OrderedJson& j, const ProjectThreadDetail& v);
void to_json(OrderedJson& j, const ProjectThreadRuntimeEventEnvelope& v);

// The detail's compact JSON text: the same bytes as compact_json(OrderedJson(detail)), written
// without building the tree (a long thread's detail holds tens of thousands of rows).
std::string project_thread_detail_json(const ProjectThreadDetail& detail);

}  // namespace quorvane
