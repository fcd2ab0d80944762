#include <algorithm>
#include <filesystem>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cloud_sync/auth_client.h"
#include "cloud_sync/command_error.h"
#include "core/hash.h"
#include "net/raw_socket.h"
#include "support/cloud_fixture.h"
#include "support/https_server.h"
#include "support/wait.h"

namespace quorvane::cloud_sync {
namespace {

using testing::CloudFixture;
using testing::kCloudService;
using testing::ScriptedReply;

std::string page_json(const DesktopCloudAuthBootstrapState& state) {
    OrderedJson j = state;
    return compact_json(j);
}

TEST(CloudAuthClient, TheBaseUrlIsTheFirstNonBlankCandidate) {
    testing::TempStore store;
    testing::MemoryCredentialStore keyring;
    testing::ScopedEnv env;
    auto base = [&](const char* cloud_var, const char* api_var, std::optional<std::string> release) {
        env.set("QUORVANE_CLOUD_API_BASE_URL", cloud_var);
        env.set("QUORVANE_API_BASE_URL", api_var);
        auto client = DesktopCloudAuthClient::from_database(store.db(), keyring, kCloudService, release);
        EXPECT_TRUE(client.ok());
        return client.ok() ? client->base_url() : std::string();
    };
    EXPECT_EQ(base(nullptr, nullptr, std::nullopt), "http://127.0.0.1:5055");
    EXPECT_EQ(base("  \t", "https://api.example.com//", std::nullopt), "https://api.example.com");
    EXPECT_EQ(base(" https://first.example/ ", "https://second.example", "https://release.example"), "https://first.example");
    EXPECT_EQ(base(nullptr, nullptr, std::string("https://release.example/")), "https://release.example");
    ASSERT_TRUE(SettingsRepository(store.db()).set_desktop_cloud_auth_api_base_url("https://stored.example/").ok());
    EXPECT_EQ(base(nullptr, nullptr, std::nullopt), "https://stored.example");
    EXPECT_EQ(base(nullptr, nullptr, std::string("  ")), "https://stored.example");
}

TEST(CloudAuthClient, KeyringAccountsFollowTheNormalizedOrigin) {
    const struct {
        const char* base;
        const char* origin;
    } kOrigins[] = {
        {"http://127.0.0.1:5055", "http://loopback:5055"},
        {"http://LocalHost:5055/", "http://loopback:5055"},
        {"http://[::1]:5055", "http://loopback:5055"},
        {"https://Cloud.Example.com", "https://cloud.example.com:443"},
        {"https://cloud.example.com:443/api/v1//", "https://cloud.example.com:443/api/v1"},
        {"ws://host", "ws://host:80"},
        {"Not A URL", "not a url"},
    };
    for (const auto& c : kOrigins) EXPECT_EQ(normalized_api_origin(c.base), c.origin) << c.base;

    testing::TempStore store;
    testing::MemoryCredentialStore keyring;
    testing::ScopedEnv env("QUORVANE_API_BASE_URL", nullptr);
    auto accounts = [&](const char* base) {
        env.set("QUORVANE_CLOUD_API_BASE_URL", base);
        auto client = DesktopCloudAuthClient::from_database(store.db(), keyring, kCloudService, std::nullopt);
        EXPECT_TRUE(client.ok()) << base;
        return std::pair(client->refresh_token_store().account(), client->refresh_token_store().legacy_account());
    };
    const auto local = accounts("http://localhost:5055");
    const auto numeric = accounts("http://127.0.0.1:5055");
    EXPECT_EQ(local.first, numeric.first);
    EXPECT_EQ(local.first, "refresh-token-" + sha256_hex("http://loopback:5055"));
    EXPECT_NE(local.second, numeric.second);
    EXPECT_EQ(numeric.second, "refresh-token-" + sha256_hex("http://127.0.0.1:5055"));
    EXPECT_EQ(accounts("https://cloud.example.com:443").second, std::nullopt);
    // A text that is no URL still gives a client, whose requests then fail to be sent.
    env.set("QUORVANE_CLOUD_API_BASE_URL", "not a url");
    auto odd = DesktopCloudAuthClient::from_database(store.db(), keyring, kCloudService, std::nullopt);
    ASSERT_TRUE(odd.ok());
    auto login = odd->login("a@b.c", "pw");
    ASSERT_FALSE(login.ok());
    EXPECT_TRUE(login.error().message().starts_with("Failed to call desktop auth endpoint not a url/desktop/auth/login: "))
        << login.error().message();
}

TEST(CloudAuthClient, ErrorBodiesRenderOnOneLine) {
    const struct {
        const char* body;
        const char* text;
    } kCases[] = {
        {"  \n ", "no error payload"},
        {"  upstream exploded \n", "upstream exploded"},
        {R"({"code":" bad_thing ","message":"  It broke. ","details":[" A ","   ","B"]})", "code=bad_thing | It broke. | details=[A; B]"},
        {R"({"code":"email_not_confirmed"})", "code=email_not_confirmed"},
        {R"({"other":1})", R"({"other":1})"},
        {R"( {"code":"  ","message":""} )", R"({"code":"  ","message":""})"},
        {R"({"code":5,"message":"x"})", R"({"code":5,"message":"x"})"},
        {R"(["code"])", R"(["code"])"},
    };
    for (const auto& c : kCases) EXPECT_EQ(format_api_error_message(c.body), c.text) << c.body;
}

TEST(CloudAuthClient, SignInKeepsTheSessionInTheKeyringAndSettings) {
    CloudFixture f;
    const std::string person = f.cloud.add_account("ada@example.com", "  pass word ");
    auto state = f.client().login("  Ada@Example.COM ", "  pass word ");
    ASSERT_TRUE(state.ok()) << state.error().message();

    const auto sent = f.cloud.requests_to("POST", "/desktop/auth/login");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"email":"ada@example.com","password":"  pass word "})");
    EXPECT_EQ(sent[0].headers.find("Content-Type")->second, "application/json");
    EXPECT_EQ(sent[0].headers.count("Authorization"), 0u);

