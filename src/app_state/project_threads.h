// The project-thread operations the page drives: creating a thread in a project (its managed Codex
// home prepared, its first turn started when it has a prompt), sending a message, which starts a
// turn on a worker thread of its own, compacting its history the same way, and reading a
// thread's detail. Each turn runs its own app-server child; every notification is stored and
// emitted to the page as it arrives. Approvals, steering and interruption reach a live run
// through `project_thread_controls.h`.
#pragma once

#include <optional>
#include <string>

#include "app_state/app_state.h"
#include "core/error.h"
#include "models/project_thread_records.h"
#include "threads/managed_home.h"

namespace quorvane {


// The login a thread runs with: the live one for no id or "current-live-auth", else the saved
// account of that id. Saved accounts come from the accounts store once it keeps them.
Result<threads::AccountContext> resolve_project_thread_account_context(const AppState& state,
                                                                       const std::optional<std::string>& account_id);

Result<ProjectThreadSummary> create_project_thread(AppState& state, const ProjectThreadCreation& input);

// Starts a turn and returns the thread as stored once it runs; a thread whose turn is still
// live is refused ("project thread already has a running turn").
Result<ProjectThreadSummary> send_project_thread_message(AppState& state, const std::string& thread_id,
                                                         const std::string& message);

// Whether a turn or compaction of the thread is under way (an interrupted one is over, though its
// worker may still be capturing the home).
bool project_thread_has_live_run(const AppState& state, const std::string& thread_id);

// Starts a compaction of the thread's history as a turn of its own, on the same worker.
Result<ProjectThreadSummary> compact_project_thread(AppState& state, const std::string& thread_id);

// The detail, with the approvals its live run waits on.
Result<ProjectThreadDetail> get_project_thread_detail(const AppState& state, const std::string& thread_id);

// Shared by the run's worker and the commands that act on a live run.
void emit_project_thread_event(const AppState& state, const ProjectThreadRuntimeEventEnvelope& envelope);
ProjectThreadRuntimeEventEnvelope project_thread_envelope(const std::string& thread_id,
                                                          std::optional<std::int64_t> turn_index,
                                                          std::string event_type);
// The turn (when it has a row, index >= 0) and the thread marked "interrupted" by the user.
Status write_interrupted_state(const Database& db, const std::string& thread_id, std::int64_t turn_index);

}  // namespace quorvane
