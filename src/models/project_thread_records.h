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
#include "models/record_fields.h"
#include "core/json_text.h"

namespace quorvane {

// What the page asks of a new thread: its project (and worktree), the account it runs with, and
// the settings and first prompt it starts with; what it leaves out comes from the defaults.
struct ProjectThreadCreation {
    // Only this member is a plain string, so it has no absent state. In the optional ones below,
    // an empty string still counts as a given value and is not the same as leaving the member out.
    // The struct has no field table, so it does not satisfy `records::Record` and cannot be passed
    // to `read_object_fields` or `write_record`.
    std::string project_id;
    std::optional<std::string> worktree_id{};
    std::optional<std::string> account_id{};
    std::optional<std::string> title{};
    std::optional<std::string> initial_prompt{};
    std::optional<std::string> model{};
    std::optional<std::string> approval_policy{};
    std::optional<std::string> sandbox_mode{};
    std::optional<std::string> web_search_mode{};
    std::optional<std::string> reasoning_effort{};
    std::optional<std::string> repo_target_mode{};
};

// One row's worth of thread state, also nested as `thread` in the detail. JSON and TypeScript
// output both come from the table in `record_fields`, not from the struct, so a member added here
// without a table entry still compiles but never reaches the page.
struct ProjectThreadSummary {
    std::string id;
    std::string workspace_id;
    std::string project_id;
    std::string project_name;
    std::optional<std::string> worktree_id;
    std::optional<std::string> worktree_name;
    std::optional<std::string> account_id;
    // Can be filled in after the thread exists: `NewProjectThread` has no such member, while
    // `ProjectThreadStateUpdate` carries one. Code that reads a summary must therefore cope with a
    // thread that has none yet.
    std::optional<std::string> codex_thread_id;
    std::optional<std::string> title;
    std::string status;
    std::string repo_target_mode;
    std::string cwd;
    std::string codex_home_path;
    std::optional<std::string> model;
    // Like the Codex thread id, this has no place among a new thread's values and arrives through
    // a state update.
    std::optional<std::string> model_provider;
    std::optional<std::string> approval_policy;
    std::optional<std::string> sandbox_mode;
    std::optional<std::string> web_search_mode;
    std::optional<std::string> reasoning_effort;
    std::string source_kind;
    // The initializers keep a default-constructed summary from holding indeterminate flags and
    // counts. They are not fallbacks for decoding: `read_object_fields` excuses only optional
    // members, so an object without `isImported` fails instead of reading as false.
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

    static constexpr std::string_view record_name = "ProjectThreadSummary";
    // Pairs each JSON key with a pointer to member. The writers walk the tuple in order and apply
    // each pointer to the value, so tuple order is key order in the output. With `turn_count` 3
    // and no worktree, the text contains `"worktreeId":null` and `"turnCount":3`.
    static constexpr auto record_fields() {
        using T = ProjectThreadSummary;
        using records::field;
        // Nothing ties a key's spelling to the member's name, so a mistyped key compiles. Changing
        // one alters the JSON and the generated interface together, and page code using the old
        // key must follow.
        return std::make_tuple(field("id", &T::id), field("workspaceId", &T::workspace_id),
                               field("projectId", &T::project_id), field("projectName", &T::project_name),
                               field("worktreeId", &T::worktree_id), field("worktreeName", &T::worktree_name),
                               field("accountId", &T::account_id), field("codexThreadId", &T::codex_thread_id),
                               field("title", &T::title), field("status", &T::status),
                               field("repoTargetMode", &T::repo_target_mode), field("cwd", &T::cwd),
                               field("codexHomePath", &T::codex_home_path), field("model", &T::model),
                               field("modelProvider", &T::model_provider),
                               field("approvalPolicy", &T::approval_policy), field("sandboxMode", &T::sandbox_mode),
                               field("webSearchMode", &T::web_search_mode),
                               field("reasoningEffort", &T::reasoning_effort), field("sourceKind", &T::source_kind),
                               field("isImported", &T::is_imported), field("isArchived", &T::is_archived),
                               field("createdAt", &T::created_at), field("updatedAt", &T::updated_at),
                               field("lastTurnStartedAt", &T::last_turn_started_at),
                               field("lastTurnCompletedAt", &T::last_turn_completed_at),
                               field("lastError", &T::last_error), field("turnCount", &T::turn_count),
                               field("itemCount", &T::item_count), field("preview", &T::preview));
    }
};

// A turn has a position from the start but perhaps no id: `turn_index` is a plain number, while
// `turn_id` is optional and can be supplied by a later `ProjectThreadTurnUpdate`.
struct ProjectThreadTurnRecord {
    std::int64_t turn_index = 0;
    std::optional<std::string> turn_id;
    std::string status;
    std::string input_text;
    std::optional<std::string> started_at;
    std::optional<std::string> completed_at;
    // Despite its name this holds a parsed value, not JSON text. `member_text` sends it through
    // its last branch, so an object comes out nested in the record and not as a quoted string; the
    // page's type for it is `unknown`.
    Json usage_json;  // null when unset or unparseable
    std::optional<std::string> error_text;

