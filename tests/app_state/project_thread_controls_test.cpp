// Acting on a live run with the scripted fake app-server: approvals answered (and refused while
// they stay pending), a steer, an interruption that leaves no process behind, and compaction.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app_state/project_thread_controls.h"
#include "app_state/project_threads.h"
#include "app_state/project_threads_fixture.h"
#include "db/project_thread_repository.h"
#include "support/invoke.h"
#include "support/process_probe.h"
#include "support/wait.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Wraps a message as a step of the fake's script: the fake writes it out as it stands. A message
// with an id and a method plays a server request that needs an answer, one without an id a
// notification.
Json send(const Json& message) { return Json{{"send", message}}; }
Json notification(const std::string& method, const Json& params) {
    return send(Json{{"method", method}, {"params", params}});
}
// The plain successful ending. A script that leaves it out keeps its turn open until the run is
// interrupted or the child goes away.
const Json kTurnCompleted = notification("turn/completed", {{"turn", {{"status", "completed"}}}});

// Handshake, thread start or resume and turn start answered; the turn then runs `rest`.
Json turn_script(const std::vector<Json>& rest) {
    // Each read takes in one message from the run and the reply after it answers that message, so
    // the steps must keep the order in which the run sends its requests. The ids given here,
    // codex-thread-1 and turn-a, are the ones the tests later expect in the store and in steer
    // requests.
    Json steps = Json::array({{{"handshake", true}},
                              {{"read", 1}},
                              {{"reply", {{"thread", {{"id", "codex-thread-1"}}}}}},
                              {{"read", 1}},
                              {{"reply", {{"turn", {{"id", "turn-a"}}}}}},
                              notification("turn/started", {{"turn", {{"id", "turn-a"}}}})});
    for (const auto& step : rest) steps.push_back(step);
    // Keeps the fake alive after its last step until its input closes. Without it the child would
    // exit by itself, and an early exit is a failure of its own, which the tests provoke with an
    // exit step placed ahead of this one.
    steps.push_back({{"wait_eof", true}});
    return steps;
}

// Gives each test a freshly created thread with no run, plus helpers that look at a run from three
// sides: the events it emitted, the messages the fake logged and the stored detail.
struct ProjectThreadControls : ProjectThreads {
    std::string thread_id;

    // The base set-up has to come first, because creating the thread needs the state it prepares.
    // A fatal failure here makes GoogleTest skip the test body, so tests can rely on thread_id
    // being set.
    void SetUp() override {
        ProjectThreads::SetUp();
        auto created = create_project_thread(state, creation());
        ASSERT_TRUE(created) << created.error().message();
        thread_id = created->id;
    }

    // The envelope of `type` (the n-th of that type) once the worker emitted it.
    OrderedJson await_event(const std::string& type, std::size_t nth = 0) {
        // Each poll scans the recorded events from the start and removes none, so this also finds
        // an event emitted before the call and can be asked for the same one twice. After
        // handle->clear() earlier events can no longer match.
        OrderedJson found;
        const bool seen_it = testing::eventually([&] {
            // Starts at zero on each poll. The increment stands last in the condition, so it
            // counts matching events and no others: with nth = 1 the first match compares 0 with 1
            // and is passed over, the second compares 1 with 1 and is returned.
            std::size_t seen = 0;
            for (const auto& e : handle->events())
                if (e.payload["threadId"] == thread_id && e.payload["eventType"] == type && seen++ == nth) {
                    found = e.payload;
                    return true;
                }
            return false;
        }, testing::kWaitLimit, 20ms);
        if (seen_it) return found;
        // A timeout is recorded as a non-fatal failure and a null value goes back, so the test
        // carries on and its later checks fail as well.
        ADD_FAILURE() << "no " << type << " event";
        return OrderedJson();
    }

    // Emission order, limited to this test's thread, so the tests can compare the whole list or
    // count what must not occur.
    std::vector<std::string> event_types() const {
        std::vector<std::string> types;
        for (const auto& e : handle->events())
            if (e.payload["threadId"] == thread_id) types.push_back(e.payload["eventType"]);
        return types;
    }

    // What the fake read: the requests of one method, or every reply to its own requests.
    std::vector<Json> logged(const std::string& method) const {
        // Reads the log afresh on each call, one JSON message to a line. A log that does not exist
        // yet gives an empty list, which lets callers poll with this while the child is still
        // starting.
        std::vector<Json> out;
        std::ifstream log(store.dir() / "fake.log");
        for (std::string line; std::getline(log, line);) {
            auto m = Json::parse(line);
            // A reply carries no method, just a result or an error, which tells the run's answers
            // apart from its own requests. An empty method name asks for these.
            const bool reply = !m.contains("method") && (m.contains("result") || m.contains("error"));
            if (method.empty() ? reply : m.value("method", "") == method) out.push_back(m);
        }
        return out;
    }

    Result<ProjectThreadSummary> respond(const std::string& approval, const std::string& decision,
                                         std::optional<std::string> scope = std::nullopt) {
        // Bound to the fixture's own thread. Tests that aim an answer at another thread call the
        // function underneath directly.
        return respond_project_thread_approval(state, thread_id, approval, decision, scope);
    }

