// The AI analysis turns of captured sessions as the commands drive them: at most one running turn
// per session, prepared on the caller's thread and run on a worker thread of its own, which takes
// the session out of the registry when the turn has ended.
#pragma once

#include <string>

#include "analysis_turns/runner.h"
#include "app_state/app_state.h"
#include "core/error.h"
#include "models/analysis.h"

namespace quorvane {

// A first analysis, or a refresh when the session has been analysed before.
Result<SessionAnalysisState> start_session_analysis(AppState& state, const std::string& session_id);

// Starts a turn with this prompt unless one of the session runs; answers the state read after.
Result<SessionAnalysisState> spawn_analysis_turn(AppState& state, const std::string& session_id,
                                                 const AnalysisPrompt& prompt);

// A follow-up question; refused while a turn of the session runs (the message would be lost).
Result<SessionAnalysisState> send_session_analysis_message(AppState& state, const std::string& session_id,
                                                           const std::string& message);

// Asks the running turn to stop (its cancel file); without one, only answers the state.
Result<SessionAnalysisState> interrupt_session_analysis(AppState& state, const std::string& session_id);

// The instructions file of the session's analysis workspace.
Result<std::string> session_analysis_agents_file(const AppState& state, const std::string& session_id);

}  // namespace quorvane