    static constexpr std::string_view record_name = "ProjectThreadTurnRecord";
    static constexpr auto record_fields() {
        using T = ProjectThreadTurnRecord;
        using records::field;
        return std::make_tuple(field("turnIndex", &T::turn_index), field("turnId", &T::turn_id),
                               field("status", &T::status), field("inputText", &T::input_text),
                               field("startedAt", &T::started_at), field("completedAt", &T::completed_at),
                               field("usageJson", &T::usage_json), field("errorText", &T::error_text));
    }
};

// Items and events share one list here. The prefix in `id` keeps them apart where their numbers
// coincide: item 7 and event 7 become "item-7" and "event-7", so the bare number must not be used
// as a row's key.
struct ProjectThreadTimelineRow {
    std::string id;  // "item-N" or "event-N"
    std::string source_type;  // "item" or "event"
    // Absent for a row that belongs to no turn, which is different from index 0.
    std::optional<std::int64_t> turn_index;
    std::int64_t sequence = 0;
    std::string kind;
    std::string title;
    std::optional<std::string> subtitle;
    std::optional<std::string> text;
    // Its page type is `unknown`, the same as for a parsed `Json` member, so the page must check
    // the shape before reading into it.
    CanonicalJsonText payload;
    std::string created_at;

    static constexpr std::string_view record_name = "ProjectThreadTimelineRow";
    static constexpr auto record_fields() {
        using T = ProjectThreadTimelineRow;
        using records::field;
        return std::make_tuple(field("id", &T::id), field("sourceType", &T::source_type),
                               field("turnIndex", &T::turn_index), field("sequence", &T::sequence),
                               field("kind", &T::kind), field("title", &T::title), field("subtitle", &T::subtitle),
                               field("text", &T::text), field("payload", &T::payload),
                               field("createdAt", &T::created_at));
    }
};

// Where an imported thread came from. `ProjectThreadDetail` holds it as an optional, so a thread
// without one shows `importRecord` as null instead of an object with empty strings.
struct ProjectThreadImportRecord {
    std::string source_codex_home;
    std::string source_thread_id;
    std::optional<std::string> source_path;
    std::string imported_at;

    static constexpr std::string_view record_name = "ProjectThreadImportRecord";
    static constexpr auto record_fields() {
        using T = ProjectThreadImportRecord;
        using records::field;
        return std::make_tuple(field("sourceCodexHome", &T::source_codex_home),
                               field("sourceThreadId", &T::source_thread_id), field("sourcePath", &T::source_path),
                               field("importedAt", &T::imported_at));
    }
};

// A conversation of the user's own Codex home that ran in one of a project's folders.
struct ExternalCodexThreadSummary {
    std::string id;
    // Required here, though a project thread's own title is optional. Code filling this in has to
    // settle on some text, since an unset title goes out as "" and not as null.
    std::string title;
    std::string cwd;
    std::string source_path;
    std::optional<std::string> started_at;
    std::optional<std::string> updated_at;
    std::optional<std::string> preview;
    bool is_archived = false;

    static constexpr std::string_view record_name = "ExternalCodexThreadSummary";
    static constexpr auto record_fields() {
        using T = ExternalCodexThreadSummary;
        using records::field;
        return std::make_tuple(field("id", &T::id), field("title", &T::title), field("cwd", &T::cwd),
                               field("sourcePath", &T::source_path), field("startedAt", &T::started_at),
                               field("updatedAt", &T::updated_at), field("preview", &T::preview),
                               field("isArchived", &T::is_archived));
    }
};

// A value built with nothing but `project_id` already has an approval policy, sandbox, web search
// and target mode. Account, model, reasoning effort and instructions have no built-in choice and
// stay absent until set.
struct ProjectThreadDefaults {
    std::string project_id;
    std::optional<std::string> account_id;
    std::optional<std::string> model;
    // This and the other initial texts apply only to values constructed in C++. When
    // `read_object_fields` decodes an object lacking `approvalPolicy`, it returns "missing field
    // `approvalPolicy`" and the "never" is not used as a substitute.
    std::string approval_policy = "never";
    std::string sandbox_mode = "workspace-write";
    std::string web_search_mode = "auto";
    std::optional<std::string> reasoning_effort;
    std::string repo_target_mode = "project";
    // With no directories this is written as `[]`, never null, because a vector has no absent
    // state; its page type is `string[]`.
    std::vector<std::string> additional_directories;
    std::optional<std::string> instructions_text;
    std::string updated_at;

