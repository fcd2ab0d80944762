// Signing a new Codex account in through ChatGPT in the user's browser: an authorization-code flow
// with PKCE against the Codex OAuth issuer, its redirect received on 127.0.0.1 (port 1455, or any
// free port) at /auth/callback. The callback thread exchanges the code as soon as the redirect
// arrives, so the browser is told whether the sign-in worked; the completion hands back the
// display name and the new login document for the caller to save.
//
// The issuer's origin comes from QUORVANE_CODEX_OAUTH_ISSUER_URL only (see usage.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "models/cloud_account.h"
#include "net/http_client.h"
#include "net/oauth_sign_in.h"

namespace quorvane::accounts {

struct OAuthCompletion {
    std::string display_name;
    Json auth_json;
};

struct TokenResponse {
    std::string id_token;
    std::string access_token;
    std::string refresh_token;
};

struct CodexOAuthOptions {
    std::uint16_t preferred_port = 1455;
    std::chrono::steady_clock::duration deadline = std::chrono::seconds(300);
    std::chrono::steady_clock::duration poll_interval = std::chrono::seconds(1);
};

// The registry of the one pending Codex sign-in.
class CodexOAuthLogin {
public:
    explicit CodexOAuthLogin(CodexOAuthOptions options = {});
    CodexOAuthLogin(const CodexOAuthLogin&) = delete;
    CodexOAuthLogin& operator=(const CodexOAuthLogin&) = delete;

    // The one the application uses.
    static const std::shared_ptr<CodexOAuthLogin>& process_wide();

    // Cancels any pending sign-in, then starts one saved later under this (non-blank) name.
    Result<OAuthLoginStart> start_login(std::string_view display_name);
    // Waits, without a limit of its own, for the pending sign-in's outcome.
    Result<OAuthCompletion> complete_login();
    Status cancel_login();
    // Whether a completion is waiting on a sign-in it took out of the registry.
    bool is_completing() const { return registry_.is_completing(); }

private:
    CodexOAuthOptions options_;
    net::OAuthSignInRegistry<OAuthCompletion> registry_;
};

Result<TokenResponse> exchange_code_for_tokens(const net::HttpClient& client, const std::string& redirect_uri,
                                               const std::string& code_verifier, const std::string& code);

// The new login document: the three tokens, the ChatGPT account id of the ID token (null when it
// cannot be read) and the time it was made; nothing else.
Json build_auth_json(const TokenResponse& tokens);

}  // namespace quorvane::accounts