    // Makes the thread look as if an earlier turn had left it idle with a Codex thread, without
    // starting a child. It overwrites the stored status too. The assertion inside ends this
    // helper, not the test that calls it.
    void give_codex_thread(const std::string& codex_thread_id) {
        ASSERT_TRUE(db::project_threads::update_project_thread_state(state.database,
            thread_id, {"idle", codex_thread_id, std::nullopt, std::nullopt, "earlier message", std::nullopt,
                        std::nullopt, std::nullopt}));
    }
};

TEST_F(ProjectThreadControls, EachApprovalKindIsShownAnsweredAndResolved) {
    // Has both an approval id and an item id: the approval id becomes the request's id, and the
    // item id is still reported beside it. The other two requests have no approval id and are
    // known by their item id.
    const Json command_params = {{"approvalId", "ap-1"}, {"itemId", "item-1"}, {"turnId", "turn-a"},
                                 {"command", "rm -rf build"}, {"cwd", "/r/repo"}, {"reason", "cleans"}};
    // The request lists its own decisions, one of them an object. It is offered as the text
    // {"x":1}, and choosing that text must send the object back, not a string.
    const Json file_params = {{"itemId", "item-2"}, {"availableDecisions", Json::array({"accept", Json{{"x", 1}}})}};
    const Json permission_params = {{"itemId", "item-3"}, {"permissions", {{"network", true}}}, {"grantRoot", "/r"}};
    // The fake stops after each request until one answer arrives, so the approvals come one at a
    // time and exactly one is pending at each check. The request ids mix a string with numbers
    // because a reply must repeat the id with its type unchanged.
    script(turn_script({send({{"id", "q1"}, {"method", "item/commandExecution/requestApproval"}, {"params", command_params}}),
                        {{"read", 1}},
                        send({{"id", 2}, {"method", "item/fileChange/requestApproval"}, {"params", file_params}}),
                        {{"read", 1}},
                        send({{"id", 3}, {"method", "item/permissions/requestApproval"}, {"params", permission_params}}),
                        {{"read", 1}},
                        kTurnCompleted}));
    ASSERT_TRUE(send_project_thread_message(state, thread_id, "clean up"));

    // One approval from end to end: what is offered, what the user picks, and the result object
    // the fake must receive for it.
    struct Step {
        const char* approval;
        std::string kind;
        std::vector<std::string> offered;
        const char* decision;
        std::optional<std::string> scope;
        Json reply;
    };
    // The reply's shape depends on the kind. A command or file change sends just the decision, so
    // the command's scope "turn" does not go out. A permissions request sends back the permissions
    // it asked for with a scope, and there acceptForSession yields "session" although the caller
    // passed "turn".
    const Step steps[] = {
        {"ap-1", "command", {"accept", "acceptForSession", "decline", "cancel"}, "accept", "turn",
         {{"decision", "accept"}}},
        {"item-2", "file_change", {"accept", R"({"x":1})"}, R"({"x":1})", std::nullopt, {{"decision", {{"x", 1}}}}},
        {"item-3", "permissions", {"accept", "acceptForSession", "decline"}, "acceptForSession", "turn",
         {{"permissions", {{"network", true}}}, {"scope", "session"}}},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const auto& step = steps[i];
        SCOPED_TRACE(step.approval);
        auto asked = await_event(i == 0   ? "item/commandExecution/requestApproval"
                                 : i == 1 ? "item/fileChange/requestApproval"
                                          : "item/permissions/requestApproval");
        EXPECT_EQ(asked["status"], "awaiting_approval");
        const auto& request = asked["approvalRequest"];
        EXPECT_EQ(request["id"], step.approval);
        EXPECT_EQ(request["approvalKind"], step.kind);
        EXPECT_EQ(request["availableDecisions"].get<std::vector<std::string>>(), step.offered);
        EXPECT_EQ(request["turnIndex"], 0);
        // Read straight after the event with no further waiting, so an approval has to be pending
        // in the detail by the time its event goes out.
        auto detail = get_project_thread_detail(state, thread_id);
        ASSERT_EQ(detail->pending_approvals.size(), 1u);
        EXPECT_EQ(detail->pending_approvals[0].id, step.approval);
        ASSERT_TRUE(respond(step.approval, step.decision, step.scope));
        // All three resolutions share one event type, so the loop index picks the i-th of them.
        // Index 0 each time would find the first approval's event again.
        auto resolved = await_event("thread.approval.resolved", i);
        EXPECT_EQ(resolved["resolvedApprovalId"], step.approval);
        EXPECT_EQ(resolved["status"], "running");
        EXPECT_EQ(resolved["row"]["payload"]["decision"], step.decision);
    }
    const auto command = await_event("item/commandExecution/requestApproval")["approvalRequest"];
    EXPECT_EQ(command["itemId"], "item-1");
    EXPECT_EQ(command["command"], "rm -rf build");
    // A request without permissions still carries the key, holding null, so a reader need not test
    // whether it is there.
    EXPECT_EQ(command["permissions"], nullptr);
    EXPECT_EQ(await_event("item/permissions/requestApproval")["approvalRequest"]["grantRoot"], "/r");

    EXPECT_EQ(until_settled(thread_id).back()["eventType"], "thread.idle");
    // Replies are compared in the order the fake read them, which is the order of the steps above.
    const auto replies = logged("");
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0], (Json{{"id", "q1"}, {"result", steps[0].reply}}));
    EXPECT_EQ(replies[1], (Json{{"id", 2}, {"result", steps[1].reply}}));
    EXPECT_EQ(replies[2], (Json{{"id", 3}, {"result", steps[2].reply}}));
    EXPECT_TRUE(get_project_thread_detail(state, thread_id)->pending_approvals.empty());
}

