/*
 * Runs the OpenCode account functions on a temporary data directory, which holds the account
 * store, and a temporary home with OpenCode's own auth.json. Tests put these two files in a known
 * state, call add, switch, rename or delete, and read the files back, since one call may change
 * both the store and the live key. The rules under test are that a live key about to be replaced
 * is kept as an account, and that a refused call leaves the store as it was.
 */
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/hash.h"
#include "core/json.h"
#include "opencode/accounts.h"
#include "opencode/bridge_test_support.h"
#include "support/temp_store.h"

using namespace quorvane;
using namespace quorvane::opencode;
using quorvane::testing::TempDir;
using quorvane::testing::write_text;

namespace {

namespace fs = std::filesystem;

struct Dirs {
    // Must stay first: data and home are initialised from it, in the order of declaration.
    TempDir dir;
    fs::path data = dir / "data";
    fs::path home = dir / "home" / ".opencode";

    // Gives the raw bytes without newline translation, for exact comparisons. A missing file reads
    // as an empty string.
    std::string read(const fs::path& p) const {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    Json live() const { return parse_json(read(home / "auth.json")).value(); }
    // The mask drops the file type and keeps the permission bits. The struct starts zeroed, so a
    // path that does not exist gives 0, which cannot pass for 0600.
    unsigned mode(const fs::path& p) const {
        struct stat st{};
        stat(p.c_str(), &st);
        return st.st_mode & 0777;
    }
};

}  // namespace

// The steps build on one another: each relies on the accounts and the live key that the earlier
// ones left.
TEST(OpenCodeAccounts, AddSwitchRenameDeleteThroughTheStoreAndTheLiveFile) {
    Dirs d;
    auto empty = build_snapshot(d.data, d.home);
    ASSERT_TRUE(empty.ok()) << empty.error().message();
    EXPECT_FALSE(empty->has_current_auth);
    EXPECT_FALSE(empty->current_auth);
    EXPECT_TRUE(empty->accounts.empty());
    // Building a snapshot must not write: even the data directory may not appear.
    EXPECT_FALSE(fs::exists(d.data));
    EXPECT_FALSE(current_auth_usage_key(d.home).value());

    // OpenCode's other logins in the same file stay as they were, and the live key no account
    // held is saved before the first add replaces it.
    write_text(d.home / "auth.json", R"({"anthropic":{"type":"oauth","refresh":"r"},"OPENCODE_API_KEY":"old"})");
    auto added = add_account(d.data, d.home, "  Work  ", "sk-work-1234");
    ASSERT_TRUE(added.ok()) << added.error().message();
    ASSERT_TRUE(add_account(d.data, d.home, "Home", "sk-home-5678").ok());
    EXPECT_EQ(d.live()["OPENCODE_API_KEY"], "sk-home-5678");
    EXPECT_EQ(d.live()["anthropic"]["refresh"], "r");
    EXPECT_EQ(d.mode(store_file_path(d.data)), 0600u);
    EXPECT_EQ(d.mode(d.home / "auth.json"), 0600u);

    const auto store = parse_json(d.read(store_file_path(d.data))).value();
    EXPECT_EQ(store["version"], 1);
    // Two adds give three accounts. The key old was live but unsaved, so the first add stored it
    // ahead of Work. The second add replaced Work's key, which was already saved, and so kept
    // nothing extra.
    ASSERT_EQ(store["accounts"].size(), 3u);
    EXPECT_EQ(store["accounts"][0]["display_name"], "OpenCode old (previous live login)");
    EXPECT_EQ(store["accounts"][0]["api_key"], "old");
    const auto& work = store["accounts"][1];
    EXPECT_EQ(work["display_name"], "Work");
    EXPECT_EQ(work["email"], nullptr);
    EXPECT_EQ(work["plan_type"], "go");
    EXPECT_EQ(work["auth_mode"], "api_key");
    EXPECT_EQ(work["last_used_at"], work["created_at"]);
    EXPECT_TRUE(work["id"].get<std::string>().starts_with("opencode-account-"));
    EXPECT_FALSE(d.read(store_file_path(d.data)).ends_with("\n"));
    const std::string work_id = work["id"];

    auto switched = switch_account(d.data, d.home, work_id);
    ASSERT_TRUE(switched.ok()) << switched.error().message();
    EXPECT_EQ(d.live()["OPENCODE_API_KEY"], "sk-work-1234");
    ASSERT_TRUE(switched->current_auth);
    EXPECT_EQ(switched->current_auth->id, work_id);
    EXPECT_TRUE(switched->current_auth->is_managed_match);
    EXPECT_TRUE(switched->accounts[1].is_active);
    EXPECT_FALSE(switched->accounts[2].is_active);
    EXPECT_EQ(current_auth_usage_key(d.home).value(), sha256_hex("sk-work-1234"));

    auto renamed = rename_account(d.data, d.home, work_id, " Office ");
    ASSERT_TRUE(renamed.ok());
    EXPECT_EQ(renamed->accounts[1].display_name, "Office");

    // Deleting the live account leaves OpenCode's login alone: it shows as a key of its own.
    auto deleted = delete_account(d.data, d.home, work_id);
    ASSERT_TRUE(deleted.ok());
    ASSERT_EQ(deleted->accounts.size(), 2u);
    EXPECT_EQ(d.live()["OPENCODE_API_KEY"], "sk-work-1234");
    // The live key is still sk-work-1234 but no saved account holds it now, so the snapshot makes
    // up an entry with a fixed id, an empty creation time and a name from the key's last four
    // characters.
    EXPECT_EQ(deleted->current_auth->id, "current-live-auth");
    EXPECT_EQ(deleted->current_auth->display_name, "OpenCode ...1234");
    EXPECT_FALSE(deleted->current_auth->is_managed_match);
    EXPECT_EQ(deleted->current_auth->created_at, "");
    EXPECT_FALSE(deleted->accounts[1].is_active);

    const auto keys = saved_account_usage_keys(d.data).value();
    ASSERT_EQ(keys.size(), 2u);
    // Usage is keyed by the SHA-256 of the API key, the same form current_auth_usage_key gives for
    // the live login, so the two can be matched.
    EXPECT_EQ(keys[1].second, sha256_hex("sk-home-5678"));
}

// An add and a switch both replace the live key; one that no saved account holds is saved first.
TEST(OpenCodeAccounts, TheLiveKeyAnAddOrASwitchReplacesIsKept) {
    const struct Case {
        const char* name;
        const char* live;  // auth.json before the change
        bool by_switch;
        std::optional<std::string> kept;  // the kept account's name; none: nothing is added
    } cases[] = {
        {"add over an unsaved key", R"({"OPENCODE_API_KEY":" sk-unsaved-4321 "})", false, "OpenCode ...4321 (previous live login)"},
        {"switch over an unsaved key", R"({"OPENCODE_API_KEY":"sk-unsaved-4321"})", true, "OpenCode ...4321 (previous live login)"},
        {"add of the live key itself", R"({"OPENCODE_API_KEY":"sk-new-0000"})", false, std::nullopt},
        {"switch over a saved key", R"({"OPENCODE_API_KEY":"sk-saved-1111"})", true, std::nullopt},
        {"a file without a key", R"({"anthropic":{}})", false, std::nullopt},
        {"no file", nullptr, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dirs d;
        if (c.by_switch) {
            // Saved becomes accounts[0] and Target accounts[1], the one switched to below. Nothing
            // extra is stored here: the first add finds no live key, and the second replaces one
            // that is already saved.
            ASSERT_TRUE(add_account(d.data, d.home, "Saved", "sk-saved-1111").ok());
            ASSERT_TRUE(add_account(d.data, d.home, "Target", "sk-new-0000").ok());
        }
        // The adds above leave an auth.json of their own; if it stayed, the no file case would
        // still find Target's key live.
        fs::remove(d.home / "auth.json");
        if (c.live) write_text(d.home / "auth.json", c.live);
        const auto before = load_store(d.data).value().accounts.size();
        auto changed = c.by_switch ? switch_account(d.data, d.home, load_store(d.data).value().accounts[1].id)
                                   : add_account(d.data, d.home, "Target", "sk-new-0000");
        ASSERT_TRUE(changed.ok()) << changed.error().message();
        EXPECT_EQ(d.live()["OPENCODE_API_KEY"], "sk-new-0000");
        const auto accounts = load_store(d.data).value().accounts;
        // An add brings its own account, a switch none; a kept key comes on top. The add over an
        // unsaved key thus goes from 0 to 2 accounts, the switch from 2 to 3.
        const std::size_t added = c.by_switch ? 0 : 1;
        if (!c.kept) {
            EXPECT_EQ(accounts.size(), before + added);
            continue;
        }
        ASSERT_EQ(accounts.size(), before + added + 1);
        // The kept account is appended before the one being added, so its index is the old size.
        const auto& kept = accounts[before];
        EXPECT_EQ(kept.display_name, *c.kept);
        EXPECT_EQ(kept.api_key, "sk-unsaved-4321");
        // The kept entry has to be a usable account: switching to it must bring the replaced key
        // back.
        ASSERT_TRUE(switch_account(d.data, d.home, kept.id).ok());
        EXPECT_EQ(d.live()["OPENCODE_API_KEY"], "sk-unsaved-4321");
    }
}

TEST(OpenCodeAccounts, RefusesWhatItCannotSaveAndNeverQuotesTheKey) {
    Dirs d;
    ASSERT_TRUE(add_account(d.data, d.home, "Work", "sk-secret-9999").ok());
    const std::string before = d.read(store_file_path(d.data));
    struct Case {
        const char* name;
        Result<OpenCodeAccountsSnapshot> result;
        const char* message;
    };
    // The calls run while the array is filled, in the order written. Two rows pin the order of the
    // checks: a key already saved is reported before a blank name, and a blank new name before an
    // unknown id.
    Case cases[] = {
        {"blank name", add_account(d.data, d.home, "  ", "sk-other"), "Account name is required."},
        {"blank key", add_account(d.data, d.home, "Other", " \t"), "API key is required."},
        {"saved key, blank name", add_account(d.data, d.home, "", "sk-secret-9999"),
         "This OpenCode account is already saved."},
        {"rename to blank", rename_account(d.data, d.home, "x", "   "), "Account name is required."},
        {"rename unknown", rename_account(d.data, d.home, "nope", "N"), "Saved OpenCode account not found: nope"},
        {"delete unknown", delete_account(d.data, d.home, "nope"), "Saved OpenCode account not found: nope"},
        {"switch unknown", switch_account(d.data, d.home, "nope"), "Saved OpenCode account not found: nope"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.result.ok()) << c.name;
        EXPECT_EQ(c.result.error().message(), c.message) << c.name;
        // The full text is searched as well as the message compared, so the key may not turn up in
        // added context either.
        EXPECT_EQ(c.result.error().full().find("sk-"), std::string::npos) << c.name;
    }
    EXPECT_EQ(d.read(store_file_path(d.data)), before);
}

TEST(OpenCodeAccounts, LiveKeysMatchTrimmedAndBadFilesFailWithTheirPath) {
    Dirs d;
    ASSERT_TRUE(add_account(d.data, d.home, "Work", "sk-work").ok());
    // An empty error means the snapshot must build; an empty current_id then means the live key
    // must match the saved account.
    struct Case {
        std::string live;
        std::string error;  // empty: the snapshot builds
        std::string current_id;
        std::string current_name;
    };
    const std::string auth = (d.home / "auth.json").string();
    // The padded key matches after trimming. A key of four characters, abcd, is shown whole,
    // without the dots that mark a shortened one. A blank key and one that is not a string are
    // reported like a missing key.
    const Case cases[] = {
        {R"({"OPENCODE_API_KEY":"  sk-work \n"})", "", "", ""},
        {R"({"OPENCODE_API_KEY":"abcd"})", "", "current-live-auth", "OpenCode abcd"},
        {R"({"OPENCODE_API_KEY":"   "})", "OpenCode auth.json does not contain OPENCODE_API_KEY", "", ""},
        {R"({"OPENCODE_API_KEY":7})", "OpenCode auth.json does not contain OPENCODE_API_KEY", "", ""},
        {R"(["sk-work"])", "OpenCode auth.json must be a JSON object", "", ""},
        {"{oops", "failed to parse " + auth, "", ""},
    };
    for (const auto& c : cases) {
        write_text(d.home / "auth.json", c.live);
        const auto snapshot = build_snapshot(d.data, d.home);
        if (!c.error.empty()) {
            ASSERT_FALSE(snapshot.ok()) << c.live;
            EXPECT_EQ(snapshot.error().message(), c.error) << c.live;
            continue;
        }
        ASSERT_TRUE(snapshot.ok()) << c.live << ": " << snapshot.error().message();
        if (c.current_id.empty()) {
            EXPECT_TRUE(snapshot->current_auth->is_managed_match) << c.live;
            EXPECT_TRUE(snapshot->accounts[0].is_active) << c.live;
        } else {
            EXPECT_EQ(snapshot->current_auth->id, c.current_id);
            EXPECT_EQ(snapshot->current_auth->display_name, c.current_name);
        }
    }
    // A live file that cannot be read as an object is not overwritten by a switch.
    write_text(d.home / "auth.json", "{oops");
    const std::string id = load_store(d.data).value().accounts[0].id;
    EXPECT_EQ(switch_account(d.data, d.home, id).error().message(), "failed to parse " + auth);
    EXPECT_EQ(d.read(d.home / "auth.json"), "{oops");

    const std::string store = store_file_path(d.data).string();
    // Broken JSON, a missing accounts list, a repeated member and an account lacking required
    // fields all give the same message, which names the store's path.
    for (const char* text : {"{", R"({"version":1})", R"({"version":1,"version":1,"accounts":[]})",
                             R"({"version":1,"accounts":[{"id":"a"}]})"}) {
        write_text(store_file_path(d.data), text);
        EXPECT_EQ(load_store(d.data).error().message(), "failed to parse " + store) << text;
    }
    write_text(store_file_path(d.data),
               R"({"version":1,"accounts":[{"id":"a","display_name":"A","auth_mode":"api_key","created_at":"t",)"
               R"("api_key":"k","future":true}]})");
    // An unknown member is ignored, and an absent email or last_used_at becomes an empty value
    // instead of an error.
    const auto lenient = load_store(d.data);
    ASSERT_TRUE(lenient.ok());
    EXPECT_FALSE(lenient->accounts[0].email);
    EXPECT_FALSE(lenient->accounts[0].last_used_at);
}
