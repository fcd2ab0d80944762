/*
 * Runs account switches against temporary directories, a fake process table and a fake editor
 * bridge, then looks at the live login file and the account store. With no Codex process sampled,
 * a switch just writes the files. With one running, it needs a connected bridge and a session to
 * resume, and a failed resume puts both files back. The fixture sets up the accounts and the live
 * login; a test then places its processes in the scope and sets the bridge's replies before it
 * calls the switch. The choice of session is also tested on its own.
 */
#include "accounts/codex_switch.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "codex/process_sampling.h"
#include "support/codex_cli.h"
#include "support/codex_fixture.h"
#include "support/codex_logins.h"
#include "support/fake_editor_bridge.h"
#include "support/fake_process_table.h"
#include "support/scoped_env.h"
#include "support/temp_store.h"

namespace quorvane::accounts {
namespace {
namespace fs = std::filesystem;
using testing::api_key_login;
using testing::chatgpt_login;
using testing::FakeEditorBridge;
using testing::read_text;
using testing::write_json_file;

// Two distinct session ids, so a chosen target shows which process or terminal it came from.
constexpr const char* kS = "019b7f94-51b4-7593-922e-ba12b5b73b52";
constexpr const char* kT = "11111111-2222-3333-4444-555555555555";

// A process's argument list starts with the program itself, so "codex" is put in front and callers
// pass only what follows it.
platform::ProcessEntry cli(std::uint32_t pid, std::vector<std::string> args) {
    args.insert(args.begin(), "codex");
    return {pid, "codex", std::move(args), 1000};
}

// Goes through the real sampling code, so the tests also depend on how it reads arguments such as
// "resume" and a session id. The snapshots are returned by value and do not need the table
// afterwards.
std::vector<ProcessSnapshot> sampled(std::vector<platform::ProcessEntry> entries) {
    testing::FakeProcessTable table;
    table.set(std::move(entries));
    return sample_codex_processes(table);
}

// Two saved accounts, a live login that is the first, an editor bridge behind its connection file.
struct SwitchFixture {
    // Must stay the first member: members are initialized in order of declaration, and both env
    // and scope take their paths from it.
    testing::TempDir dir;
    // The bridge's connection file is looked up below this directory, so the tests find the
    // fixture's bridge and not one belonging to the user running them.
    testing::ScopedEnv env{"XDG_CONFIG_HOME", (dir.path() / "config").c_str()};
    FakeEditorBridge bridge;
    // The scope starts without processes, which means no Codex is running until a test says
    // otherwise.
    CodexAccountsScope scope{dir / "data", dir / "codex", {}, {}};
    std::string work_id, key_id;

