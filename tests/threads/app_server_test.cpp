// The app-server connection and the turn run against the scripted fake child: wire shapes, ids,
// refusals, the ends of a turn and the failures a child can cause.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "fake_app_server_path.h"
#include "support/scoped_env.h"
#include "threads/app_server.h"
#include "threads/turn_run.h"

namespace quorvane::threads {
namespace {

namespace fs = std::filesystem;

// Each test writes a script for the fake child, starts it through CODEX_BIN, and then checks both
// sides: what the run returned or passed to the handlers, and what the child logged as read.
// Environment changes must come before the child starts, because it takes its script and log paths
// from there. TearDown removes the directory; `env_` puts the variables back when the fixture is
// destroyed.
class FakeAppServer : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id plus counter keeps directories apart between parallel test processes and
        // between tests in one process.
        dir_ = fs::temp_directory_path() / fmt::format("qv-fake-app-server-{}-{}", ::getpid(), counter_++);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        env_.set("CODEX_BIN", QUORVANE_FAKE_APP_SERVER);
        env_.set("FAKE_APP_SERVER_LOG", (dir_ / "log.jsonl").c_str());
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The temporary stream closes at the end of its statement, so the script is complete on disk
    // before a child can read it. A second call replaces the steps, which lets one test run
    // several scripts.
    void script(const Json& steps) {
        std::ofstream(dir_ / "script.json") << steps.dump();
        env_.set("FAKE_APP_SERVER_SCRIPT", (dir_ / "script.json").c_str());
    }
    // Every message the child read, in order.
    std::vector<Json> received() const {
        // The child opens its log for appending, so after several runs in one test this returns
        // the messages of all of them.
        std::ifstream in(dir_ / "log.jsonl");
        std::vector<Json> out;
        for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
        return out;
    }
    // SetUp does not create this directory; a test that puts files in it must do so first.
    fs::path home() const { return dir_ / "home"; }

    // Without a thread id the run starts a new thread; with one it resumes that thread. The
    // sandbox and model stay unset, which the first test expects to see as nulls in the thread
    // request.
    RunProjectThreadTurnInput input(std::optional<std::string> codex_thread_id = std::nullopt) const {
        RunProjectThreadTurnInput in;
        in.codex_home = home().string();
        in.cwd = "/work/repo";
        in.text = "hello";
        in.codex_thread_id = std::move(codex_thread_id);
        in.approval_policy = "never";
        in.developer_instructions = "be brief";
        in.app_version = "9.9.9";
        return in;
    }

    // A false result means the run could not be carried out; a turn that ended badly is still a
    // true result, with status "failed". `registered` counts how often the run announced itself as
    // active.
    Result<RunProjectThreadTurnResult> run(const RunProjectThreadTurnInput& in) {
        return run_project_thread_turn(in, 0, [this](const ActiveProjectThreadRun&) { ++registered; }, handlers());
    }

    // Notifications are recorded by method name and accepted, and requests from the child that
    // reach the second handler are declined. The first lambda captures the fixture, so the
    // handlers must not outlive it.
    Handlers handlers() {
        return {[this](const std::string& method, const Json&) -> Status {
                    seen.push_back(method);
                    return ok_status();
                },
                [](const std::string&, const Json&) -> Result<Json> { return Json{{"decision", "decline"}}; }};
    }