    ASSERT_TRUE(state->session);
    EXPECT_EQ(state->session->person.id, person);
    EXPECT_FALSE(state->session->access_token.empty());
    EXPECT_EQ(f.person_id(), person);
    EXPECT_EQ(f.stored_base_url(), f.cloud.base_url());
    ASSERT_TRUE(f.token());
    EXPECT_TRUE(f.cloud.refresh_token_active(*f.token()));

    // The page sees neither token.
    const std::string json = page_json(*state);
    EXPECT_NE(json.find(R"("accessToken":null)"), std::string::npos) << json;
    EXPECT_EQ(json.find(state->session->access_token), std::string::npos);
    EXPECT_EQ(json.find(*f.token()), std::string::npos);
    EXPECT_EQ(json.find("refreshToken\""), std::string::npos);
}

TEST(CloudAuthClient, RefusedSignInsChangeNothing) {
    CloudFixture f;
    f.cloud.add_account("new@example.com", "pw", /*verified=*/false);
    const struct {
        const char* email;
        const char* password;
        std::string message;
    } kCases[] = {
        {"nobody@example.com", "pw", "Desktop cloud authentication failed (unauthorized)."},
        {"new@example.com", "wrong", "Desktop cloud authentication failed (unauthorized)."},
        {"new@example.com", "pw",
         "Desktop auth endpoint " + f.cloud.base_url() +
             "/desktop/auth/login returned 403: code=email_not_confirmed | Confirm your e-mail address first."},
    };
    for (const auto& c : kCases) {
        auto state = f.client().login(c.email, c.password);
        ASSERT_FALSE(state.ok()) << c.email;
        EXPECT_EQ(state.error().message(), c.message);
    }
    EXPECT_EQ(f.keyring.size(), 0u);
    EXPECT_EQ(f.person_id(), std::nullopt);
    EXPECT_EQ(f.stored_base_url(), std::nullopt);
}