    // The accounts are saved in a fixed order that the tests rely on: index 0 is Work, index 1 is
    // Key. The live file gets the same document as Work. Failures are recorded with EXPECT because
    // the ASSERT macros cannot be used in a constructor.
    SwitchFixture() {
        EXPECT_TRUE(save_account_from_auth_json(scope.data_dir, "Work", chatgpt_login(), std::nullopt).ok());
        EXPECT_TRUE(save_account_from_auth_json(scope.data_dir, "Key", api_key_login("sk-key"), std::nullopt).ok());
        const auto store = *load_store(scope.data_dir);
        work_id = store.accounts[0].id;
        key_id = store.accounts[1].id;
        write_json_file(live(), chatgpt_login());
    }
    fs::path live() const { return scope.codex_home / "auth.json"; }
    fs::path store() const { return scope.data_dir / "codex-accounts.v1.json"; }
    // Until this is called the fake bridge runs but cannot be discovered, which is how the tests
    // act out a missing extension. The token "tok" comes back in the resume request as "Bearer
    // tok".
    void connect_bridge() const {
        testing::write_connection_file(dir / "config", "Code", testing::connection_json(bridge.port(), "tok"));
    }
    // The folder recorded here is what a resume request later names as its workspace folder.
    void session_file(const char* id, const std::string& cwd) const {
        testing::append_line(testing::day_file(scope.codex_home / "sessions", "2026/12/15", id),
                             testing::session_meta_line(id, "2026-12-15T10:00:00.000Z", cwd));
    }
};

TEST(CodexSwitch, WithoutRunningCodexTheLoginIsWrittenAndTheUseRecorded) {
    SwitchFixture f;
    EXPECT_EQ(switch_account(f.scope, "codex-account-1").error().message(), "Saved Codex account not found: codex-account-1");
    auto switched = switch_account(f.scope, f.key_id);
    ASSERT_TRUE(switched.ok()) << switched.error().full();
    // Compared as text, which pins the two-space indent and the absence of a final newline.
    EXPECT_EQ(read_text(f.live()), "{\n  \"OPENAI_API_KEY\": \"sk-key\"\n}");
    struct stat st {};
    ::stat(f.live().c_str(), &st);
    // The mask keeps only the permission bits. The file holds credentials, so nobody but its owner
    // may read it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(load_store(f.scope.data_dir)->accounts[1].last_used_at);
    ASSERT_TRUE(switched->current_auth);
    EXPECT_EQ(switched->current_auth->id, f.key_id);
    // With no Codex running the bridge is not even asked for its status.
    EXPECT_TRUE(f.bridge.requests().empty());
}

// A switch replaces the live file; the login that was there must be one the user can switch back to.
TEST(CodexSwitch, TheLoginItReplacesIsKept) {
    // Still the account saved as Work, since the account id is unchanged; only the refresh token
    // and the time differ.
    Json renewed = chatgpt_login();
    renewed["tokens"]["refresh_token"] = "rt-renewed-by-codex";
    renewed["last_refresh"] = "2026-02-01T00:00:00Z";
    const struct Case {
        const char* id;
        Json live;
        bool codex_running;
        std::optional<std::string> kept_name;  // none: no account is added
    } cases[] = {
        {"an unsaved API key", api_key_login("sk-unsaved"), false, "API key account (previous live login)"},
        {"an unsaved ChatGPT login", chatgpt_login({.email = "Solo@Example.com", .account_id = "acct-solo"}), false,
         "solo@example.com (previous live login)"},
        {"an unsaved login, resumed through the bridge", api_key_login("sk-unsaved"), true,
         "API key account (previous live login)"},
        {"the saved login with tokens Codex renewed", renewed, false, std::nullopt},
    };
    // Each case builds its own fixture, so the store starts with exactly two accounts and a kept
    // login can only be the third.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        SwitchFixture f;
        write_json_file(f.live(), c.live);
        // With a process running the switch also has to go through a resume, and the replaced
        // login must be kept on that path too.
        if (c.codex_running) {
            f.connect_bridge();
            f.bridge.set_status(200, FakeEditorBridge::status_body({FakeEditorBridge::terminal("t1", kS)}));
            f.scope.processes = sampled({cli(10, {"resume", kS})});
        }
        auto switched = switch_account(f.scope, f.key_id);
        ASSERT_TRUE(switched.ok()) << switched.error().full();
        EXPECT_EQ(*read_auth_json(f.live()), api_key_login("sk-key"));
        const auto store = *load_store(f.scope.data_dir);
        if (!c.kept_name) {
            // A login that belongs to a saved account adds no entry. Its newer document replaces
            // the stored one, because switching back with the old refresh token would lose what
            // Codex renewed.
            ASSERT_EQ(store.accounts.size(), 2u);
            EXPECT_EQ(store.accounts[0].auth_json, c.live);  // Work follows the renewed tokens
            EXPECT_EQ(store.accounts[0].display_name, "Work");
            continue;
        }
        ASSERT_EQ(store.accounts.size(), 3u);
        // The name is made from the login itself: the lower-cased e-mail where there is one,
        // otherwise a general label for an API key.
        EXPECT_EQ(store.accounts[2].display_name, *c.kept_name);
        EXPECT_EQ(store.accounts[2].auth_json, c.live);
        EXPECT_TRUE(store.accounts[2].last_used_at);
        // Switching back brings the kept login back, byte for byte as a login.
        ASSERT_TRUE(switch_account(f.scope, store.accounts[2].id).ok());
        EXPECT_EQ(*read_auth_json(f.live()), c.live);
    }
}

TEST(CodexSwitch, WhileCodexRunsItNeedsTheBridgeAndATarget) {
    struct Case {
        const char* id;
        std::vector<platform::ProcessEntry> processes;
        bool connection_file;
        std::string status_body;
        bool unknown_account;
        std::string message;
    };
    // The usual good status: the bridge is connected and one running terminal tracks kS.
    const std::string connected = FakeEditorBridge::status_body({FakeEditorBridge::terminal("t1", kS)});
    // The rows also fix the order of the checks. The first has no bridge and an unknown id, and
    // the bridge is what gets reported; the last has a working bridge, so the id is. An idle
    // terminal is no target, nor are sessions the bridge does not track. The app server counts as
    // a running process although it cannot be resumed, and the message gives the number of
    // processes, with the plural for two.
    const Case cases[] = {
        {"no bridge installed, unknown id", {cli(10, {"resume", kS})}, false, connected, true,
         "Rozor Ovivov was not found. Install the Rozor Ovivov VS Code extension to switch accounts automatically while a "
         "Codex terminal is running."},
        {"bridge not connected", {cli(10, {"resume", kS})}, true, FakeEditorBridge::status_body({}, false), false,
         "Rozor Ovivov is not connected. Open VS Code with the Rozor Ovivov extension active before switching accounts."},
        {"the only terminal idle", {cli(10, {"resume", kS})}, true,
         FakeEditorBridge::status_body({FakeEditorBridge::terminal("t1", kS, "idle")}), false,
         "Close 1 running Codex process before switching accounts."},
        {"two processes, no target", {cli(10, {"resume", kT}), cli(11, {"resume", "22222222-2222-3333-4444-555555555555"})},
         true, connected, false, "Close 2 running Codex processes before switching accounts."},
        {"the app only", {{12, "codex", {"codex", "app-server", "--listen"}, 1}}, true, connected, false,
         "Close 1 running Codex process before switching accounts."},
        {"unknown id, after the bridge checks", {cli(10, {"resume", kS})}, true, connected, true,
         "Saved Codex account not found: codex-account-1"},
    };
    for (const auto& c : cases) {
        SwitchFixture f;
        if (c.connection_file) f.connect_bridge();
        f.bridge.set_status(200, c.status_body);
        f.scope.processes = sampled(c.processes);
        // Both files are read before the attempt, so a refusal can be shown to leave them
        // unchanged to the byte.
        const std::string live = read_text(f.live()), store = read_text(f.store());
        auto switched = switch_account(f.scope, c.unknown_account ? "codex-account-1" : f.key_id);
        ASSERT_FALSE(switched.ok()) << c.id;
        EXPECT_EQ(switched.error().message(), c.message) << c.id;
        EXPECT_EQ(read_text(f.live()), live) << c.id;
        EXPECT_EQ(read_text(f.store()), store) << c.id;
        // A refused switch must not have disturbed a terminal either.
        EXPECT_TRUE(f.bridge.resumes().empty()) << c.id;
    }
}

TEST(CodexSwitch, ARunningTerminalIsResumedUnderTheNewLogin) {
    SwitchFixture f;
    f.connect_bridge();
    // The bridge's terminal is given no folder here, so the one in the request has to come from
    // this session file.
    f.session_file(kS, "/work/shop");
    f.bridge.set_status(200, FakeEditorBridge::status_body({FakeEditorBridge::terminal("t1", kS)}));
    std::string live_during_resume;
    // Reads the live file while the bridge is handling the resume. Looking only after the switch
    // could not tell whether the login was written before or after the request.
    f.bridge.on_resume([&] { live_during_resume = read_text(f.live()); });
    f.scope.processes = sampled({cli(10, {"resume", kS})});
    auto switched = switch_account(f.scope, f.key_id);
    ASSERT_TRUE(switched.ok()) << switched.error().full();
    const auto resumes = f.bridge.resumes();
    ASSERT_EQ(resumes.size(), 1u);
    // Doubled braces are how fmt prints single ones. The whole body is compared, so the names, the
    // order and the values of the fields are all fixed.
    EXPECT_EQ(resumes[0].body, fmt::format(R"({{"sessionId":"{}","reason":"account_switch",)"
                                           R"("terminalSelection":"tracked_or_active","workspaceFolder":"/work/shop"}})",
                                           kS));
    EXPECT_EQ(resumes[0].authorization, "Bearer tok");
    // The new login was in place when the bridge resumed the session.
    EXPECT_EQ(live_during_resume, "{\n  \"OPENAI_API_KEY\": \"sk-key\"\n}");
    EXPECT_EQ(read_text(f.live()), live_during_resume);
    EXPECT_TRUE(load_store(f.scope.data_dir)->accounts[1].last_used_at);
}

TEST(CodexSwitch, AFailedResumePutsTheLoginAndTheStoreBack) {
    // The rollback has two forms: with an earlier login it must restore that one, and without any
    // it must remove the file the switch created.
    for (bool had_live : {true, false}) {
        SwitchFixture f;
        if (!had_live) fs::remove(f.live());
        f.connect_bridge();
        f.bridge.set_status(200, FakeEditorBridge::status_body({FakeEditorBridge::terminal("t1", kS)}));
        f.bridge.set_resume(500, "the terminal went away");
        f.scope.processes = sampled({cli(10, {"resume", kS})});
        // Taken before the switch, so the later comparison also shows that no use of the account
        // stays recorded after a failure.
        const std::string store_before = read_text(f.store());
        const std::optional<Json> live_before = had_live ? std::optional<Json>(*read_auth_json(f.live())) : std::nullopt;
        auto switched = switch_account(f.scope, f.key_id);
        ASSERT_FALSE(switched.ok());
        // The bridge's own text, "the terminal went away", does not appear in the error.
        EXPECT_EQ(switched.error().message(), "failed to resume the running Codex terminal through VS Code Bridge");
        // A failed resume is not tried again.
        EXPECT_EQ(f.bridge.resumes().size(), 1u);
        if (had_live) EXPECT_EQ(*read_auth_json(f.live()), *live_before);
        else EXPECT_FALSE(fs::exists(f.live()));
        EXPECT_EQ(read_text(f.store()), store_before) << "had live: " << had_live;
    }
}

TEST(CodexSwitch, ARollbackThatFailsIsNamedBesideTheFailure) {
    SwitchFixture f;
    f.connect_bridge();
    f.bridge.set_status(200, FakeEditorBridge::status_body({FakeEditorBridge::terminal("t1", kS)}));
    f.bridge.set_resume(500, "no");
    // Someone breaks the store while the bridge is asked.
    f.bridge.on_resume([&] { std::ofstream(f.store(), std::ios::trunc) << "{"; });
    // By the time the resume fails the store holds a lone "{", which does not parse. The rollback
    // needs to read the store, so it fails there.
    f.scope.processes = sampled({cli(10, {"resume", kS})});
    auto switched = switch_account(f.scope, f.key_id);
    ASSERT_FALSE(switched.ok());
    // The first failure stays in front and the rollback's own is added after it, naming the file
    // that could not be read.
    EXPECT_EQ(switched.error().message(), "failed to resume the running Codex terminal through VS Code Bridge; "
                                          "rollback failed: failed to parse " + f.store().string());
    // The login file went back before the store failed.
    EXPECT_EQ(*read_auth_json(f.live()), chatgpt_login());
}

TEST(CodexSwitch, TheTargetSessionTiers) {
    testing::TempDir dir;
    const fs::path codex_home = dir / "codex";
    // Writes a session file that looks like the command line's own, or like one started from the
    // editor when cli_session is false.
    auto session = [&](const char* id, const std::string& cwd, const char* updated, bool cli_session = true) {
        auto line = testing::session_meta_line(id, updated, cwd);
        if (!cli_session) {
            // The lengths 14 and 12 are those of the replaced texts, "source":"cli" with its
            // quotes and codex_cli_rs. Should the helper's line stop containing them, replace
            // throws instead of quietly leaving a CLI session.
            line.replace(line.find("\"source\":\"cli\""), 14, "\"source\":\"vscode\"");
            line.replace(line.find("codex_cli_rs"), 12, "codex_vscode");
        }
        testing::append_line(testing::day_file(codex_home / "sessions", "2026/12/15", id), line);
    };
    const char* older = "aaaaaaaa-0000-4000-8000-00000000000a";
    const char* newer = "aaaaaaaa-0000-4000-8000-00000000000b";
    const char* elsewhere = "aaaaaaaa-0000-4000-8000-00000000000c";
    const char* editor = "aaaaaaaa-0000-4000-8000-00000000000d";
    // The times are set so that both filters matter. The editor session is the newest in /repo and
    // the one in /other is newer than both CLI sessions there, so "newer" is the right answer only
    // if origin and folder are both checked.
    session(older, "/repo", "2026-12-15T09:00:00.000Z");
    session(newer, "/repo", "2026-12-15T10:00:00.000Z");
    session(elsewhere, "/other", "2026-12-15T11:00:00.000Z");
    session(editor, "/repo", "2026-12-15T12:00:00.000Z", false);

    // Arguments in order: terminal id, last seen session, time of the last command, workspace
    // folder. The state is fixed to running, since an idle terminal would not be considered.
    auto term = [](std::string id, std::optional<std::string> s, std::optional<std::int64_t> at = std::nullopt,
                   std::optional<std::string> folder = std::nullopt) {
        VscodeBridgeTerminal t;
        t.terminal_id = std::move(id);
        t.last_seen_codex_session_id = std::move(s);
        t.last_seen_codex_command_at = at;
        t.workspace_folder = std::move(folder);
        t.state = "running";
        return t;
    };
    auto status = [](std::vector<VscodeBridgeTerminal> t) { return VscodeBridgeSnapshot{true, std::nullopt, std::move(t)}; };
    // This directory is never created, so rows that use it have no session files to search.
    const std::string no_id_home = (dir / "empty-home").string();
    struct Case {
        const char* id;
        std::vector<platform::ProcessEntry> processes;
        VscodeBridgeSnapshot bridge;
        bool with_sessions;
        std::optional<std::string> target;
    };
    // A running process with a tracked session comes first; if no terminal has reported a session,
    // any process session will do. The lower tiers need a CLI process without a session id, which
    // "exec x" provides and "resume" with an id does not. In tier 2 the folder "/repo/" matches
    // sessions in "/repo" despite the slash. "/nowhere" matches none, so tier 3 decides: command
    // time 9 beats 5, and without times "t2" beats "t1".
    const Case cases[] = {
        {"tier 1: equal capture times, the higher pid", {cli(10, {"resume", kS}), cli(20, {"resume", kT})},
         status({term("t1", std::nullopt)}), true, kT},
        {"tier 1: only tracked sessions count", {cli(10, {"resume", kS}), cli(20, {"resume", kT})},
         status({term("t1", kS)}), true, kS},
        {"untracked sessions and no CLI without one: nothing", {cli(10, {"resume", kT})}, status({term("t1", kS, 5)}), true,
         std::nullopt},
        {"tier 2: the newest CLI session in a terminal's folder", {cli(10, {"exec", "x"})},
         status({term("t1", kS, 5, "/repo/")}), true, newer},
        {"tier 3: the terminal with the latest command", {cli(10, {"exec", "x"})},
         status({term("t1", kS, 5, "/nowhere"), term("t2", kT, 9, "/nowhere")}), true, kT},
        {"tier 3: no command times, the greater terminal id", {cli(10, {"exec", "x"})},
         status({term("t2", kT), term("t1", kS)}), false, kT},
        {"no active terminal", {cli(10, {"resume", kS})}, VscodeBridgeSnapshot{true, std::nullopt, {}}, true, std::nullopt},
        {"the app alone", {{12, "codex", {"codex", "app-server", "--listen"}, 1}}, status({term("t1", kS)}), true,
         std::nullopt},
    };
    for (const auto& c : cases) {
        const auto home = c.with_sessions ? codex_home : fs::path(no_id_home);
        EXPECT_EQ(choose_target_session(sampled(c.processes), c.bridge, home), c.target) << c.id;
    }
    EXPECT_EQ(resolve_session_workspace_folder(codex_home, elsewhere), "/other");
    // No session file was written for kS, and an unknown session gives no folder rather than an
    // error.
    EXPECT_EQ(resolve_session_workspace_folder(codex_home, kS), std::nullopt);
}

TEST(CodexSwitch, ASignInBecomesTheLiveLoginOnlyWithoutOne) {
    SwitchFixture f;
    // The new account is saved, but the login already in place stays live.
    auto kept = add_oauth_account(f.scope, "Signed in", api_key_login("sk-new"));
    ASSERT_TRUE(kept.ok()) << kept.error().full();
    EXPECT_EQ(*read_auth_json(f.live()), chatgpt_login());
    // With the live file gone, the next sign-in is both saved and made live.
    fs::remove(f.live());
    auto live = add_oauth_account(f.scope, "Second", api_key_login("sk-second"));
    ASSERT_TRUE(live.ok()) << live.error().full();
    EXPECT_EQ(*read_auth_json(f.live()), api_key_login("sk-second"));
    EXPECT_EQ(live->current_auth->display_name, "Second");
    // The same key under another name is refused, and the message names the account that already
    // holds it.
    EXPECT_EQ(add_oauth_account(f.scope, "Again", api_key_login("sk-second")).error().message(),
              "This Codex account is already saved as \"Second\".");
}

// The Codex CLI reads the login file a switch wrote as its own.
TEST(CodexSwitch, TheRealCodexCliReadsTheSwitchedLogin) {
    testing::TempDir data;
    testing::ScopedEnv env("XDG_CONFIG_HOME", (data / "config").c_str());
    // No live login and no processes, so the switch writes the file directly without a bridge.
    CodexAccountsScope scope{data / "data", data / "codex", {}, {}};
    ASSERT_TRUE(save_account_from_auth_json(scope.data_dir, "Key", api_key_login("sk-test-switched-9876"), std::nullopt).ok());
    auto switched = switch_account(scope, load_store(scope.data_dir)->accounts[0].id);
    ASSERT_TRUE(switched.ok()) << switched.error().full();

    const auto status = testing::codex_login_status(scope.codex_home / "auth.json");
    // Skipping only here means the switch itself has been checked even on a machine without the
    // CLI.
    if (!status.unavailable.empty()) GTEST_SKIP() << "the Codex CLI is not available: " << status.unavailable;
    EXPECT_TRUE(status.success) << status.output;
    // Only the beginning of the key is looked for, so the test does not depend on how the CLI
    // prints the rest.
    EXPECT_NE(status.output.find("API key configured - sk-test-"), std::string::npos) << status.output;
}

}  // namespace
}  // namespace quorvane::accounts