TEST_F(ProjectThreadControls, RefusedAnswersLeaveTheApprovalPending) {
    // The turn goes on to its end only once the answers to a resolved approval have been tried.
    const fs::path go_on = store.dir() / "go-on";
    script(turn_script({send({{"id", "q1"},
                              {"method", "item/permissions/requestApproval"},
                              {"params", {{"itemId", "perm-1"}}}}),
                        {{"read", 1}},
                        {{"wait_file", go_on.string()}},
                        kTurnCompleted}));
    ASSERT_TRUE(send_project_thread_message(state, thread_id, "go"));
    await_event("item/permissions/requestApproval");
    // Another thread with a run of its own holds no such approval.
    auto other = create_project_thread(state, creation());
    ASSERT_TRUE(other);
    {
        // With a run entry of its own, the other thread gets past the check for a live run and
        // fails at the approval lookup instead. The map is shared with the workers, so it is
        // touched under its mutex.
        std::lock_guard lock(state.project_thread_runs->mutex);
        state.project_thread_runs->value[other->id] = ActiveProjectThreadRun{};
    }

    struct Case {
        const char* name;
        std::function<Status()> call;
        std::string message;
    };
    // The cases tell the checks apart. "cancel" is offered for commands but not by default for
    // permissions. An unknown scope is refused even with a valid decision, and the message names
    // it. A thread with no run fails on that, before its approval is looked up.
    const Case cases[] = {
        {"a decision not offered", [&] { return Status(respond("perm-1", "cancel").error()); },
         "unsupported approval decision: cancel"},
        {"a scope of its own", [&] { return Status(respond("perm-1", "accept", "forever").error()); },
         "unsupported approval decision: accept (scope forever)"},
        {"an unknown approval", [&] { return Status(respond("perm-9", "accept").error()); },
         "project thread approval not found: perm-9"},
        {"another thread's run",
         [&] { return Status(respond_project_thread_approval(state, other->id, "perm-1", "accept", {}).error()); },
         "project thread approval not found: perm-1"},
        {"a thread without a run",
         [&] { return Status(respond_project_thread_approval(state, "thread-x", "perm-1", "accept", {}).error()); },
         "project thread is not currently running"},
    };
    for (const auto& c : cases) {
        auto st = c.call();
        ASSERT_FALSE(st) << c.name;
        EXPECT_EQ(st.error().message(), c.message) << c.name;
        // A refusal must not use up the approval: the count stays at one through all five cases,
        // and the valid answer below still finds it.
        EXPECT_EQ(get_project_thread_detail(state, thread_id)->pending_approvals.size(), 1u) << c.name;
    }
    {
        std::lock_guard lock(state.project_thread_runs->mutex);
        state.project_thread_runs->value.erase(other->id);
    }

    // Declining a permissions request is sent as an empty permissions object plus the scope, with
    // no decision field. The first accepted answer takes the approval out, so the second one no
    // longer finds it although the turn is still running.
    ASSERT_TRUE(respond("perm-1", "decline", "session"));
    auto twice = respond("perm-1", "accept");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().message(), "project thread approval not found: perm-1");
    // Creating the empty file is enough to let the fake go on to turn/completed.
    std::ofstream(go_on).close();
    until_settled(thread_id);
    // One reply in all: none of the refused answers, nor the second one, was written to the child.
    ASSERT_EQ(logged("").size(), 1u);
    EXPECT_EQ(logged("")[0]["result"], (Json{{"permissions", Json::object()}, {"scope", "session"}}));
    // The same call now fails for another reason, since the settled run is gone and the check for
    // a live run comes before the approval lookup.
    auto late = respond("perm-1", "accept");
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message(), "project thread is not currently running");
}

TEST_F(ProjectThreadControls, ARequestTheRunCannotWaitOnEndsItFailed) {
    struct Case {
        const char* name;
        std::vector<Json> steps;
        std::string error;
    };
    // In the first case the item id is a proper string, yet the request is refused: an approval id
    // that is present but not a string does not fall back to the item id. In the second the
    // request is valid, but the child's exit ends the wait for a decision.
    const Case cases[] = {
        {"no usable id",
         {send({{"id", 1}, {"method", "item/fileChange/requestApproval"}, {"params", {{"approvalId", 5}, {"itemId", "i"}}}})},
         "approval request did not include an approval or item id"},
        {"the child exits while it waits",
         {send({{"id", 1}, {"method", "item/commandExecution/requestApproval"}, {"params", {{"itemId", "i"}}}}),
          {{"exit", 0}}},
         "approval response channel closed before a decision was provided"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases run on the same thread, so the first one's events are dropped before the
        // second starts. A failed thread takes a new message, which adds a turn, hence the look at
        // the last turn below.
        handle->clear();
        script(turn_script(c.steps));
        ASSERT_TRUE(send_project_thread_message(state, thread_id, "go"));
        auto events = until_settled(thread_id);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back()["eventType"], "thread.failed");
        EXPECT_EQ(events.back()["error"], c.error);
        auto detail = get_project_thread_detail(state, thread_id);
        EXPECT_EQ(detail->thread.status, "failed");
        EXPECT_EQ(detail->turns.back().status, "failed");
        EXPECT_TRUE(detail->pending_approvals.empty());
    }
}

