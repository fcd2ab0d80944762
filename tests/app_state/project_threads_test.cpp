// Project threads through the application state with the scripted fake app-server: creation and
// its refusals, a turn stored and streamed in order, a live run refused, failures settled.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "accounts/codex_account_store.h"
#include "accounts/codex_accounts.h"
#include "app_state/project_threads.h"
#include "app_state/project_threads_fixture.h"
#include "db/project_repository.h"
#include "models/project_records.h"
#include "support/codex_logins.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Drives creation, sending and settling through the public calls and compares the returned
// records, events, stored detail and files on disk. This script is the shared good turn: two
// requests answered, then a start, an item, a usage report and an end. Tests reuse it whole or
// insert a step, so its length and order are part of what they expect. The tests after the first
// vary one condition at a time: a live run, a child that cannot start, a deleted account,
// refreshed tokens and refused inputs.
const Json kHappyTurn = Json::array(
    {{{"handshake", true}},
     {{"read", 1}},
     {{"reply", {{"thread", {{"id", "codex-thread-1"}}}, {"modelProvider", "mock"}}}},
     {{"read", 1}},
     {{"reply", {{"turn", {{"id", "turn-a"}}}}}},
     {{"send", {{"method", "turn/started"}, {"params", {{"turn", {{"id", "turn-a"}}}}}}}},
     {{"send", {{"method", "item/completed"}, {"params", {{"item", {{"type", "agentMessage"}, {"id", 7}, {"text", "hi"}}}}}}}},
     {{"send", {{"method", "thread/tokenUsage/updated"}, {"params", {{"turnId", "turn-a"}, {"tokenUsage", {{"total", 3}}}}}}}},
     {{"send", {{"method", "turn/completed"}, {"params", {{"turn", {{"status", "completed"}, {"completedAt", 1797363883}}}}}}}},
     {{"wait_eof", true}}});

