/*
 * Drives the cloud account commands end to end: password sign-up and sign-in, restoring a session
 * after a restart, Google sign-in through a played browser, and refusals. Each test owns a
 * CloudApp, which holds the fake cloud, the keyring and the data directory, and gets its states
 * from start. Commands go through testing::invoke, and the tests then compare the JSON answer with
 * the requests the cloud received and the token left in the keyring. Google completions block
 * until the browser's redirect arrives, so they run on a second thread while the test thread plays
 * the browser.
 */
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app_state/startup.h"
#include "db/settings_repository.h"
#include "support/cloud_fixture.h"
#include "support/invoke.h"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

// The application as the page meets it, against the fake cloud, with an in-memory keyring that
// outlives each state: a new state on the same data directory is a restart.
struct CloudApp {
    // The fixture is declared before the states in each test and so is destroyed after them, which
    // the borrowed keyring pointer in start relies on.
    testing::CloudFixture f;
    testing::TempDir dir;
    // States started from the same CloudApp share this object, and a test can ask it directly
    // whether a completion is waiting.
    std::shared_ptr<cloud_sync::DesktopGoogleOAuth> google =
        std::make_shared<cloud_sync::DesktopGoogleOAuth>(cloud_sync::DesktopGoogleOAuthOptions{0, 60s, 50ms});

    // Points the capture at start-up to the temporary directory, away from the sessions of whoever
    // runs the tests.
    CloudApp() { f.env.set("CODEX_HOME", (dir / "codex").c_str()); }

    // Each call opens the same data directory, so settings stored by an earlier state are there
    // again, as after a real restart.
    AppState start() {
        auto state = AppState::initialize(std::make_shared<HeadlessAppHandle>(dir / "data"));
        // A gtest ASSERT cannot be used in a function that returns a value; the exception ends the
        // test and carries the full error.
        if (!state.ok()) throw std::runtime_error(state.error().full());
        // The deleter does nothing because the fixture owns the keyring. The state only borrows
        // it, so entries written by one state are found by the next.
        state->credentials = std::shared_ptr<const platform::CredentialStore>(&f.keyring, [](auto*) {});
        state->google_oauth = google;
        return std::move(*state);
    }
};

// Runs a command that must succeed. A failure is recorded with the command's name and answer, but
// the test carries on with the result.
testing::InvokeResult ok(AppState& state, std::string_view command, std::string_view args = "{}") {
    auto result = testing::invoke(state, command, args);
    EXPECT_TRUE(result.ok) << command << ": " << result.json;
    return result;
}

// The counterpart of ok: the command must fail, and the text the page would show is returned for
// comparison.
std::string failure(AppState& state, std::string_view command, std::string_view args = "{}") {
    auto result = testing::invoke(state, command, args);
    EXPECT_FALSE(result.ok) << command << ": " << result.json;
    return result.error_text();
}

TEST(CloudCommands, SignUpVerifySignInRestartAndSignOut) {
    CloudApp app;
    AppState state = app.start();

    auto signed_up = ok(state, "signup_desktop_cloud_account",
                        R"({"email":"new@example.com","password":"pw","acceptLegalDocuments":true})");
    const Json pending = signed_up.value()["pendingEmailVerification"];
    // Signing up alone opens no session; it waits for the email to be confirmed. The fake cloud's
    // answer includes the verification code, so the test can confirm without reading mail.
    EXPECT_TRUE(signed_up.value()["session"].is_null());
    ASSERT_TRUE(pending["verificationCode"].is_string());
    auto verified = ok(state, "confirm_desktop_cloud_email_verification",
                       Json({{"email", "new@example.com"}, {"code", pending["verificationCode"]}}).dump());
    EXPECT_EQ(verified.value()["session"]["person"]["email"], "new@example.com");
    // The page learns who is signed in, but the access token is withheld from it.
    EXPECT_TRUE(verified.value()["session"]["accessToken"].is_null());

    auto signed_in = ok(state, "login_desktop_cloud_account", R"({"email":"new@example.com","password":"pw"})");
    const std::string person = signed_in.value()["session"]["person"]["id"];

    // A restart: a new state, and the session comes back from the keyring.
    AppState restarted = app.start();
    auto restored = ok(restarted, "restore_desktop_cloud_auth_session");
    EXPECT_EQ(restored.value()["session"]["person"]["id"], person);
    EXPECT_EQ(restored.value()["restoreDiagnostics"]["outcome"], "restored_session");
    EXPECT_EQ(restored.value()["apiBaseUrl"], app.f.cloud.base_url());

    // Copied before signing out, because sign-out empties the keyring and the token is still
    // needed to ask the cloud whether it was revoked.
    const std::string held = *app.f.token();
    auto out = ok(restarted, "logout_desktop_cloud_account");
    EXPECT_FALSE(app.f.cloud.refresh_token_active(held)) << "sign-out revokes the token it held";
    EXPECT_TRUE(out.value()["session"].is_null());
    EXPECT_EQ(app.f.keyring.size(), 0u);
    // After a deliberate sign-out nothing was lost: the next start reports no kept identity.
    AppState again = app.start();
    const Json after = ok(again, "restore_desktop_cloud_auth_session").value()["restoreDiagnostics"];
    EXPECT_EQ(after["outcome"], "no_refresh_token");
    EXPECT_EQ(after["hadPersistedAuthIdentity"], false);
}

