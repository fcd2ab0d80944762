/*
 * Signs an account in through the browser and turns the issuer's answer into a login document.
 * start_login ends any pending attempt, binds a loopback listener, launches a worker in the
 * registry and returns the authorization URL; complete_login later collects the worker's outcome.
 * The worker exchanges the code inside the callback handler, so the browser page depends on the
 * exchange. The state, PKCE verifier and redirect URI made at the start must reach the worker
 * unchanged, since the redirect and the exchange are checked against them.
 */
#include "accounts/codex_sign_in.h"

#include <fmt/format.h>

#include "accounts/usage.h"
#include "core/text.h"
#include "core/time.h"
#include "net/oauth_callback.h"
#include "net/reply_text.h"
#include "net/url.h"

namespace quorvane::accounts {
namespace {

constexpr std::string_view kCallbackPath = "/auth/callback";

const net::OAuthCallbackTexts kTexts{"OAuth login cancelled", "OAuth login timed out", "OAuth error: ",
                                     "Missing authorization code"};

constexpr std::string_view kSuccessPage = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Login Successful</title>
<style>
  body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
         background: linear-gradient(135deg, #a7f3d0, #dbeafe);
         font-family: system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; }
  .card { background: #ffffff; padding: 36px 48px; border-radius: 18px; text-align: center;
          box-shadow: 0 20px 45px rgba(15, 23, 42, 0.12); }
  h1 { margin: 0 0 12px; color: #0f172a; }
  p { margin: 0; color: #475569; }
</style>
</head>
<body>
<div class="card">
<h1>Login Successful</h1>
<p>You can close this window and return to Quorvane.</p>
</div>
</body>
</html>
)";

}  // namespace

CodexOAuthLogin::CodexOAuthLogin(CodexOAuthOptions options)
    : options_(options),
      registry_({"No pending OAuth login", "OAuth login was cancelled", "failed to start OAuth callback thread: "}) {}

const std::shared_ptr<CodexOAuthLogin>& CodexOAuthLogin::process_wide() {
    // Built on first use and shared by later callers, so a sign-in started through one caller can
    // be completed or cancelled through another.
    static const auto registry = std::make_shared<CodexOAuthLogin>();
    return registry;
}

Result<OAuthLoginStart> CodexOAuthLogin::start_login(std::string_view display_name) {
    // The one it replaces closes its listener first, so this one can have the fixed port.
    TRY_STATUS(cancel_login());
    // Refused here rather than after the user went through the browser for nothing.
    const std::string name(trim(display_name));
    // The check follows the cancel, so a blank name also ends a sign-in that was pending.
    if (name.empty()) return Error("Account name is required.");

    // The challenge travels in the URL while the verifier stays with the worker until the
    // exchange, where the issuer matches the two.
    const net::PkceCodes pkce = TRY(net::generate_pkce());
    const std::string state = TRY(net::generate_oauth_state());
    auto bound = net::OAuthCallbackServer::bind(options_.preferred_port, std::string(kCallbackPath));
    if (!bound.ok()) {
        // The text is built first because the next line moves the error out of `bound`.
        std::string message = fmt::format("failed to start OAuth callback server: {}", bound.error().message());
        return std::move(bound).error().context(std::move(message));
    }
    std::shared_ptr<net::OAuthCallbackServer> server = std::move(*bound);
    // Taken from the server, not from the options: the preferred port may not be the one bound,
    // and the redirect URI has to name the real one.
    const std::uint16_t port = server->port();
    const std::string redirect_uri = fmt::format("http://localhost:{}{}", port, kCallbackPath);

    std::string auth_url = codex_oauth_issuer_url() + "/oauth/authorize?" +
                           net::encode_query({
                               {"response_type", "code"},
                               {"client_id", kCodexOAuthClientId},
                               {"redirect_uri", redirect_uri},
                               {"scope", "openid profile email offline_access"},
                               {"code_challenge", pkce.challenge},
                               {"code_challenge_method", "S256"},
                               {"id_token_add_organizations", "true"},
                               {"codex_cli_simplified_flow", "true"},
                               {"state", state},
                               {"originator", "codex_cli_rs"},
                           });

    const net::OAuthCallbackWait wait{state, options_.deadline, options_.poll_interval};
    // The worker outlives this call, so it captures copies. It is mutable so that it can drop its
    // own hold on the server.
    TRY_STATUS(registry_.launch([server, wait, verifier = pkce.verifier, redirect_uri, name](
                                    const std::atomic<bool>& cancelled) mutable -> Result<OAuthCompletion> {
        // The exchange runs while the browser waits, so its page can say how the sign-in ended.
        std::optional<Result<TokenResponse>> exchanged;
        // The handler runs once a code has arrived and writes through references into this frame;
        // on a cancel or timeout before that, `exchanged` stays empty.
        auto code = server->wait_for_code(wait, cancelled, kTexts, [&](const std::string& received) {
            const net::HttpClient client(usage_client_options());
            exchanged = exchange_code_for_tokens(client, redirect_uri, verifier, received);
            // A failed exchange still gets a page; the error itself is passed on through
            // `exchanged`.
            if (!exchanged->ok())
                return net::LoopbackResponse::text(500, fmt::format("Token exchange failed: {}", exchanged->error().message()));
            return net::LoopbackResponse{200, {{"Content-Type", "text/html; charset=utf-8"}}, std::string(kSuccessPage)};
        });
        // Gives up the worker's share of the listener now, not when the closure is destroyed, so
        // the port need not stay taken until the outcome is collected.
        server.reset();
        // Waiting errors come first, then an exchange that never ran, then its own failure. The
        // last needs its own check, because receiving a code says nothing about whether the issuer
        // accepted it.
        if (!code.ok()) return std::move(code).error();
        if (!exchanged) return Error("Failed to send token request");
        if (!exchanged->ok()) return std::move(*exchanged).error();
        return OAuthCompletion{name, build_auth_json(**exchanged)};
    }));
    return OAuthLoginStart{std::move(auth_url), port};
}

Result<OAuthCompletion> CodexOAuthLogin::complete_login() { return registry_.complete(); }

Status CodexOAuthLogin::cancel_login() { return registry_.cancel(); }

// `redirect_uri` and `code_verifier` must be the ones behind the authorization URL, or the issuer
// refuses the code.
Result<TokenResponse> exchange_code_for_tokens(const net::HttpClient& client, const std::string& redirect_uri,
                                               const std::string& code_verifier, const std::string& code) {
    net::HttpRequest request;
    request.method = "POST";
    request.url = codex_oauth_issuer_url() + "/oauth/token";
    request.headers.add("Content-Type", "application/x-www-form-urlencoded");
    // Values are form-encoded one by one, since a raw "&" would start a new field and a raw "+"
    // would be read as a space.
    request.body = "grant_type=authorization_code&code=" + net::form_encode(code) +
                   "&redirect_uri=" + net::form_encode(redirect_uri) + "&client_id=" +
                   net::form_encode(kCodexOAuthClientId) + "&code_verifier=" + net::form_encode(code_verifier);
    auto reply = client.send(request);
    if (!reply) {
        if (net::is_http_response_too_large(reply.error().message())) return Error("Token response was larger than 1 MiB");
        return Error("Failed to send token request");
    }
    if (reply->status < 200 || reply->status > 299) {
        // The reply may echo what was sent, so credential members and then the two known values
        // are redacted before the text is cut; cutting first could leave part of a secret that no
        // longer matches.
        const std::string quoted =
            net::cut_quoted_reply(net::redact_secrets(net::redact_credential_members(reply->body), {code, code_verifier}));
        return Error(fmt::format("Token exchange failed: {} - {}", net::http_status_text(reply->status), quoted));
    }
    // Parsing without exceptions gives a discarded value for bad JSON; that is no object, so the
    // lookups below find nothing and it fails like a reply with missing tokens.
    const Json parsed = Json::parse(reply->body, nullptr, false);
    auto text = [&](const char* name) -> const Json* {
        auto it = parsed.is_object() ? parsed.find(name) : parsed.end();
        return it != parsed.end() && it->is_string() ? &*it : nullptr;
    };
    const Json* id_token = text("id_token");
    const Json* access_token = text("access_token");
    const Json* refresh_token = text("refresh_token");
    // Stricter than parse_auth_document, which accepts a document holding just one of the three.
    if (!id_token || !access_token || !refresh_token) return Error("Failed to parse token response");
    TokenResponse tokens{id_token->get<std::string>(), access_token->get<std::string>(), refresh_token->get<std::string>()};
    return tokens;
}

Json build_auth_json(const TokenResponse& tokens) {
    const auto account_id = parse_id_token_claims(tokens.id_token);
    Json document = Json::object();
    // Stamped from the start, because a later refresh is accepted by comparing its last_refresh
    // with this one.
    document["last_refresh"] = now_stored_timestamp();
    document["tokens"] = Json{{"access_token", tokens.access_token},
                              {"account_id", account_id ? Json(*account_id) : Json(nullptr)},
                              {"id_token", tokens.id_token},
                              {"refresh_token", tokens.refresh_token}};
    return document;
}

}  // namespace quorvane::accounts
