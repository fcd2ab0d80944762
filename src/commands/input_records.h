// The records that record-taking commands receive whole under one member (`input`, `settings`,
// `defaults`). Members are in declaration order: it decides the array form and which missing
// member is reported first. Decoding never trims or alters a text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "commands/record_decoder.h"
#include "models/project_thread_records.h"

namespace quorvane::commands {

using records::field;

// The new thread's record, as the page names its members.
struct CreateProjectThreadInput : ProjectThreadCreation {
    static constexpr std::string_view record_name = "CreateProjectThreadInput";
    static constexpr auto record_fields() {
        using T = ProjectThreadCreation;
        // The member pointers name the base, where the members live. A decoded input can thus be
        // passed wherever a ProjectThreadCreation is expected. A member added to the base is not
        // decoded until it gets a field here.
        return std::make_tuple(field("projectId", &T::project_id), field("worktreeId", &T::worktree_id),
                               field("accountId", &T::account_id), field("title", &T::title),
                               field("initialPrompt", &T::initial_prompt), field("model", &T::model),
                               field("approvalPolicy", &T::approval_policy), field("sandboxMode", &T::sandbox_mode),
                               field("webSearchMode", &T::web_search_mode),
                               field("reasoningEffort", &T::reasoning_effort),
                               field("repoTargetMode", &T::repo_target_mode));
    }
};

// The project and the external thread id are plain strings, while worktree, account and title may
// be absent. The external id stands between optional members, so in the array form it is the
// fourth element.
struct ImportProjectThreadInput {
    std::string project_id;
    std::optional<std::string> worktree_id;
    std::optional<std::string> account_id;
    std::string external_thread_id;
    std::optional<std::string> title;

    static constexpr std::string_view record_name = "ImportProjectThreadInput";
    static constexpr auto record_fields() {
        using T = ImportProjectThreadInput;
        // Pairs the page's camelCase key with the member. Several members share a type, so
        // swapping two pointers would still compile and put the texts in the wrong places.
        return std::make_tuple(field("projectId", &T::project_id), field("worktreeId", &T::worktree_id),
                               field("accountId", &T::account_id), field("externalThreadId", &T::external_thread_id),
                               field("title", &T::title));
    }
};

// In array form, ["t1", "hello"] gives thread_id "t1" and message "hello"; turning the two fields
// round would send the id as the message.
struct SendProjectThreadMessageInput {
    std::string thread_id;
    std::string message;

    static constexpr std::string_view record_name = "SendProjectThreadMessageInput";
    static constexpr auto record_fields() {
        using T = SendProjectThreadMessageInput;
        return std::make_tuple(field("threadId", &T::thread_id), field("message", &T::message));
    }
};

// Same members as SendProjectThreadMessageInput, but a type of its own so that it carries its own
// record_name.
struct SteerProjectThreadInput {
    std::string thread_id;
    std::string message;

    static constexpr std::string_view record_name = "SteerProjectThreadInput";
    static constexpr auto record_fields() {
        using T = SteerProjectThreadInput;
        return std::make_tuple(field("threadId", &T::thread_id), field("message", &T::message));
    }
};

// An absent title stays nullopt and is distinct from an empty string, so the command can tell the
// two apart.
struct ForkProjectThreadInput {
    std::string thread_id;
    std::optional<std::string> title;

    static constexpr std::string_view record_name = "ForkProjectThreadInput";
    static constexpr auto record_fields() {
        using T = ForkProjectThreadInput;
        return std::make_tuple(field("threadId", &T::thread_id), field("title", &T::title));
    }
};

// Unlike the fork's title, this one is a plain string, because a rename has no meaning without it.
struct RenameProjectThreadInput {
    std::string thread_id;
    std::string title;

    static constexpr std::string_view record_name = "RenameProjectThreadInput";
    static constexpr auto record_fields() {
        using T = RenameProjectThreadInput;
        return std::make_tuple(field("threadId", &T::thread_id), field("title", &T::title));
    }
};

// decision and scope are free text at this level: the table names no permitted values, so the code
// that uses them has to judge them.
struct RespondProjectThreadApprovalInput {
    std::string thread_id;
    std::string approval_id;
    std::string decision;
    std::optional<std::string> scope;