// A start while the cloud is down has rejected nothing: the kept sign-in waits for the cloud, and
// the next restore after it answers brings the session back. Only the outcome reaches the page.
TEST(CloudCommands, ARestoreWhileTheCloudIsDownKeepsTheSignInForWhenItAnswers) {
    CloudApp app;
    AppState state = app.start();
    app.f.cloud.add_account("ada@example.com", "pw");
    const std::string person = ok(state, "login_desktop_cloud_account", R"({"email":"ada@example.com","password":"pw"})")
                                   .value()["session"]["person"]["id"];
    const std::string held = *app.f.token();

    AppState restarted = app.start();
    // The scripted reply serves one request: the second restore below reaches the fake cloud's
    // normal answer without anything being reset.
    app.f.cloud.script("POST", "/desktop/auth/refresh", {503, "upstream is restarting"});
    auto waiting = ok(restarted, "restore_desktop_cloud_auth_session");
    EXPECT_TRUE(waiting.value()["session"].is_null());
    EXPECT_EQ(waiting.value()["apiBaseUrl"], app.f.cloud.base_url());
    EXPECT_EQ(waiting.value()["restoreDiagnostics"]["outcome"], "cloud_unreachable");
    EXPECT_EQ(waiting.value()["restoreDiagnostics"]["hadPersistedAuthIdentity"], true);
    // The body of the 503 must not leak into the answer; the page gets the outcome code only.
    EXPECT_EQ(waiting.json.find("upstream"), std::string::npos);
    // Both halves of the sign-in have to survive the outage: the refresh token in the keyring and
    // the person id in the settings database.
    EXPECT_EQ(app.f.token(), held);
    EXPECT_EQ(*SettingsRepository(restarted.database).desktop_cloud_auth_person_id(), person);

    auto back = ok(restarted, "restore_desktop_cloud_auth_session");
    EXPECT_EQ(back.value()["restoreDiagnostics"]["outcome"], "restored_session");
    EXPECT_EQ(back.value()["session"]["person"]["id"], person);

    // A cloud that answers and refuses is no outage: the failure reaches the page as it is.
    app.f.cloud.script("POST", "/desktop/auth/refresh", {500, "broken"});
    // Unlike the 503 above, which became a successful answer with an outcome, a 500 makes the
    // command itself fail.
    EXPECT_NE(failure(restarted, "restore_desktop_cloud_auth_session").find("returned 500"), std::string::npos);
}

TEST(CloudCommands, GoogleSignUpAndSignInThroughTheBrowser) {
    CloudApp app;
    AppState state = app.start();

    auto signup_start = ok(state, "start_desktop_cloud_google_signup", R"({"acceptLegalDocuments":true})");
    // The completion waits for the redirect that play_browser causes, so calling it on this thread
    // would block before the browser ever ran.
    auto completing = std::async(std::launch::async, [&] {
        return testing::invoke(state, "complete_desktop_cloud_google_signup", R"({"acceptLegalDocuments":true})");
    });
    const auto visit = testing::play_browser(signup_start.value()["authUrl"]);
    EXPECT_EQ(visit.callback_status, 200);
    auto signed_up = completing.get();
    ASSERT_TRUE(signed_up.ok) << signed_up.json;
    EXPECT_EQ(signed_up.value()["session"]["person"]["email"], testing::FakeCloudOptions().google_email);

    const auto exchanges = app.f.cloud.requests_to("POST", "/desktop/auth/google/exchange");
    ASSERT_EQ(exchanges.size(), 1u);
    const Json body = exchanges[0].json();
    // The address sent to the cloud has to carry the port that the start command reported, since
    // that is where the browser was sent back to.
    EXPECT_EQ(body["redirectUri"],
              "http://127.0.0.1:" + std::to_string(signup_start.value()["callbackPort"].get<int>()) + "/desktop/google/callback");
    EXPECT_EQ(body["codeVerifier"].get<std::string>().size(), 86u);
    EXPECT_EQ(body["acceptLegalDocuments"], true);

    ok(state, "logout_desktop_cloud_account");
    auto login_start = ok(state, "start_desktop_cloud_google_login");
    auto logging_in = std::async(std::launch::async, [&] { return testing::invoke(state, "complete_desktop_cloud_google_login"); });
    EXPECT_EQ(testing::play_browser(login_start.value()["authUrl"]).callback_status, 200);
    auto signed_in = logging_in.get();
    ASSERT_TRUE(signed_in.ok) << signed_in.json;
    // Signing in later with the same Google account finds the person created by the sign-up
    // instead of making a second one.
    EXPECT_EQ(signed_in.value()["session"]["person"]["id"], signed_up.value()["session"]["person"]["id"]);
    // The sign-in command takes no consent argument, and its exchange says false explicitly. The
    // last request is read because the sign-up's exchange is still in the list.
    EXPECT_EQ(app.f.cloud.requests_to("POST", "/desktop/auth/google/exchange").back().json()["acceptLegalDocuments"], false);
    EXPECT_TRUE(app.f.token());
}

