// The runner of the AI session analysis: where the analysis bridge script lives, which script
// runtime (Node or Bun) runs it, and whether an analysis can run at all. Built once at start-up and
// copied into every analysis worker; a runtime installed later is found at the next start.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "models/analysis.h"

namespace quorvane {

class AppHandle;
class Database;

// Which prompt a turn runs: the first analysis, a refresh of it, or the user's follow-up.
struct AnalysisPrompt {
    enum class Kind { FirstTurn, Refresh, FollowUp };
    Kind kind = Kind::FirstTurn;
    std::string message;  // follow-ups only, exactly as the user sent it

    static AnalysisPrompt first_turn() { return {Kind::FirstTurn, {}}; }
    static AnalysisPrompt refresh() { return {Kind::Refresh, {}}; }
    static AnalysisPrompt follow_up(std::string text) { return {Kind::FollowUp, std::move(text)}; }
};

// One turn ready to run: its files in the session's analysis workspace and its store rows.
struct PreparedAnalysisTurn {
    std::string session_id;
    std::filesystem::path command_file_path;
    std::filesystem::path cancel_file_path;
    std::string thread_id;
    std::filesystem::path summary_file_path;
    std::int64_t turn_index = 0;
    // Whose config.toml the findings of the finished analysis read.
    std::filesystem::path codex_home;
};

// How long the runner waits on a bridge before it gives up on it.
struct BridgeLimits {
    // No output line for this long: the bridge is taken as hung.
    std::chrono::milliseconds idle = std::chrono::seconds(120);
    std::size_t max_line_bytes = 4u << 20;
    // After the cancel file appears, time the bridge gets to stop on its own before its group is killed.
    std::chrono::milliseconds cancel_grace = std::chrono::seconds(3);
    // The clock the idle limit and the cancel grace are read on.
    std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
};

struct ScriptRuntime {
    std::filesystem::path program;
    std::string label;  // "node" or "bun"
};

class AnalysisRunner {
public:
    AnalysisRunner() = default;
    // Never fails: missing pieces only show in status_message, runtime and is_available.
    explicit AnalysisRunner(std::filesystem::path app_dir);

    bool is_available() const;
    // The status as it stands now (the stored message is the one of start-up); the refusal text
    // of a turn asked for while analysis is unavailable.
    std::string current_status_message() const;

    // Gets one turn ready on the caller's thread: the workspace (a full repository copy on a first
    // turn), the input files, the prompt, the store rows and the command file the bridge reads.
    Result<PreparedAnalysisTurn> prepare_turn(const Database& db, const std::string& session_id,
                                              const std::filesystem::path& app_data_dir,
                                              const std::filesystem::path& codex_home,
                                              const AnalysisPrompt& prompt) const;
    // Runs a prepared turn to its end through the bridge; blocks until the bridge is gone (its
    // whole process group killed and reaped). The outcome is also in the store and the events.
    Result<std::optional<AnalysisRecord>> execute_turn(const Database& db, const AppHandle& app,
                                                       const PreparedAnalysisTurn& turn,
                                                       const BridgeLimits& limits = {}) const;

    const std::filesystem::path& app_dir() const { return app_dir_; }
    const std::optional<ScriptRuntime>& runtime() const { return runtime_; }
    const std::string& status_message() const { return status_message_; }

private:
    std::filesystem::path app_dir_;
    std::filesystem::path script_path_;
    std::optional<ScriptRuntime> runtime_;
    std::string status_message_;
};

// PATH lookup (platform/program_search.h), for the command wrappers of an analysis turn.
std::optional<std::filesystem::path> resolve_command_binary(const std::string& name);
// Fixed fallback locations for "node" or "bun", listed whether or not they exist.
std::vector<std::filesystem::path> common_runtime_locations(const std::string& name);
// Node installations kept by nvm under HOME, greatest version first (compared numerically).
std::vector<std::filesystem::path> find_nvm_node_versions(const std::filesystem::path& home);

// A session id usable as a directory name: [A-Za-z0-9._-]+, no leading dot, no "..".
bool is_safe_analysis_session_id(const std::string& session_id);
// The 15 approved-command wrappers (POSIX sh) in `bin_dir`, each mode 0755.
Status write_command_wrappers(const std::filesystem::path& bin_dir);
// `git -C repo ARG1 ARG2`: its standard output trimmed, or an error.
Result<std::string> run_git_capture(const std::filesystem::path& repo, const std::string& arg1,
                                    const std::string& arg2);
// The agent's environment: the allowed variables of this process, PATH set to `bin_dir` alone.
std::map<std::string, std::string> build_analysis_environment(const std::filesystem::path& bin_dir);
// The payload stored for an agent event: message, item text and command output cut down.
Json sanitize_analysis_event_payload(const Json& payload, const std::optional<std::string>& item_type);
// Sends a "session-analysis-event" envelope to the page; a failure to send is ignored.
void emit_analysis_event(const AppHandle& app, const std::string& session_id, const std::string& status,
                         std::optional<std::int64_t> turn_index,
                         const std::optional<AnalysisThreadEventRecord>& event, const std::string& signal_type);

}  // namespace quorvane
