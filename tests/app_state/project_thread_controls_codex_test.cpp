// Acting on running turns of the real `codex app-server`, offline with the mock model: one
// approval accepted and one refused under policy "untrusted", a steer and an interrupt of a slow
// turn, and a compaction; the events in order and no process of the thread's Codex home left.
#include <chrono>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "app_state/offline_codex_threads.h"
#include "app_state/project_thread_controls.h"
#include "app_state/project_threads.h"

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
        std::ifstream in(entry.path() / "environ");
        const std::string env((std::istreambuf_iterator<char>(in)), {});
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

TEST(ProjectThreadControlsCodex, AnApprovalAcceptedAndOneRefused) {
    testing::OfflineCodexThreads t;
    if (auto why = t.start(); !why.empty()) GTEST_SKIP() << "the offline Codex CLI is not available: " << why;
    auto& state = t.state;
    auto created = t.create_thread("untrusted", "Create the file. MOCK_NEEDS_APPROVAL");
    ASSERT_TRUE(created) << created.error().message();
    Watch w{t, created->id};

    // Accepted: the command runs in the repository.
    auto asked = w.await("item/commandExecution/requestApproval");
    const auto request = asked["approvalRequest"];
    EXPECT_EQ(asked["status"], "awaiting_approval");
    EXPECT_EQ(request["approvalKind"], "command");
    EXPECT_NE(std::string(request.value("command", "")).find("touch mock-approved-1.txt"), std::string::npos)
        << request.dump();
    // What Codex offers is all the page may answer.
    auto refused = respond_project_thread_approval(state, created->id, request["id"], "acceptForSession", std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "unsupported approval decision: acceptForSession");
    auto answered = respond_project_thread_approval(state, created->id, request["id"], "accept", std::nullopt);
    ASSERT_TRUE(answered) << answered.error().message();
    ASSERT_TRUE(t.settled(created->id, 1));
    EXPECT_EQ(w.await("thread.approval.resolved")["status"], "running");
    auto detail = *get_project_thread_detail(state, created->id);
    ASSERT_EQ(detail.thread.status, "idle") << detail.thread.last_error.value_or("");
    EXPECT_TRUE(fs::exists(t.repo / "mock-approved-1.txt"));

    // Refused: Codex 0.177.3 offers no "decline" for a command, only "cancel", which ends the
    // turn; the command does not run.
    ASSERT_TRUE(send_project_thread_message(state, created->id, "Once more. MOCK_NEEDS_APPROVAL"));
    const auto second = w.await("item/commandExecution/requestApproval", 1)["approvalRequest"];
    const std::string command = second.value("command", "");
    const auto at = command.find("mock-approved-");
    ASSERT_NE(at, std::string::npos) << command;
    const auto file = command.substr(at, command.find(".txt", at) + 4 - at);
    ASSERT_TRUE(respond_project_thread_approval(state, created->id, second["id"], "cancel", std::nullopt));
    ASSERT_TRUE(t.settled(created->id, 2));
    EXPECT_FALSE(fs::exists(t.repo / file)) << file;
    EXPECT_EQ(w.await("thread.approval.resolved", 1)["row"]["payload"]["decision"], "cancel");

    // Codex ends a cancelled turn as interrupted.
    EXPECT_EQ(get_project_thread_detail(state, created->id)->thread.status, "interrupted");
    EXPECT_EQ(w.story(), (std::vector<std::string>{"turn/started", "item/commandExecution/requestApproval",
                                                   "thread.approval.resolved", "turn/completed", "thread.idle",
                                                   "turn/started", "item/commandExecution/requestApproval",
                                                   "thread.approval.resolved", "turn/completed",
                                                   "thread.interrupted"}));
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

    // Interrupted while the model is slow: the child goes at once, nothing settles it again.
    ASSERT_TRUE(send_project_thread_message(state, created->id, "Think harder. MOCK_SLOW"));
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
    EXPECT_EQ(detail.thread.preview, "Think harder. MOCK_SLOW");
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