TEST(CloudCommands, GoogleRefusalsAndCancel) {
    CloudApp app;
    AppState state = app.start();
    const std::string legal = "You must accept legal documents before signing up with Google.";

    // Without consent the refusal comes before any request to the cloud, for the start and for the
    // completion alike. Cancelling with nothing pending still succeeds, with a null answer.
    EXPECT_EQ(failure(state, "start_desktop_cloud_google_signup", R"({"acceptLegalDocuments":false})"), legal);
    EXPECT_TRUE(app.f.cloud.requests().empty());
    EXPECT_EQ(failure(state, "complete_desktop_cloud_google_signup", R"({"acceptLegalDocuments":false})"), legal);
    EXPECT_TRUE(ok(state, "cancel_desktop_cloud_google_login").value().is_null());

    // Refusing the sign-up's completion leaves the pending sign-in to a later completion.
    auto start = ok(state, "start_desktop_cloud_google_signup", R"({"acceptLegalDocuments":true})");
    EXPECT_EQ(failure(state, "complete_desktop_cloud_google_signup", R"({"acceptLegalDocuments":false})"), legal);
    auto later = std::async(std::launch::async, [&] {
        return testing::invoke(state, "complete_desktop_cloud_google_signup", R"({"acceptLegalDocuments":true})");
    });
    EXPECT_EQ(testing::play_browser(start.value()["authUrl"]).callback_status, 200);
    EXPECT_TRUE(later.get().ok);
    ok(state, "logout_desktop_cloud_account");
    // Forgets the exchange made above, so that the count near the end covers only the sign-ins
    // started from here on.
    app.f.cloud.clear_requests();

    ok(state, "start_desktop_cloud_google_login");
    ASSERT_TRUE(ok(state, "cancel_desktop_cloud_google_login").value().is_null());
    EXPECT_EQ(failure(state, "complete_desktop_cloud_google_login"), "No pending desktop Google OAuth login");

    // A new start ends the sign-in a completion waits on, and the browser's redirect goes to the new one.
    ok(state, "start_desktop_cloud_google_login");
    // The loop below holds back the second start until this completion is really waiting. Without
    // it the thread might begin late and pick up the second sign-in instead of being cancelled by
    // it.
    auto completing = std::async(std::launch::async, [&] { return testing::invoke(state, "complete_desktop_cloud_google_login"); });
    while (!app.google->is_completing()) std::this_thread::sleep_for(5ms);
    auto second = ok(state, "start_desktop_cloud_google_login");
    auto replaced = completing.get();
    EXPECT_FALSE(replaced.ok);
    EXPECT_EQ(replaced.error_text(), "Desktop Google OAuth login cancelled");
    auto finishing = std::async(std::launch::async, [&] { return testing::invoke(state, "complete_desktop_cloud_google_login"); });
    EXPECT_EQ(testing::play_browser(second.value()["authUrl"]).callback_status, 200);
    EXPECT_TRUE(finishing.get().ok);
    // One exchange for two starts: the replaced sign-in never reached the cloud.
    EXPECT_EQ(app.f.cloud.requests_to("POST", "/desktop/auth/google/exchange").size(), 1u);

    // Leaving the consent out altogether is caught while the arguments are bound, so no sign-up
    // request is sent.
    EXPECT_TRUE(failure(state, "signup_desktop_cloud_account", R"({"email":"a@b.c","password":"pw"})")
                    .starts_with("invalid args `acceptLegalDocuments` for command `signup_desktop_cloud_account`"));
    EXPECT_EQ(app.f.cloud.requests_to("POST", "/desktop/auth/signup").size(), 0u);
}

TEST(CloudCommands, WithoutAKeyringSignInIsRefused) {
    CloudApp app;
    app.f.cloud.add_account("ada@example.com", "pw");
    // Set before the state starts, so the keyring is missing for the whole run.
    app.f.keyring.set_unavailable(true);
    AppState state = app.start();
    EXPECT_EQ(failure(state, "login_desktop_cloud_account", R"({"email":"ada@example.com","password":"pw"})"),
              "No system keyring is available to keep the cloud sign-in.");
    // The refusal comes before the password is sent: a sign-in whose token could not be kept is
    // not even tried. Restoring, by contrast, succeeds with no session.
    EXPECT_TRUE(app.f.cloud.requests_to("POST", "/desktop/auth/login").empty());
    EXPECT_TRUE(ok(state, "restore_desktop_cloud_auth_session").value()["session"].is_null());
}

}  // namespace
}  // namespace quorvane