TEST(CloudAuthClient, SignUpVerifiesByCodeAndAskingForACodeSignsOut) {
    CloudFixture f;
    auto signed_up = f.client().signup(" New@Example.com ", "pw", std::string("   "), true);
    ASSERT_TRUE(signed_up.ok()) << signed_up.error().message();
    const auto sent = f.cloud.requests_to("POST", "/desktop/auth/signup");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"email":"new@example.com","password":"pw","acceptLegalDocuments":true,"workspaceName":null,)"
                            R"("timezone":null,"language":null,"locale":null,"timeFormat":null,"firstDayOfWeek":null})");
    EXPECT_FALSE(signed_up->session);
    ASSERT_TRUE(signed_up->pending_email_verification);
    EXPECT_EQ(signed_up->pending_email_verification->email, "new@example.com");
    EXPECT_EQ(signed_up->pending_email_verification->verification_code, f.cloud.verification_code("new@example.com"));
    EXPECT_EQ(f.keyring.size(), 0u);
    EXPECT_EQ(f.person_id(), std::nullopt);
    EXPECT_EQ(f.stored_base_url(), f.cloud.base_url());

    // A wrong code is the cloud's refusal; the right one signs in.
    auto wrong = f.client().confirm_email_verification("new@example.com", "000");
    ASSERT_FALSE(wrong.ok());
    EXPECT_NE(wrong.error().message().find("returned 400: code=invalid_verification_code"), std::string::npos);
    EXPECT_EQ(wrong.error().message().find("000"), std::string::npos) << "the code sent is not quoted back";
    auto confirmed =
        f.client().confirm_email_verification("NEW@example.com", " " + *f.cloud.verification_code("new@example.com") + " ");
    ASSERT_TRUE(confirmed.ok()) << confirmed.error().message();
    ASSERT_TRUE(confirmed->session);
    EXPECT_EQ(f.person_id(), confirmed->session->person.id);
    ASSERT_TRUE(f.token());

    // Asking for a new code signs the user out.
    auto asked = f.client().request_email_verification("new@example.com");
    ASSERT_TRUE(asked.ok()) << asked.error().message();
    EXPECT_EQ(f.cloud.requests_to("GET", "/desktop/auth/email-verification").back().query, "email=new%40example.com");
    EXPECT_FALSE(asked->session);
    ASSERT_TRUE(asked->pending_email_verification);
    EXPECT_FALSE(f.token());
    EXPECT_EQ(f.person_id(), std::nullopt);

    // The verification request's failure names the endpoint without its query; 401 is no sign-out word.
    f.cloud.script("GET", "/desktop/auth/email-verification", {401, R"({"message":"nope"})"});
    auto refused = f.client().request_email_verification("new@example.com");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(),
              "Desktop auth endpoint " + f.cloud.base_url() + "/desktop/auth/email-verification returned 401: nope");
}

TEST(CloudAuthClient, RestoreRotatesTheTokenAndA401ForgetsIt) {
    CloudFixture f;
    auto none = f.client().restore_session();
    ASSERT_TRUE(none.ok());
    const auto store = f.client().refresh_token_store();
    EXPECT_EQ(page_json(*none), R"({"apiBaseUrl":")" + f.cloud.base_url() +
                                    R"(","session":null,"pendingEmailVerification":null,"restoreDiagnostics":{"outcome":)"
                                    R"("no_refresh_token","hadPersistedAuthIdentity":false,"keyringAccount":")" +
                                    store.account() + R"(","legacyKeyringAccount":")" + *store.legacy_account() + R"("}})");
    EXPECT_TRUE(f.cloud.requests().empty());

    f.cloud.add_account("ada@example.com", "pw");
    ASSERT_TRUE(f.client().login("ada@example.com", "pw").ok());
    const std::string first = *f.token();
    auto restored = f.client().restore_session();
    ASSERT_TRUE(restored.ok()) << restored.error().message();
    ASSERT_TRUE(restored->session);
    ASSERT_TRUE(restored->restore_diagnostics);
    EXPECT_EQ(restored->restore_diagnostics->outcome, "restored_session");
    EXPECT_TRUE(restored->restore_diagnostics->had_persisted_auth_identity);
    EXPECT_EQ(f.cloud.requests_to("POST", "/desktop/auth/refresh").back().json()["refreshToken"], first);
    ASSERT_TRUE(f.token());
    EXPECT_NE(*f.token(), first);
    EXPECT_FALSE(f.cloud.refresh_token_active(first));

    f.cloud.script("POST", "/desktop/auth/refresh", {401, R"({"code":"invalid_refresh_token"})"});
    auto rejected = f.client().restore_session();
    ASSERT_TRUE(rejected.ok()) << rejected.error().message();
    EXPECT_EQ(rejected->restore_diagnostics->outcome, "refresh_token_rejected");
    EXPECT_FALSE(rejected->session);
    EXPECT_FALSE(f.token());
    EXPECT_EQ(f.person_id(), std::nullopt);

    // The base URL stays behind by design; it is no sign-in that was kept and lost.
    EXPECT_TRUE(f.stored_base_url());
    auto after = f.client().restore_session();
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after->restore_diagnostics->outcome, "no_refresh_token");
    EXPECT_FALSE(after->restore_diagnostics->had_persisted_auth_identity);
}

