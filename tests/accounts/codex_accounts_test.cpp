/*
 * Runs the saved-account store and the live auth.json against real files in temporary directories.
 * Homes gives each test its own data directory and Codex home, joined in the one scope that most
 * calls take. A login is put in the live file or saved directly, an account function is called,
 * and the result is read back through load_store or as raw text. Capture and import bring logins
 * into the store, a snapshot matches the live login with a saved one, and a write-back puts
 * refreshed tokens into either place. Where a call must fail, the tests compare the exact message
 * and often the file's unchanged text.
 */
#include "accounts/codex_accounts.h"

#include <sys/stat.h>

#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "support/codex_logins.h"
#include "support/scoped_env.h"
#include "support/temp_store.h"

namespace quorvane::accounts {
namespace {
namespace fs = std::filesystem;
using testing::api_key_login;
using testing::chatgpt_login;
using testing::ChatGptLogin;
using testing::read_text;
using testing::write_json_file;

// A data directory and a Codex home of their own, and a configuration home without any editor.
struct Homes {
    // Must stay the first member: env and scope are initialised from it, and members are built in
    // declaration order and destroyed in reverse, so the directory outlives both.
    testing::TempDir dir;
    // Without this, a snapshot could depend on the configuration of whoever runs the tests, and
    // the check that no bridge is connected with it.
    testing::ScopedEnv env{"XDG_CONFIG_HOME", (dir.path() / "config").c_str()};
    CodexAccountsScope scope{dir / "data", dir / "codex", {}, {}};

    fs::path live() const { return scope.codex_home / "auth.json"; }
    fs::path store() const { return scope.data_dir / "codex-accounts.v1.json"; }
    void set_live(const Json& document) const { write_json_file(live(), document); }
    // Dereferences the result unchecked, so it is for stores that parse. Tests with a broken store
    // read its raw text instead.
    SavedAccountsStore saved() const { return *load_store(scope.data_dir); }
    // Goes straight to the store and leaves the live file alone, so a test can set up the saved
    // and the live login independently.
    Status save(const std::string& name, const Json& document) const {
        return save_account_from_auth_json(scope.data_dir, name, document, std::nullopt);
    }
};

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits. st starts
// zeroed, so a failed stat gives 0, which cannot pass for 0600.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(CodexAccountStore, CapturedLoginIsStoredByteForByte) {
    Homes h;
    // Written in Codex's own member order, with an extra member Codex may add later.
    const std::string live_text =
        R"({"tokens":{"refresh_token":"rt-1","id_token":"ID","access_token":"AT","account_id":"acct-1"},)"
        R"("OPENAI_API_KEY":null,"last_refresh":"2026-01-01T00:00:00Z","zeta":[1,{"b":true,"a":null}],"alpha":{}})";
    fs::create_directories(h.scope.codex_home);
    // Written as raw text so that the member order on disk is the one above. The temporary stream
    // closes at the end of the statement, so the bytes are in the file before the capture reads
    // it.
    std::ofstream(h.live(), std::ios::trunc) << live_text;
    auto snapshot = capture_current_auth_as_account(h.scope, "  Work  ");
    ASSERT_TRUE(snapshot.ok()) << snapshot.error().full();

