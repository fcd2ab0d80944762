#include "models/account_records.h"

#include <cmath>

namespace quorvane {
namespace {

// A percentage that is not a finite number is no reading.
OrderedJson percent(const std::optional<double>& value) {
    if (!value || !std::isfinite(*value)) return nullptr;
    return *value;
}

}  // namespace

void to_json(OrderedJson& j, const CodexUsageSnapshot& v) {
    j = OrderedJson::object();
    j["accountKey"] = v.account_key;
    j["fetchedAt"] = v.fetched_at;
    j["authMode"] = v.auth_mode;
    j["planType"] = v.plan_type;
    j["status"] = v.status;
    j["primaryUsedPercent"] = percent(v.primary_used_percent);
    j["primaryWindowMinutes"] = v.primary_window_minutes;
    j["primaryResetsAt"] = v.primary_resets_at;
    j["secondaryUsedPercent"] = percent(v.secondary_used_percent);
    j["secondaryWindowMinutes"] = v.secondary_window_minutes;
    j["secondaryResetsAt"] = v.secondary_resets_at;
    j["hasCredits"] = v.has_credits;
    j["unlimitedCredits"] = v.unlimited_credits;
    j["creditsBalance"] = v.credits_balance;
    j["errorMessage"] = v.error_message;
}

void to_json(OrderedJson& j, const CodexUsageHistoryPoint& v) {
    j = OrderedJson::object();
    j["bucketStartAt"] = v.bucket_start_at;
    j["totalTokens"] = v.total_tokens;
    j["sessionCount"] = v.session_count;
    j["sampleCount"] = v.sample_count;
    j["primaryUsedPercentMax"] = percent(v.primary_used_percent_max);
    j["secondaryUsedPercentMax"] = percent(v.secondary_used_percent_max);
}

void to_json(OrderedJson& j, const CodexUsageHistorySnapshot& v) {
    j = OrderedJson::object();
    j["accountKey"] = v.account_key;
    j["rangeHours"] = v.range_hours;
    j["bucketMinutes"] = v.bucket_minutes;
    j["status"] = v.status;
    j["latestSample"] = v.latest_sample;
    j["points"] = v.points;
}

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
