/*
 * Runs each cloud account command through a client built for that one call, so an error while
 * building it ends the command before the cloud is asked. The Google commands also share
 * state.google_oauth: a start leaves the pending sign-in there and the matching complete call
 * picks it up, so start has to come first.
 */
#include "app_state/cloud_account.h"

#include <fmt/format.h>

#include "cloud_sync/command_error.h"
#include "core/log.h"

namespace quorvane {

// state.credentials is dereferenced here, so it must be set before a command that needs a client
// runs.
Result<cloud_sync::DesktopCloudAuthClient> cloud_auth_client(const AppState& state) {
    return cloud_sync::DesktopCloudAuthClient::from_database(state.database, *state.credentials, state.cloud_auth_service,
                                                             state.cloud_api_base_url_override);
}

Result<DesktopCloudAuthBootstrapState> restore_desktop_cloud_auth_session(const AppState& state) {
    auto client = TRY(cloud_auth_client(state));
    auto restored = client.restore_session();
    // From here on only errors remain, and they are sorted by the code map_command_error gives
    // them: kCloudSyncUnavailableCode becomes a successful answer below, every other code goes
    // back unchanged.
    if (restored) return restored;
    // A cloud that cannot be reached (or answers through a failing gateway) has rejected nothing: the
    // kept sign-in stays and the page waits for the cloud instead of starting signed out. The
    // outcome carries no text of the failure; the log has it.
    if (cloud_sync::map_command_error(restored.error()).code != cloud_sync::kCloudSyncUnavailableCode) return restored;
    log::info("quorvane::app_state::cloud_account",
              fmt::format("cloud session restore waits for the cloud: {}", restored.error().full()));
    // The caller gets a value here, not an error, so it has to read the diagnostics in the state
    // to tell this case from an ordinary signed-out start.
    return client.signed_out_state_with_restore_diagnostics(std::string(cloud_sync::kRestoreCloudUnreachable), true);
}

Result<DesktopCloudAuthBootstrapState> login_desktop_cloud_account(const AppState& state, std::string_view email,
                                                                   std::string_view password) {
    return TRY(cloud_auth_client(state)).login(email, password);
}

Result<DesktopCloudAuthBootstrapState> signup_desktop_cloud_account(const AppState& state, std::string_view email,
                                                                    std::string_view password,
                                                                    const std::optional<std::string>& workspace_name,
                                                                    bool accept_legal_documents) {
    return TRY(cloud_auth_client(state)).signup(email, password, workspace_name, accept_legal_documents);
}

Result<DesktopCloudAuthBootstrapState> logout_desktop_cloud_account(const AppState& state) {
    return TRY(cloud_auth_client(state)).logout();
}

Result<DesktopCloudAuthBootstrapState> request_desktop_cloud_email_verification(const AppState& state,
                                                                                std::string_view email) {
    return TRY(cloud_auth_client(state)).request_email_verification(email);
}

Result<DesktopCloudAuthBootstrapState> confirm_desktop_cloud_email_verification(const AppState& state,
                                                                                std::string_view email,
                                                                                std::string_view code) {
    return TRY(cloud_auth_client(state)).confirm_email_verification(email, code);
}

Result<OAuthLoginStart> start_desktop_cloud_google_login(const AppState& state) {
    // Either step can fail, building the client or asking it for the client id, and both return
    // before start_login, so a failed lookup leaves the registry untouched.
    const std::string client_id = TRY(TRY(cloud_auth_client(state)).get_google_auth_config());
    return state.google_oauth->start_login(client_id);
}

Result<OAuthLoginStart> start_desktop_cloud_google_signup(const AppState& state, bool accept_legal_documents) {
    // Here the client is handed the registry and starts the sign-in itself, while the login above
    // fetches the client id and calls start_login directly.
    return TRY(cloud_auth_client(state)).start_google_signup(accept_legal_documents, *state.google_oauth);
}

Result<DesktopCloudAuthBootstrapState> complete_desktop_cloud_google_login(const AppState& state) {
    // The first argument tells the exchange which flow it finishes: false for a login, true for a
    // signup.
    return TRY(cloud_auth_client(state)).complete_google_exchange(false, *state.google_oauth);
}

Result<DesktopCloudAuthBootstrapState> complete_desktop_cloud_google_signup(const AppState& state,
                                                                            bool accept_legal_documents) {
    if (!accept_legal_documents) return Error(std::string(cloud_sync::kGoogleLegalDocumentsMessage));
    return TRY(cloud_auth_client(state)).complete_google_exchange(true, *state.google_oauth);
}

// Works on the registry alone, so a pending sign-in can be called off even when no client can be
// built.
Status cancel_desktop_cloud_google_login(const AppState& state) { return state.google_oauth->cancel_login(); }

}  // namespace quorvane
