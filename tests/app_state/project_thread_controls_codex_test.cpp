// Acting on running turns of the real `codex app-server`, offline with the mock model: approvals
// under policy "untrusted" answered with the exec-policy amendment, cancelled, and answered in a
// way Codex refuses; a steer and an interrupt of a slow turn, a first turn interrupted and then
// continued, and compactions; the events in order and no process of the thread's Codex home left.
#include <chrono>
#include <dirent.h>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "app_state/offline_codex_threads.h"
#include "app_state/project_thread_controls.h"
#include "app_state/project_threads.h"
#include "app_state/thread_operations.h"
#include "support/process_probe.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Processes whose environment names `codex_home` as their CODEX_HOME.
int processes_of_home(const std::string& codex_home) {
    const std::string wanted = "CODEX_HOME=" + codex_home;
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string env = testing::read_proc_file(entry.path() / "environ").value_or("");
        for (std::size_t at = 0; at < env.size();) {
            const auto end = env.find('\0', at);
            if (env.compare(at, end - at, wanted) == 0) ++count;
            if (end == std::string::npos) break;
            at = end + 1;
        }
    }
    return count;
}

bool none_left(const std::string& codex_home) {
    return testing::eventually([&] { return processes_of_home(codex_home) == 0; });
}

struct Watch {
    testing::OfflineCodexThreads& t;
    std::string thread_id;

    std::optional<OrderedJson> event(const std::string& type, std::size_t nth = 0) const {
        std::size_t seen = 0;
        for (const auto& e : t.handle->events())
            if (e.payload["threadId"] == thread_id && e.payload["eventType"] == type && seen++ == nth)
                return std::optional<OrderedJson>(std::in_place, e.payload);
        return std::nullopt;
    }
    OrderedJson await(const std::string& type, std::size_t nth = 0) const {
        std::optional<OrderedJson> seen;
        if (testing::eventually([&] { return (seen = event(type, nth)).has_value(); }, testing::kWaitLimit, 20ms))
            return *seen;
        ADD_FAILURE() << "no " << type << " event";
        return OrderedJson();
    }
    // The run's own words in order: turn starts and ends, approvals, steers and the thread's ends.
    std::vector<std::string> story() const {
        std::vector<std::string> out;
        for (const auto& e : t.handle->events()) {
            if (e.payload["threadId"] != thread_id) continue;
            const std::string type = e.payload["eventType"];
            if (type == "turn/started" || type == "turn/completed" || type.starts_with("thread.") ||
                type == "turn.steered" || type.ends_with("requestApproval"))
                out.push_back(type);
        }
        return out;
    }
};

// The path of the file a MOCK_NEEDS_APPROVAL command touches, from the approval's command.
std::string touched_file(const OrderedJson& request) {
    const std::string command = request.value("command", "");
    const auto at = command.find("mock-approved-");
    if (at == std::string::npos) return command;
    return command.substr(at, command.find(".txt", at) + 4 - at);
}