TEST_F(ProjectThreadControls, InterruptingDuringAnApprovalDeclinesItAndLeavesNoProcess) {
    const fs::path pid_file = store.dir() / "server.pid";
    const fs::path sleeper_file = store.dir() / "sleeper.pid";
    // Both pid files are written before the approval is requested, so once that event is seen they
    // can be read. After the answer the fake sleeps for a minute instead of ending, so a quick
    // disappearance comes from the interrupt.
    script(turn_script({{{"write_pid", pid_file.string()}},
                        {{"sleeper", sleeper_file.string()}},
                        send({{"id", "q1"}, {"method", "item/commandExecution/requestApproval"}, {"params", {{"itemId", "c1"}}}}),
                        {{"read", 1}},
                        {{"sleep_ms", 60000}}}));
    ASSERT_TRUE(send_project_thread_message(state, thread_id, "go"));
    await_event("item/commandExecution/requestApproval");
    const pid_t server = testing::read_pid_file(pid_file);
    const pid_t sleeper = testing::read_pid_file(sleeper_file);
    // A pid of 0 would mean that the file was not read, and the checks below that the processes
    // are gone would then prove nothing.
    ASSERT_GT(server, 0);
    ASSERT_GT(sleeper, 0);

    auto interrupted = interrupt_project_thread(state, thread_id);
    ASSERT_TRUE(interrupted) << interrupted.error().message();
    EXPECT_EQ(interrupted->status, "interrupted");
    EXPECT_EQ(interrupted->last_error, "Interrupted by user.");
    EXPECT_TRUE(testing::gone_within(server));
    // The sleeper is a second process started by the fake. Ending the server alone would leave it
    // running.
    EXPECT_TRUE(testing::gone_within(sleeper));

    auto events = until_settled(thread_id);
    const auto resolved = await_event("thread.approval.resolved");
    // The interrupt answers the open approval itself, as a decline without a scope. The request
    // had no approval id, so its item id c1 stands in.
    EXPECT_EQ(resolved["row"]["payload"], (Json{{"approvalId", "c1"}, {"decision", "decline"}, {"scope", nullptr}}));
    // Unlike an answer from the user, which reports "running", this resolution names no status, so
    // it cannot make an interrupted thread look live again.
    EXPECT_TRUE(resolved["status"].is_null());
    const auto types = event_types();
    EXPECT_EQ(std::count(types.begin(), types.end(), "thread.interrupted"), 1);
    EXPECT_EQ(std::count(types.begin(), types.end(), "thread.failed"), 0);
    // From the interruption onwards it must be the one lifecycle event: no thread.idle or
    // thread.failed may follow when the worker notices that its child is gone. The approval's
    // resolution is left out of the count because it may come on either side.
    const auto at = std::find(types.begin(), types.end(), "thread.interrupted");
    EXPECT_EQ(await_event("thread.interrupted")["turnIndex"], 0);
    EXPECT_EQ(std::count_if(at, types.end(), [](const auto& t) { return t.starts_with("thread.") && t != "thread.approval.resolved"; }), 1);

    auto detail = get_project_thread_detail(state, thread_id);
    EXPECT_EQ(detail->thread.status, "interrupted");
    EXPECT_EQ(detail->turns[0].status, "interrupted");
    EXPECT_EQ(detail->turns[0].error_text, "Interrupted by user.");
    EXPECT_TRUE(detail->pending_approvals.empty());

    // Nothing runs any more: a second interrupt changes nothing, a new message starts a turn.
    handle->clear();
    ASSERT_TRUE(interrupt_project_thread(state, thread_id));
    EXPECT_TRUE(handle->events().empty());
    script(turn_script({kTurnCompleted}));
    ASSERT_TRUE(send_project_thread_message(state, thread_id, "again"));
    EXPECT_EQ(until_settled(thread_id).back()["eventType"], "thread.idle");
}

TEST_F(ProjectThreadControls, AnInterruptWhileTheChildStartsLeavesNothingRunning) {
    // Whether it lands before the child exists or after, the outcome is the same.
    const fs::path pid_file = store.dir() / "server.pid";
    // There is no handshake step, so the fake answers nothing and the run cannot get beyond
    // starting up, however late the interrupt arrives.
    script(Json::array({{{"write_pid", pid_file.string()}}, {{"sleep_ms", 60000}}}));
    ASSERT_TRUE(send_project_thread_message(state, thread_id, "go"));
    auto interrupted = interrupt_project_thread(state, thread_id);
    ASSERT_TRUE(interrupted);
    EXPECT_EQ(interrupted->status, "interrupted");
    until_settled(thread_id);
    // Settled, the child is gone: a pid it wrote is there now or never.
    if (const pid_t server = testing::read_pid_file(pid_file, 0ms)) { EXPECT_TRUE(testing::gone_within(server)); }
    auto detail = get_project_thread_detail(state, thread_id);
    EXPECT_EQ(detail->thread.status, "interrupted");
    EXPECT_EQ(detail->turns[0].status, "interrupted");
    const auto types = event_types();
    // The list is compared as a whole: neither a turn/started nor a second ending may appear
    // beside the interruption.
    EXPECT_EQ(types, std::vector<std::string>{"thread.interrupted"});
}