TEST(CloudAuthClient, RestoresSideBySideKeepTheSignInAsTheTokenRotates) {
    CloudFixture f;
    f.cloud.add_account("ada@example.com", "pw");
    ASSERT_TRUE(f.client().login("ada@example.com", "pw").ok());
    std::vector<std::optional<std::string>> outcomes(4);
    {
        std::vector<std::jthread> operations;
        for (auto& outcome : outcomes)
            operations.emplace_back([&f, &outcome] {
                auto restored = f.client().restore_session();
                if (restored.ok() && restored->session) outcome = restored->restore_diagnostics->outcome;
                else outcome = restored.ok() ? restored->restore_diagnostics->outcome : restored.error().message();
            });
    }
    for (const auto& outcome : outcomes) EXPECT_EQ(outcome, "restored_session");
    ASSERT_TRUE(f.token());
    EXPECT_TRUE(f.cloud.refresh_token_active(*f.token()));
    // A restore that met another one under way took its outcome; no token was ever sent twice.
    const auto refreshes = f.cloud.requests_to("POST", "/desktop/auth/refresh");
    EXPECT_GE(refreshes.size(), 1u);
    EXPECT_LE(refreshes.size(), 4u);
    std::set<std::string> sent;
    for (const auto& r : refreshes) EXPECT_TRUE(sent.insert(r.json()["refreshToken"].get<std::string>()).second);
}

TEST(CloudAuthClient, RestoreMovesALegacyTokenAndTakesABlankOneForNone) {
    CloudFixture f;
    f.cloud.add_account("ada@example.com", "pw");
    ASSERT_TRUE(f.client().login("ada@example.com", "pw").ok());
    const std::string token = *f.token();
    const auto accounts = f.client().refresh_token_store();
    ASSERT_TRUE(accounts.legacy_account());
    ASSERT_TRUE(f.keyring.remove(kCloudService, accounts.account()).ok());
    f.keyring.put(kCloudService, *accounts.legacy_account(), "  " + token + "\n");

    auto restored = f.client().restore_session();
    ASSERT_TRUE(restored.ok()) << restored.error().message();
    EXPECT_EQ(f.cloud.requests_to("POST", "/desktop/auth/refresh").back().json()["refreshToken"], token);
    EXPECT_EQ(f.keyring.secret(kCloudService, *accounts.legacy_account()), std::nullopt);
    EXPECT_EQ(f.keyring.size(), 1u);
    EXPECT_EQ(restored->restore_diagnostics->legacy_keyring_account, accounts.legacy_account());

    f.keyring.put(kCloudService, accounts.account(), " \t ");
    f.keyring.put(kCloudService, *accounts.legacy_account(), "not read when the primary holds blanks");
    f.cloud.clear_requests();
    auto blank = f.client().restore_session();
    ASSERT_TRUE(blank.ok());
    EXPECT_EQ(blank->restore_diagnostics->outcome, "no_refresh_token");
    EXPECT_TRUE(f.cloud.requests().empty());
}

