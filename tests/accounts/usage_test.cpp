/*
 * Checks how a Codex usage query renews tokens, reads the reply, stores the result and writes
 * renewed tokens back. A test puts a login into auth.json or the account store, scripts replies on
 * the fake peers where the defaults will not do, runs a refresh, then compares the returned
 * reading with the requests received, the database row and the files on disk. Scripted replies are
 * used up in order, after which the fakes answer with success, so a script has to be set before
 * the refresh it is meant for. Renewed refresh tokens are numbered by the fake issuer, which lets
 * a test name the exact renewal it expects to find.
 */
#include "accounts/usage.h"

#include <thread>

#include <gtest/gtest.h>

#include "accounts/codex_account_store.h"
#include "accounts/codex_accounts.h"
#include "db/codex_usage_repository.h"
#include "support/codex_logins.h"
#include "support/fake_codex_peers.h"
#include "support/temp_store.h"

namespace quorvane::accounts {
namespace {
namespace fs = std::filesystem;
using testing::ChatGptLogin;
using testing::FakeCodexPeers;
using testing::kTokenPath;
using testing::kUsagePath;
using testing::PeerReply;

// The access token decides the path a test takes: an empty one forces a renewal before the usage
// query, while one that is not a JWT has no readable expiry and is sent as it stands.
Json login_with_access(const std::string& access_token, const std::string& refresh_token = "rt-1") {
    Json document = testing::chatgpt_login(ChatGptLogin{.refresh_token = refresh_token});
    document["tokens"]["access_token"] = access_token;
    return document;
}

// Members are initialised in declaration order, so the store has to stay above the two paths built
// from its directory. GoogleTest makes a new fixture for each test, which is why request counts
// and the "refresh-1" numbering start afresh.
struct UsageFixture : ::testing::Test {
    FakeCodexPeers peers;
    testing::TempStore store;
    fs::path codex_home = store.dir() / "codex";
    fs::path data_dir = store.dir() / "data";

