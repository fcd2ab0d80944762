/*
 * Starts, continues and interrupts the analysis of a session, each turn running on a detached
 * thread of its own. A mutex-guarded map from session id to cancel file records the active runs:
 * spawn_analysis_turn adds the entry, the worker removes it when its turn ends, and
 * interrupt_session_analysis looks there for the file to write. Callers get the state read back
 * from the database, while progress is announced through events.
 */
#include "app_state/analysis_runs.h"

#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "core/time.h"
#include "db/analysis_repository.h"
#include "platform/directory.h"
#include "views/analysis.h"

namespace quorvane {
namespace fs = std::filesystem;
Result<SessionAnalysisState> start_session_analysis(AppState& state, const std::string& session_id) {
    // The thread's fields decide the prompt; a summary the agent left unreadable must not keep a new
    // turn from replacing it.
    const SessionAnalysisState current = TRY(db::analysis::read_session_analysis_state(state.database, session_id));
    // A provisional "pending-" id counts: the session has been analysed before.
    return spawn_analysis_turn(state, session_id,
                               current.thread_id ? AnalysisPrompt::refresh() : AnalysisPrompt::first_turn());
}

Result<SessionAnalysisState> spawn_analysis_turn(AppState& state, const std::string& session_id,
                                                 const AnalysisPrompt& prompt) {
    {
        // While a run is active, a first turn or refresh just gets the current state back, but a
        // follow-up is an error, since its message would otherwise be dropped silently.
        std::unique_lock lock(state.analysis_runs->mutex);
        if (state.analysis_runs->value.count(session_id)) {
            if (prompt.kind == AnalysisPrompt::Kind::FollowUp)
                return Error("The analysis of this session is still running; send the follow-up when it has finished.");
            return build_session_analysis_state(state.database, session_id);
        }
    }

    // Comes before the registration because the entry needs the turn's cancel path. A failure here
    // returns with nothing registered and no event sent.
    PreparedAnalysisTurn turn =
        TRY(state.analysis_runner.prepare_turn(state.database, session_id, state.app_data_dir, state.codex_home, prompt));
    {
        // Registered before the thread starts: a quick worker could otherwise erase its entry
        // before it was added, leaving the session marked as running.
        std::lock_guard lock(state.analysis_runs->mutex);
        state.analysis_runs->value[session_id] = ActiveAnalysisRun{turn.cancel_file_path};
    }
    // Sent before the worker exists, so it precedes any event of the turn itself.
    emit_analysis_event(*state.app_handle, session_id, "running", turn.turn_index, std::nullopt, "lifecycle");

    try {
        // The thread may outlive this call, so it captures copies and no reference to state. turn
        // is copied rather than moved because the handler below still reads it.
        std::thread([runner = state.analysis_runner, db = state.database, app = state.app_handle,
                     runs = state.analysis_runs, turn]() {
            // The outcome reaches the page through the store and the events.
            (void)runner.execute_turn(db, *app, turn);
            std::lock_guard lock(runs->mutex);
            runs->value.erase(turn.session_id);
        }).detach();
    } catch (const std::system_error& e) {
        {
            // No worker will remove the entry in this case; left behind, it would make later
            // follow-ups fail as still running.
            std::lock_guard lock(state.analysis_runs->mutex);
            state.analysis_runs->value.erase(session_id);
        }
        // The turn was already prepared and announced as running, so both the turn and its thread
        // are marked failed. Results of these writes are ignored so that the caller gets the start
        // error.
        const std::string text = fmt::format("failed to start the analysis worker: {}", e.what());
        (void)db::analysis::complete_analysis_thread_turn(state.database, session_id, turn.turn_index, "failed",
                                                          std::nullopt, std::nullopt, std::nullopt);
        (void)db::analysis::update_analysis_thread_status(state.database, session_id, "failed", text, std::nullopt,
                                                          now_stored_timestamp());
        emit_analysis_event(*state.app_handle, session_id, "failed", turn.turn_index, std::nullopt, "lifecycle");
        return Error(text);
    }
    return build_session_analysis_state(state.database, session_id);
}

Result<SessionAnalysisState> send_session_analysis_message(AppState& state, const std::string& session_id,
                                                           const std::string& message) {
    return spawn_analysis_turn(state, session_id, AnalysisPrompt::follow_up(message));
}

// Only asks for a stop by writing the cancel file. The entry stays in the map until the worker's
// turn returns, so follow-ups are still refused meanwhile. With no active run the current state is
// returned, not an error.
Result<SessionAnalysisState> interrupt_session_analysis(AppState& state, const std::string& session_id) {
    std::optional<fs::path> cancel;
    {
        // The path is copied out under the lock because the worker may erase the entry as soon as
        // it is released; the file is then written without holding up other sessions.
        std::lock_guard lock(state.analysis_runs->mutex);
        if (auto it = state.analysis_runs->value.find(session_id); it != state.analysis_runs->value.end())
            cancel = it->second.cancel_path;
    }
    if (!cancel) return build_session_analysis_state(state.database, session_id);
    {
        // The agent may have left anything under the cancel file's name; it is replaced, not
        // written through.
        auto out = platform::Directory::open(cancel->parent_path());
        if (!out || !out->write_file(cancel->filename().string(), "interrupted", 0644))
            return Error::format("failed to write {}", cancel->string());
    }
    // Reached only once the cancel file is written, so a failed write is not announced as an
    // interruption.
    emit_analysis_event(*state.app_handle, session_id, "interrupting", std::nullopt, std::nullopt, "lifecycle");
    return build_session_analysis_state(state.database, session_id);
}

Result<std::string> session_analysis_agents_file(const AppState& state, const std::string& session_id) {
    const SessionAnalysisState current = TRY(db::analysis::read_session_analysis_state(state.database, session_id));
    if (!current.workspace_path) return Error("analysis workspace has not been created yet");
    const fs::path file = fs::path(*current.workspace_path) / "instructions" / "AGENTS.md";
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    if (in.is_open()) text << in.rdbuf();
    // Tests the file stream, not text: inserting an empty file sets the fail bit on text, yet an
    // empty file is a valid answer and gives an empty string.
    if (!in.is_open() || in.bad()) return Error::format("failed to read {}", file.string());
    return text.str();
}

}  // namespace quorvane