// Whatever goes wrong on the way, only the cloud's 401 discards the stored token.
TEST(CloudAuthClient, ARestoreThatFailsKeepsTheTokenForTheNextOne) {
    CloudFixture f;
    testing::TempDir tls_dir;
    testing::write_self_signed(tls_dir.path());
    testing::FakeCloud tls_cloud({0, (tls_dir / "cert.pem").string(), (tls_dir / "key.pem").string()});
    f.cloud.add_account("ada@example.com", "pw");
    ASSERT_TRUE(f.client().login("ada@example.com", "pw").ok());
    const std::string token = *f.token();
    const std::string person = *f.person_id();
    const std::string refresh = f.cloud.base_url() + "/desktop/auth/refresh";
    const std::uint16_t closed = testing::closed_port();

    const struct {
        const char* name;
        ScriptedReply reply;
        std::string base;  // empty: the fake cloud
        std::string starts;
    } kCases[] = {
        {"html", {200, "<html><body>Welcome</body></html>", "text/html"}, "",
         "Failed to parse desktop auth response from " + refresh + ": "},
        {"empty", {200, ""}, "", "Failed to parse desktop auth response from " + refresh + ": "},
        {"null first name",
         {200, R"({"accessToken":"a","accessTokenExpiresOn":"t","refreshToken":"r","refreshTokenExpiresOn":"t",)"
               R"("session":{"person":{"id":"p","firstName":null,"lastName":"l","email":"e","hasImage":false,)"
               R"("language":"en"},"activeWorkspace":{"id":"w","name":"n","kind":"personal","role":"owner",)"
               R"("status":"active"},"syncEnabled":true}})"},
         "", "Failed to parse desktop auth response from " + refresh + ": invalid type: null, expected a value at `session.person.firstName`"},
        {"unavailable", {503, R"({"message":"maintenance"})"}, "", "Desktop auth endpoint " + refresh + " returned 503: maintenance"},
        {"ten megabytes", ScriptedReply(200, "").sized(10u * 1024 * 1024), "",
         "Failed to parse desktop auth response from " + refresh + ": the reply is larger than 4 MiB"},
        {"redirect elsewhere", ScriptedReply(302, "moved", "text/plain").header("Location", "http://elsewhere.example/desktop/auth/refresh"), "",
         "Desktop auth endpoint " + refresh + " returned 302: moved"},
        {"untrusted tls", {}, tls_cloud.base_url(), "Failed to call desktop auth endpoint " + tls_cloud.base_url() + "/desktop/auth/refresh: "},
        {"nothing listening", {}, "http://127.0.0.1:" + std::to_string(closed),
         "Failed to call desktop auth endpoint http://127.0.0.1:" + std::to_string(closed) + "/desktop/auth/refresh: "},
    };
    for (const auto& c : kCases) {
        testing::ScopedEnv env;
        if (!c.base.empty()) {
            env.set("QUORVANE_CLOUD_API_BASE_URL", c.base.c_str());
            f.keyring.put(kCloudService, refresh_token_account(normalized_api_origin(c.base)), token);
        } else {
            f.cloud.script("POST", "/desktop/auth/refresh", c.reply);
        }
        auto restored = f.client().restore_session();
        ASSERT_FALSE(restored.ok()) << c.name;
        EXPECT_TRUE(restored.error().message().starts_with(c.starts)) << c.name << ": " << restored.error().message();
        EXPECT_EQ(restored.error().message().find(token), std::string::npos) << c.name;
        EXPECT_EQ(f.token(), token) << c.name;
        EXPECT_EQ(f.person_id(), person) << c.name;
    }
    // The fake cloud never redirected the client anywhere: the token went to it alone.
    EXPECT_EQ(f.cloud.requests_to("POST", "/desktop/auth/refresh").size(), 6u);
    // And the next restore, with the cloud back, uses the same token.
    ASSERT_TRUE(f.client().restore_session().ok());
    EXPECT_EQ(f.cloud.requests_to("POST", "/desktop/auth/refresh").back().json()["refreshToken"], token);
}

