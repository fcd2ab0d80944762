/*
 * Drives the cloud sync commands against a fake cloud, from captured session files to upload,
 * listing and restore on a second machine. SyncApp keeps one cloud and one keyring, while start
 * gives each machine name its own codex home and data directory. Data moves in a fixed order: sign
 * in, enable sync, write session files, capture them with sync_all, then upload with
 * run_cloud_sync_outbox. The last test covers the shape of failures, which are structured objects
 * for some commands and plain text for others.
 */
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app_state/capture.h"
#include "app_state/startup.h"
#include "support/cloud_fixture.h"
#include "support/codex_fixture.h"
#include "support/invoke.h"

namespace quorvane {
namespace {

// The application as the page meets it against the fake cloud; a second start on another data
// directory is a new machine of the same person.
struct SyncApp {
    testing::CloudFixture f;
    testing::TempDir dir;

    AppState start(const std::string& machine) {
        // Set anew for each machine because the variable belongs to the whole process. After a
        // second start it names the newer machine, so tests write their files through the
        // codex_home of the state they mean.
        f.env.set("CODEX_HOME", (dir / machine / "codex").c_str());
        auto state = AppState::initialize(std::make_shared<HeadlessAppHandle>(dir / machine / "data"));
        if (!state.ok()) throw std::runtime_error(state.error().full());
        // Borrowed from the fixture, hence the empty deleter. Both machines see the same keyring,
        // which is why the second one can reach the cloud without a login command.
        state->credentials = std::shared_ptr<const platform::CredentialStore>(&f.keyring, [](auto*) {});
        return std::move(*state);
    }
};

// Returns the answer's JSON directly; a failed command is recorded and its value is still
// returned.
Json ok(AppState& state, std::string_view command, std::string_view args = "{}") {
    auto result = testing::invoke(state, command, args);
    EXPECT_TRUE(result.ok) << command << ": " << result.json;
    return result.value();
}

TEST(CloudSyncCommands, CapturedSessionsReachTheCloudAndComeBackOnAnotherMachine) {
    SyncApp app;
    app.f.cloud.add_account("ada@example.com", "pw");
    AppState state = app.start("laptop");
    ok(state, "login_desktop_cloud_account", R"({"email":"ada@example.com","password":"pw"})");
    const Json enabled = ok(state, "set_cloud_sync_enabled", R"({"input":{"enabled":true}})");
    EXPECT_EQ(enabled["syncState"], "healthy");
    EXPECT_TRUE(enabled["canUpload"]);

    const std::string session = "019b0000-0000-7000-8000-000000000042";
    // The file appears after start-up has done its capture, so nothing is pending until sync_all
    // runs.
    testing::write_session_file(testing::day_file(state.codex_home / "sessions", "2026/12/15", session), session, 2);
    ASSERT_TRUE(sync_all(state).ok());
    EXPECT_EQ(ok(state, "get_cloud_sync_status")["pendingUploadCount"], 1);

    // A null input counts as no input, just as leaving the argument out does in the next test.
    Json pass = ok(state, "run_cloud_sync_outbox", R"({"input":null})");
    EXPECT_EQ(pass["completedUploadCount"], 1);
    EXPECT_EQ(pass["status"]["projectedUploadCount"], 1);
    const Json status = ok(state, "get_cloud_sync_status", R"({"input":{"personId":null}})");
    EXPECT_EQ(status["syncState"], "healthy");
    EXPECT_EQ(status["workspacePreferences"][0]["syncEnabled"], true);

    const Json list = ok(state, "get_cloud_session_list", R"({"limit":10})");
    ASSERT_EQ(list["sessions"].size(), 1u);
    // The manifest id names one uploaded version and is what the detail and restore commands take,
    // not the session id.
    const std::string manifest = list["sessions"][0]["cloudManifestId"];
    const Json detail = ok(state, "get_cloud_session_detail", Json({{"cloudManifestId", manifest}}).dump());
    EXPECT_EQ(detail["sessionId"], session);
    EXPECT_TRUE(detail["turns"].is_array());

    // The second machine has no session files of its own, so finding the session in its browser
    // snapshot shows that the restore stored it locally.
    AppState other = app.start("desktop");
    const Json restored = ok(other, "restore_cloud_session_manifest", Json({{"cloudManifestId", manifest}}).dump());
    EXPECT_EQ(restored["sessionId"], session);
    const Json browser = ok(other, "get_session_browser_snapshot");
    EXPECT_NE(browser.dump().find(session), std::string::npos) << browser.dump();
}

// Every listed version of a session this machine holds carries the session's title and project as
// the sessions page names them, whichever of the page's rows are loaded; one it does not hold
// carries none until it is restored.
TEST(CloudSyncCommands, TheListNamesEverySessionThisMachineHolds) {
    SyncApp app;
    app.f.cloud.add_account("ada@example.com", "pw");
    AppState laptop = app.start("laptop");
    ok(laptop, "login_desktop_cloud_account", R"({"email":"ada@example.com","password":"pw"})");
    ok(laptop, "set_cloud_sync_enabled", R"({"input":{"enabled":true}})");
    const std::string parser = "019b0000-0000-7000-8000-000000000051";
    const std::string other = "019b0000-0000-7000-8000-000000000052";
    const auto parser_file = testing::day_file(laptop.codex_home / "sessions", "2026/12/15", parser);
    testing::append_line(parser_file, testing::session_meta_line(parser, "2026-12-15T10:00:00.000Z", "/home/dev/parser-work"));
    testing::append_line(testing::day_file(laptop.codex_home / "sessions", "2026/12/14", other),
                         testing::session_meta_line(other, "2026-12-14T10:00:00.000Z", "/home/dev/other-app"));
    // Only the parser session gets a title in the index. The other has none, so its title falls
    // back to the project name, which is the last part of its working directory:
    // /home/dev/other-app gives other-app.
    testing::append_line(laptop.codex_home / "session_index.jsonl",
                         Json({{"id", parser}, {"thread_name", "Fix the parser"}}).dump());
    ASSERT_TRUE(sync_all(laptop).ok());
    ok(laptop, "run_cloud_sync_outbox");
    // The session continues: its second version is listed beside the first.
    testing::append_line(parser_file, testing::function_call_line("call_1"));
    ASSERT_TRUE(sync_all(laptop).ok());
    ok(laptop, "run_cloud_sync_outbox");

    using Names = std::map<std::string, std::vector<std::pair<Json, Json>>>;
    // Groups the title and project pairs by session id, one pair per listed version, so the two
    // uploads of the parser session show up as two pairs under one key.
    const auto names = [](const Json& list) {
        Names out;
        for (const Json& v : list["sessions"]) out[v["sessionId"]].emplace_back(v["localTitle"], v["localProjectName"]);
        return out;
    };
    // The page has loaded one row of its list; the answer names both sessions all the same.
    ASSERT_EQ(ok(laptop, "get_session_browser_snapshot", R"({"limit":1})")["sessions"].size(), 1u);
    const Json listed = ok(laptop, "get_cloud_session_list", R"({"limit":10})");
    // Both versions of the parser session carry the same names, since these describe the session
    // held locally and not the single upload.
    EXPECT_EQ(names(listed), (Names{{parser, {{"Fix the parser", "parser-work"}, {"Fix the parser", "parser-work"}}},
                                    {other, {{"other-app", "other-app"}}}}))
        << listed.dump();

    AppState desktop = app.start("desktop");
    const Json elsewhere = ok(desktop, "get_cloud_session_list", R"({"limit":10})");
    // The desktop sees the same three versions, but holds neither session and so has null for each
    // name.
    EXPECT_EQ(names(elsewhere), (Names{{parser, {{nullptr, nullptr}, {nullptr, nullptr}}}, {other, {{nullptr, nullptr}}}}));
    // The other session was uploaded once, so exactly one listed version matches and its manifest
    // id is unambiguous.
    std::string other_manifest;
    for (const Json& v : elsewhere["sessions"])
        if (v["sessionId"] == other) other_manifest = v["cloudManifestId"];
    ok(desktop, "restore_cloud_session_manifest", Json({{"cloudManifestId", other_manifest}}).dump());
    // Restoring names only the restored session; both parser versions stay null because that
    // session is still not held here.
    EXPECT_EQ(names(ok(desktop, "get_cloud_session_list", R"({"limit":10})")),
              (Names{{parser, {{nullptr, nullptr}, {nullptr, nullptr}}}, {other, {{"other-app", "other-app"}}}}));
}

TEST(CloudSyncCommands, FailuresTakeTheFormTheirCommandAnswersIn) {
    SyncApp app;
    AppState state = app.start("laptop");
    app.f.cloud.add_account("ada@example.com", "pw");
    ok(state, "login_desktop_cloud_account", R"({"email":"ada@example.com","password":"pw"})");
    ok(state, "set_cloud_sync_enabled", R"({"input":{"enabled":true}})");

    // Structured: a gateway failure is retryable and names its status.
    app.f.cloud.script("GET", "/cloud-sync/sessions/manifests/m-1", testing::ScriptedReply(503, "busy", "text/plain"));
    auto detail = testing::invoke(state, "get_cloud_session_detail", R"({"cloudManifestId":"m-1"})");
    ASSERT_FALSE(detail.ok);
    // Compared as a whole object, so an added or renamed member fails too. The gateway's own text,
    // busy, does not appear in it.
    EXPECT_EQ(detail.value(), Json::parse(R"({"code":"cloud_sync_unavailable","message":"Cloud sync is temporarily )"
                                          R"(unavailable. We'll keep retrying in the background.","retryable":true,)"
                                          R"("statusCode":503})"));
    // An id made of blanks counts as missing. The answer is structured as well, but its status
    // code is null because no HTTP reply is behind it.
    auto blank = testing::invoke(state, "restore_cloud_session_manifest", R"({"cloudManifestId":"  "})");
    ASSERT_FALSE(blank.ok);
    EXPECT_EQ(blank.value()["code"], "cloud_sync_failed");
    EXPECT_EQ(blank.value()["message"], "cloud manifest id is required");
    EXPECT_TRUE(blank.value()["statusCode"].is_null());