// An initial prompt starts the first turn from the creation itself, so there is no send before the
// first wait.
TEST_F(ProjectThreads, AFirstPromptRunsATurnStoredAndStreamedInOrder) {
    script(kHappyTurn);
    auto in = creation();
    in.initial_prompt = "hello there";
    auto created = create_project_thread(state, in);
    ASSERT_TRUE(created) << created.error().message();
    // With no account in the request, the thread takes the live login under this reserved id,
    // which also names a directory in its home path.
    EXPECT_EQ(created->account_id, "current-live-auth");
    EXPECT_EQ(created->cwd, "/r/repo");
    const fs::path home = created->codex_home_path;
    EXPECT_EQ(home, state.app_data_dir / "codex-runtime/projects" / project_id / "accounts/current-live-auth/codex-home");
    // The mask leaves the permission bits alone, and the copied login must be readable and
    // writable by its owner and nobody else.
    EXPECT_EQ(fs::status(home / "auth.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(fs::exists(home / "session_index.jsonl"));

    auto events = until_settled(created->id);
    std::vector<std::string> types;
    for (const auto& e : events) types.push_back(e["eventType"]);
    EXPECT_EQ(types, (std::vector<std::string>{"turn/started", "item/completed", "thread/tokenUsage/updated",
                                               "turn/completed", "thread.idle"}));
    EXPECT_EQ(events.back()["status"], "idle");
    EXPECT_EQ(events[0]["row"]["sequence"], 0);
    EXPECT_EQ(events[2]["row"]["sequence"], 3);  // the item took sequence 2

    auto detail = get_project_thread_detail(state, created->id);
    ASSERT_TRUE(detail) << detail.error().message();
    EXPECT_EQ(detail->thread.status, "idle");
    EXPECT_EQ(detail->thread.codex_thread_id, "codex-thread-1");
    EXPECT_EQ(detail->thread.preview, "hello there");
    // The script's completedAt of 1797363883 seconds, written out as UTC. The time comes from
    // Codex's event and not from the local clock.
    EXPECT_EQ(detail->thread.last_turn_completed_at, "2026-12-15T19:44:43+00:00");
    ASSERT_EQ(detail->turns.size(), 1u);
    EXPECT_EQ(detail->turns[0].status, "completed");
    EXPECT_EQ(detail->turns[0].turn_id, "turn-a");
    // Just the inner tokenUsage object is kept, without the turnId around it.
    EXPECT_EQ(detail->turns[0].usage_json, (Json{{"total", 3}}));
    // Four notifications make five rows because the completed item adds its own. The closing
    // thread.idle is announced but is not a timeline row.
    ASSERT_EQ(detail->timeline.size(), 5u);
    EXPECT_EQ(detail->timeline[2].source_type, "item");
    EXPECT_EQ(detail->timeline[2].kind, "agentMessage");

    // The next send resumes the Codex thread as a new turn.
    script(kHappyTurn);
    auto sent = send_project_thread_message(state, created->id, "again");
    ASSERT_TRUE(sent) << sent.error().message();
    // The send returns while the turn is still going, hence the wait before the turns are counted.
    EXPECT_EQ(sent->status, "running");
    until_settled(created->id);
    EXPECT_EQ(get_project_thread_detail(state, created->id)->turns.size(), 2u);
}

// A second message during a run must fail without leaving a turn behind or disturbing the first.
TEST_F(ProjectThreads, ASendToALiveRunIsRefusedAndChangesNothing) {
    // The child reads one request, never answers, and exits after 400 ms. That pause keeps the
    // first run live while the second message is sent.
    script(Json::array({{{"read", 1}}, {{"sleep_ms", 400}}, {{"exit", 1}}}));
    auto created = create_project_thread(state, creation());
    ASSERT_TRUE(created);
    ASSERT_TRUE(send_project_thread_message(state, created->id, "first"));
    auto second = send_project_thread_message(state, created->id, "second");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "project thread already has a running turn");
    auto events = until_settled(created->id);
    EXPECT_EQ(events.back()["eventType"], "thread.failed");
    // Only the opening is fixed here; what follows it is left open.
    EXPECT_TRUE(std::string(events.back()["error"]).starts_with("codex app-server closed stdout."));
    auto detail = get_project_thread_detail(state, created->id);
    // One turn shows that the refused message was not stored, and its failure belongs to the first
    // message.
    ASSERT_EQ(detail->turns.size(), 1u);
    EXPECT_EQ(detail->turns[0].status, "failed");
    EXPECT_EQ(detail->thread.status, "failed");
}

// Creation and sending both succeed, since the child is started later by the worker. The failed
// start therefore arrives as an event and in the stored rows, not as an error of the call.
TEST_F(ProjectThreads, AChildThatCannotStartLeavesNothingRunning) {
    env.set("CODEX_BIN", (store.dir() / "no-such-codex").c_str());
    auto created = create_project_thread(state, creation());
    ASSERT_TRUE(created);
    ASSERT_TRUE(send_project_thread_message(state, created->id, "hi"));
    auto events = until_settled(created->id);
    EXPECT_EQ(events.back()["error"], "failed to spawn codex app-server");
    auto detail = get_project_thread_detail(state, created->id);
    EXPECT_EQ(detail->turns[0].status, "failed");
    EXPECT_EQ(detail->turns[0].error_text, "failed to spawn codex app-server");
    EXPECT_EQ(detail->thread.last_error, "failed to spawn codex app-server");
}

TEST_F(ProjectThreads, ASavedAccountsThreadRunsWithThatLoginAndStopsOnceItIsDeleted) {
    Json login = testing::chatgpt_login({.email = "work@example.com", .account_id = "acct-work"});
    // A member outside the usual login, to show that the thread's copy holds the whole document.
    login["custom"] = "kept";
    const std::string account_id = save_account(login);
    ASSERT_FALSE(account_id.empty());

    auto in = creation();
    in.account_id = account_id;
    auto created = create_project_thread(state, in);
    ASSERT_TRUE(created) << created.error().message();
    EXPECT_EQ(created->account_id, account_id);
    const fs::path home = created->codex_home_path;
    // The saved account's id is the directory just above codex-home, so accounts of one project
    // have separate homes.
    EXPECT_EQ(home.parent_path().filename(), account_id);
    EXPECT_EQ(testing::read_text(home / "auth.json"), accounts::serialize_login_document(login));

    // The login is resolved again before the child: a deleted account never reaches Codex.
    auto held = accounts::lock_store(state.app_data_dir);
    auto emptied = accounts::load_store(state.app_data_dir);
    ASSERT_TRUE(emptied);
    emptied->accounts.clear();
    ASSERT_TRUE(accounts::save_store(state.app_data_dir, *emptied));
    held.unlock();
    script(kHappyTurn);
    ASSERT_TRUE(send_project_thread_message(state, created->id, "go"));
    auto events = until_settled(created->id);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["error"], "saved Codex account not found: " + account_id);
    // The error alone would not show this: the check must come before the child is started, though
    // the home still holds a copy of the login.
    EXPECT_FALSE(child_started());
    EXPECT_EQ(get_project_thread_detail(state, created->id)->thread.status, "failed");
}