    std::vector<std::string> seen;
    int registered = 0;
    fs::path dir_;
    testing::ScopedEnv env_;
    static inline int counter_ = 0;
};

// The scripted answer to a thread request. A reply uses the last id the child read, so this step
// belongs right after the read that takes that request.
const Json kThread = {{"reply", {{"thread", {{"id", "codex-thread-1"}, {"name", "Named"}}}, {"modelProvider", "mock"}}}};

// Walks through a whole turn with stray messages mixed in: a request of unknown kind, a response
// with id "77" that nobody awaits, and a JSON array in place of an object. None of them may end
// the run or reach the notification handler. The last step reads one more line, so the child stays
// until the refusal has been logged.
TEST_F(FakeAppServer, TurnSendsTheHandshakeThreadAndTurnAndReadsItsEnd) {
    script(Json::array({{{"handshake", true}},
                        {{"read", 1}},
                        kThread,
                        {{"read", 1}},
                        {{"send", {{"method", "turn/started"}, {"params", {{"turn", {{"id", "turn-a"}}}}}}}},
                        {{"reply", {{"turn", {{"id", "turn-a"}}}}}},
                        {{"send", {{"id", 0}, {"method", "unknown/request"}}}},
                        {{"send", {{"id", "77"}, {"result", {}}}}},
                        {{"send", "[1,2]"}},
                        {{"send", {{"method", "thread/tokenUsage/updated"},
                                   {"params", {{"turnId", "turn-a"}, {"tokenUsage", {{"total", 5}}}}}}}},
                        {{"send", {{"method", "turn/completed"},
                                   {"params", {{"turn", {{"id", "turn-a"}, {"status", "completed"}, {"completedAt", 1797363883}}}}}}}},
                        {{"read", 1}}}));
    auto result = run(input());
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->codex_thread_id, "codex-thread-1");
    EXPECT_EQ(result->thread_name, "Named");
    EXPECT_EQ(result->model_provider, "mock");
    EXPECT_EQ(result->turn_id, "turn-a");
    EXPECT_EQ(result->status, "completed");
    // The end time arrives as Unix seconds: 1797363883 is 20802 whole days plus 71083 seconds,
    // which is 19:44:43 UTC on 15 December 2026.
    EXPECT_EQ(result->completed_at, "2026-12-15T19:44:43+00:00");
    EXPECT_EQ(result->usage, (Json{{"total", 5}}));
    EXPECT_EQ(registered, 1);
    EXPECT_EQ(seen, (std::vector<std::string>{"turn/started", "thread/tokenUsage/updated", "turn/completed"}));

    const auto got = received();
    // Five lines: initialize, initialized, the thread request, the turn request and the refusal.
    // The check is fatal because the lines below index into the list.
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0]["id"], "1");
    EXPECT_EQ(got[0]["method"], "initialize");
    EXPECT_EQ(got[0]["params"]["clientInfo"]["version"], "9.9.9");
    EXPECT_EQ(got[1], (Json{{"method", "initialized"}, {"params", Json::object()}}));
    EXPECT_EQ(got[2]["id"], "2");
    // Compared as a whole object, so an unset option must be sent as null and no further member
    // may appear.
    EXPECT_EQ(got[2]["params"], (Json{{"cwd", "/work/repo"}, {"approvalPolicy", "never"}, {"sandbox", nullptr},
                                      {"model", nullptr}, {"developerInstructions", "be brief"}}));
    EXPECT_EQ(got[3]["id"], "3");
    EXPECT_EQ(got[3]["params"]["effort"], nullptr);
    EXPECT_EQ(got[3]["params"]["input"], Json::parse(R"([{"type":"text","text":"hello"}])"));
    // The sandbox belongs to the thread request alone and must be absent here, not null.
    EXPECT_FALSE(got[3]["params"].contains("sandbox"));
    // The refusal keeps the child's id as it came and answers {} for missing params.
    EXPECT_EQ(got[4]["id"], 0);
    EXPECT_EQ(got[4]["error"]["code"], -32000);
    EXPECT_EQ(got[4]["error"]["message"], "Quorvane does not support live server request unknown/request yet.");
    EXPECT_EQ(got[4]["error"]["data"], Json::object());
}

// The turn reply is empty and the closing notification names no turn, so the turn id stays unset.
// A turn the model failed still gives a true result, with the child's message as its error.
TEST_F(FakeAppServer, ResumeSendsTheThreadIdAndNoInstructions) {
    script(Json::array({{{"handshake", true}}, {{"read", 1}}, kThread, {{"read", 1}}, {{"reply", {}}},
                        {{"send", {{"method", "turn/completed"}, {"params", {{"turn", {{"status", "failed"}, {"error", {{"message", "model said no"}}}}}}}}}}}));
    auto result = run(input("codex-thread-1"));
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->status, "failed");
    EXPECT_EQ(result->error, "model said no");
    EXPECT_EQ(result->turn_id, std::nullopt);
    const auto got = received();
    EXPECT_EQ(got[2]["method"], "thread/resume");
    EXPECT_EQ(got[2]["params"]["threadId"], "codex-thread-1");
    EXPECT_FALSE(got[2]["params"].contains("developerInstructions"));
}