TEST(ProjectThreadControlsCodex, ApprovalsAnsweredAsCodexOffersThemAndOneItRefuses) {
    testing::OfflineCodexThreads t;
    if (auto why = t.start(); !why.empty()) GTEST_SKIP() << "the offline Codex CLI is not available: " << why;
    auto& state = t.state;
    auto created = t.create_thread("untrusted", "Create the file. MOCK_NEEDS_APPROVAL");
    ASSERT_TRUE(created) << created.error().message();
    Watch w{t, created->id};

    // Accepted with the exec-policy amendment Codex offers (an object): the command runs.
    auto asked = w.await("item/commandExecution/requestApproval");
    const auto request = asked["approvalRequest"];
    EXPECT_EQ(asked["status"], "awaiting_approval");
    EXPECT_EQ(request["approvalKind"], "command");
    std::string amendment;
    for (const auto& d : request["availableDecisions"])
        if (std::string(d).find("acceptWithExecpolicyAmendment") != std::string::npos) amendment = d;
    ASSERT_FALSE(amendment.empty()) << request.dump();
    // What Codex offers is all the page may answer.
    auto refused = respond_project_thread_approval(state, created->id, request["id"], "acceptForSession", std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "unsupported approval decision: acceptForSession");
    auto answered = respond_project_thread_approval(state, created->id, request["id"], amendment, std::nullopt);
    ASSERT_TRUE(answered) << answered.error().message();
    ASSERT_TRUE(t.settled(created->id, 1));
    EXPECT_EQ(w.await("thread.approval.resolved")["status"], "running");
    auto detail = *get_project_thread_detail(state, created->id);
    ASSERT_EQ(detail.thread.status, "idle") << detail.thread.last_error.value_or("");
    EXPECT_TRUE(fs::exists(t.repo / touched_file(request))) << touched_file(request);

    // Cancelled: Codex 0.177.3 offers no "decline" for a command, only "cancel", which ends the
    // turn as interrupted; the command does not run.
    ASSERT_TRUE(send_project_thread_message(state, created->id, "Once more. MOCK_NEEDS_APPROVAL"));
    const auto second = w.await("item/commandExecution/requestApproval", 1)["approvalRequest"];
    ASSERT_TRUE(respond_project_thread_approval(state, created->id, second["id"], "cancel", std::nullopt));
    ASSERT_TRUE(t.settled(created->id, 2));
    EXPECT_FALSE(fs::exists(t.repo / touched_file(second))) << touched_file(second);
    EXPECT_EQ(w.await("thread.approval.resolved", 1)["row"]["payload"]["decision"], "cancel");
    EXPECT_EQ(get_project_thread_detail(state, created->id)->thread.status, "interrupted");

    // An answer Codex cannot read (handed to the run past the page's check): Codex rejects the
    // command and says so only in its log; the thread ends failed with that reason.
    ASSERT_TRUE(send_project_thread_message(state, created->id, "And again. MOCK_NEEDS_APPROVAL"));
    const auto third = w.await("item/commandExecution/requestApproval", 2)["approvalRequest"];
    std::optional<ActiveProjectThreadRun> run;
    {
        std::lock_guard lock(state.project_thread_runs->mutex);
        run = state.project_thread_runs->value.at(created->id);
    }
    ASSERT_TRUE(run->resolve_approval(third["id"], {"acceptEverything", std::nullopt}));
    run.reset();  // a copy of the run holds its child
    ASSERT_TRUE(t.settled(created->id, 3));
    EXPECT_FALSE(fs::exists(t.repo / touched_file(third)));
    detail = *get_project_thread_detail(state, created->id);
    EXPECT_EQ(detail.thread.status, "failed");
    EXPECT_EQ(detail.thread.last_error, fmt::format("Codex refused the answer to the approval of {}: invalid approval response",
                                                   std::string(third["itemId"])));

    EXPECT_EQ(w.story(), (std::vector<std::string>{"turn/started", "item/commandExecution/requestApproval",
                                                   "thread.approval.resolved", "turn/completed", "thread.idle",
                                                   "turn/started", "item/commandExecution/requestApproval",
                                                   "thread.approval.resolved", "turn/completed",
                                                   "thread.interrupted", "turn/started",
                                                   "item/commandExecution/requestApproval",
                                                   "thread.approval.resolved", "turn/completed", "thread.failed"}));
    EXPECT_TRUE(none_left(created->codex_home_path));
}

TEST(ProjectThreadControlsCodex, AFirstTurnInterruptedLeavesAConversationThatGoesOn) {
    testing::OfflineCodexThreads t;
    if (auto why = t.start(); !why.empty()) GTEST_SKIP() << "the offline Codex CLI is not available: " << why;
    auto& state = t.state;
    auto created = t.create_thread("never", "Remember the word PEARL. MOCK_STALLED");
    ASSERT_TRUE(created) << created.error().message();
    Watch w{t, created->id};
    // Interrupted while the model holds its reply, once Codex has taken the prompt into its rollout.
    w.await("item/completed");
    ASSERT_TRUE(interrupt_project_thread(state, created->id));
    ASSERT_TRUE(t.settled(created->id, 1));
    auto detail = *get_project_thread_detail(state, created->id);
    EXPECT_EQ(detail.thread.status, "interrupted");
    ASSERT_TRUE(detail.thread.codex_thread_id) << "the Codex thread of the interrupted first turn";

    // The next message resumes that conversation: the model gets the first prompt with it.
    ASSERT_TRUE(send_project_thread_message(state, created->id, "Which word?"));
    ASSERT_TRUE(t.settled(created->id, 2));
    detail = *get_project_thread_detail(state, created->id);
    EXPECT_EQ(detail.thread.status, "idle") << detail.thread.last_error.value_or("");
    const auto requests = t.codex->model().requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back()["earlierMarked"], 1) << requests.back().dump();

    // Fork and compaction both work on it.
    auto fork = fork_project_thread(state, created->id, "A fork");
    ASSERT_TRUE(fork) << fork.error().message();
    EXPECT_NE(fork->codex_thread_id, detail.thread.codex_thread_id);
    ASSERT_TRUE(compact_project_thread(state, created->id));
    ASSERT_TRUE(t.settled(created->id, 3));
    EXPECT_EQ(w.await("thread.compacted")["status"], "idle");
    EXPECT_TRUE(none_left(created->codex_home_path));
}