TEST_F(ProjectThreadControls, AnInterruptAsTheTurnStartsLeavesTheTurnInterrupted) {
    // The interrupt lands between the turn's start being shown and the worker storing it "running".
    script(turn_script({{{"sleep_ms", 60000}}}));
    std::once_flag once;
    // The handler interrupts the run from inside the emission of its own turn/started event, so
    // the interrupt has to work while that emission is still in progress.
    handle->on_emit([&](const OrderedJson& payload) {
        // The interrupt emits an event too, which comes back through this handler. The type test
        // keeps it away from call_once, which would deadlock if entered again on the same flag.
        if (payload["eventType"] == "turn/started")
            std::call_once(once, [&] { EXPECT_TRUE(interrupt_project_thread(state, thread_id)); });
    });
    ASSERT_TRUE(send_project_thread_message(state, thread_id, "go"));
    until_settled(thread_id);
    // The handler refers to the local flag, so it is taken off before the flag goes out of scope.
    handle->on_emit({});
    auto detail = get_project_thread_detail(state, thread_id);
    EXPECT_EQ(detail->thread.status, "interrupted");
    ASSERT_EQ(detail->turns.size(), 1u);
    // The worker still has the turn's start to store after the interrupt. It may add the turn id,
    // checked next, but must not turn the status back to "running".
    EXPECT_EQ(detail->turns[0].status, "interrupted");
    EXPECT_EQ(detail->turns[0].turn_id, "turn-a");
    EXPECT_EQ(detail->turns[0].error_text, "Interrupted by user.");
}

// Sets up by hand the moment when a run has claimed the thread but has no child yet. An interrupt
// must then settle the thread by itself, as no worker is there to do it.
TEST_F(ProjectThreadControls, AReservationInterruptedBeforeItsChildIsCancelled) {
    // Shared with the map entry, so the test can see the flag that a worker starting up would find
    // set.
    auto control = std::make_shared<threads::RunControl>();
    {
        std::lock_guard lock(state.project_thread_runs->mutex);
        ActiveProjectThreadRun reservation;
        reservation.control = control;
        // No turn belongs to the reservation yet. The -1 must show up in the event as a null
        // turnIndex, not as a number.
        reservation.turn_index = -1;
        state.project_thread_runs->value[thread_id] = reservation;
    }
    auto interrupted = interrupt_project_thread(state, thread_id);
    ASSERT_TRUE(interrupted) << interrupted.error().message();
    EXPECT_TRUE(control->interrupted);
    EXPECT_EQ(interrupted->status, "interrupted");
    EXPECT_TRUE(await_event("thread.interrupted")["turnIndex"].is_null());
    EXPECT_FALSE(child_started());
}

TEST_F(ProjectThreadControls, ASteerReachesTheRunningTurnAndJoinsTheTimeline) {
    script(turn_script({{{"read", 1}}, {{"reply", {{"turnId", "turn-a"}}}}, kTurnCompleted}));
    ASSERT_TRUE(send_project_thread_message(state, thread_id, "first"));
    // The steer has to wait for this event: before the turn has started there is no turn to steer,
    // and the call would be refused.
    await_event("turn/started");
    // The first turn: the store has no Codex thread yet, the run does.
    auto steered = steer_project_thread(state, thread_id, "also this");
    ASSERT_TRUE(steered) << steered.error().message();
    const auto event = await_event("turn.steered");
    EXPECT_EQ(event["status"], "running");
    EXPECT_EQ(event["row"]["kind"], "user_message");
    until_settled(thread_id);

    const auto steers = logged("turn/steer");
    ASSERT_EQ(steers.size(), 1u);
    // The id is a string and carries on the numbering of the run's earlier requests, so the steer
    // shares their connection and its reply can be matched among them.
    EXPECT_EQ(steers[0]["id"], "4");
    EXPECT_EQ(steers[0]["params"], (Json{{"threadId", "codex-thread-1"},
                                          {"expectedTurnId", "turn-a"},
                                          {"input", Json::array({{{"type", "text"}, {"text", "also this"}}})}}));
    // The first user_message row is the steer, so the message that opened the turn has no such row
    // ahead of it. The preview also stays "first": a steer does not replace it.
    auto detail = get_project_thread_detail(state, thread_id);
    const auto row = std::find_if(detail->timeline.begin(), detail->timeline.end(),
                                  [](const auto& r) { return r.kind == "user_message"; });
    ASSERT_NE(row, detail->timeline.end());
    EXPECT_EQ(row->turn_index, 0);
    EXPECT_EQ(row->payload.value(), (Json{{"type", "userMessage"}, {"content", Json::array({{{"type", "text"}, {"text", "also this"}}})}}));
    EXPECT_EQ(detail->thread.status, "idle");
    EXPECT_EQ(detail->thread.preview, "first");
}