// Codex may renew its tokens in the thread's own copy of the login. Each case lets the child write
// such a copy and checks whether the source takes it over.
TEST_F(ProjectThreads, TokensTheChildRefreshedGoBackToTheLoginTheyCameFrom) {
    const Json source = testing::chatgpt_login({.refresh_token = "rt-old"});
    Json refreshed = source;
    refreshed["tokens"]["refresh_token"] = "rt-new";
    refreshed["last_refresh"] = "2026-06-01T00:00:00.5Z";
    // Its date is half a second before the accepted refresh, so what sets it apart is the account
    // it belongs to.
    Json stranger = testing::chatgpt_login({.email = "other@example.com", .account_id = "acct-other"});
    stranger["last_refresh"] = "2026-06-01T00:00:00Z";
    // Has the same new tokens as the accepted refresh and differs in its date alone, so a
    // write-back made in error would show.
    Json stale = refreshed;
    stale["last_refresh"] = "2025-12-31T23:59:59Z";

    struct Case {
        const char* name;
        bool saved;
        Json child_writes;
        bool written_back;
    };
    const Case cases[] = {
        {"saved account refreshed", true, refreshed, true},
        {"live login refreshed", false, refreshed, true},
        {"another account's login", true, stranger, false},
        {"an older refresh", false, stale, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json stored = source;
        // Absent from what the child writes. Replacing the whole source document would lose it, so
        // it tells a merge from an overwrite.
        stored["custom"] = "kept";
        // Clears the accounts and homes of the case before, which the later check for exactly one
        // saved account relies on.
        fs::remove_all(state.app_data_dir);
        // The live login is written in the saved-account cases too, so that the end of the loop
        // can show it was left alone.
        testing::write_json_file(state.codex_home / "auth.json", stored);
        auto in = creation();
        if (c.saved) in.account_id = save_account(stored);
        auto created = create_project_thread(state, in);
        ASSERT_TRUE(created) << created.error().message();

        Json steps = kHappyTurn;
        // Placed right after the handshake, so the login changes while the run is live and before
        // any request is read.
        steps.insert(steps.begin() + 1, Json{{"write_auth", c.child_writes}});
        script(steps);
        ASSERT_TRUE(send_project_thread_message(state, created->id, "go"));
        EXPECT_EQ(until_settled(created->id).back()["status"], "idle");

        Json now;
        if (c.saved) {
            auto loaded = accounts::load_store(state.app_data_dir);
            ASSERT_TRUE(loaded && loaded->accounts.size() == 1);
            now = loaded->accounts[0].auth_json;
        } else {
            now = *parse_json(testing::read_text(state.codex_home / "auth.json"));
        }
        // A write-back takes over two members, tokens and last_refresh, and leaves the rest of the
        // source as it was. Without one, the source is unchanged.
        Json expected = stored;
        if (c.written_back) {
            expected["tokens"] = c.child_writes["tokens"];
            expected["last_refresh"] = c.child_writes["last_refresh"];
        }
        EXPECT_EQ(now, expected);
        // Tokens of a saved account go back to that account and not to the live login, even though
        // both began with the same document.
        if (c.saved) { EXPECT_EQ(*parse_json(testing::read_text(state.codex_home / "auth.json")), stored); }
    }
}

// Each refusal must name the input at fault, and none may leave runtime files behind.
TEST_F(ProjectThreads, RefusedInputsNameWhatWasNotFound) {
    auto other = db::projects::upsert_managed_project(store.db(), "Other", "/r/other", "/r/other/.git", std::nullopt);
    ASSERT_TRUE(other);
    LinkedWorktreeInfo tree{"feature", "/r/other-feature", "feature", std::nullopt, false};
    // Gives the other project a worktree that really exists, so its refusal rests on the project
    // it belongs to and not on a missing row.
    auto trees = db::projects::replace_active_project_worktrees(store.db(), other->id, {tree});
    ASSERT_TRUE(trees && !trees->empty());

    struct Case {
        const char* name;
        std::function<Status()> call;
        std::string message;
    };
    // The order matters at the end: the last two cases spoil the account store and remove the live
    // login, and nothing puts them back. The final case also shows that a request without an
    // account reports the missing login even while the store is unreadable.
    const Case cases[] = {
        {"unknown thread", [&] { return Status(send_project_thread_message(state, "thread-x", "m").error()); },
         "project thread not found: thread-x"},
        {"unknown detail", [&] { return Status(get_project_thread_detail(state, "thread-x").error()); },
         "project thread not found: thread-x"},
        {"unknown project",
         [&] {
             auto in = creation();
             in.project_id = "project-x";
             return Status(create_project_thread(state, in).error());
         },
         "managed project not found: project-x"},
        {"worktree of another project",
         [&] {
             auto in = creation();
             in.worktree_id = trees->front().id;
             return Status(create_project_thread(state, in).error());
         },
         "worktree not found: " + trees->front().id},
        {"unknown account",
         [&] {
             auto in = creation();
             // Differs from the reserved id in case alone, so ids have to match exactly.
             in.account_id = "Current-Live-Auth";
             return Status(create_project_thread(state, in).error());
         },
         "saved Codex account not found: Current-Live-Auth"},
        {"account id with a slash",
         [&] {
             auto in = creation();
             // An account id becomes a directory name in the home path, where this one would lead
             // out of the accounts directory. It is refused as unknown.
             in.account_id = "../escape";
             return Status(create_project_thread(state, in).error());
         },
         "saved Codex account not found: ../escape"},
        {"unreadable account store",
         [&] {
             fs::create_directories(state.app_data_dir);
             std::ofstream(accounts::store_path(state.app_data_dir)) << "{";
             auto in = creation();
             in.account_id = "account-1";
             return Status(create_project_thread(state, in).error());
         },
         "failed to parse " + accounts::store_path(state.app_data_dir).string()},
        {"no live login",
         [&] {
             fs::remove(state.codex_home / "auth.json");
             return Status(create_project_thread(state, creation()).error());
         },
         "no current Codex auth is available"},
    };
    for (const auto& c : cases) {
        auto st = c.call();
        ASSERT_FALSE(st) << c.name;
        EXPECT_EQ(st.error().message(), c.message) << c.name;
    }
    // Creation must check its inputs before it makes any directory, so after all the refusals the
    // runtime directory does not exist.
    EXPECT_FALSE(fs::exists(state.app_data_dir / "codex-runtime"));
}

}  // namespace
}  // namespace quorvane
