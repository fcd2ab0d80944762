/*
 * Runs a desktop sign-in with Google from start to finish on the loopback interface. start_login
 * opens a listener and returns a URL whose redirect points at it, complete_login blocks until a
 * callback, a cancel or the deadline, and the tests play the browser in between. Because the wait
 * blocks, it runs on a second thread where the test itself has to send the callback or the cancel.
 * A start must come before a completion, and a finished, cancelled or timed-out sign-in has to
 * give its port back, which the tests probe by binding it themselves.
 */
#include <future>

#include <gtest/gtest.h>

#include "cloud_sync/google_sign_in.h"
#include "core/hash.h"
#include "net/raw_socket.h"
#include "net/url.h"
#include "support/cloud_fixture.h"

namespace quorvane::cloud_sync {
namespace {

using namespace std::chrono_literals;
using Pair = std::pair<std::string, std::string>;

// Port 0 leaves the choice of port open, so callers read the actual one from callback_port.
DesktopGoogleOAuthOptions quick(std::uint16_t port = 0, std::chrono::milliseconds deadline = 60s) {
    return {port, deadline, 50ms};
}

// The query pairs of a URL, in order.
std::vector<std::pair<std::string, std::string>> query_pairs(const std::string& url) {
    std::vector<std::pair<std::string, std::string>> pairs;
    const std::string query = url.substr(url.find('?') + 1);
    // The bound is inclusive so that an empty last piece still yields a pair. For "a=1&b=2" (7
    // characters) the pieces end at 3 and 7, and `at` goes 0, 4, 8, which stops the loop. Values
    // stay percent-encoded.
    for (std::size_t at = 0; at <= query.size();) {
        const auto end = std::min(query.find('&', at), query.size());
        const std::string pair = query.substr(at, end - at);
        const auto eq = pair.find('=');
        // Without an '=' eq is npos and eq + 1 wraps to 0, so the whole piece becomes both name
        // and value.
        pairs.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
        at = end + 1;
    }
    return pairs;
}

bool port_free(std::uint16_t port) {
    // As a new listener binds: connections of the closed one may linger in TIME_WAIT.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    // On Linux this option does not let the bind succeed while another socket is listening on the
    // port, so a live listener still reads as taken.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in a = testing::loopback_address(port);
    const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

TEST(GoogleSignIn, TheAuthorizationUrlCarriesThePairsInOrder) {
    testing::ScopedEnv env("QUORVANE_GOOGLE_OAUTH_AUTHORIZE_URL", nullptr);
    DesktopGoogleOAuth google(quick());
    auto start = google.start_login("  client-1.apps.example  ");
    ASSERT_TRUE(start.ok()) << start.error().message();
    const std::string prefix = "https://accounts.google.com/o/oauth2/v2/auth?";
    ASSERT_TRUE(start->auth_url.starts_with(prefix)) << start->auth_url;
    const auto pairs = query_pairs(start->auth_url);
    ASSERT_EQ(pairs.size(), 8u);
    const std::string redirect = "http://127.0.0.1:" + std::to_string(start->callback_port) + "/desktop/google/callback";
    const std::pair<std::string, std::string> kFixed[] = {
        {"client_id", "client-1.apps.example"}, {"redirect_uri", net::form_encode(redirect)}, {"response_type", "code"},
        {"scope", "openid%20email%20profile"}};
    for (std::size_t i = 0; i < std::size(kFixed); ++i) EXPECT_EQ(pairs[i], kFixed[i]);
    EXPECT_EQ(pairs[4].first, "code_challenge");
    // A SHA-256 digest is 32 bytes, or 256 bits; at 6 bits a character, unpadded base64url needs
    // 43.
    EXPECT_EQ(pairs[4].second.size(), 43u);
    EXPECT_EQ(pairs[5], Pair("code_challenge_method", "S256"));
    EXPECT_EQ(pairs[6].first, "state");
    EXPECT_EQ(pairs[6].second.size(), 43u);
    EXPECT_EQ(pairs[7], Pair("prompt", "select_account"));
    // The listener is already open when start_login returns, before anything waits on it.
    EXPECT_FALSE(port_free(start->callback_port));
    ASSERT_TRUE(google.cancel_login().ok());

    // The variable is read again at this start; the spaces and the trailing slash are dropped
    // before the path is joined on.
    env.set("QUORVANE_GOOGLE_OAUTH_AUTHORIZE_URL", " http://127.0.0.1:9/ ");
    auto local = google.start_login("c");
    ASSERT_TRUE(local.ok());
    EXPECT_TRUE(local->auth_url.starts_with("http://127.0.0.1:9/o/oauth2/v2/auth?client_id=c&")) << local->auth_url;
    ASSERT_TRUE(google.cancel_login().ok());

    auto blank = google.start_login(" \t ");
    ASSERT_FALSE(blank.ok());
    EXPECT_EQ(blank.error().message(), "Desktop Google OAuth client id is missing.");
    // The refused start left nothing pending, so this returns an error at once instead of waiting
    // for a callback.
    EXPECT_EQ(google.complete_login().error().message(), "No pending desktop Google OAuth login");
}

TEST(GoogleSignIn, TheBrowsersRedirectCompletesWithCodeVerifierAndRedirectUri) {
    testing::FakeCloud provider;
    testing::ScopedEnv env("QUORVANE_GOOGLE_OAUTH_AUTHORIZE_URL", provider.base_url().c_str());
    DesktopGoogleOAuth google(quick());
    auto start = google.start_login(testing::FakeCloudOptions().google_client_id);
    ASSERT_TRUE(start.ok());
    auto completion = std::async(std::launch::async, [&] { return google.complete_login(); });

    // A stray request for another path changes nothing.
    EXPECT_EQ(net::HttpClient().send({"GET", "http://127.0.0.1:" + std::to_string(start->callback_port) + "/favicon.ico", {}, {}})->status, 404);
    const testing::BrowserVisit visit = testing::play_browser(start->auth_url);
    EXPECT_EQ(visit.provider_status, 302);
    EXPECT_EQ(visit.callback_status, 200);
    EXPECT_EQ(visit.page,
              "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Quorvane</title></head><body><h1>Sign-in "
              "complete</h1><p>You can return to Quorvane now.</p></body></html>");

    auto done = completion.get();
    ASSERT_TRUE(done.ok()) << done.error().message();
    EXPECT_EQ(done->redirect_uri, "http://127.0.0.1:" + std::to_string(start->callback_port) + "/desktop/google/callback");
    EXPECT_TRUE(visit.location.find("code=" + net::form_encode(done->code)) != std::string::npos);
    // PKCE ties the two ends together: the challenge sent in the URL (pair 4) must be the hash of
    // the verifier handed out at the end.
    EXPECT_EQ(net::form_encode(base64url_encode_nopad(sha256_digest(done->code_verifier))), query_pairs(start->auth_url)[4].second);
    EXPECT_TRUE(port_free(start->callback_port));
    EXPECT_EQ(google.complete_login().error().message(), "No pending desktop Google OAuth login");
}

TEST(GoogleSignIn, CancelEndsAPendingOrAWaitingSignIn) {
    DesktopGoogleOAuth google(quick());
    ASSERT_TRUE(google.cancel_login().ok()) << "nothing pending is no error";

    auto first = google.start_login("c");
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(google.cancel_login().ok());
    EXPECT_EQ(google.complete_login().error().message(), "No pending desktop Google OAuth login");

    auto second = google.start_login("c");
    ASSERT_TRUE(second.ok());
    auto waiting = std::async(std::launch::async, [&] { return google.complete_login(); });
    // The completion takes the sign-in out of the registry; the cancel still reaches it.
    while (!google.is_completing()) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(google.cancel_login().ok());
    auto ended = waiting.get();
    ASSERT_FALSE(ended.ok());
    EXPECT_EQ(ended.error().message(), "Desktop Google OAuth login cancelled");
    EXPECT_TRUE(port_free(second->callback_port));
}

TEST(GoogleSignIn, ANewStartReplacesThePendingOneOnTheSamePort) {
    const std::uint16_t fixed = testing::closed_port();
    DesktopGoogleOAuth google(quick(fixed));
    auto first = google.start_login("c");
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->callback_port, fixed);
    auto second = google.start_login("c");
    ASSERT_TRUE(second.ok()) << second.error().message();
    EXPECT_EQ(second->callback_port, fixed) << "the replaced listener let the port go first";
    // Pair 6 is the state, which must differ between the two starts; the callback below carries
    // the second one.
    EXPECT_NE(query_pairs(first->auth_url)[6], query_pairs(second->auth_url)[6]);

    auto completion = std::async(std::launch::async, [&] { return google.complete_login(); });
    const auto state = query_pairs(second->auth_url)[6].second;
    // No provider is involved here: the code in the callback is taken as it comes.
    auto reply = net::HttpClient().send({"GET", "http://127.0.0.1:" + std::to_string(fixed) + "/desktop/google/callback?code=c2&state=" + state, {}, {}});
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply->status, 200);
    auto done = completion.get();
    ASSERT_TRUE(done.ok()) << done.error().message();
    EXPECT_EQ(done->code, "c2");
}

TEST(GoogleSignIn, ATakenPortAndTheTimeLimit) {
    testing::SilentListener taken;
    // The wanted port is held by another listener, so the start falls back to a different one; the
    // 200 ms deadline then lets complete_login run out on this thread.
    DesktopGoogleOAuth google(quick(taken.port(), 200ms));
    auto start = google.start_login("c");
    ASSERT_TRUE(start.ok());
    EXPECT_NE(start->callback_port, taken.port());
    EXPECT_NE(start->auth_url.find(net::form_encode("http://127.0.0.1:" + std::to_string(start->callback_port) + "/")),
              std::string::npos);
    auto done = google.complete_login();
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().message(), "Desktop Google OAuth login timed out");
    EXPECT_TRUE(port_free(start->callback_port));
}

}  // namespace
}  // namespace quorvane::cloud_sync
