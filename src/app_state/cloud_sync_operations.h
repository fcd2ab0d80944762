// The application state's side of cloud sync: the engine as every command uses it (with the
// state's keyring), the cloud's session list with the names this device's store gives its
// sessions, and the onboarding confirmation the page sends for all workspaces at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app_state/app_state.h"
#include "cloud_sync/engine.h"
#include "core/error.h"

namespace quorvane {

cloud_sync::CloudSyncEngine cloud_sync_engine(const AppState& state);

Result<CloudSessionListSnapshot> list_named_cloud_sessions(const AppState& state, std::optional<std::int64_t> limit,
                                                           std::optional<std::int64_t> offset);

Result<CloudSyncStatusSnapshot> confirm_cloud_sync_onboarding_decisions(
    const AppState& state, const std::vector<cloud_sync::CloudSyncWorkspacePreferenceInput>& preferences,
    const std::optional<std::string>& person_id);

}  // namespace quorvane
