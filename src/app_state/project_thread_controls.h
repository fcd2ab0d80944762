// What the page does to a turn while it runs: answer one of its approvals, add input to it
// (steering), or stop it (interruption). Each finds the thread's live run in the registry and
// works on a copy of it; none waits for the run's worker.
#pragma once

#include <optional>
#include <string>

#include "app_state/app_state.h"
#include "core/error.h"
#include "models/project_thread_records.h"

namespace quorvane {

// Hands the decision to the approval the run waits on. A decision the request does not offer, or
// a scope other than none, "turn" or "session", is refused and the approval stays pending.
Result<ProjectThreadSummary> respond_project_thread_approval(const AppState& state, const std::string& thread_id,
                                                             const std::string& approval_id,
                                                             const std::string& decision,
                                                             const std::optional<std::string>& scope);

// `turn/steer` on the running turn; the steered input joins the timeline.
Result<ProjectThreadSummary> steer_project_thread(const AppState& state, const std::string& thread_id,
                                                  const std::string& message);

// Declines the run's pending approvals, kills its child's process group and marks the turn and
// the thread "interrupted". A thread without a live run is returned as it is.
Result<ProjectThreadSummary> interrupt_project_thread(const AppState& state, const std::string& thread_id);

}  // namespace quorvane
