// The cloud account operations of the application state: each builds a cloud account client for
// itself from the store handle, the credential store, its service name and the release's base URL,
// makes its one call and drops the client. Nothing of a sign-in lives here: the refresh token is in
// the keyring, the person id and base URL in the settings store, a pending Google sign-in in its registry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app_state/app_state.h"
#include "cloud_sync/auth_client.h"
#include "models/cloud_account.h"

namespace quorvane {

Result<cloud_sync::DesktopCloudAuthClient> cloud_auth_client(const AppState& state);

Result<DesktopCloudAuthBootstrapState> restore_desktop_cloud_auth_session(const AppState& state);
Result<DesktopCloudAuthBootstrapState> login_desktop_cloud_account(const AppState& state, std::string_view email,
                                                                   std::string_view password);
Result<DesktopCloudAuthBootstrapState> signup_desktop_cloud_account(const AppState& state, std::string_view email,
                                                                    std::string_view password,
                                                                    const std::optional<std::string>& workspace_name,
                                                                    bool accept_legal_documents);
Result<DesktopCloudAuthBootstrapState> logout_desktop_cloud_account(const AppState& state);
Result<DesktopCloudAuthBootstrapState> request_desktop_cloud_email_verification(const AppState& state,
                                                                                std::string_view email);
Result<DesktopCloudAuthBootstrapState> confirm_desktop_cloud_email_verification(const AppState& state,
                                                                                std::string_view email,
                                                                                std::string_view code);

Result<OAuthLoginStart> start_desktop_cloud_google_login(const AppState& state);
Result<OAuthLoginStart> start_desktop_cloud_google_signup(const AppState& state, bool accept_legal_documents);
// The refusal without acceptance comes before any wait, so a pending sign-in stays pending.
Result<DesktopCloudAuthBootstrapState> complete_desktop_cloud_google_login(const AppState& state);
Result<DesktopCloudAuthBootstrapState> complete_desktop_cloud_google_signup(const AppState& state,
                                                                            bool accept_legal_documents);
Status cancel_desktop_cloud_google_login(const AppState& state);

}  // namespace quorvane