    void set_live(const Json& document) { testing::write_json_file(codex_home / "auth.json", document); }
    Json live() { return *read_auth_json(codex_home / "auth.json"); }
    // A function that returns a value cannot use ASSERT macros, so a failed refresh is recorded
    // with EXPECT and an empty snapshot is returned, letting the caller's own checks run on
    // without reading a missing value.
    CodexUsageSnapshot refresh_live(const UsageClock& clock = now) {
        auto reading = refresh_current_usage(codex_home, store.db(), std::nullopt, clock);
        EXPECT_TRUE(reading) << reading.error().message();
        return reading ? *reading : CodexUsageSnapshot{};
    }
};

TEST_F(UsageFixture, RenewsTokensOnlyWhenTheAccessTokenIsDueOrMissing) {
    // The rule reads this clock, so the boundary cases hold however long the machine takes.
    const SysTime fixed = now();
    const std::int64_t fixed_seconds = std::chrono::floor<std::chrono::seconds>(fixed).time_since_epoch().count();
    const UsageClock clock = [fixed] { return fixed; };
    // A token is due when it expires at most 60 seconds after the clock's time: +60 gives one
    // renewal and +61 none. A token whose expiry cannot be read counts as usable, whereas an empty
    // one is renewed.
    const struct {
        const char* name;
        std::string access_token;
        std::size_t refreshes;
    } cases[] = {
        {"expires within the minute", testing::token_expiring_at(fixed_seconds + 60), 1},
        {"expires after it", testing::token_expiring_at(fixed_seconds + 61), 0},
        {"not a JWT", "opaque-token", 0},
        {"no expiry", testing::jwt(Json{{"scope", "openid"}}), 0},
        {"empty", "", 1},
    };
    // The peers keep their requests across the cases, so each case is judged by the growth of the
    // list and not by its size.
    std::size_t before = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The refresh token holds characters that a form body must escape: "+" becomes %2B, "/"
        // becomes %2F and the space becomes %20, as the expected body below shows.
        set_live(login_with_access(c.access_token, "rt+/ 1"));
        auto reading = refresh_live(clock);
        EXPECT_EQ(reading.status, "available");
        const auto refreshes = peers.requests(kTokenPath);
        ASSERT_EQ(refreshes.size() - before, c.refreshes);
        if (c.refreshes) {
            EXPECT_EQ(refreshes.back().body,
                      "grant_type=refresh_token&refresh_token=rt%2B%2F%201&client_id=app_Qt7LwRk2Vn8ZpXc4HyBdJ0sm");
            EXPECT_EQ(refreshes.back().content_type, "application/x-www-form-urlencoded");
            // The live login now holds the renewed tokens, and the query used them.
            EXPECT_EQ(live()["tokens"]["refresh_token"], "refresh-" + std::to_string(refreshes.size()));
            EXPECT_EQ(peers.requests(kUsagePath).back().authorization,
                      "Bearer " + live()["tokens"]["access_token"].get<std::string>());
        } else {
            EXPECT_EQ(live()["tokens"]["access_token"], c.access_token);
        }
        before = refreshes.size();
    }
    const auto usage = peers.requests(kUsagePath).back();
    EXPECT_EQ(usage.user_agent, "codex-cli/1.0.0");
    EXPECT_EQ(usage.account_id, "acct-1");
}

TEST_F(UsageFixture, A401IsRenewedAndResentOnceAndTheRenewedLoginIsKeptEvenWhenItFails) {
    // The token is not a JWT, so no renewal happens up front and the one counted below can come
    // only from the first 401.
    set_live(login_with_access("opaque-token"));
    // The backend echoes what it was sent; the quoted reply must not carry the token.
    peers.script(kUsagePath, {401, R"({"error":"expired","access_token":"opaque-token"})"});
    peers.script(kUsagePath, {401, "token opaque-token refused"});
    auto reading = refresh_live();
    EXPECT_EQ(peers.requests(kTokenPath).size(), 1u);
    // Two usage requests and one renewal show that the second 401 ends the attempt; another round
    // would raise both counts.
    ASSERT_EQ(peers.requests(kUsagePath).size(), 2u);
    EXPECT_EQ(reading.status, "error");
    // The quoted text comes from the second reply, which was sent after the renewal, so redaction
    // has to cover the replaced token as well as the current one.
    EXPECT_EQ(reading.error_message, "Usage request failed: 401 Unauthorized - token [redacted] refused");
    EXPECT_EQ(live()["tokens"]["refresh_token"], "refresh-1");
    // Error readings are stored too. If no row was found, value_or would supply an empty snapshot,
    // which differs from the reading and fails the comparison.
    EXPECT_EQ(db::codex_usage::latest_codex_usage_sample(store.db(),
                                                         reading.account_key)->value_or(CodexUsageSnapshot{}), reading);
}

TEST_F(UsageFixture, QuotedRepliesLoseTheTokensTheRequestSent) {
    set_live(login_with_access("opaque-token"));
    peers.script(kUsagePath, {500, "bad token opaque-token", "text/plain"});
    auto reading = refresh_live();
    EXPECT_EQ(reading.error_message, "Usage request failed: 500 Internal Server Error - bad token [redacted]");
}

TEST_F(UsageFixture, ReadsTheUsageReply) {
    // Window lengths round up to whole minutes, so 61 seconds gives 2. A reset time of 0 is a real
    // time and becomes the 1970 date, while one too large to represent is dropped without failing
    // the rest of the reading.
    const struct {
        const char* name;
        Json reply;
        std::optional<std::int64_t> primary_minutes;
        std::optional<std::string> primary_resets_at;
        std::optional<bool> has_credits;
        std::optional<double> secondary_percent;
    } cases[] = {
        {"full", testing::default_usage_reply(), 300, "2026-01-01T00:00:00+00:00", true, 40.0},
        {"61 s rounds up",
         Json{{"plan_type", "plus"}, {"rate_limit", {{"primary_window", {{"used_percent", 1}, {"limit_window_seconds", 61}}}}}},
         2, std::nullopt, std::nullopt, std::nullopt},
        {"reset beyond what a time holds",
         Json{{"plan_type", "plus"},
              {"rate_limit", {{"primary_window", {{"used_percent", 1}, {"reset_at", 9'000'000'000'000LL}}}}}},
         std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"reset in the past", Json{{"plan_type", "plus"}, {"rate_limit", {{"primary_window", {{"used_percent", 1}, {"reset_at", 0}}}}}},
         std::nullopt, "1970-01-01T00:00:00+00:00", std::nullopt, std::nullopt},
        {"no rate_limit, no credits", Json{{"plan_type", "plus"}}, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    set_live(login_with_access("opaque-token"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A script serves one request, so each case needs its own before the refresh; otherwise
        // the default reply would be read instead.
        peers.script(kUsagePath, {200, c.reply.dump()});
        auto reading = refresh_live();
        EXPECT_EQ(reading.status, "available");
        EXPECT_EQ(reading.plan_type, c.reply["plan_type"]);
        EXPECT_EQ(reading.primary_window_minutes, c.primary_minutes);
        EXPECT_EQ(reading.primary_resets_at, c.primary_resets_at);
        EXPECT_EQ(reading.has_credits, c.has_credits);
        EXPECT_EQ(reading.secondary_used_percent, c.secondary_percent);
        // A reply without rate_limit is still a valid reading, with the percentage left empty and
        // not set to zero.
        EXPECT_EQ(reading.primary_used_percent.has_value(), c.reply.contains("rate_limit"));
    }
}

TEST_F(UsageFixture, FailuresBecomeErrorReadingsAndLeaveTheLoginAlone) {
    // The path says which peer gets the scripted reply, and reply_bytes, when not zero, replaces
    // its body with that many characters. A case with neither body nor size scripts nothing: it
    // must fail before a peer is asked, as the fakes' default answers would make the reading
    // "available".
    const struct {
        const char* name;
        Json login;
        const char* path;
        PeerReply reply;
        std::size_t reply_bytes;
        const char* message;
    } cases[] = {
        {"issuer 500 with HTML", login_with_access(""), kTokenPath, {500, "<html>down</html>", "text/html"}, 0,
         "Token refresh failed: 500 Internal Server Error - <html>down</html>"},
        {"issuer HTML with 200", login_with_access(""), kTokenPath, {200, "<html></html>", "text/html"}, 0,
         "Failed to parse token refresh response"},
        {"expired refresh token", login_with_access(""), kTokenPath,
         {400, R"({"error":"invalid_grant","refresh_token":"rt-1"})"}, 0,
         R"(Token refresh failed: 400 Bad Request - {"error":"invalid_grant","refresh_token":"[redacted]"})"},
        {"10 MB reply", login_with_access("opaque-token"), kUsagePath, {}, 10'000'000, "Usage response was larger than 1 MiB"},
        {"no plan_type", login_with_access("opaque-token"), kUsagePath, {200, R"({"rate_limit":{}})"}, 0,
         "Failed to parse usage response"},
        {"no refresh token", login_with_access("", ""), kTokenPath, {}, 0, "Codex auth.json does not contain ChatGPT token data"},
        {"control character", login_with_access("bad\ntoken"), kUsagePath, {}, 0, "Invalid access token"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_live(c.login);
        // The raw text is compared, not the parsed JSON, so even a rewrite with the same content
        // in another layout would be noticed.
        const std::string before = testing::read_text(codex_home / "auth.json");
        PeerReply reply = c.reply;
        // Ten million bytes is well above the limit of 1,048,576, and generating the body here
        // keeps it out of the table.
        if (c.reply_bytes) reply.body.assign(c.reply_bytes, 'x');
        if (!reply.body.empty()) peers.script(c.path, reply);
        auto reading = refresh_current_usage(codex_home, store.db());
        ASSERT_TRUE(reading) << reading.error().message();
        EXPECT_EQ(reading->status, "error");
        EXPECT_EQ(reading->error_message, c.message);
        EXPECT_EQ(testing::read_text(codex_home / "auth.json"), before);
        EXPECT_EQ(db::codex_usage::latest_codex_usage_sample(
            store.db(), reading->account_key)->value_or(CodexUsageSnapshot{}), *reading);
    }
}

TEST_F(UsageFixture, ARenewalWithoutAnIdTokenKeepsTheStoredOneAndFailsWithoutOne) {
    // The reply leaves out both the ID token and a new refresh token. The stored values have to
    // survive the merge, so "rt-1" is still there afterwards while the access token changes.
    peers.script(kTokenPath, {200, R"({"access_token":"opaque-new"})"});
    Json login = login_with_access("");
    const Json id_token = login["tokens"]["id_token"];
    set_live(login);
    EXPECT_EQ(refresh_live().status, "available");
    EXPECT_EQ(live()["tokens"]["id_token"], id_token);
    EXPECT_EQ(live()["tokens"]["access_token"], "opaque-new");
    EXPECT_EQ(live()["tokens"]["refresh_token"], "rt-1");

    peers.script(kTokenPath, {200, R"({"access_token":"opaque-new"})"});
    login["tokens"].erase("id_token");
    // With the ID token erased, this gives the document an account id that does not depend on it.
    login["tokens"]["account_id"] = "acct-1";
    set_live(login);
    EXPECT_EQ(refresh_live().error_message, "Token refresh response did not include id_token");
}

TEST_F(UsageFixture, ASavedAccountGetsItsOwnRenewedTokensAndTheLiveLoginIsUntouched) {
    const Json live_login = testing::chatgpt_login(ChatGptLogin{.email = "live@example.com", .account_id = "acct-live"});
    set_live(live_login);
    const std::string live_before = testing::read_text(codex_home / "auth.json");
    // The saved login has an empty access token, so querying it forces a renewal whose tokens must
    // be stored somewhere.
    ASSERT_TRUE(save_account_from_auth_json(data_dir, "Work", login_with_access(""), std::nullopt));
    auto saved = *saved_account_contexts(data_dir);
    ASSERT_EQ(saved.size(), 1u);

    // The write-back names where renewed tokens go: data_dir with account_id selects one saved
    // account. codex_home is left unset here, so auth.json must keep its exact text.
    UsageWriteBack write_back;
    write_back.data_dir = data_dir;
    write_back.account_id = saved[0].first;
    auto reading = refresh_usage_for_context(store.db(), saved[0].second, write_back);
    ASSERT_TRUE(reading) << reading.error().message();
    EXPECT_EQ(reading->status, "available");
    const auto stored = load_store(data_dir)->accounts.at(0);
    EXPECT_EQ(stored.auth_json["tokens"]["refresh_token"], "refresh-1");
    EXPECT_EQ(stored.display_name, "Work");
    EXPECT_EQ(testing::read_text(codex_home / "auth.json"), live_before);
}

// The issuer's new ID token names account "acct-1" while the document said "acct-doc": the account
// key changes with the renewal, and the renewed tokens must still replace the spent ones.
TEST_F(UsageFixture, ARenewalThatChangesTheAccountIdKeepsTheRenewedTokens) {
    Json login = testing::chatgpt_login(ChatGptLogin{.account_id = "acct-doc", .account_id_in_tokens = true});
    login["tokens"]["access_token"] = "";
    for (bool live_login : {true, false}) {
        SCOPED_TRACE(live_login ? "the live login and its saved copy" : "a saved account");
        // Each round starts with an empty account store, so the entry at index 0 is the one saved
        // just below.
        fs::remove_all(data_dir);
        ASSERT_TRUE(save_account_from_auth_json(data_dir, "Work", login, std::nullopt));
        const std::string id = load_store(data_dir)->accounts.at(0).id;
        UsageWriteBack write_back;
        write_back.data_dir = data_dir;
        std::optional<ActiveAuthContext> context;
        if (live_login) {
            set_live(login);
            // This round passes no account id, yet the saved copy is expected to be renewed along
            // with auth.json. The match has to work although the account id changes from
            // "acct-doc" to "acct-1" on the way.
            write_back.codex_home = codex_home;
            context = *current_auth_context(codex_home);
        } else {
            write_back.account_id = id;
            context = saved_account_contexts(data_dir)->at(0).second;
        }
        // The issuer's numbering runs on between the rounds: the first expects "refresh-1" and the
        // second "refresh-2".
        const auto refreshes = peers.requests(kTokenPath).size();
        auto reading = refresh_usage_for_context(store.db(), *context, write_back);
        ASSERT_TRUE(reading) << reading.error().message();
        ASSERT_EQ(peers.requests(kTokenPath).size(), refreshes + 1);
        const std::string issued = "refresh-" + std::to_string(refreshes + 1);
        const Json saved = load_store(data_dir)->accounts.at(0).auth_json;
        EXPECT_EQ(saved["tokens"]["refresh_token"], issued);
        EXPECT_EQ(saved["tokens"]["account_id"], "acct-1");
        if (live_login) { EXPECT_EQ(live()["tokens"]["refresh_token"], issued); }
        if (live_login) { EXPECT_EQ(live()["tokens"]["account_id"], "acct-1"); }
    }
}

TEST_F(UsageFixture, ALiveLoginSwitchedDuringTheQueryIsNotOverwritten) {
    set_live(login_with_access(""));
    // The context is taken before auth.json is replaced, which stands for a user switching
    // accounts while a query runs. The query still succeeds with the old login, but the write-back
    // has to notice that the file now belongs to "acct-2" and leave it alone.
    auto context = *current_auth_context(codex_home);
    const Json other = testing::chatgpt_login(ChatGptLogin{.email = "other@example.com", .account_id = "acct-2"});
    set_live(other);
    const std::string before = testing::read_text(codex_home / "auth.json");
    UsageWriteBack write_back;
    write_back.codex_home = codex_home;
    auto reading = refresh_usage_for_context(store.db(), *context, write_back);
    ASSERT_TRUE(reading) << reading.error().message();
    EXPECT_EQ(reading->status, "available");
    EXPECT_EQ(testing::read_text(codex_home / "auth.json"), before);
}

TEST_F(UsageFixture, OverlappingQueriesOfOneLoginRenewItOnce) {
    set_live(login_with_access(""));
    std::vector<std::thread> threads;
    // The vector has its full size before a thread starts, so each thread writes its own element
    // and nothing is reallocated. The initial error makes an element that was not written fail the
    // check below.
    std::vector<Result<CodexUsageSnapshot>> readings(4, Error("not run"));
    for (std::size_t i = 0; i < readings.size(); ++i)
        threads.emplace_back([&, i] { readings[i] = refresh_current_usage(codex_home, store.db()); });
    // Results are read only after all threads have been joined, since reading an element earlier
    // would race with its writer.
    for (auto& t : threads) t.join();
    for (const auto& reading : readings) {
        ASSERT_TRUE(reading) << reading.error().message();
        EXPECT_EQ(reading->status, "available");
    }
    // One renewal for four successful queries means that the others used its result instead of
    // spending "rt-1" again.
    ASSERT_EQ(peers.requests(kTokenPath).size(), 1u);
    EXPECT_EQ(live()["tokens"]["refresh_token"], "refresh-1");
}

TEST_F(UsageFixture, ApiKeyAndMissingLogins) {
    // No auth.json has been written yet. The reading has an empty account key and is not stored,
    // and the history is empty rather than an error.
    auto missing = refresh_live();
    EXPECT_EQ(missing.status, "missing_auth");
    EXPECT_EQ(missing.auth_mode, "none");
    EXPECT_EQ(missing.account_key, "");
    EXPECT_FALSE(*db::codex_usage::latest_codex_usage_sample(store.db(), ""));
    EXPECT_FALSE(*current_usage_history(codex_home, store.db(), now()));

    set_live(testing::api_key_login("sk-test"));
    auto unsupported = refresh_live();
    EXPECT_EQ(unsupported.status, "unsupported");
    EXPECT_EQ(unsupported.error_message, kApiKeyUsageUnsupported);
    // The row is stored with the status "error", although the caller got "unsupported". The
    // history below reports "unsupported" again, so the status is translated back on reading, and
    // a change to one side needs the other.
    auto stored = *db::codex_usage::latest_codex_usage_sample(store.db(), unsupported.account_key);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, "error");
    EXPECT_TRUE(peers.requests(kUsagePath).empty());
    // The first dereference unwraps the result and the second the optional history, which has a
    // value now that a login exists.
    const auto history = **current_usage_history(codex_home, store.db(), now());
    EXPECT_EQ(history.status, "unsupported");
    EXPECT_EQ(history.latest_sample->status, "unsupported");
    EXPECT_EQ(history.points.size(), 24u);
}

}  // namespace
}  // namespace quorvane::accounts
