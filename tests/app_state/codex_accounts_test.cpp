// The Codex account commands as the page calls them, on a state over a temporary store, data
// directory and Codex home: capture, import, switch (with and without a running Codex terminal),
// rename, delete; the usage each account shows, the start-up record and the menu-bar title after
// each change; refreshing the usage of the live login and of every account against loopback fakes
// of the issuer and the usage backend.
#include <gtest/gtest.h>

#include "accounts/codex_auth.h"
#include "app_state/codex_accounts.h"
#include "app_state/menu_bar_status.h"
#include "app_state/process_sampler.h"
#include "app_state/startup.h"
#include "codex/process_sampling.h"
#include "core/hash.h"
#include "core/log.h"
#include "net/http_client.h"
#include "net/url.h"
#include "support/codex_cli.h"
#include "support/codex_fixture.h"
#include "support/codex_logins.h"
#include "support/fake_codex_peers.h"
#include "support/fake_editor_bridge.h"
#include "support/fake_process_table.h"
#include "support/invoke.h"
#include "support/scoped_env.h"
#include "support/temp_store.h"

namespace quorvane {
namespace {
namespace fs = std::filesystem;
using testing::api_key_login;
using testing::chatgpt_login;
using testing::FakeEditorBridge;
using testing::write_json_file;

// The same session id appears in the process arguments, in the bridge's terminal and in the
// session file. That shared id is what ties the three together in the switch test.
constexpr const char* kS = "019b7f94-51b4-7593-922e-ba12b5b73b52";

// Keeps the titles the state sets; can be told to refuse them.
class TitleHandle final : public AppHandle {
public:
    // Configuration and data directory come from the headless handle; only the title is handled
    // here, and events are dropped.
    const AppConfig& config() const override { return inner_.config(); }
    std::optional<fs::path> resource_dir() const override { return std::nullopt; }
    Result<fs::path> app_data_dir() const override { return inner_.app_data_dir(); }
    void emit(std::string_view, const OrderedJson&) const override {}
    Status set_tray_title(std::string_view title) const override {
        // Returns before recording, so the list holds accepted titles only.
        if (refuse) return Error("no tray host");
        titles.emplace_back(title);
        return ok_status();
    }
    // Mutable because the interface declares set_tray_title as const, while the test needs to see
    // what was set.
    mutable std::vector<std::string> titles;
    bool refuse = false;

private:
    HeadlessAppHandle inner_;
};

// Sends made-up entries through the real sampler, so the tests work with processes classified by
// the same rules as those of a live machine.
std::vector<ProcessSnapshot> sampled(std::vector<platform::ProcessEntry> entries) {
    testing::FakeProcessTable table;
    table.set(std::move(entries));
    return sample_codex_processes(table);
}

// Takes OrderedJson so that the names come out in the order of the answer's text; the tests use
// this to pin the member order the page receives.
std::vector<std::string> keys(const OrderedJson& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
}

// The commands are called by name with JSON arguments, and share one state. Tests read the effects
// in the answer, in the live login file and in the titles kept by the handle.
class CodexAccountCommands : public ::testing::Test {
protected:
    // The state shares the handle with the fixture, which is how a test can read the titles and
    // switch on the refusal while the state is in use. The data and Codex directories are only
    // named here, not created.
    CodexAccountCommands() {
        state.database = store.db();
        state.app_data_dir = dir / "data";
        state.codex_home = dir / "codex";
        state.app_handle = handle;
        state.app_name = "Quorvane";
        state.analysis_runner = AnalysisRunner(dir / "app");
        // A Claude CLI only: nothing blocks a switch, and the machine's own processes stay out.
        running({{1, "claude", {"claude"}, 10}});
    }
    // Replaces the whole process list rather than adding to it, so a test ends a running Codex by
    // calling this again without it.
    void running(std::vector<platform::ProcessEntry> entries) { replace_process_cache(state, sampled(std::move(entries))); }
    testing::InvokeResult call(std::string_view command, const Json& args = Json::object()) {
        return testing::invoke(state, command, args.dump());
    }
    // For steps that must succeed. A refusal fails the test with the answer's text and yields a
    // null value, so the test goes on instead of stopping here.
    Json ok(std::string_view command, const Json& args = Json::object()) {
        auto answer = call(command, args);
        EXPECT_TRUE(answer.ok) << command << ": " << answer.json;
        return answer.ok ? answer.value() : Json();
    }
    // Writes a usage reading straight into the store, as if it had been fetched at the given time.
    // Without an error text the column stays null. A failed ASSERT leaves only this helper, not
    // the test.
    void sample(const std::string& account_key, const std::string& fetched_at, double primary, double secondary,
                std::optional<std::string> error = std::nullopt) {
        auto conn = store.connect();
        ASSERT_TRUE(conn.execute("INSERT INTO codex_usage_samples (account_key, fetched_at, auth_mode, plan_type, "
                                 "primary_used_percent, primary_window_minutes, secondary_used_percent, has_credits, "
                                 "error_message) VALUES (?1, ?2, 'chat_gpt', 'plus', ?3, 300, ?4, 0, ?5)",
                                 account_key, fetched_at, primary, secondary, error)
                        .ok());
    }
    // The login in use. Capturing reads this file, and switching or a browser sign-in rewrites it.
    fs::path live() const { return state.codex_home / "auth.json"; }