    // Plain text: the switch and the confirmations, and every argument failure.
    auto confirm = testing::invoke(state, "confirm_cloud_sync_onboarding_decisions",
                                   R"({"input":{"preferences":[{"workspaceId":"nope","enabled":true}]}})");
    ASSERT_FALSE(confirm.ok);
    EXPECT_EQ(confirm.error_text(), "Unknown workspace id for local sync onboarding decision: nope");
    auto missing = testing::invoke(state, "confirm_cloud_sync_onboarding_decisions", R"({"input":{"personId":null}})");
    ASSERT_FALSE(missing.ok);
    EXPECT_NE(missing.error_text().find("missing field `preferences`"), std::string::npos) << missing.error_text();
    // This command reports cloud failures as an object, yet a missing argument still comes back as
    // a plain JSON string, so a caller must handle both forms.
    auto no_id = testing::invoke(state, "get_cloud_session_detail", "{}");
    ASSERT_FALSE(no_id.ok);
    EXPECT_TRUE(no_id.value().is_string());

    // The status poll of a cloud that went away is one retryable error, not a failure to show.
    const std::string closed = "http://127.0.0.1:9";
    // Nothing is expected to listen on this port, so the connection fails without an HTTP reply.
    // That is why the status code below is null where the scripted 503 gave a number.
    app.f.env.set("QUORVANE_CLOUD_API_BASE_URL", closed.c_str());
    // Refresh tokens are filed under an account derived from the cloud's origin. The token from
    // the login above belongs to the fake cloud, so the new address needs one of its own for the
    // pass to get as far as the network.
    ASSERT_TRUE(app.f.keyring
                    .set(testing::kCloudService, cloud_sync::refresh_token_account(cloud_sync::normalized_api_origin(closed)),
                         "refresh-x")
                    .ok());
    auto pass = testing::invoke(state, "run_cloud_sync_outbox", "{}");
    ASSERT_FALSE(pass.ok);
    EXPECT_EQ(pass.value()["code"], "cloud_sync_unavailable") << pass.json;
    EXPECT_TRUE(pass.value()["statusCode"].is_null());
    // Reading the status still succeeds with the cloud out of reach; only the upload pass fails.
    EXPECT_TRUE(testing::invoke(state, "get_cloud_sync_status", "{}").ok);
}

}  // namespace
}  // namespace quorvane