    const auto store = h.saved();
    ASSERT_EQ(store.accounts.size(), 1u);
    const auto& a = store.accounts[0];
    // The id and both times differ from run to run, so they are checked by pattern here and then
    // spliced into the expected text.
    EXPECT_TRUE(std::regex_match(a.id, std::regex("codex-account-[0-9]+"))) << a.id;
    // The fraction is absent or has exactly 3, 6 or 9 digits, and the offset is written out:
    // 2026-01-01T00:00:00.123+00:00 matches, while a fraction of two digits or a final "Z" does
    // not.
    const std::regex stored_time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
    EXPECT_TRUE(std::regex_match(a.created_at, stored_time)) << a.created_at;
    // The captured login is the live one, so it counts as used from the moment it is saved.
    ASSERT_TRUE(a.last_used_at);
    EXPECT_TRUE(std::regex_match(*a.last_used_at, stored_time)) << *a.last_used_at;
    // The account's own members keep a fixed order, while those inside auth_json are sorted by
    // name at every level: tokens came first in the live text and now follows last_refresh.
    // Unknown members such as zeta are kept, and the file ends without a newline.
    const std::string expected = "{\n"
                                 "  \"version\": 1,\n"
                                 "  \"accounts\": [\n"
                                 "    {\n"
                                 "      \"id\": \"" + a.id + "\",\n"
                                 "      \"display_name\": \"Work\",\n"
                                 "      \"email\": null,\n"
                                 "      \"plan_type\": null,\n"
                                 "      \"auth_mode\": \"chat_gpt\",\n"
                                 "      \"created_at\": \"" + a.created_at + "\",\n"
                                 "      \"last_used_at\": \"" + *a.last_used_at + "\",\n"
                                 "      \"auth_json\": {\n"
                                 "        \"OPENAI_API_KEY\": null,\n"
                                 "        \"alpha\": {},\n"
                                 "        \"last_refresh\": \"2026-01-01T00:00:00Z\",\n"
                                 "        \"tokens\": {\n"
                                 "          \"access_token\": \"AT\",\n"
                                 "          \"account_id\": \"acct-1\",\n"
                                 "          \"id_token\": \"ID\",\n"
                                 "          \"refresh_token\": \"rt-1\"\n"
                                 "        },\n"
                                 "        \"zeta\": [\n"
                                 "          1,\n"
                                 "          {\n"
                                 "            \"a\": null,\n"
                                 "            \"b\": true\n"
                                 "          }\n"
                                 "        ]\n"
                                 "      }\n"
                                 "    }\n"
                                 "  ]\n"
                                 "}";
    EXPECT_EQ(read_text(h.store()), expected);
    // The store holds tokens and keys as plain text, so only its owner may read or write it.
    EXPECT_EQ(mode_of(h.store()), 0600u);
    // The live file itself is only read.
    EXPECT_EQ(read_text(h.live()), live_text);
}

TEST(CodexAccountStore, AnyVersionIsKeptAndABrokenStoreIsNeverWrittenOver) {
    Homes h;
    fs::create_directories(h.scope.data_dir);
    // An unusual version shows that adding an account carries the number over instead of resetting
    // it to 1.
    std::ofstream(h.store()) << R"({"version":7,"accounts":[]})";
    ASSERT_TRUE(h.save("Key", api_key_login("sk-1")).ok());
    EXPECT_EQ(h.saved().version, 7u);
    EXPECT_TRUE(read_text(h.store()).starts_with("{\n  \"version\": 7,\n"));

    // Taken after a save, so the truncated case below is half of a real store with an account in
    // it.
    const std::string valid = read_text(h.store());
    // Some of these are not JSON and others are JSON of the wrong shape; both kinds must give the
    // same message.
    const std::string broken_cases[] = {
        valid.substr(0, valid.size() / 2),                               // truncated
        "not json",                                                      // not JSON
        R"({"version":1,"accounts":[{"id":"x","auth_mode":"api_key","created_at":"t","auth_json":{}}]})",  // no name
        R"({"accounts":[]})",                                            // no version
        R"({"version":-1,"accounts":[]})",                               // not a u32
        R"({"version":1,"accounts":[{"id":"x","display_name":"n","email":5,"auth_mode":"a","created_at":"t","auth_json":{}}]})",
    };
    // Capture needs a live login to read; without one it could fail for that reason and say
    // nothing about the store.
    h.set_live(api_key_login("sk-live"));
    for (const auto& text : broken_cases) {
        std::ofstream(h.store(), std::ios::trunc) << text;
        const std::string parse_failed = "failed to parse " + h.store().string();
        EXPECT_EQ(build_snapshot(h.scope).error().message(), parse_failed) << text;
        EXPECT_EQ(capture_current_auth_as_account(h.scope, "Live").error().message(), parse_failed) << text;
        EXPECT_EQ(rename_account(h.scope, "x", "New").error().message(), parse_failed) << text;
        EXPECT_EQ(delete_account(h.scope, "x").error().message(), parse_failed) << text;
        // Checked after the snapshot and all three changes have failed, so a write by any one of
        // them would show.
        EXPECT_EQ(read_text(h.store()), text) << "written over";
    }
}

TEST(CodexAccountStore, ParseFailuresQuoteNoneOfTheText) {
    Homes h;
    fs::create_directories(h.scope.codex_home);
    // The text ends inside the key's value, just where a parse error that quotes its input would
    // show the key.
    std::ofstream(h.live()) << R"({"OPENAI_API_KEY": "sk-live-secret-123)";
    auto read = read_auth_json(h.live());
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message(), "failed to parse " + h.live().string());
    // full() can say more than message(), so it is searched for the key as well.
    EXPECT_EQ(read.error().full().find("sk-live"), std::string::npos) << read.error().full();
}