// Calls the reader of turn ends directly, with no child involved.
TEST_F(FakeAppServer, TurnEndsReadByStatus) {
    struct Case {
        Json turn;
        std::string status;
        std::optional<std::string> completed_at;
    };
    // A missing status counts as completed. Only an integer gives an end time: 1.5 and a quoted
    // number are dropped, while 0 is a real time, the epoch, and not a missing one.
    const Case cases[] = {
        {{{"status", "interrupted"}}, "interrupted", std::nullopt},
        {Json::object(), "completed", std::nullopt},
        {{{"completedAt", 1.5}}, "completed", std::nullopt},
        {{{"completedAt", "1797363883"}}, "completed", std::nullopt},
        {{{"completedAt", 0}}, "completed", "1970-01-01T00:00:00+00:00"},
    };
    for (const auto& c : cases) {
        auto end = read_turn_end("turn/completed", Json{{"turn", c.turn}});
        ASSERT_TRUE(end);
        EXPECT_EQ(end->status, c.status) << c.turn.dump();
        EXPECT_EQ(end->completed_at, c.completed_at) << c.turn.dump();
    }
    // Other notifications are no end at all; a failed turn without any details is an end without
    // an error text.
    EXPECT_FALSE(read_turn_end("turn/started", Json::object()));
    EXPECT_EQ(read_turn_end("turn/failed", Json::object())->error, std::nullopt);
}

// The completion comes before the reply to the turn request, so the run has to notice it while
// still waiting for that reply. The child then stays until its input closes, so its exit cannot be
// what ends the run.
TEST_F(FakeAppServer, EarlyEndBeforeTheTurnStartResponseEndsTheRun) {
    script(Json::array({{{"handshake", true}}, {{"read", 1}}, kThread, {{"read", 1}},
                        {{"send", {{"method", "turn/completed"}, {"params", {{"turn", {{"status", "completed"}}}}}}}},
                        {{"reply", {{"turn", {{"id", "t"}}}}}},
                        {{"wait_eof", true}}}));
    auto result = run(input());
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->status, "completed");
}

// Failures before a turn has begun make the run itself fail, unlike an exit in the middle of a
// turn.
TEST_F(FakeAppServer, ChildFailuresEndTheRunWithTheirTexts) {
    struct Case {
        const char* name;
        Json steps;
        std::string message_starts;
    };
    // An `error` member counts even when it is null, a line of spaces is a decoding failure and is
    // not skipped, and a numeric thread id is not converted to text. The pause before the exit
    // gives the "boom" line time to be collected into the tail.
    const Case cases[] = {
        {"error reply", Json::array({{{"read", 1}}, {{"reply_error", nullptr}}}),
         "codex app-server request initialize failed: null. stderr_tail="},
        {"not JSON", Json::array({{{"read", 1}}, {{"send", "not json"}}}), "failed to decode app-server JSON message"},
        {"blank line", Json::array({{{"read", 1}}, {{"send", "   "}}}), "failed to decode app-server JSON message"},
        {"exit in handshake", Json::array({{{"read", 1}}, {{"stderr", "boom"}}, {{"sleep_ms", 100}}, {{"exit", 3}}}),
         "codex app-server closed stdout. stderr_tail=boom"},
        {"no thread", Json::array({{{"handshake", true}}, {{"read", 1}}, {{"reply", {}}}}),
         "app-server thread response did not include thread"},
        {"numeric thread id", Json::array({{{"handshake", true}}, {{"read", 1}}, {{"reply", {{"thread", {{"id", 5}}}}}}}),
         "app-server thread response did not include thread id"},
    };
    for (const auto& c : cases) {
        script(c.steps);
        auto result = run(input());
        ASSERT_FALSE(result) << c.name;
        // Only the start is compared, because some messages go on with the decoder's details or
        // the collected standard error.
        EXPECT_TRUE(result.error().message().starts_with(c.message_starts)) << c.name << ": " << result.error().message();
    }
}

// The turn reply carries no id, so "turn-b" can only come from the turn/started notification. Once
// the turn is under way, a closed stream becomes a failed turn that keeps this id.
TEST_F(FakeAppServer, AnExitMidTurnIsAFailedTurnWithTheTurnIdSoFar) {
    script(Json::array({{{"handshake", true}}, {{"read", 1}}, kThread, {{"read", 1}}, {{"reply", {}}},
                        {{"send", {{"method", "turn/started"}, {"params", {{"turn", {{"id", "turn-b"}}}}}}}},
                        {{"exit", 1}}}));
    auto result = run(input());
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->status, "failed");
    EXPECT_EQ(result->error, "Codex app-server stream closed unexpectedly.");
    EXPECT_EQ(result->turn_id, "turn-b");
}

