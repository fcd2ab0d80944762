/*
 * Follows a command from its name to its JSON answer and pins the exact texts on the way. Whole
 * calls go through the invoke helper with a fresh AppState; find_command, run_blocking, the answer
 * builders, the Dispatcher and the BlockingPool are also driven by themselves. The expected texts
 * are compared in full, so rewording an error means changing it here as well. The log sink is
 * shared beyond a single test, so the test that replaces it must put it back.
 */
#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "core/log.h"
#include "support/invoke.h"

#include <future>
#include <set>
#include <stdexcept>
#include <thread>

namespace quorvane {
namespace {

using testing::invoke;

TEST(Dispatcher, UnknownNamesAreNotFound) {
    AppState state;
    // Near misses: a cut-off name, a capital first letter, a name with an extra word, nothing and
    // one letter. The error repeats the name as given, so the empty one leaves two spaces in
    // "Command  not found".
    for (const char* name : {"get_storage_stat", "Sync_codex_capture", "capture_current_open_code_account", "", "x"}) {
        auto r = invoke(state, name, "{}");
        EXPECT_FALSE(r.ok) << name;
        EXPECT_EQ(r.error_text(), fmt::format("Command {} not found", name)) << name;
    }
}

TEST(Dispatcher, MissingArgumentIsRefusedBeforeWork) {
    AppState state;
    auto r = invoke(state, "sync_session_capture", "{}");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error_text(),
              "invalid args `sessionId` for command `sync_session_capture`: command sync_session_capture missing "
              "required key sessionId");
}

}  // namespace
}  // namespace quorvane

namespace quorvane::commands {
namespace {

TEST(Dispatcher, NameMatchingIsExact) {
    ASSERT_NE(find_command("sync_codex_capture"), nullptr);
    EXPECT_EQ(find_command("sync_codex_capture")->name, "sync_codex_capture");
    EXPECT_EQ(find_command("sync_codex_capturf"), nullptr);  // last byte differs (overlapping word)
    EXPECT_EQ(find_command("sync_codex_captur"), nullptr);
    // The name has 18 bytes, so a length of 19 takes in the NUL. A lookup that compared C strings
    // would stop there and wrongly match.
    EXPECT_EQ(find_command(std::string_view("sync_codex_capture\0", 19)), nullptr);
    EXPECT_EQ(find_command(std::string(200, 'a')), nullptr);
    // Every registered name finds itself, and the names are unique.
    // A family listed twice gives the same definitions twice, each still finding itself: count names.
    auto all = all_commands();
    std::set<std::string_view> names;
    for (const CommandDef* def : all) {
        // Compares pointers, so the lookup must return the very definition that is listed, not an
        // equal one.
        EXPECT_EQ(find_command(def->name), def) << def->name;
        EXPECT_TRUE(names.insert(def->name).second) << def->name << " is registered twice";
    }
}

TEST(RunBlocking, AbnormalEndsBecomeJoinTexts) {
    // The first argument is the task number that shows up in the text. The exception's message is
    // quoted with its quotes and newline escaped, which keeps the text on one line.
    auto thrown = run_blocking(7, []() -> Result<OrderedJson> { throw std::runtime_error("bad \"thing\"\n"); });
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().message(), R"(task 7 panicked with message "bad \"thing\"\n")");
    // An int is not a std::exception and has no message to quote, so the text ends after
    // "panicked".
    auto other = run_blocking(8, []() -> Result<OrderedJson> { throw 42; });
    EXPECT_EQ(other.error().message(), "task 8 panicked");
    // An error that is returned rather than thrown passes through without a task text; message()
    // gives just the outermost context.
    auto failed = run_blocking(9, []() -> Result<OrderedJson> { return Error("inner").context("outer"); });
    EXPECT_EQ(failed.error().message(), "outer");
    EXPECT_EQ(cancelled_message(3), "task 3 was cancelled");
}

TEST(Answers, PlainStructuredAndSerialised) {
    EXPECT_EQ(success_answer(OrderedJson(nullptr)).json, "null");
    OrderedJson record = OrderedJson::object();
    record["b"] = 1;
    // Keys keep the order they were added in, b before a, and the accented letter is written as
    // UTF-8 instead of an escape.
    record["a"] = "x\u00e9";
    EXPECT_EQ(success_answer(record).json, R"({"b":1,"a":"xé"})");
    // The plain form is a JSON string of the outermost context; the inner "os said no" does not
    // reach the page.
    auto plain = error_answer(ErrorForm::Plain, Error("os said no").context("failed to read /x"));
    EXPECT_FALSE(plain.ok);
    EXPECT_EQ(plain.json, R"("failed to read /x")");
    // The structured form reads the status out of the message text: this 503 becomes a retryable
    // code with a fixed friendly message and statusCode 503.
    auto gateway = error_answer(ErrorForm::Structured, Error("Cloud endpoint /s returned 503: down"));
    EXPECT_EQ(gateway.json,
              R"({"code":"cloud_sync_unavailable","message":"Cloud sync is temporarily unavailable. We'll keep )"
              R"(retrying in the background.","retryable":true,"statusCode":503})");
    // This one keeps its own message, is not retryable and has a null statusCode although the text
    // mentions 500.
    auto failed = error_answer(ErrorForm::Structured, Error("x").context("Cloud endpoint returned 500: no"));
    EXPECT_EQ(failed.json,
              R"({"code":"cloud_sync_failed","message":"Cloud endpoint returned 500: no","retryable":false,"statusCode":null})");
}