TEST_F(ProjectThreadControls, SteersTheRunCannotTakeAreRefused) {
    // Two ways to get stuck. The first script reads thread/start and never answers, so the run has
    // no Codex thread id. The second answers that but not turn/start, so the thread is known while
    // no turn is active.
    const Json hold_thread_start = Json::array({{{"handshake", true}}, {{"read", 1}}, {{"sleep_ms", 60000}}});
    const Json hold_turn_start = Json::array({{{"handshake", true}}, {{"read", 1}},
                                              {{"reply", {{"thread", {{"id", "codex-thread-1"}}}}}},
                                              {{"read", 1}}, {{"write_pid", (store.dir() / "held").string()}},
                                              {{"sleep_ms", 60000}}});
    struct Case {
        const char* name;
        Json script;                        // none: no run at all
        std::string wait_for;               // a log line that says the fake got this far
        std::function<void()> before;
        std::string message;
    };
    // The order matters, as the cases share one thread. The second needs a thread without a stored
    // Codex id, or the run would resume instead of sending the thread/start it waits for. The
    // third then stores an id, which shows that this alone does not make a run steerable. In the
    // last two the steer is sent, but no usable answer comes back.
    const Case cases[] = {
        {"no live run", nullptr, "", [] {}, "project thread is not currently running"},
        {"no Codex thread yet", hold_thread_start, "thread/start", [] {},
         "project thread cannot be steered before it has a Codex thread id"},
        {"turn/start not answered", hold_turn_start, "turn/start", [&] { give_codex_thread("codex-thread-1"); },
         "thread does not have an active steerable turn"},
        {"the turn ends first", turn_script({{{"read", 1}}, kTurnCompleted}), "", [] {},
         "app-server request channel closed before a response was received"},
        {"no turn id in the reply", turn_script({{{"read", 1}}, {{"reply", Json::object()}}, kTurnCompleted}), "",
         [] {}, "turn/steer did not return a turn id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        handle->clear();
        // The log is polled below for a sign of progress, and a line left by an earlier case would
        // end that wait too soon.
        fs::remove(store.dir() / "fake.log");
        c.before();
        if (!c.script.is_null()) {
            script(c.script);
            ASSERT_TRUE(send_project_thread_message(state, thread_id, "go"));
            if (c.wait_for.empty()) {
                await_event("turn/started");
            } else {
                // Used where the turn never starts, so there is no event to wait for. The result
                // is not checked: if the wait runs out, the message check below shows what went
                // wrong.
                testing::eventually([&] { return !logged(c.wait_for).empty(); });
            }
        }
        auto steered = steer_project_thread(state, thread_id, "more");
        ASSERT_FALSE(steered);
        EXPECT_EQ(steered.error().message(), c.message);
        if (!c.script.is_null()) {
            (void)interrupt_project_thread(state, thread_id);
            // The run must be over before the next case, which begins with no live run or sends a
            // message of its own to the same thread.
            until_settled(thread_id);
        }
        const auto types = event_types();
        EXPECT_EQ(std::count(types.begin(), types.end(), "turn.steered"), 0);
    }
}

TEST_F(ProjectThreadControls, ACompactionResumesTheThreadAndEndsCompacted) {
    // Compaction works on an existing Codex thread and is refused without one, so the thread needs
    // an id before the call.
    give_codex_thread("codex-thread-1");
    // The first read takes thread/resume and the second thread/compact/start. The empty reply to
    // the latter names no turn, so the id cmp-1 can come from the turn/started notification alone.
    script(Json::array({{{"handshake", true}},
                        {{"read", 1}},
                        {{"reply", {{"thread", {{"id", "codex-thread-1"}, {"name", "Named"}}}, {"modelProvider", "mock"}}}},
                        {{"read", 1}},
                        {{"reply", Json::object()}},
                        notification("turn/started", {{"turn", {{"id", "cmp-1"}}}}),
                        notification("thread/tokenUsage/updated", {{"turnId", "cmp-1"}, {"tokenUsage", {{"total", 9}}}}),
                        notification("turn/completed", {{"turn", {{"status", "completed"}, {"completedAt", 1797363883}}}}),
                        {{"wait_eof", true}}}));
    auto started = compact_project_thread(state, thread_id);
    ASSERT_TRUE(started) << started.error().message();
    EXPECT_EQ(started->status, "running");
    auto events = until_settled(thread_id);
    // A compaction ends in thread.compacted where an ordinary turn ends in thread.idle, although
    // both leave the thread's status at "idle".
    EXPECT_EQ(event_types(), (std::vector<std::string>{"turn/started", "thread/tokenUsage/updated", "turn/completed",
                                                       "thread.compacted"}));
    EXPECT_EQ(events.back()["status"], "idle");

    EXPECT_EQ(logged("thread/resume")[0]["params"],
              (Json{{"threadId", "codex-thread-1"}, {"cwd", "/r/repo"}, {"approvalPolicy", "never"},
                    {"sandbox", "workspace-write"}, {"model", nullptr}}));
    EXPECT_EQ(logged("thread/compact/start")[0]["params"], (Json{{"threadId", "codex-thread-1"}}));
    auto detail = get_project_thread_detail(state, thread_id);
    EXPECT_EQ(detail->thread.status, "idle");
    // The title is taken from the name in the resume reply. The preview keeps the earlier message,
    // because a compaction has no user message to show.
    EXPECT_EQ(detail->thread.title, "Named");
    EXPECT_EQ(detail->thread.preview, "earlier message");
    ASSERT_EQ(detail->turns.size(), 1u);
    // The compaction is stored as a turn with this fixed text as its input, and the token usage
    // reported for cmp-1 is kept on that turn.
    EXPECT_EQ(detail->turns[0].input_text, "Compact thread history");
    EXPECT_EQ(detail->turns[0].status, "completed");
    EXPECT_EQ(detail->turns[0].turn_id, "cmp-1");
    EXPECT_EQ(detail->turns[0].usage_json, (Json{{"total", 9}}));
    const auto& last = detail->timeline.back();
    EXPECT_EQ(last.kind, "thread.compacted");
    EXPECT_EQ(last.title, "Thread compacted");
    EXPECT_EQ(last.payload.value(), (Json{{"status", "completed"}, {"turnId", "cmp-1"}}));
}

// What matters is whether Codex accepted the request. Refused, it ends like any failed run and
// leaves no timeline row. Accepted and then broken off, it still ends in thread.compacted, with
// status "failed" in both the event and the stored row.
TEST_F(ProjectThreadControls, ACompactionThatCannotFinishEndsFailed) {
    struct Case {
        const char* name;
        std::vector<Json> after_compact;  // once thread/compact/start was read
        std::string final_type;
        std::string error_start;
        Json stored;  // the thread.compacted payload, or null when none is stored
    };
    // The error reply has to come first. The other two leave a thread.compacted row at the end of
    // the shared timeline, and the check for no such row would then find theirs. The stored turnId
    // is null since no turn/started was sent.
    const Case cases[] = {
        {"an error reply", {{{"reply_error", {{"message", "no"}}}}}, "thread.failed",
         "codex app-server request thread/compact/start failed: {\"message\":\"no\"}", nullptr},
        {"the stream ends", {{{"reply", Json::object()}}, {{"exit", 0}}}, "thread.compacted",
         "Codex app-server stream closed unexpectedly.", Json{{"status", "failed"}, {"turnId", nullptr}}},
        {"Codex fails it",
         {{{"reply", Json::object()}},
          notification("turn/failed", {{"turn", {{"error", {{"message", "too long"}}}}}})},
         "thread.compacted", "too long", Json{{"status", "failed"}, {"turnId", nullptr}}},
    };
    give_codex_thread("codex-thread-1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        handle->clear();
        Json steps = Json::array({{{"handshake", true}}, {{"read", 1}}, {{"reply", {{"thread", {{"id", "x"}}}}}}, {{"read", 1}}});
        for (const auto& s : c.after_compact) steps.push_back(s);
        steps.push_back({{"wait_eof", true}});
        script(steps);
        ASSERT_TRUE(compact_project_thread(state, thread_id));
        auto events = until_settled(thread_id);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back()["eventType"], c.final_type);
        EXPECT_EQ(events.back()["status"], "failed");
        // Compares just the beginning, so an error may carry further detail after the expected
        // text.
        EXPECT_TRUE(std::string(events.back()["error"]).starts_with(c.error_start)) << events.back()["error"];
        auto detail = get_project_thread_detail(state, thread_id);
        EXPECT_EQ(detail->thread.status, "failed");
        EXPECT_EQ(detail->turns.back().status, "failed");
        // An optional, because after the first case the timeline may be empty and there would be
        // no last row to look at.
        const auto& last = detail->timeline.empty() ? std::optional<ProjectThreadTimelineRow>()
                                                    : std::optional(detail->timeline.back());
        if (c.stored.is_null())
            EXPECT_TRUE(!last || last->kind != "thread.compacted");
        else
            EXPECT_EQ(last->payload.value(), c.stored);
    }
}