    testing::TempDir dir;
    testing::TempStore store;
    // Needs the directory above it, so it must be declared after it. The variable points the
    // search for editor connection files into the test's own directory, away from the machine's
    // real editors.
    testing::ScopedEnv env{"XDG_CONFIG_HOME", (dir.path() / "config").c_str()};
    std::shared_ptr<TitleHandle> handle = std::make_shared<TitleHandle>();
    AppState state;
};

// One long scenario in which each step builds on the one before: the ids read from the first two
// answers are used in the switches, the rename and the deletion.
TEST_F(CodexAccountCommands, CaptureImportSwitchRenameDelete) {
    write_json_file(live(), chatgpt_login());
    // Readings are stored under a hash, of the account id for a ChatGPT login and of the key
    // itself for an API key login. Rows written before an account is saved are therefore found
    // once it is.
    const std::string work_key = sha256_hex("acct-1"), key_key = sha256_hex("sk-key");
    // An older reading with other numbers, which must lose to the newer one written next.
    sample(work_key, "2026-12-15T09:00:00+00:00", 90, 90);
    sample(work_key, "2026-12-15T10:00:00+00:00", 12.5, 40.4);
    sample(key_key, "2026-12-15T10:00:00+00:00", 1, 1, "Usage info not available for API key accounts");

    // Capture the live login.
    auto captured = call("capture_current_codex_account", {{"displayName", "Work"}});
    ASSERT_TRUE(captured.ok) << captured.json;
    // Compares the names in order, so moving, adding or dropping a member of the answer fails
    // here.
    EXPECT_EQ(keys(OrderedJson::parse(captured.json)),
              (std::vector<std::string>{"authFilePath", "storeFilePath", "hasCurrentAuth", "currentAuth", "canSwitch",
                                        "blockingProcesses", "vscodeBridge", "accounts"}));
    Json snapshot = captured.value();
    const std::string work = snapshot["accounts"][0]["id"];
    EXPECT_EQ(snapshot["currentAuth"]["id"], work);
    EXPECT_EQ(snapshot["currentAuth"]["latestUsage"]["primaryUsedPercent"], 12.5);
    // The live login and its saved account must show the same reading, since both have the same
    // account key.
    EXPECT_EQ(snapshot["currentAuth"]["latestUsage"], snapshot["accounts"][0]["latestUsage"]);
    EXPECT_EQ(snapshot["vscodeBridge"], Json({{"connected", false}, {"connectionFilePath", nullptr}, {"trackedTerminals", Json::array()}}));
    // The title shows what is left, not what is used: 12.5 used gives 87 and 40.4 gives 60. This
    // fits rounding the used share to 13 and 40 before taking it from 100.
    EXPECT_EQ(handle->titles.back(), "dev@example.com \u00b7 87% / 60%");

    // Import a second login from a file the user picked, typed from the home.
    const fs::path picked = dir / "Downloads" / "auth.json";
    // The tilde in the paths below is resolved against this variable, and the error texts must
    // name the resolved path, not the typed one.
    testing::ScopedEnv home("HOME", dir.path().c_str());
    EXPECT_EQ(call("import_codex_account_from_auth_file", {{"path", "~/Downloads/none.json"}, {"displayName", "Key"}})
                  .error_text(),
              (dir / "Downloads" / "none.json").string() + " does not exist");
    // A link to a file that is gone names nothing to read either.
    fs::create_directories(dir / "Downloads");
    // The first argument is the target and the second the link. The target is never created, so
    // the link itself exists but leads nowhere.
    fs::create_symlink(dir / "Downloads" / "moved.json", dir / "Downloads" / "gone.json");
    EXPECT_EQ(call("import_codex_account_from_auth_file", {{"path", "~/Downloads/gone.json"}, {"displayName", "Key"}})
                  .error_text(),
              (dir / "Downloads" / "gone.json").string() + " does not exist");
    write_json_file(picked, api_key_login("sk-key"));
    snapshot = ok("import_codex_account_from_auth_file", {{"path", "~/Downloads/auth.json"}, {"displayName", "Key"}});
    ASSERT_EQ(snapshot["accounts"].size(), 2u);
    const std::string key = snapshot["accounts"][1]["id"];
    // Importing only saves the login. It has not been live yet, so it has no time of last use.
    EXPECT_EQ(snapshot["accounts"][1]["lastUsedAt"], nullptr);
    // The stored row for this account carries an error text, and that decides the status even
    // though the row also holds percentages.
    EXPECT_EQ(snapshot["accounts"][1]["latestUsage"]["status"], "error");
    EXPECT_EQ(snapshot["accounts"][1]["authMode"], "api_key");

    // Switch without a running Codex: the file changes, the title follows.
    snapshot = ok("switch_codex_account", {{"accountId", key}});
    EXPECT_EQ(snapshot["currentAuth"]["id"], key);
    EXPECT_TRUE(snapshot["accounts"][1]["isActive"]);
    // The live file must hold exactly the login that was imported.
    EXPECT_EQ(*accounts::read_auth_json(live()), api_key_login("sk-key"));
    // Without an email address or usage to show, the title falls back to the app's name.
    EXPECT_EQ(handle->titles.back(), "Quorvane");
    auto boot = ok("get_bootstrap_state");
    EXPECT_EQ(boot["activeCodexAccount"]["id"], key);
    EXPECT_EQ(boot["analysisAccountName"], "Key");
    // The start-up record calls usage unsupported for this live API key login, while the accounts
    // list shows the stored reading as an error.
    EXPECT_EQ(boot["activeCodexUsage"]["status"], "unsupported");

    // Switch back while a Codex terminal runs: the editor bridge resumes it.
    FakeEditorBridge bridge;
    // The file lies under the directory XDG_CONFIG_HOME points at and carries the fake's port and
    // token. It has to exist before the switch, which looks for the bridge there.
    testing::write_connection_file(dir / "config", "Code", testing::connection_json(bridge.port(), "tok"));
    bridge.set_status(200, FakeEditorBridge::status_body({FakeEditorBridge::terminal("t1", kS)}));
    // The session's working directory is /work/shop, and its last part becomes the "shop" in the
    // label of the running process.
    testing::append_line(testing::day_file(state.codex_home / "sessions", "2026/12/15", kS),
                         testing::session_meta_line(kS, "2026-12-15T10:00:00.000Z", "/work/shop"));
    // The arguments name the session, which connects process 4242 with the bridge's terminal and
    // with the session file.
    running({{4242, "codex", {"codex", "resume", kS}, 10}});
    snapshot = ok("switch_codex_account", {{"accountId", work}});
    EXPECT_EQ(snapshot["currentAuth"]["id"], work);
    ASSERT_EQ(bridge.resumes().size(), 1u);
    // The running Codex is still listed as blocking, but switching stays allowed because the
    // bridge has a terminal that can resume its session.
    EXPECT_EQ(snapshot["blockingProcesses"][0]["pid"], 4242);
    EXPECT_EQ(snapshot["blockingProcesses"][0]["displayLabel"], "shop - Codex CLI");
    EXPECT_TRUE(snapshot["canSwitch"]);
    EXPECT_TRUE(snapshot["vscodeBridge"]["connected"]);
    EXPECT_EQ(handle->titles.back(), "dev@example.com \u00b7 87% / 60%");
    // Building the title afresh must give the same text that was pushed to the handle after the
    // switch.
    EXPECT_EQ(*build_menu_bar_status_title(state), "dev@example.com \u00b7 87% / 60%");
    // Takes the Codex process out of the list again, so the remaining steps do not depend on it or
    // on the bridge.
    running({{1, "claude", {"claude"}, 10}});

    // Rename, and the refusals the page shows.
    snapshot = ok("rename_codex_account", {{"accountId", work}, {"displayName", "Day job"}});
    EXPECT_EQ(snapshot["currentAuth"]["displayName"], "Day job");
    EXPECT_EQ(ok("get_bootstrap_state")["analysisAccountName"], "Day job");
    // A name of spaces alone counts as empty.
    EXPECT_EQ(call("rename_codex_account", {{"accountId", work}, {"displayName", "  "}}).error_text(),
              "Account name is required.");
    // The live file still holds the login saved at the start, so a second capture is refused
    // whatever name it is given. The text quotes the new name, which shows that the rename was
    // stored.
    EXPECT_EQ(call("capture_current_codex_account", {{"displayName", "Again"}}).error_text(),
              "This Codex account is already saved as \"Day job\".");
    EXPECT_EQ(call("switch_codex_account", {{"accountId", "nope"}}).error_text(), "Saved Codex account not found: nope");
    // A call without an account id is refused and deletes nothing; the next deletion still finds
    // its account.
    EXPECT_EQ(call("delete_codex_account", {}).ok, false);

    // Delete the live account: its managed home loses its login, the live file stays.
    const fs::path managed = state.app_data_dir / "codex-runtime" / "projects" / "project-1" / "accounts" / work / "codex-home";
    write_json_file(managed / "auth.json", chatgpt_login());
    snapshot = ok("delete_codex_account", {{"accountId", work}});
    EXPECT_EQ(snapshot["accounts"].size(), 1u);
    // The live file still holds the login, but no saved account matches it any more, so it is
    // listed under a fixed id. Its usage is still found, because readings belong to the account
    // key and not to the saved account.
    EXPECT_EQ(snapshot["currentAuth"]["id"], "current-live-auth");
    EXPECT_EQ(snapshot["currentAuth"]["latestUsage"]["primaryUsedPercent"], 12.5);
    EXPECT_FALSE(fs::exists(managed / "auth.json"));
    EXPECT_TRUE(fs::exists(live()));
    EXPECT_EQ(ok("get_bootstrap_state")["activeCodexAccount"]["id"], "current-live-auth");
}

TEST_F(CodexAccountCommands, AnUnreadableLiveLoginLeavesTheStartUpRecordWithoutAnAccount) {
    write_json_file(live(), chatgpt_login());
    ASSERT_TRUE(call("capture_current_codex_account", {{"displayName", "Work"}}).ok);
    // The text breaks off inside the token, so it cannot be parsed, and the fragment "rt-sec" is
    // easy to look for in the log afterwards.
    std::ofstream(live(), std::ios::trunc) << "{\"tokens\": {\"refresh_token\": \"rt-sec";
    std::vector<std::string> logged;
    // The sink refers to a local list, so it is taken off again right after the calls and before
    // any ASSERT could leave the test.
    log::set_sink([&](log::Level, std::string_view, std::string_view m) { logged.emplace_back(m); });
    auto boot = call("get_bootstrap_state");
    auto dashboard = call("get_dashboard_snapshot");
    auto accounts = call("get_codex_accounts_snapshot");
    log::set_sink(nullptr);
    ASSERT_TRUE(boot.ok) << boot.json;
    // The start-up record and the dashboard still answer, with the account fields of the record
    // set to null, so one broken login file does not keep the app from opening.
    EXPECT_EQ(boot.value()["activeCodexAccount"], nullptr);
    EXPECT_EQ(boot.value()["analysisAccountEmail"], nullptr);
    EXPECT_EQ(boot.value()["activeCodexUsage"], nullptr);
    EXPECT_TRUE(dashboard.ok) << dashboard.json;
    // The accounts screen itself says what is wrong.
    EXPECT_EQ(accounts.error_text(), "failed to parse " + live().string());
    // Without this check, the search for the token fragment would also pass if nothing had been
    // logged at all.
    ASSERT_FALSE(logged.empty());
    for (const auto& line : logged) EXPECT_EQ(line.find("rt-sec"), std::string::npos) << line;
}

TEST_F(CodexAccountCommands, ATitleThatCannotBeSetDoesNotFailASavedChange) {
    write_json_file(live(), chatgpt_login());
    handle->refuse = true;
    std::vector<std::string> logged;
    log::set_sink([&](log::Level, std::string_view, std::string_view m) { logged.emplace_back(m); });
    auto captured = call("capture_current_codex_account", {{"displayName", "Work"}});
    log::set_sink(nullptr);
    ASSERT_TRUE(captured.ok) << captured.json;
    EXPECT_EQ(captured.value()["accounts"].size(), 1u);
    // The refused title leads to exactly one log line, while the answer above shows the account as
    // saved.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "failed to refresh the menu-bar title: no tray host");
}

TEST_F(CodexAccountCommands, RefreshingUsageFetchesEachAccountKeyOnceTheLiveLoginFirst) {
    // The fakes stand in for the issuer and the usage backend and record what they are asked, so
    // the test can count the requests and check their order.
    testing::FakeCodexPeers peers;
    const Json live_login = chatgpt_login();
    write_json_file(live(), live_login);
    ASSERT_TRUE(call("capture_current_codex_account", {{"displayName", "Live"}}).ok);
    // The path argument comes from a lambda called on the spot, which writes the second login
    // first, so the file exists when the command runs.
    ASSERT_TRUE(call("import_codex_account_from_auth_file",
                     {{"path", [&] {
                           const fs::path file = dir / "other.json";
                           write_json_file(file, chatgpt_login({.email = "b@example.com", .account_id = "acct-b"}));
                           return file.string();
                       }()},
                      {"displayName", "Other"}})
                    .ok);
    // Drops the titles set by the capture and the import, so the title checked below comes from
    // the refresh.
    handle->titles.clear();

    auto usage = ok("refresh_codex_usage");
    EXPECT_EQ(usage["status"], "available");
    EXPECT_EQ(usage["primaryWindowMinutes"], 300);
    // This command asks about the live login only, so the second saved account causes no request
    // yet.
    ASSERT_EQ(peers.requests(testing::kUsagePath).size(), 1u);
    EXPECT_EQ(handle->titles.back(), "dev@example.com \u00b7 87% / 60%");

    auto accounts = ok("refresh_codex_accounts_usage");
    const auto sent = peers.requests(testing::kUsagePath);
    // One request from the first refresh and two from the second. The live login is also the first
    // saved account, so it is asked once and not twice.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].account_id, "acct-1");
    EXPECT_EQ(sent[2].account_id, "acct-b");
    for (const auto& account : accounts["accounts"]) EXPECT_EQ(account["latestUsage"]["status"], "available");
    // The single reading serves both places, the live login and the saved account.
    EXPECT_EQ(accounts["currentAuth"]["latestUsage"], accounts["accounts"][0]["latestUsage"]);
    EXPECT_EQ(ok("get_bootstrap_state")["activeCodexUsage"]["fetchedAt"], accounts["accounts"][0]["latestUsage"]["fetchedAt"]);
    // The dashboard charts the live login's day, both of its readings in it.
    const Json history = ok("get_dashboard_snapshot")["usageHistory"];
    EXPECT_EQ(history["accountKey"], accounts["accounts"][0]["latestUsage"]["accountKey"]);
    EXPECT_EQ(history["latestSample"], accounts["accounts"][0]["latestUsage"]);
    ASSERT_EQ(history["points"].size(), 24u);
    // The two readings of the live login can fall into one point or into neighbouring ones,
    // depending on the time of the run, so the counts are added up. The other account's reading
    // must not be among them.
    std::int64_t readings = 0;
    for (const auto& point : history["points"]) {
        readings += point["sampleCount"].get<std::int64_t>();
        if (point["sampleCount"] != 0) {
            EXPECT_EQ(point["primaryUsedPercentMax"], 12.5);
        }
    }
    EXPECT_EQ(readings, 2);

    fs::remove(live());
    // A missing login file is a normal answer with its own status, not a failed command.
    EXPECT_EQ(ok("refresh_codex_usage")["status"], "missing_auth");
}

// The issuer's authorization page sends the browser on to the loopback callback.
void sign_in_in_browser(const std::string& auth_url) {
    // The redirect is not followed by the client; the target is read from the Location header,
    // changed below and then requested by hand.
    const net::HttpClient browser;
    auto authorized = browser.send({"GET", auth_url, {}, {}});
    ASSERT_TRUE(authorized.ok()) << authorized.error().message();
    std::string location(authorized->headers.find("Location").value_or(""));
    // The replacement below relies on this prefix, so any other target ends the helper first.
    ASSERT_TRUE(location.starts_with("http://localhost:")) << location;
    location.replace(0, 16, "http://127.0.0.1");
    auto page = browser.send({"GET", location, {}, {}});
    ASSERT_TRUE(page.ok()) << page.error().message();
    EXPECT_EQ(page->status, 200) << page->body;
}

TEST_F(CodexAccountCommands, ABrowserSignInBecomesTheLiveLoginTheCodexCliReads) {
    testing::FakeCodexPeers peers({.email = "new@example.com", .account_id = "acct-new", .plan = "pro"});
    // Set before the first command, because starting, completing and cancelling are separate calls
    // that work on the same pending login.
    state.codex_oauth = std::make_shared<accounts::CodexOAuthLogin>(
        accounts::CodexOAuthOptions{0, std::chrono::seconds(60), std::chrono::milliseconds(50)});

    // The name is checked when the sign-in starts, so the user does not go through the browser
    // only to be refused at the end.
    EXPECT_EQ(call("start_codex_oauth_login", {{"displayName", " "}}).error_text(), "Account name is required.");
    const auto started = call("start_codex_oauth_login", {{"displayName", "New"}});
    ASSERT_TRUE(started.ok) << started.json;
    EXPECT_EQ(keys(OrderedJson::parse(started.json)), (std::vector<std::string>{"authUrl", "callbackPort"}));
    // Has to run between start and complete: visiting the callback delivers what the completing
    // command needs.
    sign_in_in_browser(started.value()["authUrl"]);
    const Json snapshot = ok("complete_codex_oauth_login");
    ASSERT_EQ(snapshot["accounts"].size(), 1u) << snapshot.dump();
    EXPECT_EQ(snapshot["accounts"][0]["displayName"], "New");
    EXPECT_EQ(snapshot["accounts"][0]["email"], "new@example.com");
    EXPECT_EQ(snapshot["currentAuth"]["id"], snapshot["accounts"][0]["id"]);
    // Only the address appears, because no usage reading is stored for the new account.
    EXPECT_EQ(handle->titles.back(), "new@example.com");
    const Json written = *accounts::read_auth_json(live());
    // Completing the sign-in also puts the new login into the live file, without a separate
    // switch.
    EXPECT_EQ(written["tokens"]["account_id"], "acct-new");

    // A second sign-in cancelled before the browser came back leaves nothing behind.
    ASSERT_TRUE(call("start_codex_oauth_login", {{"displayName", "Other"}}).ok);
    EXPECT_EQ(ok("cancel_codex_oauth_login"), Json());
    // After the cancellation no login is pending, so completing is refused at once instead of
    // waiting for a browser.
    EXPECT_EQ(call("complete_codex_oauth_login").error_text(), "No pending OAuth login");
    EXPECT_EQ(ok("get_codex_accounts_snapshot")["accounts"].size(), 1u);

    // Asks the real Codex CLI whether it accepts the written file. This comes last, so where the
    // CLI is not available the checks above have still run before the test is skipped.
    const auto status = testing::codex_login_status(live());
    if (!status.unavailable.empty()) GTEST_SKIP() << "the Codex CLI is not available: " << status.unavailable;
    EXPECT_TRUE(status.success) << status.output;
    EXPECT_NE(status.output.find("Logged in using ChatGPT"), std::string::npos) << status.output;
}

}  // namespace
}  // namespace quorvane
