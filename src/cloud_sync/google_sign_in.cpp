/*
 * Runs the browser half of a Google sign-in for a desktop program. Starting a login ends an
 * earlier one, binds a callback server on the loopback address, hands a task that waits for the
 * browser to a registry, and returns the address to open together with the port. The task yields
 * the authorization code with the PKCE verifier and redirect address that belong to it, and the
 * caller collects them by completing the login. The registry holds the pending login, so
 * completing, cancelling and asking about progress all go through it.
 */
#include "cloud_sync/google_sign_in.h"

#include <cstdlib>

#include <fmt/format.h>

#include "core/text.h"
#include "net/oauth_callback.h"
#include "net/url.h"

namespace quorvane::cloud_sync {
namespace {

// Used both to bind the server and to build the redirect address; the two must match or the
// browser's return would miss the handler.
constexpr std::string_view kCallbackPath = "/desktop/google/callback";
constexpr std::string_view kDefaultAuthorizeOrigin = "https://accounts.google.com";

const net::OAuthCallbackTexts kTexts{"Desktop Google OAuth login cancelled", "Desktop Google OAuth login timed out",
                                     "Desktop Google OAuth error: ", "Missing Google authorization code"};

constexpr std::string_view kSuccessPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Quorvane</title></head><body><h1>Sign-in "
    "complete</h1><p>You can return to Quorvane now.</p></body></html>";

std::string authorize_origin() {
    const char* value = std::getenv("QUORVANE_GOOGLE_OAUTH_AUTHORIZE_URL");
    // Unset and invalid UTF-8 values both end up empty and fall back to the default. Trailing
    // slashes are removed because the path added later starts with one; a value of nothing but
    // slashes also gives the default.
    std::string origin(value != nullptr && is_valid_utf8(value) ? trim(value) : std::string_view());
    while (!origin.empty() && origin.back() == '/') origin.pop_back();
    return origin.empty() ? std::string(kDefaultAuthorizeOrigin) : origin;
}

}  // namespace

DesktopGoogleOAuth::DesktopGoogleOAuth(DesktopGoogleOAuthOptions options)
    : options_(options),
      registry_({"No pending desktop Google OAuth login", "Desktop Google OAuth login was cancelled",
                 "failed to start desktop Google callback thread: "}) {}

const std::shared_ptr<DesktopGoogleOAuth>& DesktopGoogleOAuth::process_wide() {
    // Built on the first call; the language makes that initialization happen once even when
    // threads race.
    static const auto registry = std::make_shared<DesktopGoogleOAuth>();
    return registry;
}

Result<OAuthLoginStart> DesktopGoogleOAuth::start_login(std::string_view client_id) {
    // Comes before the id check, so a start with a blank client id still ends the login that was
    // pending.
    TRY_STATUS(cancel_login());
    const std::string id(trim(client_id));
    if (id.empty()) return Error("Desktop Google OAuth client id is missing.");

    const net::PkceCodes pkce = TRY(net::generate_pkce());
    const std::string state = TRY(net::generate_oauth_state());
    auto bound = net::OAuthCallbackServer::bind(options_.preferred_port, std::string(kCallbackPath));
    if (!bound.ok()) {
        std::string message = fmt::format("failed to start desktop Google callback server: {}", bound.error().message());
        return std::move(bound).error().context(std::move(message));
    }
    std::shared_ptr<net::OAuthCallbackServer> server = std::move(*bound);
    // Read back from the server, since the redirect address must name the port that was really
    // bound.
    const std::uint16_t port = server->port();
    const std::string redirect_uri = fmt::format("http://127.0.0.1:{}{}", port, kCallbackPath);

    // Just the challenge goes into the address. The verifier stays in this process until the
    // completion hands it over.
    std::string auth_url = authorize_origin() + "/o/oauth2/v2/auth?" +
                           net::encode_query({
                               {"client_id", id},
                               {"redirect_uri", redirect_uri},
                               {"response_type", "code"},
                               {"scope", "openid email profile"},
                               {"code_challenge", pkce.challenge},
                               {"code_challenge_method", "S256"},
                               {"state", state},
                               {"prompt", "select_account"},
                           });

    const net::OAuthCallbackWait wait{state, options_.deadline, options_.poll_interval};
    TRY_STATUS(registry_.launch([server, wait, verifier = pkce.verifier, redirect_uri](
                                    const std::atomic<bool>& cancelled) mutable -> Result<DesktopGoogleOAuthCompletion> {
        auto code = server->wait_for_code(wait, cancelled, kTexts, [](const std::string&) {
            return net::LoopbackResponse{200, {{"Content-Type", "text/html; charset=utf-8"}}, std::string(kSuccessPage)};
        });
        // Drops the task's share of the server once the wait is over, whether or not a code came.
        server.reset();
        if (!code.ok()) return std::move(code).error();
        // The redirect address travels along because OAuth requires the token request to repeat it
        // exactly.
        return DesktopGoogleOAuthCompletion{std::move(*code), std::move(verifier), std::move(redirect_uri)};
    }));
    return OAuthLoginStart{std::move(auth_url), port};
}

Result<DesktopGoogleOAuthCompletion> DesktopGoogleOAuth::complete_login() { return registry_.complete(); }

bool DesktopGoogleOAuth::is_completing() const { return registry_.is_completing(); }

Status DesktopGoogleOAuth::cancel_login() { return registry_.cancel(); }

}  // namespace quorvane::cloud_sync