TEST_F(ProjectThreadControls, CompactionsThatCannotStartAreRefused) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string message;
    };
    // Each case builds on the state left by the one before. The stored status and the live-run map
    // each block a compaction alone: the second case has "running" in the store and no run, the
    // third "idle" in the store and an entry in the map. The last case replaces thread_id, so
    // nothing can follow it.
    const Case cases[] = {
        {"before its first Codex turn", [] {}, "project thread cannot be compacted before its first Codex turn"},
        {"stored as running",
         [&] {
             ASSERT_TRUE(db::project_threads::update_project_thread_state(state.database,
                 thread_id, {"running", "codex-thread-1", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                             std::nullopt, std::nullopt}));
         },
         "project thread cannot be compacted while another turn is running"},
        {"held by a live run",
         [&] {
             give_codex_thread("codex-thread-1");
             std::lock_guard lock(state.project_thread_runs->mutex);
             state.project_thread_runs->value[thread_id] = ActiveProjectThreadRun{};
         },
         "project thread cannot be compacted while another turn is running"},
        {"an unknown thread", [&] { thread_id = "thread-x"; }, "project thread not found: thread-x"},
    };
    for (const auto& c : cases) {
        c.arrange();
        auto refused = compact_project_thread(state, thread_id);
        ASSERT_FALSE(refused) << c.name;
        EXPECT_EQ(refused.error().message(), c.message) << c.name;
        // There is no detail to load for the unknown thread. For the others, a refusal must not
        // leave a turn behind.
        if (thread_id != "thread-x") {
            EXPECT_TRUE(get_project_thread_detail(state, thread_id)->turns.empty()) << c.name;
        }
    }
    EXPECT_FALSE(child_started());
}

