#include "app_state/cloud_sync_operations.h"

namespace quorvane {

cloud_sync::CloudSyncEngine cloud_sync_engine(const AppState& state) {
    return state.cloud_sync.with_credentials(state.credentials);
}

Result<CloudSyncStatusSnapshot> confirm_cloud_sync_onboarding_decisions(
    const AppState& state, const std::vector<cloud_sync::CloudSyncWorkspacePreferenceInput>& preferences,
    const std::optional<std::string>& person_id) {
    return cloud_sync_engine(state).confirm_local_sync_onboarding_decisions(preferences, person_id);
}

}  // namespace quorvane
