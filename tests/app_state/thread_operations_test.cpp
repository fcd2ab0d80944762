// Fork, rename, archive and unarchive through the application state with the scripted fake
// app-server: what reaches the child, what the store keeps, and every refusal before a child.
#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "accounts/codex_account_store.h"
#include "accounts/codex_accounts.h"
#include "app_state/project_threads.h"
#include "app_state/thread_operations.h"
#include "db/project_thread_repository.h"
#include "models/project_records.h"
#include "support/codex_logins.h"
#include "support/process_probe.h"
#include "support/fake_app_server_threads.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Drives rename, archive, unarchive and fork against a fake app-server whose side of the
// conversation each test scripts beforehand. The fixture points CODEX_BIN at a shell wrapper that
// records its pid and then becomes the fake; the fake's log of what it read and the pid file both
// lie in the store's directory. A test makes a row with `thread_that_ran`, calls `script` with the
// steps, runs the operation, and then compares three things: the messages in the log, whether the
// process has gone, and what the store holds. Since the log is a file that outlasts one child,
// tests that index into it after an earlier child remove it first.
struct ThreadOperations : testing::FakeAppServerThreads {
    void SetUp() override {
        // The base fixture goes first, so the CODEX_BIN set at the end of this method is the one
        // in force when the test body runs, whatever the base put there.
        FakeAppServerThreads::SetUp();
        // The wrapper leaves the child's pid behind, so a test can see it is gone.
        const fs::path wrapper = store.dir() / "codex.sh";
        // `$$` is the shell's own pid, and `exec` turns that same process into the fake, so the
        // recorded pid is the one the app-server runs under. Without `exec` the file would name
        // the shell, with the fake as its child. The unnamed stream is destroyed at the end of the
        // statement, which flushes and closes the script before anything can run it.
        std::ofstream(wrapper) << "#!/bin/sh\necho $$ > '" << (store.dir() / "child.pid").string() << "'\nexec '"
                               << QUORVANE_FAKE_APP_SERVER << "' \"$@\"\n";
        // A file made through a stream has no execute bit; this replaces its mode with 0700 so
        // that it can be started directly.
        fs::permissions(wrapper, fs::perms::owner_all);
        env.set("CODEX_BIN", wrapper.c_str());
    }

    // A thread that has run: Codex thread "codex-src", a title and one failed turn.
    ProjectThreadSummary thread_that_ran(std::optional<std::string> codex_thread_id = "codex-src") {
        ProjectThreadCreation in{project_id};
        in.title = "Source";
        auto created = create_project_thread(state, in);
        // The ASSERT macros need a function that returns void, so a failed creation is only
        // recorded here and the helper goes on.
        EXPECT_TRUE(created) << created.error().message();
        // With a null id the row stays as creation left it, which gives the tests a thread that
        // has never had a Codex thread.
        if (codex_thread_id) {
            // No turn row is inserted: the failure is just the stored error text "it broke" beside
            // the status "idle". A test that needs turns adds them itself.
            EXPECT_TRUE(db::project_threads::update_project_thread_state(store.db(),
                created->id, {"idle", codex_thread_id, std::nullopt, std::nullopt, "first words",
                              "2026-01-01T00:00:00+00:00", "2026-01-01T00:01:00+00:00", "it broke"}));
        }
        // The summary is read again after the update, because the one creation gave back lacks the
        // Codex thread id and the run's times.
        return *db::project_threads::get_project_thread_summary(store.db(), created->id).value();
    }

    // Every message the fake read, in order.
    std::vector<Json> received() const {
        // Each line of the log holds one whole JSON message. When no child has written a log the
        // stream fails to open, the loop does not run and the list is empty.
        std::vector<Json> out;
        std::ifstream log(store.dir() / "fake.log");
        for (std::string line; std::getline(log, line);) out.push_back(Json::parse(line));
        return out;
    }
    std::vector<std::string> methods() const {
        // Requests and notifications carry a method; answers to the child's own requests do not
        // and are dropped here.
        std::vector<std::string> out;
        for (const auto& m : received())
            if (m.contains("method")) out.push_back(m["method"]);
        return out;
    }
    bool child_gone() const {
        const pid_t pid = testing::read_pid_file(store.dir() / "child.pid");
        // The pid is checked before the wait, so a run whose wrapper left no usable pid fails the
        // expectation instead of passing for a child that has gone.
        return pid > 0 && testing::gone_within(pid);
    }
};

