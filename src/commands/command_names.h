// Every command name the page may invoke and every event name the native side sends: the one
// list both sides are checked against. A command is marked registered once a family answers it;
// the page's typed list (web/src/client/command-names.generated.ts) is generated from this table
// by `quorvane-dev command-names` and a test keeps the committed copy fresh.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "models/event_names.h"

namespace quorvane::commands {

// One row of the name table. It is a plain aggregate of a view and a flag, which lets the whole
// table be a compile-time constant. The flag is information for the checks and the generated list:
// the dispatcher finds commands through the family lists and does not read it, so setting it to
// true does not make a command callable.
struct CommandName {
    // Must match the name in the family's CommandDef byte for byte, case included, as find_command
    // compares raw bytes. It views a string literal, so copying a row copies no text and the view
    // stays valid for the whole run. Keep a name within the dispatcher's 64-byte limit; the
    // longest here, such as `request_desktop_cloud_email_verification`, has 40.
    std::string_view name;
    bool registered;  // answered by a family of this build; false: not built yet
};

// The size is written out and has to change with the rows. One row too many does not compile, but
// one too few does: with 101 rows and a size of 102 the last element would have an empty name and
// registered false. A name listed here without a CommandDef is still answered as not found, and a
// CommandDef without a row here would still run, so both lists change together. The last eight
// rows, for example, mirror the eight entries in cloud_sync_commands.cpp.
inline constexpr std::array<CommandName, 102> kCommandNames{{
    {"get_bootstrap_state", true},
    {"enable_codex_telemetry", true},
    {"set_analysis_event_budget_mb", true},
    {"set_conversation_output_char_cap", true},
    {"get_storage_stats", true},
    {"list_local_workspaces", true},
    {"switch_active_workspace", true},
    {"sync_codex_capture", true},
    {"sync_session_capture", true},
    {"get_dashboard_snapshot", true},
    {"get_session_browser_snapshot", true},
    {"get_session_detail_snapshot", true},
    {"get_session_tools_snapshot", true},
    {"get_session_tool_call_detail", true},
    {"get_session_conversation", true},
    {"get_session_conversation_messages", true},
    {"get_session_thinking_blocks", true},
    {"set_session_sentiment_vote", true},
    {"clear_session_sentiment_vote", true},
    {"list_pending_session_sentiment_prompts", true},
    {"dismiss_session_sentiment_prompt", true},
    {"relink_session_project", true},
    {"get_session_analysis_state", true},
    {"get_session_analysis_agents_file", true},
    {"start_session_analysis", true},
    {"send_session_analysis_message", true},
    {"interrupt_session_analysis", true},
    {"list_managed_projects", true},
    {"get_managed_project_detail", true},
    {"add_managed_project", true},
    {"remove_managed_project", true},
    {"rescan_managed_project", true},
    {"list_project_candidates", true},
    {"get_project_manager_settings", true},
    {"set_project_manager_settings", true},
    {"open_project_path_in_editor", true},
    {"reveal_project_path_in_finder", true},
    {"list_project_worktrees", true},
    {"create_project_worktree", true},
    {"delete_project_worktree", true},
    {"archive_project_worktree", true},
    {"restore_archived_project_worktree", true},
    {"list_archive_snapshots", true},
    {"restore_archive_snapshot", true},
    {"delete_archive_snapshot", true},
    {"list_project_threads", true},
    {"get_project_thread_detail", true},
    {"get_project_thread_defaults", true},
    {"set_project_thread_defaults", true},
    {"create_project_thread", true},
    {"import_project_thread", true},
    {"list_external_project_threads", true},
    {"send_project_thread_message", true},
    {"steer_project_thread", true},
    {"interrupt_project_thread", true},
    {"compact_project_thread", true},
    {"fork_project_thread", true},
    {"rename_project_thread", true},
    {"archive_project_thread", true},
    {"unarchive_project_thread", true},
    {"respond_project_thread_approval", true},
    {"get_codex_accounts_snapshot", true},
    {"capture_current_codex_account", true},
    {"import_codex_account_from_auth_file", true},
    {"switch_codex_account", true},
    {"rename_codex_account", true},
    {"delete_codex_account", true},
    {"start_codex_oauth_login", true},
    {"complete_codex_oauth_login", true},
    {"cancel_codex_oauth_login", true},
    {"refresh_codex_usage", true},
    {"refresh_codex_accounts_usage", true},
    {"get_open_code_accounts_snapshot", true},
    {"add_open_code_account", true},
    {"switch_open_code_account", true},
    {"rename_open_code_account", true},
    {"delete_open_code_account", true},
    {"refresh_open_code_usage", true},
    {"refresh_open_code_accounts_usage", true},
    {"get_opencode_bridge_status", true},
    {"set_opencode_bridge_enabled", true},
    {"set_opencode_bridge_port", true},
    {"request_opencode_extension_refresh", true},
    {"restore_desktop_cloud_auth_session", true},
    {"signup_desktop_cloud_account", true},
    {"login_desktop_cloud_account", true},
    {"logout_desktop_cloud_account", true},
    {"request_desktop_cloud_email_verification", true},
    {"confirm_desktop_cloud_email_verification", true},
    {"start_desktop_cloud_google_login", true},
    {"complete_desktop_cloud_google_login", true},
    {"cancel_desktop_cloud_google_login", true},
    {"start_desktop_cloud_google_signup", true},
    {"complete_desktop_cloud_google_signup", true},
    {"get_cloud_sync_status", true},
    {"set_cloud_sync_enabled", true},
    {"confirm_cloud_sync_onboarding_decision", true},
    {"confirm_cloud_sync_onboarding_decisions", true},
    {"run_cloud_sync_outbox", true},
    {"get_cloud_session_list", true},
    {"get_cloud_session_detail", true},
    {"restore_cloud_session_manifest", true},
}};

using events::kEventNames;

// The TypeScript module the page imports: the names as literal types and as lists.
std::string command_names_typescript();

}  // namespace quorvane::commands