TEST(CodexAccounts, AlreadySavedLoginsAreRefusedByTheirIdentity) {
    struct Case {
        const char* id;
        Json saved;
        Json added;
        bool duplicate;
    };
    // The strongest identity present decides. Keys compare after trimming; an equal account id
    // matches despite another e-mail and refresh token, and different ids differ despite an equal
    // e-mail. Without ids the e-mail decides, ignoring case, and without both the refresh token
    // does. The last case shows that a login with an API key is not matched to a ChatGPT login by
    // its refresh token.
    const Case cases[] = {
        {"API key", api_key_login("sk-1"), api_key_login("  sk-1 "), true},
        {"other API key", api_key_login("sk-1"), api_key_login("sk-2"), false},
        {"account id", chatgpt_login({.email = "a@x"}), chatgpt_login({.email = "b@x", .refresh_token = "rt-2"}), true},
        {"other account id, same e-mail", chatgpt_login({.account_id = "acct-1"}), chatgpt_login({.account_id = "acct-2"}),
         false},
        {"e-mail", chatgpt_login({.email = "A@x", .account_id = std::nullopt}),
         chatgpt_login({.email = "a@x", .account_id = std::nullopt, .refresh_token = "rt-9"}), true},
        {"refresh token", chatgpt_login({.email = std::nullopt, .account_id = std::nullopt}),
         chatgpt_login({.email = std::nullopt, .account_id = std::nullopt, .plan = "pro"}), true},
        {"API key beside a ChatGPT login with the same refresh token", chatgpt_login(),
         Json{{"OPENAI_API_KEY", "sk-1"}, {"tokens", {{"refresh_token", "rt-1"}}}}, false},
    };
    for (const auto& c : cases) {
        Homes h;
        ASSERT_TRUE(h.save("Work", c.saved).ok()) << c.id;
        auto added = h.save("", c.added);  // the duplicate check comes before the name check
        // The empty name makes this call fail either way, and the message tells which check
        // refused it. Nothing is stored, so the same login can be tried again below.
        ASSERT_FALSE(added.ok()) << c.id;
        EXPECT_EQ(added.error().message(),
                  c.duplicate ? "This Codex account is already saved as \"Work\"." : "Account name is required.")
            << c.id;
        // With a valid name the duplicate check is all that can refuse, so success must be the
        // opposite of duplicate.
        EXPECT_EQ(h.save("Second", c.added).ok(), !c.duplicate) << c.id;
    }
}