TEST_F(ProjectThreadControls, InterruptingACompactionLeavesItInterrupted) {
    give_codex_thread("codex-thread-1");
    // The compaction is accepted and its turn started, but it never completes, so the interrupt
    // meets it at work.
    script(Json::array({{{"handshake", true}}, {{"read", 1}}, {{"reply", {{"thread", {{"id", "x"}}}}}}, {{"read", 1}},
                        {{"reply", Json::object()}}, notification("turn/started", {{"turn", {{"id", "cmp-1"}}}}),
                        {{"sleep_ms", 60000}}}));
    ASSERT_TRUE(compact_project_thread(state, thread_id));
    await_event("turn/started");
    ASSERT_TRUE(interrupt_project_thread(state, thread_id));
    until_settled(thread_id);
    // The interruption takes the place of thread.compacted: stopped by the user, an accepted
    // compaction is not reported as a failed one, and the timeline gets no compaction row.
    EXPECT_EQ(event_types(), (std::vector<std::string>{"turn/started", "thread.interrupted"}));
    auto detail = get_project_thread_detail(state, thread_id);
    EXPECT_EQ(detail->thread.status, "interrupted");
    EXPECT_EQ(detail->turns[0].status, "interrupted");
    EXPECT_NE(detail->timeline.back().kind, "thread.compacted");
}

TEST_F(ProjectThreadControls, AnInterruptedRunStillWindingDownHoldsTheThreadForNothing) {
    give_codex_thread("codex-thread-1");
    // The killed run's worker is still capturing the home: its entry stays, marked interrupted.
    auto control = std::make_shared<threads::RunControl>();
    // This flag is what stops the entry from counting as a live run. An entry without it does hold
    // the thread, as the refused compaction of a thread held by a live run shows.
    control->interrupted = true;
    {
        std::lock_guard lock(state.project_thread_runs->mutex);
        ActiveProjectThreadRun winding_down;
        winding_down.control = control;
        winding_down.owner = 987654321;
        state.project_thread_runs->value[thread_id] = winding_down;
    }
    EXPECT_FALSE(project_thread_has_live_run(state, thread_id));
    script(turn_script({kTurnCompleted}));
    // The old entry is still in the map at this point, so sending must get past it and give the
    // thread to the new run.
    auto sent = send_project_thread_message(state, thread_id, "go on");
    ASSERT_TRUE(sent) << sent.error().message();
    EXPECT_EQ(sent->status, "running");
    EXPECT_EQ(until_settled(thread_id).back()["eventType"], "thread.idle");
}

TEST_F(ProjectThreadControls, ThePagesCommandsReachTheLiveRun) {
    script(turn_script({send({{"id", "q1"}, {"method", "item/fileChange/requestApproval"}, {"params", {{"itemId", "f1"}}}}),
                        {{"read", 1}},
                        {{"read", 1}},
                        {{"reply", {{"turnId", "turn-a"}}}},
                        {{"sleep_ms", 60000}}}));
    // Goes through the command layer with arguments as JSON text, so argument names, decoding and
    // error texts are tested along with the behaviour.
    auto call = [&](std::string_view command, const Json& args) { return testing::invoke(state, command, args.dump()); };
    ASSERT_TRUE(call("send_project_thread_message", {{"input", {{"threadId", thread_id}, {"message", "go"}}}}).ok);
    await_event("item/fileChange/requestApproval");

    // Records come as objects or as arrays in member order.
    auto answered = call("respond_project_thread_approval", {{"input", Json::array({thread_id, "f1", "decline", nullptr})}});
    ASSERT_TRUE(answered.ok) << answered.json;
    EXPECT_EQ(answered.value()["id"], thread_id);
    await_event("thread.approval.resolved");
    // An empty array fails while the arguments are decoded, so nothing is sent to the child and
    // the fake's second read is still free for the real steer below.
    auto short_steer = call("steer_project_thread", {{"input", Json::array()}});
    ASSERT_FALSE(short_steer.ok);
    EXPECT_EQ(short_steer.error_text(), "invalid args `input` for command `steer_project_thread`: invalid length 0, "
                                       "expected struct SteerProjectThreadInput with 2 elements");
    auto steered = call("steer_project_thread", {{"input", {{"threadId", thread_id}, {"message", "more"}}}});
    ASSERT_TRUE(steered.ok) << steered.json;
    EXPECT_EQ(steered.value()["status"], "running");

    // This command takes the thread id directly, without the "input" record that the commands
    // above use.
    auto interrupted = call("interrupt_project_thread", {{"threadId", thread_id}});
    ASSERT_TRUE(interrupted.ok) << interrupted.json;
    EXPECT_EQ(interrupted.value()["status"], "interrupted");
    until_settled(thread_id);
    // The interrupted first turn kept the Codex thread it started: the next message continues it.
    auto detail = call("get_project_thread_detail", {{"threadId", thread_id}});
    ASSERT_TRUE(detail.ok) << detail.json;
    EXPECT_EQ(detail.value()["thread"]["codexThreadId"], "codex-thread-1");
    // A declined file change is answered with just the decision, unlike a permissions request,
    // whose refusal is an empty set of permissions.
    EXPECT_EQ(logged("")[0]["result"], (Json{{"decision", "decline"}}));
}

}  // namespace
}  // namespace quorvane