TEST(CloudAuthClient, ASilentCloudEndsTheRequestAtItsTimeout) {
    CloudFixture f;
    testing::SilentListener silent;
    testing::ScopedEnv env("QUORVANE_CLOUD_API_BASE_URL", ("http://127.0.0.1:" + std::to_string(silent.port())).c_str());
    auto state = f.client(std::nullopt, {std::chrono::milliseconds(300)}).login("a@b.c", "pw");
    ASSERT_FALSE(state.ok());
    EXPECT_TRUE(state.error().message().starts_with("Failed to call desktop auth endpoint http://127.0.0.1:")) << state.error().message();
    EXPECT_EQ(f.keyring.size(), 0u);
}

// While one restore waits on a cloud that takes the connection and never answers, every other
// restore of the same sign-in waits for it no longer than its own limit, none of them sends the
// token a second time (the cloud sees one connection), and a sign-out takes its turn after it.
TEST(CloudAuthClient, RestoresBesideOneWaitingOnASilentCloudEndByTheirOwnLimit) {
    CloudFixture f;
    f.cloud.add_account("ada@example.com", "pw");
    ASSERT_TRUE(f.client().login("ada@example.com", "pw").ok());
    const std::string token = *f.token();
    std::optional<testing::SilentListener> silent(std::in_place);
    const std::string base = "http://127.0.0.1:" + std::to_string(silent->port());
    testing::ScopedEnv env("QUORVANE_CLOUD_API_BASE_URL", base.c_str());
    const std::string account = refresh_token_account(normalized_api_origin(base));
    f.keyring.put(kCloudService, account, token);

    // The first restore's limit is only a safety net: the cloud going away below ends it.
    auto first = std::async(std::launch::async,
                            [&] { return f.client(std::nullopt, {std::chrono::minutes(5)}).restore_session(); });
    ASSERT_TRUE(testing::eventually([&] { return silent->has_pending(); }));
    // A sign-out meanwhile waits for the refresh to end: clearing the token under it would let the
    // refresh store the rotated one after the user signed out.
    auto sign_out = std::async(std::launch::async, [&] { return f.client().logout(); });
    std::vector<std::future<Result<DesktopCloudAuthBootstrapState>>> beside;
    for (int i = 0; i < 4; ++i)
        beside.push_back(std::async(std::launch::async, [&] {
            return f.client(std::nullopt, {std::chrono::milliseconds(200)}).restore_session();
        }));
    const auto ended = [](auto& future) { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    const bool all_ended = testing::eventually([&] { return std::ranges::all_of(beside, ended); });
    const bool first_still_waits = !ended(first);
    const bool sign_out_waits = !ended(sign_out);
    std::vector<int> connections;
    while (silent->has_pending()) connections.push_back(accept(silent->fd(), nullptr, nullptr));
    for (const int c : connections) close(c);
    silent.reset();

    ASSERT_TRUE(all_ended) << "the restores beside the waiting one waited past their own limit";
    EXPECT_TRUE(first_still_waits);
    EXPECT_TRUE(sign_out_waits);
    EXPECT_EQ(connections.size(), 1u);
    for (auto& outcome : beside) {
        auto restored = outcome.get();
        ASSERT_FALSE(restored.ok());
        EXPECT_EQ(map_command_error(restored.error()).code, kCloudSyncUnavailableCode) << restored.error().full();
        EXPECT_TRUE(restored.error().message().starts_with("Failed to call desktop auth endpoint " + base + "/desktop/auth/refresh: "))
            << restored.error().message();
    }
    EXPECT_FALSE(first.get().ok());
    auto out = sign_out.get();
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(f.keyring.secret(kCloudService, account), std::nullopt);
    EXPECT_EQ(f.person_id(), std::nullopt);
}

TEST(CloudAuthClient, SignOutAlwaysClearsAndRevokesWhenItCan) {
    CloudFixture f;
    f.cloud.add_account("ada@example.com", "pw");

    auto nothing = f.client().logout();
    ASSERT_TRUE(nothing.ok());
    EXPECT_TRUE(f.cloud.requests().empty()) << "no token, no request";

    ASSERT_TRUE(f.client().login("ada@example.com", "pw").ok());
    const std::string token = *f.token();
    auto out = f.client().logout();
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(page_json(*out),
              R"({"apiBaseUrl":")" + f.cloud.base_url() + R"(","session":null,"pendingEmailVerification":null,"restoreDiagnostics":null})");
    EXPECT_EQ(f.cloud.requests_to("POST", "/desktop/auth/logout").back().json()["refreshToken"], token);
    EXPECT_FALSE(f.cloud.refresh_token_active(token));
    EXPECT_FALSE(f.token());
    EXPECT_EQ(f.person_id(), std::nullopt);
    EXPECT_EQ(f.stored_base_url(), f.cloud.base_url()) << "sign-out keeps the base URL";

    // With the cloud down, or answering an error, the sign-out still happens here.
    for (const bool down : {true, false}) {
        ASSERT_TRUE(f.client().login("ada@example.com", "pw").ok());
        testing::ScopedEnv env;
        if (down) {
            const std::string base = "http://127.0.0.1:" + std::to_string(testing::closed_port());
            env.set("QUORVANE_CLOUD_API_BASE_URL", base.c_str());
            f.keyring.put(kCloudService, refresh_token_account(normalized_api_origin(base)), *f.token());
            ASSERT_TRUE(f.keyring.remove(kCloudService, f.client().refresh_token_store().account()).ok());
        } else {
            f.cloud.script("POST", "/desktop/auth/logout", {500, "boom"});
        }
        auto offline = f.client().logout();
        ASSERT_TRUE(offline.ok()) << offline.error().message();
        EXPECT_FALSE(offline->session);
        EXPECT_EQ(f.person_id(), std::nullopt);
    }
    EXPECT_EQ(f.keyring.size(), 0u);

    // A keyring that will not delete fails the sign-out, and says so.
    ASSERT_TRUE(f.client().login("ada@example.com", "pw").ok());
    f.keyring.fail_next(testing::MemoryCredentialStore::Op::Remove, Error("denied"));
    auto stuck = f.client().logout();
    ASSERT_FALSE(stuck.ok());
    EXPECT_EQ(stuck.error().message(), "Failed to clear desktop cloud refresh token from keyring: denied");
}

TEST(CloudAuthClient, PlainHttpGoesOnlyToThisMachine) {
    testing::TempStore store;
    testing::MemoryCredentialStore keyring;
    testing::ScopedEnv env("QUORVANE_API_BASE_URL", nullptr);
    const char* kLocal[] = {"http://localhost:1", "http://127.0.0.2:1", "http://[::1]:1"};
    for (const char* base : kLocal) {
        env.set("QUORVANE_CLOUD_API_BASE_URL", base);
        auto state = DesktopCloudAuthClient::from_database(store.db(), keyring, kCloudService, std::nullopt)->login("a@b.c", "pw");
        ASSERT_FALSE(state.ok());
        EXPECT_TRUE(state.error().message().starts_with("Failed to call desktop auth endpoint")) << base << state.error().message();
    }
    env.set("QUORVANE_CLOUD_API_BASE_URL", "http://user:secret@cloud.example.test:8080/");
    auto client = DesktopCloudAuthClient::from_database(store.db(), keyring, kCloudService, std::nullopt);
    ASSERT_TRUE(client.ok());
    const std::string refusal =
        "The cloud API at http://cloud.example.test:8080 must use https: plain http is allowed only for this machine "
        "(localhost, 127.0.0.1, ::1).";
    for (auto state : {client->login("a@b.c", "pw"), client->signup("a@b.c", "pw", std::nullopt, true),
                       client->request_email_verification("a@b.c"), client->confirm_email_verification("a@b.c", "1")}) {
        ASSERT_FALSE(state.ok());
        EXPECT_EQ(state.error().message(), refusal);
    }
    auto config = client->get_google_auth_config();
    ASSERT_FALSE(config.ok());
    EXPECT_EQ(config.error().message(), refusal);
    // Signing out still works: the token is dropped without being sent.
    keyring.put(kCloudService, client->refresh_token_store().account(), "tok");
    ASSERT_TRUE(client->logout().ok());
    EXPECT_EQ(keyring.size(), 0u);
}

// No keyring to keep the token: nothing is sent and nothing is kept; the start-up restore is signed out.
TEST(CloudAuthClient, WithoutAKeyringNoSignInIsMade) {
    CloudFixture f;
    f.cloud.add_account("ada@example.com", "pw");
    ASSERT_TRUE(SettingsRepository(f.store.db()).set_desktop_cloud_auth_person_id("person-earlier").ok());
    f.keyring.set_unavailable(true);
    for (auto state : {f.client().login("ada@example.com", "pw"), f.client().signup("x@example.com", "pw", std::nullopt, true),
                       f.client().confirm_email_verification("ada@example.com", "1")}) {
        ASSERT_FALSE(state.ok());
        EXPECT_EQ(state.error().message(), "No system keyring is available to keep the cloud sign-in.");
    }
    EXPECT_TRUE(f.cloud.requests().empty());

    auto restored = f.client().restore_session();
    ASSERT_TRUE(restored.ok()) << restored.error().message();
    EXPECT_FALSE(restored->session);
    EXPECT_EQ(restored->restore_diagnostics->outcome, "keyring_unavailable");
    EXPECT_TRUE(restored->restore_diagnostics->had_persisted_auth_identity);
    EXPECT_EQ(f.person_id(), "person-earlier") << "an unreachable keyring proves nothing about the sign-in";
    EXPECT_EQ(*f.client().has_stored_refresh_token(), false);

    // A keyring that locks between the check and the write: the same refusal, and no token anywhere.
    f.keyring.set_unavailable(false);
    f.keyring.fail_next(testing::MemoryCredentialStore::Op::Set, platform::credential_store_unavailable("locked"));
    auto late = f.client().login("ada@example.com", "pw");
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error().message(), "No system keyring is available to keep the cloud sign-in.");
    EXPECT_EQ(f.keyring.size(), 0u);
}