    static constexpr std::string_view record_name = "ProjectThreadDefaults";
    static constexpr auto record_fields() {
        using T = ProjectThreadDefaults;
        using records::field;
        return std::make_tuple(field("projectId", &T::project_id), field("accountId", &T::account_id),
                               field("model", &T::model), field("approvalPolicy", &T::approval_policy),
                               field("sandboxMode", &T::sandbox_mode), field("webSearchMode", &T::web_search_mode),
                               field("reasoningEffort", &T::reasoning_effort),
                               field("repoTargetMode", &T::repo_target_mode),
                               field("additionalDirectories", &T::additional_directories),
                               field("instructionsText", &T::instructions_text), field("updatedAt", &T::updated_at));
    }
};

// An approval a running turn waits on, as the page is shown it.
struct ProjectThreadApprovalRequest {
    // The runtime-event envelope sends a new approval as this whole record but a resolved one as
    // an id alone, in `resolved_approval_id`.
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

    static constexpr std::string_view record_name = "ProjectThreadApprovalRequest";
    static constexpr auto record_fields() {
        using T = ProjectThreadApprovalRequest;
        using records::field;
        return std::make_tuple(field("id", &T::id), field("threadId", &T::thread_id),
                               field("turnIndex", &T::turn_index), field("turnId", &T::turn_id),
                               field("itemId", &T::item_id), field("approvalKind", &T::approval_kind),
                               field("reason", &T::reason), field("command", &T::command), field("cwd", &T::cwd),
                               field("availableDecisions", &T::available_decisions),
                               field("permissions", &T::permissions), field("grantRoot", &T::grant_root),
                               field("payload", &T::payload), field("requestedAt", &T::requested_at));
    }
};

// Everything the page needs to open one thread. Each nested record is written through its own
// table by recursion, so a change to the row or turn table also changes this output. The nested
// types are held by value or in containers and must be defined above this point.
struct ProjectThreadDetail {
    ProjectThreadSummary thread;
    ProjectThreadDefaults defaults;
    std::vector<ProjectThreadTurnRecord> turns;
    std::vector<ProjectThreadTimelineRow> timeline;
    std::optional<ProjectThreadImportRecord> import_record;
    std::vector<ProjectThreadApprovalRequest> pending_approvals;

    static constexpr std::string_view record_name = "ProjectThreadDetail";
    static constexpr auto record_fields() {
        using T = ProjectThreadDetail;
        using records::field;
        // For a thread with no turns, rows, import or waiting approvals, the entries after
        // `defaults` come out as `"turns":[]`, `"timeline":[]`, `"importRecord":null` and
        // `"pendingApprovals":[]`.
        return std::make_tuple(field("thread", &T::thread), field("defaults", &T::defaults),
                               field("turns", &T::turns), field("timeline", &T::timeline),
                               field("importRecord", &T::import_record),
                               field("pendingApprovals", &T::pending_approvals));
    }
};

// One shape serves every kind of event: `event_type` is an ordinary string, not a `Tag`, so the
// page's type cannot narrow the optional members by it. An event carrying only a row still has the
// keys `approvalRequest`, `resolvedApprovalId`, `status` and `error`, each null.
struct ProjectThreadRuntimeEventEnvelope {
    std::string thread_id;
    std::optional<std::int64_t> turn_index;
    std::string event_type;
    std::optional<ProjectThreadTimelineRow> row;
    std::optional<ProjectThreadApprovalRequest> approval_request;
    std::optional<std::string> resolved_approval_id;
    std::optional<std::string> status;
    std::optional<std::string> error;
    std::string emitted_at;