TEST(CodexAccounts, ImportReadsOnlyASmallRegularFile) {
    Homes h;
    fs::create_directories(h.dir / "picks");
    const fs::path dir_pick = h.dir / "picks" / "a-directory";
    fs::create_directories(dir_pick);
    // Opening a FIFO for reading normally waits for a writer, and there is none here, so an import
    // that simply opened it would hang the test.
    const fs::path fifo = h.dir / "picks" / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path huge = h.dir / "picks" / "huge.json";
    // Valid JSON with a key in it, 1,048,576 letters plus 21 bytes around them, so only its size
    // can be the reason for refusal.
    std::ofstream(huge) << "{\"OPENAI_API_KEY\":\"" << std::string(1 << 20, 'k') << "\"}";
    for (const fs::path& pick : {dir_pick, fifo, huge, h.dir / "picks" / "missing.json"}) {
        auto imported = import_account_from_auth_file(h.scope, pick, "Pick");
        ASSERT_FALSE(imported.ok()) << pick;
        EXPECT_EQ(imported.error().message(), "failed to read " + pick.string());
    }
    // A small regular file that parses, so it gets past the reading and fails on its content.
    const fs::path not_login = h.dir / "picks" / "auth.json";
    write_json_file(not_login, Json{{"hello", 1}});
    EXPECT_EQ(import_account_from_auth_file(h.scope, not_login, "Pick").error().message(),
              "Codex auth.json does not contain OPENAI_API_KEY or tokens");
    // None of the five refused imports may leave even an empty store behind.
    EXPECT_FALSE(fs::exists(h.store()));
}

TEST(CodexAccounts, ImportMarksTheLiveLoginAsUsed) {
    Homes h;
    h.set_live(chatgpt_login());
    const fs::path live_copy = h.dir / "copy.json";
    // Shares the account id with the live login but not the refresh token, so it has to be
    // recognised by identity and not by equal text.
    write_json_file(live_copy, chatgpt_login({.refresh_token = "rt-newer"}));
    const fs::path other = h.dir / "other.json";
    write_json_file(other, api_key_login("sk-other"));
    ASSERT_TRUE(import_account_from_auth_file(h.scope, live_copy, "Live copy").ok());
    ASSERT_TRUE(import_account_from_auth_file(h.scope, other, "Other").ok());
    const auto store = h.saved();
    ASSERT_EQ(store.accounts.size(), 2u);
    EXPECT_TRUE(store.accounts[0].last_used_at);
    // An import that is not the live login stays without a time of use.
    EXPECT_FALSE(store.accounts[1].last_used_at);
    EXPECT_EQ(store.accounts[1].auth_mode, "api_key");
}