// handshake, then one reply per request, then the end of input.
Json replies(std::initializer_list<Json> results) {
    // Each reply stands behind a read of one message, which keeps the fake in step with the
    // client. Two results give six steps: handshake, read, reply, read, reply, wait_eof.
    Json steps = Json::array({{{"handshake", true}}});
    for (const auto& r : results) {
        steps.push_back({{"read", 1}});
        steps.push_back({{"reply", r}});
    }
    // The fake stays up until its input ends, so a child found gone afterwards went because the
    // client closed or ended it, not because its script ran out.
    steps.push_back({{"wait_eof", true}});
    return steps;
}

TEST_F(ThreadOperations, RenameArchiveAndUnarchiveGoToCodexFirstThenTheStore) {
    const auto thread = thread_that_ran();
    script(replies({Json::object()}));
    // The blanks around the name are trimmed before it is used anywhere: the stored title and the
    // name in the request both come out as "New name".
    auto renamed = rename_project_thread(state, thread.id, "  New name  ");
    ASSERT_TRUE(renamed) << renamed.error().message();
    EXPECT_EQ(renamed->title, "New name");
    auto got = received();
    // The handshake accounts for two of the three messages, the initialize request and the
    // initialized notification, so the operation's own request is at index 2.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0]["method"], "initialize");
    EXPECT_EQ(got[1]["method"], "initialized");
    EXPECT_EQ(got[2]["method"], "thread/name/set");
    EXPECT_EQ(got[2]["params"], (Json{{"threadId", "codex-src"}, {"name", "New name"}}));
    EXPECT_TRUE(child_gone());

    // Both passes use the same thread, archive first, so the unarchive starts from a row that is
    // really archived and has something to change.
    for (const auto& [archive, method] : {std::pair{true, "thread/archive"}, std::pair{false, "thread/unarchive"}}) {
        SCOPED_TRACE(method);
        // Messages of the previous child would otherwise still stand at the front of the log, and
        // index 2 would not be this pass's request.
        fs::remove(store.dir() / "fake.log");
        script(replies({{{"thread", {{"id", "codex-src"}}}}}));
        auto changed = archive ? archive_project_thread(state, thread.id) : unarchive_project_thread(state, thread.id);
        ASSERT_TRUE(changed) << changed.error().message();
        EXPECT_EQ(changed->is_archived, archive);
        EXPECT_EQ(methods(), (std::vector<std::string>{"initialize", "initialized", method}));
        EXPECT_EQ(received()[2]["params"], (Json{{"threadId", "codex-src"}}));
        // The wrapper truncates the pid file at each start, so this looks at the child of this
        // pass and not at an earlier one.
        EXPECT_TRUE(child_gone());
    }
}

TEST_F(ThreadOperations, AThreadWithoutACodexThreadChangesOnlyTheStoreAndCannotBeForked) {
    const auto thread = thread_that_ran(std::nullopt);
    // A title of blanks is not refused: it is trimmed to the empty string and stored as that.
    auto renamed = rename_project_thread(state, thread.id, "   ");
    ASSERT_TRUE(renamed) << renamed.error().message();
    EXPECT_EQ(renamed->title, "");
    EXPECT_TRUE(archive_project_thread(state, thread.id)->is_archived);
    EXPECT_FALSE(unarchive_project_thread(state, thread.id)->is_archived);
    // A fork request names its source by the Codex thread id, which this row lacks. Rename and
    // archive can finish in the store alone, but a fork has nothing to copy from.
    auto fork = fork_project_thread(state, thread.id, std::nullopt);
    ASSERT_FALSE(fork);
    EXPECT_EQ(fork.error().message(), "project thread cannot be forked before its first Codex turn");
    EXPECT_FALSE(child_started());
    // The source is still the one thread listed, so the refused fork left no row behind.
    EXPECT_EQ(db::project_threads::list_project_threads(store.db(), std::nullopt, true)->size(), 1u);
}