// A failed command answers with the page text and logs the whole chain under its name.
TEST(Dispatcher, FailureLogsTheChainAndAnswersThePageText) {
    AppState state;
    std::vector<std::string> logged;
    log::set_sink([&](log::Level, std::string_view, std::string_view m) { logged.emplace_back(m); });
    auto r = invoke(state, "get_session_detail_snapshot", R"({"sessionId":"nope"})");
    // The sink holds a reference to the local vector. It is removed before the assertions because
    // a failed ASSERT returns from the test at once and would leave the reference dangling.
    log::set_sink(nullptr);
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].starts_with("get_session_detail_snapshot failed: ")) << logged[0];
    // The logged chain must contain the page's text, so what a user reports can be found in the
    // log.
    EXPECT_NE(logged[0].find(r.error_text()), std::string::npos) << logged[0];
}

TEST(Answers, AsyncCallsAnswerOnceEachInAnyOrder) {
    AppState state;
    // Two calls in flight at once; each gets its own answer (here: their binding failure).
    std::vector<testing::InvokeResult> results(2);
    // The vector already has both elements and each thread writes its own, so no lock is needed;
    // the joins make the results visible before they are read.
    std::thread a([&] { results[0] = testing::invoke(state, "sync_session_capture", R"({"sessionId":1})"); });
    std::thread b([&] { results[1] = testing::invoke(state, "sync_session_capture", R"({"sessionId":null})"); });
    a.join();
    b.join();
    EXPECT_EQ(results[0].error_text(),
              "invalid args `sessionId` for command `sync_session_capture`: invalid type: integer `1`, expected a string");
    EXPECT_EQ(results[1].error_text(),
              "invalid args `sessionId` for command `sync_session_capture`: invalid type: null, expected a string");
    // A bytes payload has no keys to look in, so binding fails with a text of its own rather than
    // "missing required key".
    auto bytes = testing::invoke_bytes(state, "sync_session_capture", "raw");
    EXPECT_EQ(bytes.error_text(),
              "invalid args `sessionId` for command `sync_session_capture`: command sync_session_capture expected a "
              "value for key sessionId but the IPC call used a bytes payload");
}

TEST(Dispatcher, CallsBeforeTheStateIsHandedOverAreRefused) {
    InlineMainThread main_thread;
    Dispatcher dispatcher(main_thread, BlockingPool::global());
    std::promise<Answer> promise;
    auto answered = promise.get_future();
    // A promise can be set just once, so a second answer would throw. The callback refers to
    // locals, which stay alive because get() below waits for the answer.
    Invocation inv{"sync_codex_capture", InvocationArgs(), [&](Answer a) { promise.set_value(std::move(a)); }};
    // The name is known, so dispatch accepts the call and returns true; the refusal arrives
    // through the answer callback.
    ASSERT_TRUE(dispatcher.dispatch_command(inv));
    Answer a = answered.get();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, R"("application state is not available to parameter `state` of command `sync_codex_capture`")");
}

TEST(BlockingPool, GrowsWhileWorkWaits) {
    BlockingPool pool(std::chrono::milliseconds(200));
    std::promise<void> release;
    // A shared future can be copied into each of the three units and waited on by all of them,
    // which a plain future does not allow.
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<int> started{0};
    for (int i = 0; i < 3; ++i)
        pool.submit([&, gate] {
            ++started;
            gate.wait();
        });
    std::promise<void> done;
    pool.submit([&] { done.set_value(); });  // runs although three units still wait
    // The time limit turns a pool that does not grow into a failed check instead of a test that
    // hangs.
    EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    release.set_value();
}

}  // namespace
}  // namespace quorvane::commands