TEST(CodexAccounts, SnapshotNamesTheLiveLogin) {
    Homes h;
    // No store, no live file: nothing, and nothing written.
    auto empty = build_snapshot(h.scope);
    ASSERT_TRUE(empty.ok()) << empty.error().full();
    EXPECT_FALSE(empty->has_current_auth);
    EXPECT_FALSE(empty->current_auth);
    EXPECT_TRUE(empty->accounts.empty());
    EXPECT_TRUE(empty->can_switch);
    EXPECT_FALSE(empty->vscode_bridge.connected);
    EXPECT_EQ(empty->auth_file_path, h.live().string());
    EXPECT_EQ(empty->store_file_path, h.store().string());
    EXPECT_FALSE(fs::exists(h.store()));
    // With no live file a snapshot succeeds and is empty, but a capture has nothing to save and
    // must fail.
    EXPECT_EQ(capture_current_auth_as_account(h.scope, "x").error().message(),
              "No Codex auth.json was found at " + h.live().string());

    struct Case {
        const char* id;
        Json live;
        std::string name;
    };
    // The name for an unsaved login is chosen in order: a fixed text for an API key, else the
    // claim name, else the e-mail, else "ChatGPT account". "Dev One" wins although that login has
    // an e-mail too.
    const Case unsaved[] = {
        {"API key", api_key_login("sk-1"), "API key account"},
        {"claim name", chatgpt_login({.name = "Dev One"}), "Dev One"},
        {"e-mail", chatgpt_login(), "dev@example.com"},
        {"neither", chatgpt_login({.email = std::nullopt}), "ChatGPT account"},
    };
    for (const auto& c : unsaved) {
        h.set_live(c.live);
        auto s = build_snapshot(h.scope);
        ASSERT_TRUE(s.ok()) << c.id << ": " << s.error().full();
        ASSERT_TRUE(s->current_auth) << c.id;
        EXPECT_EQ(s->current_auth->id, "current-live-auth") << c.id;
        EXPECT_EQ(s->current_auth->display_name, c.name) << c.id;
        EXPECT_TRUE(s->current_auth->is_active);
        EXPECT_FALSE(s->current_auth->is_managed_match);
        // There is no stored record behind this entry, hence no creation time and the fixed id.
        EXPECT_EQ(s->current_auth->created_at, "");
    }

    // Saved: the live login is that account, which follows the live tokens and keeps its name.
    h.set_live(chatgpt_login());
    ASSERT_TRUE(h.save("Work", chatgpt_login()).ok());
    ASSERT_TRUE(h.save("Spare", api_key_login("sk-spare")).ok());
    // The same account after a token refresh: plan and refresh token change, the account id does
    // not, so it must still match "Work".
    Json refreshed = chatgpt_login({.plan = "pro", .refresh_token = "rt-rotated"});
    h.set_live(refreshed);
    auto s = build_snapshot(h.scope);
    ASSERT_TRUE(s.ok()) << s.error().full();
    ASSERT_TRUE(s->current_auth);
    EXPECT_TRUE(s->current_auth->is_managed_match);
    EXPECT_EQ(s->current_auth->display_name, "Work");
    EXPECT_EQ(s->current_auth->plan_type, "pro");
    ASSERT_EQ(s->accounts.size(), 2u);
    EXPECT_TRUE(s->accounts[0].is_active);
    EXPECT_FALSE(s->accounts[1].is_active);
    // Building a snapshot can therefore write to the store. Without this step the saved copy would
    // still hold the old refresh token.
    EXPECT_EQ(h.saved().accounts[0].auth_json, refreshed);

    // A live file that is not JSON fails the snapshot; one behind a link is read through.
    std::ofstream(h.live(), std::ios::trunc) << "{";
    EXPECT_EQ(build_snapshot(h.scope).error().message(), "failed to parse " + h.live().string());
    // create_symlink fails when the path exists, so the broken live file has to go first.
    fs::remove(h.live());
    // Holds the key saved as "Spare", so finding that name proves the link's target was read.
    write_json_file(h.dir / "elsewhere.json", api_key_login("sk-spare"));
    fs::create_symlink(h.dir / "elsewhere.json", h.live());
    auto linked = build_snapshot(h.scope);
    ASSERT_TRUE(linked.ok()) << linked.error().full();
    EXPECT_EQ(linked->current_auth->display_name, "Spare");
}

TEST(CodexAccounts, RenameAndDelete) {
    Homes h;
    ASSERT_TRUE(h.save("Work", chatgpt_login()).ok());
    const std::string id = h.saved().accounts[0].id;
    h.set_live(chatgpt_login());

    // The name is trimmed before the check, so blanks and tabs alone count as empty.
    EXPECT_EQ(rename_account(h.scope, id, " \t").error().message(), "Account name is required.");
    EXPECT_EQ(rename_account(h.scope, "codex-account-0", "X").error().message(),
              "Saved Codex account not found: codex-account-0");
    auto renamed = rename_account(h.scope, id, "  Day job ");
    ASSERT_TRUE(renamed.ok()) << renamed.error().full();
    EXPECT_EQ(renamed->accounts[0].display_name, "Day job");

    EXPECT_EQ(delete_account(h.scope, "nope").error().message(), "Saved Codex account not found: nope");
    const std::string live_before = read_text(h.live());
    auto deleted = delete_account(h.scope, id);
    ASSERT_TRUE(deleted.ok()) << deleted.error().full();
    EXPECT_TRUE(deleted->accounts.empty());
    // Deleting the saved account does not log out: the live login remains, but it is unsaved again
    // and takes its name from the e-mail.
    EXPECT_EQ(deleted->current_auth->id, "current-live-auth");
    EXPECT_EQ(deleted->current_auth->display_name, "dev@example.com");
    EXPECT_EQ(read_text(h.live()), live_before);
    // Removing the last account leaves a store with an empty list, not a missing file.
    EXPECT_EQ(read_text(h.store()), "{\n  \"version\": 1,\n  \"accounts\": []\n}");
}

