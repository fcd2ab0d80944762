// The record the page loads once at start-up and receives again from the commands that change
// something it shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "models/account_records.h"
#include "models/record_fields.h"
#include "models/store_status.h"
#include "models/workspace.h"

namespace quorvane {

// A snapshot held by value: a later change in the program does not show up in a copy already
// built, so a command that alters something shown here has to answer with a new one.
struct BootstrapState {
    std::string app_name;
    std::string app_version;
    std::string codex_home;
    std::string data_dir;
    std::string database_path;
    // The user's home, so the page can suggest paths of this machine; none without one.
    std::optional<std::string> home_dir;
    ActiveWorkspaceSummary active_workspace;
    // Starts as false, so a state that was only partly filled does not offer analysis.
    bool can_analyze = false;
    std::string analysis_backend;
    std::optional<std::string> analysis_runtime;
    std::string analysis_status;
    // The three account details are optional one by one; an email without a name or plan is a
    // valid combination.
    std::optional<std::string> analysis_account_email;
    std::optional<std::string> analysis_account_name;
    std::optional<std::string> analysis_account_plan_type;
    // Both limits are plain numbers starting at 0, so a builder that leaves them out sends 0 and
    // not a missing value.
    std::int64_t analysis_event_budget_mb = 0;
    std::int64_t conversation_output_char_cap = 0;
    std::optional<CodexAccountSummary> active_codex_account;  // the live login's summary
    std::optional<CodexUsageSnapshot> active_codex_usage;     // its latest stored usage
    TelemetryBootstrapState telemetry;

    static constexpr std::string_view record_name = "BootstrapState";
    // Lists all nineteen members by hand. A member added to the struct but not here still
    // compiles, yet the page does not get it. The nested records need a to_json of their own,
    // visible through the included headers.
    static constexpr auto record_fields() {
        using T = BootstrapState;
        using records::field;
        return std::make_tuple(
            field("appName", &T::app_name), field("appVersion", &T::app_version), field("codexHome", &T::codex_home),
            field("dataDir", &T::data_dir), field("databasePath", &T::database_path), field("homeDir", &T::home_dir),
            field("activeWorkspace", &T::active_workspace), field("canAnalyze", &T::can_analyze),
            field("analysisBackend", &T::analysis_backend), field("analysisRuntime", &T::analysis_runtime),
            field("analysisStatus", &T::analysis_status), field("analysisAccountEmail", &T::analysis_account_email),
            field("analysisAccountName", &T::analysis_account_name),
            field("analysisAccountPlanType", &T::analysis_account_plan_type),
            field("analysisEventBudgetMb", &T::analysis_event_budget_mb),
            field("conversationOutputCharCap", &T::conversation_output_char_cap),
            field("activeCodexAccount", &T::active_codex_account),
            field("activeCodexUsage", &T::active_codex_usage), field("telemetry", &T::telemetry));
    }
};

// Has to be inline because it is defined in a header: without it, two sources including this
// header would each define the function and linking would fail.
inline void to_json(OrderedJson& j, const BootstrapState& v) { records::write_record(j, v); }

}  // namespace quorvane
