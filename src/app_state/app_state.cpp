#include "app_state/app_state.h"

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "app_state/capture.h"
#include "app_state/capture_progress_events.h"
#include "app_state/opencode_operations.h"
#include "app_state/startup.h"
#include "codex/codex_home.h"
#include "core/home_dir.h"
#include "core/log.h"
#include "core/text.h"
#include "db/analysis_repository.h"
#include "db/paths.h"
#include "db/project_thread_repository.h"
#include "models/event_names.h"
#include "platform/resources.h"
#include "threads/managed_home.h"

namespace quorvane {
namespace fs = std::filesystem;

namespace {

// The directory the analysis bridge script ships under (its scripts/ and node_modules/).
Result<fs::path> desktop_app_directory() {
    auto dir = shipped_resource_dir();
    if (!dir) return Error("failed to resolve desktop app directory");
    return *dir;
}

}  // namespace

Result<AppState> AppState::initialize(const std::shared_ptr<AppHandle>& application) {
    AppState state;
    const AppConfig& config = application->config();

    state.app_name = config.product_name ? *config.product_name : config.package_name;
    state.app_version = config.version;
    state.cloud_auth_service = std::string(trim(config.identifier)) + ".cloud-auth";

    auto release = TRY(DesktopReleaseConfig::load(*application));
    state.cloud_api_base_url_override = release.cloud_api_base_url;

    auto data_dir = application->app_data_dir();
    if (!data_dir) return std::move(data_dir).error().context("failed to resolve app data directory");
    state.app_data_dir = std::move(*data_dir);
    TRY_STATUS(ensure_app_data_dir(state.app_data_dir));
    // Made wider by earlier versions; the logins below them are the owner's alone.
    if (auto kept = threads::ensure_private_managed_homes_root(state.app_data_dir); !kept)
        log::error("app_state", fmt::format("the managed Codex homes' folders: {}", kept.error().full()));

    state.codex_home = TRY(default_codex_home());

    auto home = home_directory();
    if (!home) return Error("failed to resolve home directory");
    state.opencode_home = *home / ".opencode";

    state.database = Database(database_file_path(state.app_data_dir));
    // The page waits for start-up: the capture passes over the whole home tell it how far they got.
    CaptureProgressEvents progress([application](const SessionCaptureProgress& p) {
        application->emit(events::kSessionCaptureProgress, OrderedJson(p));
    });
    // A new store takes its first capture before anything else opens it; what it could not store
    // the capture at the end of start-up tries again.
    if (auto made = capture_into_new_store(state, progress.callback()); !made)
        log::error("app_state", fmt::format("first capture into a new store: {}", made.error().full()));
    TRY_STATUS(initialize_store(state.database));
    // Turns an earlier process left "running" can never finish now; settle them before anything
    // can look at them. A failure here leaves them as they were and is no reason to stop start-up.
    if (auto settled = db::analysis::settle_interrupted_analysis_runs(state.database); !settled)
        log::error("app_state", fmt::format("failed to settle interrupted analysis runs: {}", settled.error().message()));
    if (auto settled = db::project_threads::settle_interrupted_project_threads(state.database,
                                                                               "Interrupted: the application stopped.");
        !settled)
        log::error("app_state",
                   fmt::format("failed to settle interrupted project threads: {}", settled.error().message()));

    state.telemetry = TRY(observability::TelemetryManager::start(state.database, state.codex_home));

    TRY_STATUS(auto_start_opencode_bridge(state));

    state.analysis_runner = AnalysisRunner(TRY(desktop_app_directory()));

    state.cloud_sync = cloud_sync::CloudSyncEngine(state.database, state.codex_home, state.app_data_dir,
                                                   state.cloud_auth_service, state.cloud_api_base_url_override);

    // The registries and the process cache were made empty with the state.
    state.app_handle = application;

    // The first full capture also fills the process cache. Start-up goes on whatever it reports:
    // the watcher retries what failed, and sessions stored before a failure stay stored.
    (void)sync_all(state, progress.callback());

    return state;
}

}  // namespace quorvane