TEST(CodexAccounts, DeletingAnAccountRemovesTheLoginOfItsManagedHomes) {
    Homes h;
    ASSERT_TRUE(h.save("Work", api_key_login("sk-work")).ok());
    ASSERT_TRUE(h.save("Home", api_key_login("sk-home")).ok());
    const std::string work = h.saved().accounts[0].id, home = h.saved().accounts[1].id;
    const fs::path projects = h.scope.data_dir / "codex-runtime" / "projects";
    // One account can have a home under several projects, so a delete has to look through all of
    // them for its id.
    auto managed = [&](const std::string& project, const std::string& account) {
        return projects / project / "accounts" / account / "codex-home";
    };
    for (const auto& project : {"project-a", "project-b"}) {
        write_json_file(managed(project, work) / "auth.json", api_key_login("sk-work"));
        // A session file beside the login shows that only auth.json is removed, not the whole
        // home.
        write_json_file(managed(project, work) / "sessions" / "rollout.jsonl", Json::object());
        write_json_file(managed(project, home) / "auth.json", api_key_login("sk-home"));
    }
    // A project entry that is a link to somewhere else is not entered.
    const fs::path outside = h.dir / "outside";
    // Repeats the layout of a managed project with the same account id, so a delete that entered
    // the link would remove this login.
    write_json_file(outside / "accounts" / work / "codex-home" / "auth.json", api_key_login("sk-work"));
    fs::create_symlink(outside, projects / "project-link");

    ASSERT_TRUE(delete_account(h.scope, work).ok());
    for (const auto& project : {"project-a", "project-b"}) {
        EXPECT_FALSE(fs::exists(managed(project, work) / "auth.json")) << project;
        EXPECT_TRUE(fs::exists(managed(project, work) / "sessions" / "rollout.jsonl")) << project;
        EXPECT_TRUE(fs::exists(managed(project, home) / "auth.json")) << project;
    }
    EXPECT_TRUE(fs::exists(outside / "accounts" / work / "codex-home" / "auth.json"));
}

TEST(CodexAccounts, ConcurrentAddsAreAllKept) {
    Homes h;
    // 8 threads with 5 adds each must leave 40 accounts. An add reads the store and writes it
    // back, so two that overlapped without waiting for each other would lose an account.
    constexpr int kThreads = 8, kEach = 5;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&h, t] {
            for (int i = 0; i < kEach; ++i) {
                // Each pair of t and i gives its own key, so the duplicate check has no reason to
                // refuse an add.
                auto saved = h.save(fmt::format("key {}-{}", t, i), api_key_login(fmt::format("sk-{}-{}", t, i)));
                EXPECT_TRUE(saved.ok()) << saved.error().full();
            }
        });
    // Every writer must have finished before the store is counted.
    for (auto& t : threads) t.join();
    const auto store = h.saved();
    ASSERT_EQ(store.accounts.size(), static_cast<std::size_t>(kThreads * kEach));
    std::set<std::string> ids;
    for (const auto& a : store.accounts) ids.insert(a.id);
    // Rename and delete find an account by its id, so accounts added at the same moment still need
    // different ids.
    EXPECT_EQ(ids.size(), store.accounts.size());
}