    // Shorter than the struct's name on purpose of the wire side: `typescript_interface` declares
    // the page's type as `ProjectThreadRuntimeEvent`, so page code must import that name.
    static constexpr std::string_view record_name = "ProjectThreadRuntimeEvent";
    static constexpr auto record_fields() {
        using T = ProjectThreadRuntimeEventEnvelope;
        using records::field;
        return std::make_tuple(field("threadId", &T::thread_id), field("turnIndex", &T::turn_index),
                               field("eventType", &T::event_type), field("row", &T::row),
                               field("approvalRequest", &T::approval_request),
                               field("resolvedApprovalId", &T::resolved_approval_id), field("status", &T::status),
                               field("error", &T::error), field("emittedAt", &T::emitted_at));
    }
};

// The values a new thread row takes (the store assigns id, status and times).
struct NewProjectThread {
    std::string project_id;
    std::optional<std::string> worktree_id;
    std::optional<std::string> account_id;
    std::optional<std::string> title;
    // Optional in `ProjectThreadCreation` but plain here, so the choice between the request and
    // the project's defaults must be made before this struct is filled. Left unset, it is an empty
    // string.
    std::string repo_target_mode;
    std::string cwd;
    std::string codex_home_path;
    std::optional<std::string> model;
    std::optional<std::string> approval_policy;
    std::optional<std::string> sandbox_mode;
    std::optional<std::string> web_search_mode;
    std::optional<std::string> reasoning_effort;
    // Applies unless the caller sets another kind, so code creating a thread from any other source
    // must assign it explicitly.
    std::string source_kind = "hosted";
    std::optional<std::string> preview;
};

// A state update: status and last error always written, the rest kept when absent.
struct ProjectThreadStateUpdate {
    std::string status;
    // Since an absent value means "keep", this struct can replace these members but cannot reset
    // one to absent. An update giving only `last_turn_started_at` leaves the previous turn's
    // completion time in place.
    std::optional<std::string> codex_thread_id;
    std::optional<std::string> title;
    std::optional<std::string> model_provider;
    std::optional<std::string> preview;
    std::optional<std::string> last_turn_started_at;
    std::optional<std::string> last_turn_completed_at;
    // The exception among the optional members: leaving it empty clears the stored error. An
    // update that should preserve an earlier error has to carry that text along.
    std::optional<std::string> last_error;
};

// Names neither the thread nor the turn's index, so the caller must say separately which turn is
// meant; `turn_id` is optional and cannot serve as the key.
struct ProjectThreadTurnUpdate {
    std::optional<std::string> turn_id;
    std::string status;
    std::optional<std::string> completed_at;
    // Distinguishes no usage given (`nullopt`) from a usage that is JSON null, two states a bare
    // `Json` would merge.
    std::optional<Json> usage;
    std::optional<std::string> error_text;
};

// The timeline's title and text of a row of one kind. They read only the payload's own members
// named in thread_timeline_members, and only when those are strings.
std::string thread_timeline_title(std::string_view kind, const Json& payload);
// Returns `nullopt` when a row has no text, matching the optional `text` of
// `ProjectThreadTimelineRow`; the title function always returns a string, as the row's `title`
// requires.
std::optional<std::string> thread_timeline_text(std::string_view kind, const Json& payload);
// The span and its views own nothing. When either function above starts reading another payload
// member, its name must be added to this list, or the list no longer covers what they read.
std::span<const std::string_view> thread_timeline_members();

// These overloads sit in the records' own namespace so that argument-dependent lookup finds them
// for `OrderedJson(value)`. Only the structs with a field table have one. Nested records do not
// pass through them: `member_json` calls `write_record` directly, so special handling put into one
// overload would be skipped wherever that record is a member of another.
void to_json(OrderedJson& j, const ProjectThreadSummary& v);
void to_json(OrderedJson& j, const ProjectThreadTurnRecord& v);
void to_json(OrderedJson& j, const ProjectThreadTimelineRow& v);
void to_json(OrderedJson& j, const ProjectThreadImportRecord& v);
void to_json(OrderedJson& j, const ProjectThreadDefaults& v);
void to_json(OrderedJson& j, const ExternalCodexThreadSummary& v);
void to_json(OrderedJson& j, const ProjectThreadApprovalRequest& v);
// Has to stay in step with `project_thread_detail_json`, which promises the same bytes; an
// adjustment made only here would break that match.
void to_json(OrderedJson& j, const ProjectThreadDetail& v);
void to_json(OrderedJson& j, const ProjectThreadRuntimeEventEnvelope& v);

// The detail's compact JSON text: the same bytes as compact_json(OrderedJson(detail)), written
// without building the tree (a long thread's detail holds tens of thousands of rows).
std::string project_thread_detail_json(const ProjectThreadDetail& detail);

}  // namespace quorvane