// The child reports a refused approval answer only on standard error, while its turn still ends as
// "completed". The run has to link that line to the approval it answered and turn the result into
// a failure.
TEST_F(FakeAppServer, AnApprovalAnswerCodexRefusedFailsTheTurn) {
    const Json asked = {{"send", {{"id", 0}, {"method", "item/commandExecution/requestApproval"},
                                  {"params", {{"itemId", "call-1"}}}}}};
    const Json ended = {{"send", {{"method", "item/completed"},
                                  {"params", {{"item", {{"id", "call-1"}, {"type", "commandExecution"}, {"status", "failed"}}}}}}}};
    // The line carries colour codes and a module prefix; the expected error keeps just the text
    // after them.
    const Json refusal = {{"stderr", "\u001b[31mERROR\u001b[0m codex_app_server::bespoke_event_handling: invalid approval response"}};
    struct Case {
        const char* name;
        std::vector<Json> after_answer;
        std::string status;
        std::optional<std::string> error;
    };
    // The second case shows that the failure does not depend on the item's own end. The third has
    // the same failed item without a refusal, and the turn stays completed.
    const Case cases[] = {
        {"refused", {refusal, ended}, "failed", "Codex refused the answer to the approval of call-1: invalid approval response"},
        {"refused, the item never ending", {refusal}, "failed",
         "Codex refused the answer to the approval of call-1: invalid approval response"},
        {"taken", {ended}, "completed", std::nullopt},
    };
    for (const auto& c : cases) {
        // The read after the approval request takes the handler's answer, so what follows in the
        // script happens after the child has received it.
        Json steps = Json::array({{{"handshake", true}}, {{"read", 1}}, kThread, {{"read", 1}},
                                  {{"reply", {{"turn", {{"id", "turn-a"}}}}}}, asked, {{"read", 1}}});
        for (const auto& step : c.after_answer) steps.push_back(step);
        steps.push_back({{"send", {{"method", "turn/completed"}, {"params", {{"turn", {{"status", "completed"}}}}}}}});
        steps.push_back({{"wait_eof", true}});
        script(steps);
        auto result = run(input());
        ASSERT_TRUE(result) << c.name << ": " << result.error().message();
        EXPECT_EQ(result->status, c.status) << c.name;
        EXPECT_EQ(result->error, c.error) << c.name;
    }
}

TEST_F(FakeAppServer, StderrTailKeepsTheLastLinesAndQuotesNoSecret) {
    // Set before the start, because the child prints the value from the environment it inherits.
    env_.set("QV_TEST_API_KEY", "sk-very-secret-value");
    script(Json::array({{{"read", 1}}, {{"stderr", "line"}, {"count", 205}}, {{"stderr", "   "}},
                        {{"stderr_env", "QV_TEST_API_KEY"}}, {{"sleep_ms", 200}}, {{"exit", 0}}}));
    // Uses the connection directly, since the tail has to be read after the request has failed.
    // The child exits without replying, which is what makes it fail.
    auto conn = AppServerProcess::start(home());
    ASSERT_TRUE(conn) << conn.error().message();
    auto failed = conn->request("initialize", Json::object(), handlers());
    ASSERT_FALSE(failed);
    const std::string tail = conn->stderr_tail();
    // 205 lines and the leaked one, the blank line not counted: the oldest six are gone.
    EXPECT_TRUE(tail.starts_with("line 7\nline 8\n")) << tail.substr(0, 40);
    EXPECT_NE(tail.find("line 205\nleaked"), std::string::npos);
    EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 199);
    EXPECT_EQ(failed.error().message().find("sk-very-secret-value"), std::string::npos);
    // The marker shows that the leaked line did reach the message and had its value replaced, so
    // the check above does not pass merely because the line was missing.
    EXPECT_NE(failed.error().message().find("[redacted]"), std::string::npos);
}

