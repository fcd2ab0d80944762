// One turn of a project thread against its own app-server child: handshake, a new or resumed Codex
// thread, the turn with the user's text (or, for a compaction, `thread/compact/start`), then every
// message until the turn ends. Storing and settling the outcome is the caller's (the turn worker
// of the application state); other threads reach the run through its live-run record.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/json.h"
#include "threads/app_server.h"
#include "threads/approvals.h"

namespace quorvane::threads {

// What the user did to a run from outside. Made with the reservation, so an interrupt that lands
// while the child still starts is seen by the run once it has one.
struct RunControl {
    std::atomic<bool> interrupted{false};
    // Set by the worker once it settles the outcome itself; an interrupt then comes too late.
    // Both flags change only under the registry's lock.
    std::atomic<bool> settling{false};
};

// The handles of a live run that other threads reach it through. A reservation made before the
// child starts has no child yet (and no connection handles).
struct ActiveProjectThreadRun {
    std::shared_ptr<SharedChild> child;
    std::shared_ptr<StdinWriter> stdin_writer;
    std::shared_ptr<Guarded<std::uint64_t>> request_counter;
    std::shared_ptr<PendingResponses> pending;
    std::shared_ptr<Guarded<std::optional<std::string>>> active_turn_id;
    std::shared_ptr<ApprovalSenders> approval_senders{};
    // The Codex thread this run started or resumed, known before the store has it.
    std::shared_ptr<Guarded<std::optional<std::string>>> codex_thread_id{};
    std::shared_ptr<RunControl> control{};
    std::int64_t turn_index = 0;
    // Which send made the entry, so a worker removes only its own.
    std::uint64_t owner = 0;

    // `turn/steer` over the run's connection; the run's own reading loop routes the response.
    Result<Json> steer(const std::string& codex_thread_id, const std::string& expected_turn_id,
                       const std::string& message) const;
    // Hands the decision to the waiting approval; fails when none waits under that id.
    Status resolve_approval(const std::string& approval_id, ApprovalResponse response) const;
};

struct RunProjectThreadTurnInput {
    std::string codex_home;
    std::string cwd;
    std::string text;
    std::optional<std::string> codex_thread_id;
    std::optional<std::string> model;
    std::optional<std::string> approval_policy;
    std::optional<std::string> sandbox_mode;
    std::optional<std::string> web_search_mode;  // carried, never sent
    std::optional<std::string> reasoning_effort;
    std::optional<std::string> developer_instructions;
    std::string app_version;
};

struct RunProjectThreadTurnResult {
    std::string codex_thread_id;
    std::optional<std::string> thread_name;
    std::optional<std::string> model_provider;
    std::optional<std::string> input_text;
    std::optional<std::string> turn_id;
    std::string status;  // "completed", "failed" or "interrupted"
    std::optional<std::string> completed_at;  // RFC 3339, UTC
    std::optional<std::string> error;
    std::optional<Json> usage;
};

// Called once the child runs, with the run's handles.
using RegisterRun = std::function<void(const ActiveProjectThreadRun&)>;
// Called as soon as Codex has named the thread the run started or resumed, before the turn: a run
// that never settles (interrupted, killed) still leaves its conversation to continue.
using CodexThreadKnown = std::function<void(const std::string& codex_thread_id)>;

// Compaction: the thread resumed, then `thread/compact/start` in place of a turn; the same loop.
Result<RunProjectThreadTurnResult> run_project_thread_compaction(const RunProjectThreadTurnInput& input,
                                                                 std::int64_t turn_index,
                                                                 const RegisterRun& register_run,
                                                                 const Handlers& handlers);

// A turn whose approval answer Codex refused (it logs "invalid approval response" and runs
// nothing) ends "failed" with that reason, whatever Codex made of the rest of the turn.
Result<RunProjectThreadTurnResult> run_project_thread_turn(const RunProjectThreadTurnInput& input,
                                                           std::int64_t turn_index, const RegisterRun& register_run,
                                                           const Handlers& handlers,
                                                           const CodexThreadKnown& thread_known = {});

// What an end-of-turn notification says, read by its `turn.status`; nullopt for other methods.
struct TurnEnd {
    std::string status;
    std::optional<std::string> completed_at;
    std::optional<std::string> error;
    std::optional<Json> usage;
};
std::optional<TurnEnd> read_turn_end(const std::string& method, const Json& params);

}  // namespace quorvane::threads