TEST(CloudAuthClient, ErrorTextsQuoteNoSecret) {
    CloudFixture f;
    const std::string long_tail(6000, 'z');
    f.cloud.script("POST", "/desktop/auth/login",
                   {500, R"({"message":"bad password hunter22 for you","details":["accessToken leaked: )" + long_tail + R"("]})"});
    auto state = f.client().login("a@b.c", "hunter22");
    ASSERT_FALSE(state.ok());
    const std::string& text = state.error().message();
    EXPECT_EQ(text.find("hunter22"), std::string::npos) << text;
    EXPECT_NE(text.find("bad password [redacted] for you"), std::string::npos) << text;
    EXPECT_LT(text.size(), 4096u + 200u);
    EXPECT_TRUE(text.ends_with("...[truncated]"));

    f.cloud.script("POST", "/desktop/auth/signup",
                   {400, R"({"message":"rejected","session":{"refreshToken":"rt-from-reply","accessToken":"at-from-reply"}})"});
    auto signup = f.client().signup("a@b.c", "pw", std::nullopt, true);
    ASSERT_FALSE(signup.ok());
    EXPECT_EQ(signup.error().message(), "Desktop auth endpoint " + f.cloud.base_url() + "/desktop/auth/signup returned 400: rejected");

    f.cloud.script("POST", "/desktop/auth/signup",
                   {400, R"({"unexpected":{"refreshToken":"rt-from-reply","password":"pw"}})"});
    auto echoed = f.client().signup("a@b.c", "s3cret-pw", std::nullopt, true);
    ASSERT_FALSE(echoed.ok());
    EXPECT_EQ(echoed.error().message().find("rt-from-reply"), std::string::npos) << echoed.error().message();
    EXPECT_NE(echoed.error().message().find("[redacted]"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::cloud_sync