TEST(ProjectThreadControlsCodex, ASlowTurnSteeredAnotherInterruptedThenCompacted) {
    testing::OfflineCodexThreads t;
    if (auto why = t.start(); !why.empty()) GTEST_SKIP() << "the offline Codex CLI is not available: " << why;
    auto& state = t.state;
    auto created = t.create_thread("never", "Think it over. MOCK_SLOW");
    ASSERT_TRUE(created) << created.error().message();
    Watch w{t, created->id};
    const std::string home = created->codex_home_path;

    // Steered while the model is slow (the first turn: the store has no Codex thread yet).
    w.await("turn/started");
    auto steered = steer_project_thread(state, created->id, "Also mention the weather.");
    ASSERT_TRUE(steered) << steered.error().message();
    EXPECT_EQ(w.await("turn.steered")["status"], "running");
    ASSERT_TRUE(t.settled(created->id, 1));
    auto detail = *get_project_thread_detail(state, created->id);
    EXPECT_EQ(detail.thread.status, "idle") << detail.thread.last_error.value_or("");
    bool model_saw_it = false;
    for (const auto& row : detail.timeline)
        model_saw_it = model_saw_it || (row.kind == "userMessage" && row.payload.text().find("weather") != std::string::npos);
    EXPECT_TRUE(model_saw_it) << "Codex took the steered input into the turn";

    // Interrupted while the model holds its reply: the child goes at once, nothing settles it again.
    ASSERT_TRUE(send_project_thread_message(state, created->id, "Think harder. MOCK_STALLED"));
    w.await("turn/started", 1);
    auto interrupted = interrupt_project_thread(state, created->id);
    ASSERT_TRUE(interrupted) << interrupted.error().message();
    EXPECT_EQ(interrupted->status, "interrupted");
    ASSERT_TRUE(t.settled(created->id, 2));
    EXPECT_TRUE(none_left(home));
    detail = *get_project_thread_detail(state, created->id);
    EXPECT_EQ(detail.thread.status, "interrupted");
    EXPECT_EQ(detail.turns.back().status, "interrupted");

    // Compacted: the interrupted thread is resumed and its history compacted.
    auto compacting = compact_project_thread(state, created->id);
    ASSERT_TRUE(compacting) << compacting.error().message();
    EXPECT_EQ(compacting->status, "running");
    ASSERT_TRUE(t.settled(created->id, 3));
    const auto compacted = w.await("thread.compacted");
    EXPECT_EQ(compacted["status"], "idle") << compacted.dump();
    detail = *get_project_thread_detail(state, created->id);
    EXPECT_EQ(detail.thread.status, "idle") << detail.thread.last_error.value_or("");
    EXPECT_EQ(detail.thread.preview, "Think harder. MOCK_STALLED");
    ASSERT_EQ(detail.turns.size(), 3u);
    EXPECT_EQ(detail.turns.back().input_text, "Compact thread history");
    EXPECT_EQ(detail.turns.back().status, "completed");
    EXPECT_TRUE(detail.turns.back().turn_id);

    EXPECT_EQ(w.story(), (std::vector<std::string>{"turn/started", "turn.steered", "turn/completed", "thread.idle",
                                                   "turn/started", "thread.interrupted", "turn/started",
                                                   "turn/completed", "thread.compacted"}));
    EXPECT_TRUE(none_left(home));
}

}  // namespace
}  // namespace quorvane
