#include "models/account_records.h"

namespace quorvane {

void to_json(OrderedJson& j, const CodexUsageSnapshot& v) { records::write_record(j, v); }
void to_json(OrderedJson& j, const CodexUsageHistoryPoint& v) { records::write_record(j, v); }
void to_json(OrderedJson& j, const CodexUsageHistorySnapshot& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const CodexAccountSummary& v) {
    j = OrderedJson::object();
    j["id"] = v.id;
    j["displayName"] = v.display_name;
    j["email"] = v.email;
    j["planType"] = v.plan_type;
    j["latestUsage"] = v.latest_usage;
    j["authMode"] = v.auth_mode;
    j["isActive"] = v.is_active;
    j["isManagedMatch"] = v.is_managed_match;
    j["createdAt"] = v.created_at;
    j["lastUsedAt"] = v.last_used_at;
}

void to_json(OrderedJson& j, const CodexBlockingProcess& v) {
    j = OrderedJson::object();
    j["pid"] = v.pid;
    j["command"] = v.command;
    j["runtimeType"] = v.runtime_type;
    j["displayLabel"] = v.display_label;
    j["commandPreview"] = v.command_preview;
}

void to_json(OrderedJson& j, const VscodeBridgeTerminal& v) {
    j = OrderedJson::object();
    j["terminalId"] = v.terminal_id;
    j["terminalName"] = v.terminal_name;
    j["workspaceFolder"] = v.workspace_folder;
    j["lastKnownCwd"] = v.last_known_cwd;
    j["lastSeenCodexCommandAt"] = v.last_seen_codex_command_at;
    j["lastSeenCodexSessionId"] = v.last_seen_codex_session_id;
    j["shellIntegrationReady"] = v.shell_integration_ready;
    j["state"] = v.state;
    j["isDisposed"] = v.is_disposed;
}

void to_json(OrderedJson& j, const VscodeBridgeSnapshot& v) {
    j = OrderedJson::object();
    j["connected"] = v.connected;
    j["connectionFilePath"] = v.connection_file_path;
    j["trackedTerminals"] = v.tracked_terminals;
}

void to_json(OrderedJson& j, const CodexAccountsSnapshot& v) {
    j = OrderedJson::object();
    j["authFilePath"] = v.auth_file_path;
    j["storeFilePath"] = v.store_file_path;
    j["hasCurrentAuth"] = v.has_current_auth;
    j["currentAuth"] = v.current_auth;
    j["canSwitch"] = v.can_switch;
    j["blockingProcesses"] = v.blocking_processes;
    j["vscodeBridge"] = v.vscode_bridge;
    j["accounts"] = v.accounts;
}

}  // namespace quorvane
