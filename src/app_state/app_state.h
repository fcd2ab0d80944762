// AppState: the one object through which commands and background threads reach the system.
// Built once by initialize (start-up), then used in place by synchronous commands and cloned by
// asynchronous ones and the capture threads. Texts, paths and handles are copied on clone; the
// telemetry state, the four registries and the bridge controller are shared, one mutex each.
// The operations of the features live in their own files (capture.h, ...), not here.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <vector>

#include "accounts/codex_sign_in.h"
#include "analysis_turns/runner.h"
#include "cloud_sync/engine.h"
#include "cloud_sync/google_sign_in.h"
#include "core/error.h"
#include "core/guarded.h"
#include "core/json.h"
#include "db/database.h"
#include "models/process_snapshot.h"
#include "models/process_snapshot.h"
#include "observability/telemetry.h"
#include "opencode/bridge.h"
#include "platform/app_handle.h"
#include "platform/credential_store.h"
#include "threads/turn_run.h"

namespace quorvane {

// The value kept for a session whose analysis turn runs.
struct ActiveAnalysisRun {
    std::filesystem::path cancel_path;
};

using ActiveProjectThreadRun = threads::ActiveProjectThreadRun;

// The latest sampled agent processes; filled by the process sampler.
struct ProcessCache {
    std::vector<ProcessSnapshot> processes;
};

class AppState {
public:
    // Builds the state in start-up order; the first failing step ends it with its error.
    static Result<AppState> initialize(const std::shared_ptr<AppHandle>& application);

    // Copies texts, paths and handles; shares the guarded members. Takes no lock, cannot fail.
    AppState clone() const { return *this; }

    std::string app_name;
    std::string app_version;
    std::string cloud_auth_service;
    std::optional<std::string> cloud_api_base_url_override;
    std::shared_ptr<AppHandle> app_handle;
    std::filesystem::path app_data_dir;
    std::filesystem::path codex_home;
    std::filesystem::path opencode_home;
    Database database;
    AnalysisRunner analysis_runner;
    observability::TelemetryManager telemetry;
    // A default-constructed state (tests) has fresh shared members of its own.
    std::shared_ptr<Guarded<std::map<std::string, ActiveAnalysisRun>>> analysis_runs =
        std::make_shared<Guarded<std::map<std::string, ActiveAnalysisRun>>>();
    std::shared_ptr<Guarded<std::map<std::string, ActiveProjectThreadRun>>> project_thread_runs =
        std::make_shared<Guarded<std::map<std::string, ActiveProjectThreadRun>>>();
    std::shared_ptr<Guarded<std::map<std::string, std::map<std::string, ProjectThreadApprovalRequest>>>>
        pending_approvals = std::make_shared<
            Guarded<std::map<std::string, std::map<std::string, ProjectThreadApprovalRequest>>>>();
    std::shared_ptr<Guarded<ProcessCache>> process_cache = std::make_shared<Guarded<ProcessCache>>();
    std::shared_ptr<Guarded<opencode::BridgeController>> opencode_bridge =
        std::make_shared<Guarded<opencode::BridgeController>>();
    cloud_sync::CloudSyncEngine cloud_sync;
    // Where the cloud refresh token is kept; tests put a store of their own here.
    std::shared_ptr<const platform::CredentialStore> credentials = system_credentials();
    // The one pending Google sign-in of the process.
    std::shared_ptr<cloud_sync::DesktopGoogleOAuth> google_oauth = cloud_sync::DesktopGoogleOAuth::process_wide();
    // The one pending Codex sign-in of the process.
    std::shared_ptr<accounts::CodexOAuthLogin> codex_oauth = accounts::CodexOAuthLogin::process_wide();

private:
    static std::shared_ptr<const platform::CredentialStore> system_credentials() {
        return {&platform::system_credential_store(), [](const platform::CredentialStore*) {}};
    }
};

}  // namespace quorvane
