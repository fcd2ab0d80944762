// Google sign-in for the cloud account: the browser half of an authorization-code flow with PKCE.
// A start binds the loopback callback listener (127.0.0.1:1456, or any free port), registers the one
// pending sign-in and leaves a thread waiting for the redirect; a completion takes the sign-in out
// of the registry and waits for that thread; a cancel ends the pending sign-in, or the one a
// completion is waiting on. The code, the verifier and the redirect URI go to the cloud API, which
// talks to Google; Google's authorization origin comes from QUORVANE_GOOGLE_OAUTH_AUTHORIZE_URL only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "models/cloud_account.h"
#include "net/oauth_sign_in.h"

namespace quorvane::cloud_sync {

struct DesktopGoogleOAuthCompletion {
    std::string code;
    std::string code_verifier;
    std::string redirect_uri;
};

struct DesktopGoogleOAuthOptions {
    std::uint16_t preferred_port = 1456;
    std::chrono::steady_clock::duration deadline = std::chrono::seconds(300);
    std::chrono::steady_clock::duration poll_interval = std::chrono::seconds(1);
};

// The registry of pending Google sign-ins: at most one at a time.
class DesktopGoogleOAuth {
public:
    explicit DesktopGoogleOAuth(DesktopGoogleOAuthOptions options = {});
    DesktopGoogleOAuth(const DesktopGoogleOAuth&) = delete;
    DesktopGoogleOAuth& operator=(const DesktopGoogleOAuth&) = delete;

    // The one the application uses.
    static const std::shared_ptr<DesktopGoogleOAuth>& process_wide();

    // Cancels any pending sign-in, then starts one for this client id.
    Result<OAuthLoginStart> start_login(std::string_view client_id);
    // Waits, without a limit of its own, for the pending sign-in's redirect.
    Result<DesktopGoogleOAuthCompletion> complete_login();
    Status cancel_login();
    // Whether a completion is waiting on a sign-in it took out of the registry.
    bool is_completing() const;

private:
    DesktopGoogleOAuthOptions options_;
    net::OAuthSignInRegistry<DesktopGoogleOAuthCompletion> registry_;
};

}  // namespace quorvane::cloud_sync
