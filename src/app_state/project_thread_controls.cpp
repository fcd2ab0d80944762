/*
 * Lets a request act on a turn that run_turn_worker is driving on another thread. The registry
 * entry is copied under its lock, and the copy's shared pointers still reach the worker's control
 * flags, child and approval channels. Locks are taken one at a time and released before anything
 * is sent to the child or written to the store. Answering and steering fail without a registry
 * entry, while interrupting then changes nothing. On success the caller gets the thread's summary
 * read afresh from the store.
 */
#include "app_state/project_thread_controls.h"

#include <map>
#include <memory>

#include "app_state/project_threads.h"
#include "db/project_thread_repository.h"
#include "threads/approvals.h"

namespace quorvane {
namespace {

// The entry may still be the bare reservation start_thread_run makes, with only owner, control and
// turn index set, so callers check the other pointers before using them.
std::optional<ActiveProjectThreadRun> live_run(const AppState& state, const std::string& thread_id) {
    std::lock_guard lock(state.project_thread_runs->mutex);
    auto it = state.project_thread_runs->value.find(thread_id);
    if (it == state.project_thread_runs->value.end()) return std::nullopt;
    return it->second;
}

// Read after the caller's work so the summary reflects it; `missing` becomes the error when the
// thread's row is gone.
Result<ProjectThreadSummary> summary_or(const AppState& state, const std::string& thread_id, std::string missing) {
    auto found = TRY(db::project_threads::get_project_thread_summary(state.database, thread_id));
    if (!found) return Error(std::move(missing));
    return std::move(*found);
}

}  // namespace

Result<ProjectThreadSummary> respond_project_thread_approval(const AppState& state, const std::string& thread_id,
                                                             const std::string& approval_id,
                                                             const std::string& decision,
                                                             const std::optional<std::string>& scope) {
    const auto run = live_run(state, thread_id);
    if (!run) return Error("project thread is not currently running");
    // The request as the page was shown it: only this thread's, and only while it waits.
    std::optional<ProjectThreadApprovalRequest> request;
    {
        // The request is copied out so that this lock is free when on_approval needs it to remove
        // the entry.
        std::lock_guard lock(state.pending_approvals->mutex);
        if (auto thread = state.pending_approvals->value.find(thread_id); thread != state.pending_approvals->value.end())
            if (auto it = thread->second.find(approval_id); it != thread->second.end()) request = it->second;
    }
    if (!request) return Error(fmt::format("project thread approval not found: {}", approval_id));
    TRY_STATUS(threads::check_approval_decision(*request, decision, scope));
    // Only hands over the answer: on_approval, woken on the worker, removes the pending request,
    // records the resolution and emits it.
    TRY_STATUS(run->resolve_approval(approval_id, {decision, scope}));
    return summary_or(state, thread_id, "project thread missing after approval response");
}

Result<ProjectThreadSummary> steer_project_thread(const AppState& state, const std::string& thread_id,
                                                  const std::string& message) {
    auto found = TRY(db::project_threads::get_project_thread_summary(state.database, thread_id));
    if (!found) return Error(fmt::format("project thread not found: {}", thread_id));
    const auto run = live_run(state, thread_id);
    if (!run) return Error("project thread is not currently running");
    // A first turn has its Codex thread before the store does: the run knows it from the start.
    std::optional<std::string> codex_thread_id = found->codex_thread_id;
    if (!codex_thread_id && run->codex_thread_id) {
        std::lock_guard lock(run->codex_thread_id->mutex);
        codex_thread_id = run->codex_thread_id->value;
    }
    if (!codex_thread_id) return Error("project thread cannot be steered before it has a Codex thread id");
    std::optional<std::string> turn_id;
    // A bare reservation has no turn id holder, so it is refused below, before the `steer`
    // callback it has not been given is reached.
    if (run->active_turn_id) {
        std::lock_guard lock(run->active_turn_id->mutex);
        turn_id = run->active_turn_id->value;
    }
    if (!turn_id || turn_id->empty()) return Error("thread does not have an active steerable turn");

    // Sent before anything is stored, so input that fails to reach the turn leaves no row in the
    // timeline.
    const Json result = TRY(run->steer(*codex_thread_id, *turn_id, message));
    if (!json_string(result, "turnId")) return Error("turn/steer did not return a turn id");

    const std::int64_t sequence = TRY(db::project_threads::next_project_thread_sequence(state.database, thread_id));
    // Stored in the shape of a user message item: "use tabs" becomes content [{"type": "text",
    // "text": "use tabs"}].
    auto row = TRY(db::project_threads::insert_project_thread_item(state.database,
        thread_id, run->turn_index, sequence, "user_message", std::nullopt,
        Json{{"type", "userMessage"}, {"content", Json::array({Json{{"type", "text"}, {"text", message}}})}},
        std::string("Steered input")));
    auto steered = project_thread_envelope(thread_id, run->turn_index, "turn.steered");
    steered.row = std::move(row);
    steered.status = "running";
    emit_project_thread_event(state, steered);
    return summary_or(state, thread_id, "project thread missing after steer");
}

Result<ProjectThreadSummary> interrupt_project_thread(const AppState& state, const std::string& thread_id) {
    std::optional<ActiveProjectThreadRun> run;
    {
        // The worker sets `settling` under this same lock, and only if `interrupted` is still
        // false, so exactly one side decides how the run ends.
        std::lock_guard lock(state.project_thread_runs->mutex);
        auto it = state.project_thread_runs->value.find(thread_id);
        // A run whose worker already settles its outcome has ended: nothing left to stop.
        if (it != state.project_thread_runs->value.end() && !(it->second.control && it->second.control->settling)) {
            run = it->second;
            // Set where the run registers its child: a child still starting is killed on spawn.
            if (run->control) run->control->interrupted = true;
        }
    }
    if (run) {
        std::map<std::string, std::shared_ptr<threads::DecisionChannel>> waiting;
        if (run->approval_senders) {
            std::lock_guard lock(run->approval_senders->mutex);
            // Taking the whole map in one step lets the declines go out without the lock, which
            // on_approval also takes; it tolerates finding its sender gone.
            waiting.swap(run->approval_senders->value);
        }
        for (auto& [id, channel] : waiting) (void)channel->send({"decline", std::nullopt});
        // Without a child yet, the flag set above does the work: register_run sees it and kills
        // the child as it registers.
        if (run->child) run->child->kill_group();
        {
            std::lock_guard lock(state.pending_approvals->mutex);
            state.pending_approvals->value.erase(thread_id);
        }
        // A turn index of -1 means no turn row exists yet, so only the thread is marked. A failure
        // here returns before the event is emitted.
        TRY_STATUS(write_interrupted_state(state.database, thread_id, run->turn_index));
        // The reservation's -1 is sent as no turn index, while 0 is a real first turn and is kept.
        auto interrupted = project_thread_envelope(
            thread_id, run->turn_index >= 0 ? std::optional<std::int64_t>(run->turn_index) : std::nullopt,
            "thread.interrupted");
        interrupted.status = "interrupted";
        interrupted.error = "Interrupted by user.";
        emit_project_thread_event(state, interrupted);
    }
    // Also reached when no live run was found; only a thread absent from the store is then an
    // error.
    return summary_or(state, thread_id, fmt::format("project thread not found: {}", thread_id));
}

}  // namespace quorvane