TEST(CodexAccounts, TheLiveFileIsNeverReplacedThroughALink) {
    Homes h;
    write_json_file(h.dir / "dotfiles" / "auth.json", api_key_login("sk-dotfiles"));
    fs::create_directories(h.scope.codex_home);
    fs::create_symlink(h.dir / "dotfiles" / "auth.json", h.live());
    // Reading follows a link, as the snapshot test shows, but writing refuses it: a replacement
    // would turn the link into a plain file and part it from its target.
    auto written = write_live_auth_json(h.scope.codex_home, api_key_login("sk-new"));
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message(), "refusing to replace " + h.live().string() + ": it is a symbolic link");
    EXPECT_TRUE(fs::is_symlink(h.live()));
    // Read through the link, so this checks that the target kept its old login.
    EXPECT_EQ(*read_auth_json(h.live()), api_key_login("sk-dotfiles"));
}

TEST(CodexAccounts, RefreshedTokensGoBackOnlyOverAnOlderRefreshOfTheSameLogin) {
    // The extra members mark what must survive: a write-back may change only tokens and
    // last_refresh, and a copy of the whole document would lose "kept" and "sk-kept".
    const Json source = [] {
        Json d = chatgpt_login({.refresh_token = "rt-old"});
        d["custom"] = "kept";
        d["OPENAI_API_KEY"] = "sk-kept";
        return d;
    }();
    Json refreshed = source;
    refreshed["tokens"]["refresh_token"] = "rt-new";
    // A fraction of a second is a valid form here and must not stop the time from being read as
    // later.
    refreshed["last_refresh"] = "2026-06-01T00:00:00.5Z";
    refreshed["custom"] = "not copied";
    refreshed["extra"] = "not copied";
    // The tokens are new but the time is equal, and only a strictly later refresh may be written.
    Json same_time = refreshed;
    same_time["last_refresh"] = source["last_refresh"];
    // Without a time nothing shows that these tokens are the newer ones, so they are not written.
    Json no_time = refreshed;
    no_time.erase("last_refresh");
    Json stranger = chatgpt_login({.email = "other@example.com", .account_id = "acct-other"});
    // Later than the source, so only the different account can be the reason it is refused.
    stranger["last_refresh"] = "2026-06-01T00:00:00Z";

    enum class Target { Saved, Live };
    // Broken leaves "{" in the target file. Missing means no live file for a live target, and for
    // a saved target an id that is not in a valid store.
    enum class Setup { Source, Broken, Missing };
    struct Case {
        const char* name;
        Target target;
        Setup setup;
        Json refreshed;
        // True means written and false means left alone without an error; a missing live file
        // counts as false, a missing saved account as a failure.
        std::optional<bool> written;  // none: fails
    };
    const Case cases[] = {
        {"saved account, later refresh", Target::Saved, Setup::Source, refreshed, true},
        {"live login, later refresh", Target::Live, Setup::Source, refreshed, true},
        {"saved account, same refresh time", Target::Saved, Setup::Source, same_time, false},
        {"live login, no refresh time", Target::Live, Setup::Source, no_time, false},
        {"live login now another account", Target::Live, Setup::Source, stranger, false},
        {"saved account of another login", Target::Saved, Setup::Source, stranger, false},
        {"live file not JSON", Target::Live, Setup::Broken, refreshed, std::nullopt},
        {"store not JSON", Target::Saved, Setup::Broken, refreshed, std::nullopt},
        {"no live file", Target::Live, Setup::Missing, refreshed, false},
        {"saved account gone", Target::Saved, Setup::Missing, refreshed, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Homes h;
        const fs::path file = c.target == Target::Live ? h.live() : h.store();
        // This fixed id directs the write-back to the live file, while a stored account's id
        // directs it to the store.
        std::string account = std::string(kCurrentLiveAuthId);
        if (c.target == Target::Saved) {
            ASSERT_TRUE(h.save("Work", source).ok());
            account = c.setup == Setup::Missing ? "codex-account-gone" : h.saved().accounts[0].id;
        } else if (c.setup != Setup::Missing) {
            h.set_live(source);
        }
        // Comes after the login is set up, because the directory must exist and the saved
        // account's id must be read while the store still parses.
        if (c.setup == Setup::Broken) std::ofstream(file, std::ios::trunc) << "{";
        const std::string before = read_text(file);

        auto written = write_back_refreshed_login(h.scope.data_dir, h.scope.codex_home, account, c.refreshed);
        if (!c.written) {
            EXPECT_FALSE(written);
            EXPECT_EQ(read_text(file), before);
            continue;
        }
        ASSERT_TRUE(written) << written.error().message();
        EXPECT_EQ(*written, *c.written);
        if (!*c.written) {
            EXPECT_EQ(read_text(file), before);
            // Equal text may not tell an absent file from an empty one, so this also checks that
            // no live file was created.
            EXPECT_EQ(fs::exists(file), c.setup != Setup::Missing);
            continue;
        }
        // Built from the source, so "custom" and the API key must be the old ones and "extra" must
        // be absent. Both cases that write use refreshed, so its members can be taken directly.
        Json expected = source;
        expected["tokens"] = refreshed["tokens"];
        expected["last_refresh"] = refreshed["last_refresh"];
        const Json now = c.target == Target::Live ? *parse_json(read_text(file)) : h.saved().accounts[0].auth_json;
        EXPECT_EQ(now, expected);
        if (c.target == Target::Saved) { EXPECT_EQ(h.saved().accounts[0].display_name, "Work"); }
    }
}

TEST(CodexAccounts, ContextsOfTheLiveAndTheSavedLogins) {
    Homes h;
    // A missing live file is a success holding no context, not an error, which is why later uses
    // dereference twice.
    EXPECT_FALSE(*current_auth_context(h.scope.codex_home));
    h.set_live(api_key_login("sk-live"));
    auto live = current_auth_context(h.scope.codex_home);
    ASSERT_TRUE(live.ok() && *live);
    // The key of an account is a hash, taken from the API key here and from the account id for a
    // ChatGPT login, as "acct-1" shows below.
    EXPECT_EQ((*live)->account_key, sha256_hex("sk-live"));
    EXPECT_EQ((*live)->auth_file_path, h.live());
    ASSERT_TRUE(h.save("A", chatgpt_login({.plan = "team"})).ok());
    ASSERT_TRUE(h.save("B", api_key_login("sk-b")).ok());
    auto keys = saved_account_usage_keys(h.scope.data_dir);
    ASSERT_TRUE(keys.ok());
    ASSERT_EQ(keys->size(), 2u);
    // The list keeps the order in which the accounts were saved.
    EXPECT_EQ((*keys)[0].second, sha256_hex("acct-1"));
    EXPECT_EQ((*keys)[1].second, sha256_hex("sk-b"));
    auto contexts = saved_account_contexts(h.scope.data_dir);
    ASSERT_TRUE(contexts.ok());
    EXPECT_EQ((*contexts)[0].second.plan_type, "team");
    EXPECT_EQ((*contexts)[1].second.auth_mode, "api_key");

    // A stored document that no longer parses fails the whole list.
    auto store = h.saved();
    // save_store accepts any JSON value as the login, so the array is stored without complaint and
    // fails only when the login is read from it.
    store.accounts[1].auth_json = Json::array();
    ASSERT_TRUE(save_store(h.scope.data_dir, store).ok());
    EXPECT_EQ(saved_account_usage_keys(h.scope.data_dir).error().message(), "Codex auth.json must be a JSON object");
}

}  // namespace
}  // namespace quorvane::accounts