    static constexpr std::string_view record_name = "RespondProjectThreadApprovalInput";
    static constexpr auto record_fields() {
        using T = RespondProjectThreadApprovalInput;
        return std::make_tuple(field("threadId", &T::thread_id), field("approvalId", &T::approval_id),
                               field("decision", &T::decision), field("scope", &T::scope));
    }
};

// The page sends back the stored record; it decodes under the record's own name and table.
using ProjectThreadDefaultsInput = ProjectThreadDefaults;

// Holds the complete settings, not a change to them: only the custom editor command is optional.
struct ProjectManagerSettingsInput {
    std::vector<std::string> scan_roots;
    std::string active_worktrees_root;
    std::string archive_root;
    std::string default_editor;
    std::optional<std::string> custom_editor_command;

    // Leaves out the `Input` of the type's name. Keep it so when renaming the type, as the two are
    // independent.
    static constexpr std::string_view record_name = "ProjectManagerSettings";
    static constexpr auto record_fields() {
        using T = ProjectManagerSettingsInput;
        return std::make_tuple(field("scanRoots", &T::scan_roots), field("activeWorktreesRoot", &T::active_worktrees_root),
                               field("archiveRoot", &T::archive_root), field("defaultEditor", &T::default_editor),
                               field("customEditorCommand", &T::custom_editor_command));
    }
};

// The initialiser gives create_branch a defined value before decoding. The table states no link
// between members, so a base_ref together with create_branch false is a valid record here.
struct CreateProjectWorktreeInput {
    std::string project_id;
    std::string name;
    std::string branch_name;
    bool create_branch = false;
    std::optional<std::string> base_ref;

    static constexpr std::string_view record_name = "CreateProjectWorktreeInput";
    static constexpr auto record_fields() {
        using T = CreateProjectWorktreeInput;
        return std::make_tuple(field("projectId", &T::project_id), field("name", &T::name),
                               field("branchName", &T::branch_name), field("createBranch", &T::create_branch),
                               field("baseRef", &T::base_ref));
    }
};

// Only the session is required. Project and worktree are independent optionals, so a worktree
// without a project also decodes and is left to the command.
struct RelinkSessionProjectInput {
    std::string session_id;
    std::optional<std::string> project_id;
    std::optional<std::string> worktree_id;

    static constexpr std::string_view record_name = "RelinkSessionProjectInput";
    static constexpr auto record_fields() {
        using T = RelinkSessionProjectInput;
        return std::make_tuple(field("sessionId", &T::session_id), field("projectId", &T::project_id),
                               field("worktreeId", &T::worktree_id));
    }
};

// Shared by get_cloud_sync_status and run_cloud_sync_outbox, so a new member reaches both. Those
// commands also accept no record at all, and hint_of treats that like a missing personId.
struct CloudSyncStatusRequestInput {
    std::optional<std::string> person_id;

    static constexpr std::string_view record_name = "CloudSyncStatusRequestInput";
    static constexpr auto record_fields() {
        return std::make_tuple(field("personId", &CloudSyncStatusRequestInput::person_id));
    }
};

// The flag comes first: [true, "p1"] switches sync on with person "p1".
struct CloudSyncSetEnabledInput {
    bool enabled = false;
    std::optional<std::string> person_id;

    static constexpr std::string_view record_name = "CloudSyncSetEnabledInput";
    static constexpr auto record_fields() {
        using T = CloudSyncSetEnabledInput;
        return std::make_tuple(field("enabled", &T::enabled), field("personId", &T::person_id));
    }
};

// One element of the onboarding list. It has to be declared before
// CloudSyncOnboardingConfirmationInput, which holds a vector of it, and the command copies it
// member by member into the cloud_sync type of the same name.
struct CloudSyncWorkspacePreferenceInput {
    std::string workspace_id;
    bool enabled = false;

    static constexpr std::string_view record_name = "CloudSyncWorkspacePreferenceInput";
    static constexpr auto record_fields() {
        using T = CloudSyncWorkspacePreferenceInput;
        return std::make_tuple(field("workspaceId", &T::workspace_id), field("enabled", &T::enabled));
    }
};

// Nests records: preferences [{"workspaceId": "w1", "enabled": true}] with personId "p1" gives one
// element and the person. The person applies to the whole confirmation, not to single workspaces.
struct CloudSyncOnboardingConfirmationInput {
    std::vector<CloudSyncWorkspacePreferenceInput> preferences;
    std::optional<std::string> person_id;

    static constexpr std::string_view record_name = "CloudSyncOnboardingConfirmationInput";
    static constexpr auto record_fields() {
        using T = CloudSyncOnboardingConfirmationInput;
        return std::make_tuple(field("preferences", &T::preferences), field("personId", &T::person_id));
    }
};

}  // namespace quorvane::commands
