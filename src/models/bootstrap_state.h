// The record the page loads once at start-up and receives again from the commands that change
// something it shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "models/account_records.h"
#include "models/store_status.h"
#include "models/workspace.h"

namespace quorvane {

struct BootstrapState {
    std::string app_name;
    std::string app_version;
    std::string codex_home;
    std::string data_dir;
    std::string database_path;
    // The user's home, so the page can suggest paths of this machine; none without one.
    std::optional<std::string> home_dir;
    ActiveWorkspaceSummary active_workspace;
    bool can_analyze = false;
    std::string analysis_backend;
    std::optional<std::string> analysis_runtime;
    std::string analysis_status;
    std::optional<std::string> analysis_account_email;
    std::optional<std::string> analysis_account_name;
    std::optional<std::string> analysis_account_plan_type;
    std::int64_t analysis_event_budget_mb = 0;
    std::int64_t conversation_output_char_cap = 0;
    std::optional<CodexAccountSummary> active_codex_account;  // the live login's summary
    std::optional<CodexUsageSnapshot> active_codex_usage;     // its latest stored usage
    TelemetryBootstrapState telemetry;
};

inline void to_json(OrderedJson& j, const BootstrapState& v) {
    j = OrderedJson::object();
    j["appName"] = v.app_name;
    j["appVersion"] = v.app_version;
    j["codexHome"] = v.codex_home;
    j["dataDir"] = v.data_dir;
    j["databasePath"] = v.database_path;
    j["homeDir"] = v.home_dir;
    j["activeWorkspace"] = v.active_workspace;
    j["canAnalyze"] = v.can_analyze;
    j["analysisBackend"] = v.analysis_backend;
    j["analysisRuntime"] = v.analysis_runtime;
    j["analysisStatus"] = v.analysis_status;
    j["analysisAccountEmail"] = v.analysis_account_email;
    j["analysisAccountName"] = v.analysis_account_name;
    j["analysisAccountPlanType"] = v.analysis_account_plan_type;
    j["analysisEventBudgetMb"] = v.analysis_event_budget_mb;
    j["conversationOutputCharCap"] = v.conversation_output_char_cap;
    j["activeCodexAccount"] = v.active_codex_account;
    j["activeCodexUsage"] = v.active_codex_usage;
    j["telemetry"] = v.telemetry;
}

}  // namespace quorvane
