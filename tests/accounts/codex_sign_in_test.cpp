// The Codex browser sign-in against the fake issuer, the test playing the browser: it follows the
// authorization URL to the issuer, which redirects to the loopback callback with a code.
#include "accounts/codex_sign_in.h"

#include <future>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "accounts/usage.h"
#include "core/time.h"
#include "fake_oauth_wire.h"
#include "net/loopback_server.h"
#include "net/url.h"
#include "support/fake_codex_peers.h"

namespace quorvane::accounts {
namespace {

using namespace std::chrono_literals;
using testing::FakeCodexPeers;
using testing::kTokenPath;

// Port 0 leaves the choice of port to the sign-in, so tests read it back from callback_port. The
// 60 second deadline is long enough that only the test passing its own short one should run into
// it.
CodexOAuthOptions quick(std::uint16_t port = 0, std::chrono::milliseconds deadline = 60s) {
    return CodexOAuthOptions{port, deadline, 50ms};
}

// Gives an empty string for a missing name, a URL without a query and a URL that does not parse,
// so a caller's comparison fails instead of the test crashing.
std::string query_value(const std::string& url, const std::string& name) {
    const auto parts = net::parse_url(url);
    const auto form = net::decode_form(parts && parts->query ? *parts->query : "");
    auto it = form.find(name);
    return it == form.end() ? std::string() : it->second;
}

// A GET as the browser sends it; the callback's "localhost" reached at 127.0.0.1, where it listens.
net::HttpResponse browse(const std::string& url) {
    std::string target = url;
    if (target.starts_with("http://localhost:")) target.replace(0, 16, "http://127.0.0.1");
    auto reply = net::HttpClient().send({"GET", target, {}, {}});
    EXPECT_TRUE(reply.ok()) << url << ": " << reply.error().message();
    return reply.ok() ? *reply : net::HttpResponse{};
}

// Through the issuer's authorization page: where it sends the browser back to.
std::string authorize(const OAuthLoginStart& start) {
    const auto reply = browse(start.auth_url);
    // The client hands the redirect back instead of following it, which lets the test look at the
    // target before visiting it.
    EXPECT_EQ(reply.status, 302) << reply.body;
    return std::string(reply.headers.find("Location").value_or(""));
}

std::string callback(const OAuthLoginStart& start, const std::string& query) {
    return "http://127.0.0.1:" + std::to_string(start.callback_port) + "/auth/callback?" + query;
}

// A cancelled sign-in's thread closes its listener when it next looks at its flag.
bool port_closed(std::uint16_t port) {
    // Short timeouts keep one hanging attempt from using up the ten seconds allowed for the whole
    // wait.
    net::HttpClientOptions options;
    options.connect_timeout = 2s;
    options.timeout = 2s;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
        // Any HTTP answer, a 404 included, means the listener is still there; only a request that
        // fails altogether counts as closed.
        if (!net::HttpClient(options).send({"GET", "http://127.0.0.1:" + std::to_string(port) + "/nothing", {}, {}}).ok())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST(CodexSignIn, ABrowserSignInExchangesTheVerifiedCodeAndBuildsTheLogin) {
    // The authorization URL points at this object's address, so it has to live through the whole
    // sign-in although it is never passed to the login.
    FakeCodexPeers peers;
    CodexOAuthLogin login(quick());
    auto start = login.start_login("  Work  ");
    ASSERT_TRUE(start.ok()) << start.error().full();
    // The same redirect must appear in the authorization URL and again in the token exchange, so
    // it is built once from the port in use.
    const std::string redirect = "http://localhost:" + std::to_string(start->callback_port) + "/auth/callback";
    const std::string challenge = query_value(start->auth_url, "code_challenge");
    const std::string state = query_value(start->auth_url, "state");
    EXPECT_EQ(start->auth_url, peers.base_url() + "/oauth/authorize?response_type=code&client_id=app_Qt7LwRk2Vn8ZpXc4HyBdJ0sm"
                                   "&redirect_uri=" + net::form_encode(redirect) +
                                   "&scope=openid%20profile%20email%20offline_access&code_challenge=" + challenge +
                                   "&code_challenge_method=S256&id_token_add_organizations=true"
                                   "&codex_cli_simplified_flow=true&state=" + state + "&originator=codex_cli_rs");
    // An S256 challenge is a 32-byte digest, which takes 43 characters in base64url without
    // padding.
    EXPECT_EQ(challenge.size(), 43u);
    EXPECT_EQ(state.size(), 43u);

    // What is not the redirect, or not from the browser sent to the issuer, is answered and ignored.
    EXPECT_EQ(browse(callback(*start, "")).status, 400);
    EXPECT_EQ(browse("http://127.0.0.1:" + std::to_string(start->callback_port) + "/favicon.ico").status, 404);
    // Dropping the first character and adding one at the end keeps the length at 43, so the
    // refusal rests on the content of the state.
    const auto wrong = browse(callback(*start, "code=stolen&state=" + state.substr(1) + "x"));
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(wrong.body, "State mismatch");
    // Without the state even an error is ignored. The same error sent with the right state ends
    // the sign-in, as the next test shows.
    EXPECT_EQ(browse(callback(*start, "error=access_denied")).status, 400);
    EXPECT_TRUE(peers.requests(kTokenPath).empty());

    // The inner call fetches the code from the issuer and the outer one delivers it to the
    // callback. The exchange runs before this page is answered, since a failed exchange shows up
    // in the page's text.
    const auto page = browse(authorize(*start));
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.headers.find("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("Login Successful"), std::string::npos);
    EXPECT_NE(page.body.find("You can close this window and return to Quorvane."), std::string::npos);

    // The callback has already been handled by now; the result is held until a completion collects
    // it.
    auto completion = login.complete_login();
    ASSERT_TRUE(completion.ok()) << completion.error().full();
    EXPECT_EQ(completion->display_name, "Work");

    const auto exchange = peers.requests(kTokenPath);
    ASSERT_EQ(exchange.size(), 1u);
    // The pattern fixes the order of the form fields and captures the code and the verifier. A
    // verifier of 86 characters corresponds to 64 bytes in unpadded base64url. The encoded
    // redirect has only letters, digits and percent signs, so it can stand in the pattern
    // unescaped.
    const std::regex body("grant_type=authorization_code&code=(code-[0-9a-f]+)&redirect_uri=" +
                          net::form_encode(redirect) + "&client_id=app_Qt7LwRk2Vn8ZpXc4HyBdJ0sm&code_verifier=([A-Za-z0-9_-]{86})");
    std::smatch sent;
    ASSERT_TRUE(std::regex_match(exchange[0].body, sent, body)) << exchange[0].body;
    // Ties the two requests together: hashing the verifier sent here must give the challenge sent
    // in the authorization URL.
    EXPECT_EQ(testing::wire::s256(sent[2]), challenge);
    EXPECT_EQ(exchange[0].content_type, "application/x-www-form-urlencoded");

    const Json& document = completion->auth_json;
    // Only tokens and last_refresh are written; a browser sign-in adds no API key entry.
    ASSERT_EQ(document.size(), 2u) << document.dump();
    EXPECT_TRUE(parse_rfc3339(document["last_refresh"].get<std::string>()));
    const Json& tokens = document["tokens"];
    EXPECT_EQ(tokens.size(), 4u);
    EXPECT_EQ(tokens["account_id"], "acct-1");
    EXPECT_EQ(tokens["refresh_token"], "refresh-1");
    EXPECT_TRUE(tokens["access_token"].get<std::string>().ends_with(".sig1"));
    // The account id stored beside the tokens must be the one the ID token itself claims.
    EXPECT_EQ(parse_id_token_claims(tokens["id_token"].get<std::string>()), "acct-1");

    // The flow is over: its port no longer answers, and the registry is empty.
    EXPECT_TRUE(port_closed(start->callback_port));
    EXPECT_EQ(login.complete_login().error().message(), "No pending OAuth login");
}

TEST(CodexSignIn, RedirectsThatEndTheSignInWithoutALogin) {
    FakeCodexPeers peers;
    // An empty page means its text is not compared, and no issuer reply means the sign-in ends
    // before any exchange. Refusals in the redirect answer 400, failed exchanges 500. For a failed
    // exchange the page puts "Token exchange failed: " before the completion's error, so an error
    // that already starts that way shows it twice. An issuer reply that echoes the code has it
    // redacted in both places.
    const struct {
        const char* name;
        std::string query;  // after the right state
        std::optional<testing::PeerReply> issuer;
        int status;
        std::string page;
        std::string error;
    } cases[] = {
        {"provider refusal", "&error=access_denied", std::nullopt, 400, "", "OAuth error: access_denied - Unknown error"},
        {"described refusal", "&error=access_denied&error_description=User%20said%20no", std::nullopt, 400, "",
         "OAuth error: access_denied - User said no"},
        {"empty code", "&code=", std::nullopt, 400, "Missing authorization code", "Missing authorization code"},
        {"issuer refuses", "&code=the-code", testing::PeerReply{400, R"({"error":"invalid_grant","code":"the-code"})"}, 500,
         R"(Token exchange failed: Token exchange failed: 400 Bad Request - {"error":"invalid_grant","code":"[redacted]"})",
         R"(Token exchange failed: 400 Bad Request - {"error":"invalid_grant","code":"[redacted]"})"},
        {"issuer answers HTML", "&code=the-code", testing::PeerReply{200, "<html>busy</html>", "text/html"}, 500,
         "Token exchange failed: Failed to parse token response", "Failed to parse token response"},
        {"token missing", "&code=the-code", testing::PeerReply{200, R"({"access_token":"a","id_token":"i"})"}, 500,
         "Token exchange failed: Failed to parse token response", "Failed to parse token response"},
    };
    // One login object serves all the cases, so each ended sign-in must leave it ready for the
    // next start.
    CodexOAuthLogin login(quick());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reply has to be in place before the callback is visited, because that visit triggers
        // the exchange.
        if (c.issuer) peers.script(kTokenPath, *c.issuer);
        auto start = login.start_login("Work");
        ASSERT_TRUE(start.ok()) << start.error().full();
        // Goes straight to the callback with the right state, skipping the issuer's authorization
        // page, so the test decides what the redirect carries.
        const auto page = browse(callback(*start, "state=" + query_value(start->auth_url, "state") + c.query));
        EXPECT_EQ(page.status, c.status);
        if (!c.page.empty()) { EXPECT_EQ(page.body, c.page); }
        // The provider's error text reaches the caller through the completion but is kept out of
        // the page.
        EXPECT_EQ(page.body.find("access_denied"), std::string::npos) << "the page repeats no query";
        EXPECT_EQ(login.complete_login().error().message(), c.error);
        EXPECT_TRUE(port_closed(start->callback_port));
    }
}

TEST(CodexSignIn, AnIdTokenWithoutTheAccountClaimGivesANullAccountId) {
    const Json document = build_auth_json({testing::jwt(Json{{"email", "a@example.com"}}), "at", "rt"});
    // The key stays in the document with a null value instead of being left out.
    EXPECT_TRUE(document["tokens"]["account_id"].is_null());
    EXPECT_EQ(document["tokens"]["refresh_token"], "rt");
}

TEST(CodexSignIn, StartRefusalsCancelsAndTheDeadline) {
    FakeCodexPeers peers;
    CodexOAuthLogin login(quick());
    EXPECT_EQ(login.start_login("   ").error().message(), "Account name is required.");
    // The refused start left nothing pending, and cancelling with nothing pending is still a
    // success.
    EXPECT_EQ(login.complete_login().error().message(), "No pending OAuth login");
    EXPECT_TRUE(login.cancel_login().ok());

    // A second start cancels the first, whose listener closes; the completion waits for the second.
    auto first = login.start_login("First");
    ASSERT_TRUE(first.ok());
    auto second = login.start_login("Second");
    ASSERT_TRUE(second.ok());
    EXPECT_TRUE(port_closed(first->callback_port));
    EXPECT_EQ(browse(authorize(*second)).status, 200);
    auto completion = login.complete_login();
    ASSERT_TRUE(completion.ok()) << completion.error().full();
    EXPECT_EQ(completion->display_name, "Second");

    // A cancel reaches a sign-in a completion already waits on.
    ASSERT_TRUE(login.start_login("Third").ok());
    // The completion blocks until the sign-in ends, so it needs its own thread. Waiting for
    // is_completing makes sure the cancel arrives while it waits and not before it has begun.
    auto waiting = std::async(std::launch::async, [&] { return login.complete_login(); });
    while (!login.is_completing()) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(login.cancel_login().ok());
    EXPECT_EQ(waiting.get().error().message(), "OAuth login cancelled");

    // Nobody visits the authorization URL here, so only the 200 ms deadline can end the wait.
    CodexOAuthLogin brief(quick(0, 200ms));
    ASSERT_TRUE(brief.start_login("Late").ok());
    EXPECT_EQ(brief.complete_login().error().message(), "OAuth login timed out");
}

TEST(CodexSignIn, APreferredPortInUseFallsBackToAFreeOne) {
    FakeCodexPeers peers;
    // Holds its port for the whole test; the sign-in is then told to prefer exactly that one.
    auto taken = net::LoopbackServer::start({}, [](const net::LoopbackRequest&) { return net::LoopbackResponse::text(200, ""); });
    ASSERT_TRUE(taken.ok()) << taken.error().full();
    CodexOAuthLogin login(quick((*taken)->port()));
    auto start = login.start_login("Work");
    ASSERT_TRUE(start.ok()) << start.error().full();
    EXPECT_NE(start->callback_port, (*taken)->port());
    // The redirect must name the port really in use, not the preferred one, or the browser would
    // come back to the other server.
    EXPECT_EQ(query_value(start->auth_url, "redirect_uri"),
              "http://localhost:" + std::to_string(start->callback_port) + "/auth/callback");
    EXPECT_EQ(browse(authorize(*start)).status, 200);
    EXPECT_TRUE(login.complete_login().ok());
}

}  // namespace
}  // namespace quorvane::accounts