// Responses to other requesters arrive while this request waits for its own. They must go to the
// slots registered under their ids and neither end this request nor get lost.
TEST_F(FakeAppServer, RoutedResponsesReachOtherRequestersOnly) {
    script(Json::array({{{"read", 1}}, {{"send", {{"id", 3}, {"result", {{"ok", true}}}}}},
                        {{"send", {{"id", "4"}, {"error", {{"code", 1}}}}}},
                        {{"reply", {{"done", true}}}}}));
    auto conn = AppServerProcess::start(home());
    ASSERT_TRUE(conn);
    auto three = std::make_shared<ResponseSlot>();
    auto four = std::make_shared<ResponseSlot>();
    auto three_result = three->get_future();
    auto four_result = four->get_future();
    // Slots are keyed by the id as text, so the child's number 3 and its string "4" both find
    // theirs. They are registered before the request, because the child sends these responses
    // ahead of the request's own reply.
    conn->pending->value["3"] = three;
    conn->pending->value["4"] = four;
    auto own = conn->request("initialize", Json::object(), handlers());
    ASSERT_TRUE(own) << own.error().message();
    EXPECT_EQ(*own, (Json{{"done", true}}));
    EXPECT_EQ(*three_result.get(), (Json{{"ok", true}}));
    EXPECT_TRUE(four_result.get().error().message().starts_with("codex app-server request failed: {\"code\":1}"));
    EXPECT_EQ(normalize_request_id(Json(7)), "7");
    EXPECT_EQ(normalize_request_id(Json(nullptr)), "null");
}

TEST_F(FakeAppServer, StartFailuresNameTheProgramProblemOnly) {
    // An empty CODEX_BIN is still a choice: the start fails on it and does not fall back to
    // searching PATH.
    env_.set("CODEX_BIN", "");
    auto empty = AppServerProcess::start(home());
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(), "failed to spawn codex app-server");

    // A null value unsets the variable, and only then is PATH searched.
    env_.set("CODEX_BIN", nullptr);
    env_.set("PATH", (dir_ / "nowhere").c_str());
    auto missing = AppServerProcess::start(home());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "codex binary was not found on PATH; install Codex CLI or set CODEX_BIN");
}

// The login is read for the secrets a child's output is cleaned of; a FIFO in its place is never
// opened to wait for a writer.
TEST_F(FakeAppServer, StartReadsNoLoginThatIsNotAFile) {
    fs::create_directories(home());
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here,
    // so a start that opened it would hang.
    ASSERT_EQ(::mkfifo((home() / "auth.json").c_str(), 0600), 0);
    EXPECT_TRUE(AppServerProcess::start(home()));
}

// Only an executable file in an absolute PATH entry is the codex that runs: empty and relative
// entries would take whatever lies in the working directory, and a folder or a file without the
// execute bit is no program.
TEST_F(FakeAppServer, PathSearchTakesOnlyExecutablesInAbsoluteEntries) {
    env_.set("CODEX_BIN", nullptr);
    const auto cwd = fs::current_path();
    // The working directory belongs to the whole process. It moves to where a usable `codex` lies,
    // so that an empty or "." entry would find one if it were honoured, and it is restored before
    // TearDown deletes the directory.
    fs::current_path(dir_);
    fs::create_symlink(QUORVANE_FAKE_APP_SERVER, dir_ / "codex");
    fs::create_directories(dir_ / "rel");
    fs::create_symlink(QUORVANE_FAKE_APP_SERVER, dir_ / "rel" / "codex");
    fs::create_directories(dir_ / "folder" / "codex");
    fs::create_directories(dir_ / "plain");
    std::ofstream(dir_ / "plain" / "codex") << "#!/bin/sh\n";
    fs::permissions(dir_ / "plain" / "codex", fs::perms::owner_read | fs::perms::owner_write);
    // Each PATH leads to something named codex, so a refusal shows that the entry or the file was
    // rejected, not that nothing was there.
    for (const std::string& path : {std::string(":"), std::string("."), std::string("rel"), std::string("./rel:"),
                                    (dir_ / "folder").string(), (dir_ / "plain").string()}) {
        env_.set("PATH", path.c_str());
        auto refused = AppServerProcess::start(home());
        EXPECT_FALSE(refused) << path;
        // A success holds no error, so the message is read only after a refusal.
        if (!refused) {
            EXPECT_EQ(refused.error().message(),
                      "codex binary was not found on PATH; install Codex CLI or set CODEX_BIN")
                << path;
        }
    }
    // The same `rel` folder is passed over as a relative entry and accepted as an absolute one.
    // The search must also go on past the empty entry and the file without the execute bit to
    // reach it.
    env_.set("PATH", (":rel:" + (dir_ / "plain").string() + ":" + (dir_ / "rel").string()).c_str());
    EXPECT_TRUE(AppServerProcess::start(home())) << "the absolute entry's codex";
    fs::current_path(cwd);
}

}  // namespace
}  // namespace quorvane::threads