TEST_F(ThreadOperations, RefusalsStartNoChildAndChangeNothing) {
    const auto thread = thread_that_ran();
    auto running = thread_that_ran("codex-running");
    // This thread is running by its stored status alone, with no entry put in the registry, so the
    // fork's check has to look at the row.
    ASSERT_TRUE(db::project_threads::update_project_thread_state(
        store.db(), running.id,
        {"running", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    // A send that is still starting its child holds the registry entry, its status not yet stored.
    const auto starting = thread_that_ran("codex-starting");
    // The row itself still says "idle" here. A check of the stored status alone would let this
    // fork through.
    state.project_thread_runs->value[starting.id] = ActiveProjectThreadRun{};
    // The login is resolved before every child: a deleted saved account stops the call there.
    auto orphan = thread_that_ran("codex-orphan");
    ASSERT_TRUE(store.db().connect()->execute("UPDATE project_threads SET account_id = 'acct-gone' WHERE id = ?1",
                                              orphan.id));

    // One refused call. `call` keeps just the error of the operation's result as a Status, so the
    // table does not depend on what the operation would return; the message is compared whole.
    struct Case {
        const char* name;
        std::function<Status()> call;
        std::string message;
    };
    // The calls capture the threads above by reference and run later, in the loop. Each takes
    // `error()` without looking at the result first, so a case added here must be one that is
    // refused.
    const Case cases[] = {
        {"fork of a running thread", [&] { return Status(fork_project_thread(state, running.id, "t").error()); },
         "project thread cannot be forked while a turn is running"},
        {"fork of a starting thread", [&] { return Status(fork_project_thread(state, starting.id, "t").error()); },
         "project thread cannot be forked while a turn is running"},
        {"fork of no thread", [&] { return Status(fork_project_thread(state, "thread-x", "t").error()); },
         "project thread not found: thread-x"},
        {"rename of no thread", [&] { return Status(rename_project_thread(state, "thread-x", "t").error()); },
         "project thread not found: thread-x"},
        {"archive of no thread", [&] { return Status(archive_project_thread(state, "thread-x").error()); },
         "project thread not found: thread-x"},
        {"unarchive of no thread", [&] { return Status(unarchive_project_thread(state, "thread-x").error()); },
         "project thread not found: thread-x"},
        {"rename with a deleted account", [&] { return Status(rename_project_thread(state, orphan.id, "t").error()); },
         "saved Codex account not found: acct-gone"},
    };
    for (const auto& c : cases) {
        auto st = c.call();
        ASSERT_FALSE(st) << c.name;
        EXPECT_EQ(st.error().message(), c.message) << c.name;
    }
    EXPECT_FALSE(child_started());
    EXPECT_EQ(db::project_threads::get_project_thread_summary(store.db(), orphan.id)->value().title, "Source");
    // Four threads were made above: the plain one, the running, the starting and the orphan. A
    // fifth would be a fork that got through.
    EXPECT_EQ(db::project_threads::list_project_threads(store.db(), std::nullopt, true)->size(), 4u);
}

TEST_F(ThreadOperations, ACodexRefusalOrASilentChildLeavesTheStoreAsItWas) {
    const auto thread = thread_that_ran();
    script(Json::array({{{"handshake", true}},
                        {{"read", 1}},
                        {{"reply_error", {{"code", -32600}, {"message", "no such thread"}}}},
                        {{"wait_eof", true}}}));
    auto renamed = rename_project_thread(state, thread.id, "New");
    ASSERT_FALSE(renamed);
    // Only the start is compared, since what follows `stderr_tail=` is whatever the child wrote to
    // its stderr.
    EXPECT_TRUE(renamed.error().message().starts_with(
        R"(codex app-server request thread/name/set failed: {"code":-32600,"message":"no such thread"}. stderr_tail=)"))
        << renamed.error().message();
    // Codex is asked before the row is written, so its error ends the rename with the title still
    // "Source".
    EXPECT_EQ(db::project_threads::get_project_thread_summary(store.db(), thread.id)->value().title, "Source");

    // A child that never answers is killed once the deadline passes.
    script(Json::array({{{"handshake", true}}, {{"read", 1}}, {{"sleep_ms", 60000}}}));
    // The deadline is 300 ms against a sleep of 60 seconds, so the call returns by its own timeout
    // long before the fake's script would end.
    auto archived = archive_project_thread(state, thread.id, OneShotDeadline{std::chrono::milliseconds(300)});
    ASSERT_FALSE(archived);
    EXPECT_EQ(archived.error().message(), "codex app-server request thread/archive timed out");
    EXPECT_TRUE(child_gone());
    EXPECT_FALSE(db::project_threads::get_project_thread_summary(store.db(), thread.id)->value().is_archived);
}

TEST_F(ThreadOperations, TheChildsOwnRequestsAreAnsweredWhileAOneShotRequestWaits) {
    const auto thread = thread_that_ran();
    // The first read takes the archive request. Each later read takes the answer to the request
    // the fake has just sent, so the script cannot move on until that answer arrives. The
    // `thread/archived` notification wants no answer. The child's request with the number 2
    // carries a method and must not be taken for the awaited reply, which has the string "2" and a
    // result.
    script(Json::array({{{"handshake", true}},
                        {{"read", 1}},
                        {{"send", {{"id", "a1"}, {"method", "item/commandExecution/requestApproval"}, {"params", {}}}}},
                        {{"read", 1}},
                        {{"send", {{"id", 2}, {"method", "item/permissions/requestApproval"}, {"params", {}}}}},
                        {{"read", 1}},
                        {{"send", {{"id", 3}, {"method", "account/chatgptAuthTokens/refresh"}, {"params", {}}}}},
                        {{"read", 1}},
                        {{"send", {{"method", "thread/archived"}, {"params", {}}}}},
                        {{"send", R"({"id":"2","result":{}})"}},
                        {{"wait_eof", true}}}));
    // The wait has to span three exchanges before the reply comes; the deadline keeps a missing
    // answer from hanging the test.
    auto archived = archive_project_thread(state, thread.id, OneShotDeadline{std::chrono::seconds(20)});
    ASSERT_TRUE(archived) << archived.error().message();
    EXPECT_TRUE(archived->is_archived);
    std::vector<Json> answers;
    // The handshake's messages and the archive request all have a method, which leaves the three
    // answers, in the order the fake asked.
    for (const auto& m : received())
        if (!m.contains("method")) answers.push_back(m);
    ASSERT_EQ(answers.size(), 3u);
    // Nothing is granted: the command is declined, and the permissions answer holds an empty set
    // for the turn. Each id goes back with the type it came with, the string "a1" and the number
    // 2.
    EXPECT_EQ(answers[0], (Json{{"id", "a1"}, {"result", {{"decision", "decline"}}}}));
    EXPECT_EQ(answers[1], (Json{{"id", 2}, {"result", {{"permissions", Json::object()}, {"scope", "turn"}}}}));
    // A request the client cannot serve still gets an answer, an error; silence would leave the
    // child waiting for it.
    EXPECT_EQ(answers[2]["error"]["code"], -32000);
    EXPECT_EQ(answers[2]["error"]["message"],
              "Quorvane does not support live server request account/chatgptAuthTokens/refresh yet.");
}

TEST_F(ThreadOperations, TokensRefreshedByAOneShotChildGoBackToTheLiveLogin) {
    const Json source = testing::chatgpt_login({.refresh_token = "rt-old"});
    testing::write_json_file(state.codex_home / "auth.json", source);
    const auto thread = thread_that_ran();
    // The copy differs from the first login in its refresh token and refresh time, so comparing
    // whole documents at the end tells which of the two the live file holds.
    Json refreshed = source;
    refreshed["tokens"]["refresh_token"] = "rt-new";
    refreshed["last_refresh"] = "2026-06-01T00:00:00Z";
    Json steps = replies({Json::object()});
    // Position 1 is just after the handshake and before the first read, so the child has rewritten
    // its login by the time it answers the rename.
    steps.insert(steps.begin() + 1, Json{{"write_auth", refreshed}});
    script(steps);
    ASSERT_TRUE(rename_project_thread(state, thread.id, "New"));
    EXPECT_EQ(*parse_json(testing::read_text(state.codex_home / "auth.json")), refreshed);
}

TEST_F(ThreadOperations, AForkCopiesTheHistoryAndBecomesAnIdleHostedThread) {
    auto source = thread_that_ran();
    // The source is given values the fork must keep (approval policy, sandbox, effort) and values
    // it must not (the imported kind and flag). Its model is cleared so that the project's default
    // has to fill the request.
    ASSERT_TRUE(store.db().connect()->execute(
        "UPDATE project_threads SET model = NULL, approval_policy = 'on-request', sandbox_mode = 'read-only', "
        "reasoning_effort = 'high', source_kind = 'imported', is_imported = 1 WHERE id = ?1",
        source.id));
    auto defaults = *db::project_threads::get_project_thread_defaults(store.db(), project_id);
    defaults.model = "default-model";
    defaults.instructions_text = "Be brief.";
    ASSERT_TRUE(db::project_threads::set_project_thread_defaults(store.db(), defaults));
    const Database& db = store.db();
    ASSERT_TRUE(db::project_threads::insert_project_thread_turn(db, source.id, 0, "first", "completed"));
    ASSERT_TRUE(db::project_threads::update_project_thread_turn(
        db, source.id, 0, {"turn-0", "completed", "2026-01-01T00:01:00+00:00", Json{{"total", 9}}, std::nullopt}));
    ASSERT_TRUE(db::project_threads::insert_project_thread_turn(db, source.id, 1, "second", "failed"));
    ASSERT_TRUE(db::project_threads::update_project_thread_turn(
        db, source.id, 1, {std::nullopt, "failed", std::nullopt, std::nullopt, "boom"}));
    ASSERT_TRUE(db::project_threads::insert_project_thread_runtime_event(db, source.id, 0, 0, "turn/started",
                                                                         Json{{"turn", {{"id", "t"}}}}));
    ASSERT_TRUE(db::project_threads::insert_project_thread_item(db, source.id, 0, 1, "agentMessage", "item-9",
                                                                Json{{"text", "hi"}}, "sum"));
    // Sequence 5 leaves a gap after 1. The copies keep their numbers, gap included, and the fork's
    // own event takes the highest plus one, 6.
    ASSERT_TRUE(db::project_threads::insert_project_thread_runtime_event(db, source.id, 1, 5, "turn/completed",
                                                                         Json::object()));
    // A payload stored before it was checked arrives as the detail shows it.
    ASSERT_TRUE(db.connect()->execute(
        "UPDATE project_thread_runtime_events SET payload_json = 'not json' WHERE thread_id = ?1 AND sequence = 5",
        source.id));
    ASSERT_TRUE(db.connect()->execute("UPDATE project_threads SET is_archived = 1 WHERE id = ?1", source.id));

    // The second reply is for the name request that follows because a title was asked for. Codex's
    // own name for the fork, "Codex name", gives way to that title.
    script(replies({{{"thread", {{"id", "codex-fork"}, {"name", "Codex name"}}}, {"modelProvider", "mock"}},
                    Json::object()}));
    auto fork = fork_project_thread(state, source.id, " My fork ");
    ASSERT_TRUE(fork) << fork.error().message();
    auto got = received();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[2]["method"], "thread/fork");
    EXPECT_EQ(got[2]["params"], (Json{{"threadId", "codex-src"},
                                      {"cwd", "/r/repo"},
                                      {"model", "default-model"},
                                      {"approvalPolicy", "on-request"},
                                      {"sandbox", "read-only"},
                                      {"developerInstructions", "Be brief."},
                                      {"persistExtendedHistory", true}}));
    EXPECT_EQ(got[3]["method"], "thread/name/set");
    EXPECT_EQ(got[3]["params"], (Json{{"threadId", "codex-fork"}, {"name", "My fork"}}));

    EXPECT_NE(fork->id, source.id);
    // The stored title keeps the caller's blanks, while the name sent to Codex above is trimmed.
    EXPECT_EQ(fork->title, " My fork ");
    EXPECT_EQ(fork->status, "idle");
    EXPECT_EQ(fork->codex_thread_id, "codex-fork");
    EXPECT_EQ(fork->model_provider, "mock");
    EXPECT_EQ(fork->source_kind, "hosted");
    EXPECT_FALSE(fork->is_imported);
    EXPECT_FALSE(fork->is_archived);
    // The default model went into the request only; the fork's row keeps the source's null.
    EXPECT_EQ(fork->model, std::nullopt);
    EXPECT_EQ(fork->approval_policy, "on-request");
    EXPECT_EQ(fork->reasoning_effort, "high");
    EXPECT_EQ(fork->codex_home_path, source.codex_home_path);
    EXPECT_EQ(fork->preview, "first words");
    EXPECT_EQ(fork->last_turn_completed_at, "2026-01-01T00:01:00+00:00");
    // The source's "it broke" is not carried over to the fork's summary, though the copied turn
    // below keeps its own error, "boom".
    EXPECT_EQ(fork->last_error, std::nullopt);
    EXPECT_EQ(fork->turn_count, 2);
    EXPECT_EQ(fork->item_count, 1);

    auto detail = *get_project_thread_detail(state, fork->id);
    ASSERT_EQ(detail.turns.size(), 2u);
    EXPECT_EQ(detail.turns[0].turn_id, "turn-0");
    EXPECT_EQ(detail.turns[0].usage_json, (Json{{"total", 9}}));
    EXPECT_EQ(detail.turns[0].completed_at, "2026-01-01T00:01:00+00:00");
    EXPECT_EQ(detail.turns[1].input_text, "second");
    EXPECT_EQ(detail.turns[1].error_text, "boom");
    std::vector<std::pair<std::string, std::int64_t>> timeline;
    for (const auto& row : detail.timeline) timeline.emplace_back(row.kind, row.sequence);
    EXPECT_EQ(timeline, (std::vector<std::pair<std::string, std::int64_t>>{
                            {"turn/started", 0}, {"agentMessage", 1}, {"turn/completed", 5}, {"thread.forked", 6}}));
    EXPECT_EQ(detail.timeline[1].subtitle, "sum");
    // Text that does not parse as JSON is wrapped in an object under `raw`, so the timeline still
    // has a payload to show.
    EXPECT_EQ(detail.timeline[2].payload.value(), (Json{{"raw", "not json"}}));
    EXPECT_EQ(detail.timeline[3].turn_index, std::nullopt);
    EXPECT_EQ(detail.timeline[3].payload.value(), (Json{{"sourceThreadId", source.id},
                                                {"sourceCodexThreadId", "codex-src"},
                                                {"forkedCodexThreadId", "codex-fork"}}));
    // The source's item has the id "item-9"; the copied row has none.
    EXPECT_EQ(testing::count_rows(db, "project_thread_items", "thread_id = '" + fork->id + "' AND item_id IS NULL"), 1);
    // The turns were copied and not moved: the source still has both.
    EXPECT_EQ(db::project_threads::get_project_thread_summary(db, source.id)->value().turn_count, 2);
}

TEST_F(ThreadOperations, AForkWithoutATitleTakesCodexsNameThenTheSourcesThenAPlainOne) {
    // `thread` is the object in the fake's fork reply, `source_title` the source's stored title
    // (null clears it), and `title` what the caller asks for.
    struct Case {
        const char* name;
        Json thread;
        std::optional<std::string> source_title;
        std::optional<std::string> title;
        std::string expected;
    };
    // A title the caller gives wins even when it is blank. Without one the order is Codex's name,
    // then the source's title, then "Forked thread"; a null name counts as no name.
    const Case cases[] = {
        {"Codex's name", {{"id", "f"}, {"name", "From Codex"}}, "Source", std::nullopt, "From Codex"},
        {"the source's title", {{"id", "f"}, {"name", nullptr}}, "Source", std::nullopt, "Source"},
        {"neither", {{"id", "f"}}, std::nullopt, std::nullopt, "Forked thread"},
        {"a blank title", {{"id", "f"}, {"name", "From Codex"}}, "Source", "   ", "   "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = thread_that_ran();
        if (!c.source_title) {
            ASSERT_TRUE(store.db().connect()->execute("UPDATE project_threads SET title = NULL WHERE id = ?1", source.id));
        }
        fs::remove(store.dir() / "fake.log");
        // One reply is scripted, enough for the fork request alone, because none of these cases
        // should go on to set a name.
        script(replies({{{"thread", c.thread}}}));
        auto fork = fork_project_thread(state, source.id, c.title);
        ASSERT_TRUE(fork) << fork.error().message();
        EXPECT_EQ(fork->title, c.expected);
        // No name is set unless a title with text was asked for.
        EXPECT_EQ(methods().back(), "thread/fork");
    }

    auto source = thread_that_ran();
    // An id that is a number, such as 7, is treated as no id at all and is not turned into text.
    for (const auto& [result, message] :
         {std::pair{Json{{"nothing", true}}, "thread/fork response did not include the new thread"},
          std::pair{Json{{"thread", {{"id", 7}}}}, "thread/fork response did not include the new thread id"}}) {
        script(replies({result}));
        auto fork = fork_project_thread(state, source.id, std::nullopt);
        ASSERT_FALSE(fork);
        EXPECT_EQ(fork.error().message(), message);
    }
    // Here a title is asked for as well, and the missing id is reported in other words than above.
    script(replies({{{"thread", Json::object()}}}));
    EXPECT_EQ(fork_project_thread(state, source.id, "Named").error().message(),
              "thread/fork did not return the new thread id");
}

}  // namespace
}  // namespace quorvane
