/*
 * Passes cloud sync commands to an engine that is taken from the state, with its keyring, for each
 * call.
 */
#include "app_state/cloud_sync_operations.h"

#include "views/session_browser.h"

namespace quorvane {

cloud_sync::CloudSyncEngine cloud_sync_engine(const AppState& state) {
    return state.cloud_sync.with_credentials(state.credentials);
}

Result<CloudSessionListSnapshot> list_named_cloud_sessions(const AppState& state, std::optional<std::int64_t> limit,
                                                           std::optional<std::int64_t> offset) {
    CloudSessionListSnapshot list = TRY(cloud_sync_engine(state).list_cloud_sessions(limit, offset));
    // Fills the names into the list in place. A failure here fails the whole call, even though the
    // cloud has already answered with its sessions.
    TRY_STATUS(name_cloud_sessions(state.database, list));
    return list;
}

Result<CloudSyncStatusSnapshot> confirm_cloud_sync_onboarding_decisions(
    const AppState& state, const std::vector<cloud_sync::CloudSyncWorkspacePreferenceInput>& preferences,
    const std::optional<std::string>& person_id) {
    return cloud_sync_engine(state).confirm_local_sync_onboarding_decisions(preferences, person_id);
}

}  // namespace quorvane
