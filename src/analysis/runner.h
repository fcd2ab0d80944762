// The runner of the AI session analysis: where the analysis bridge script lives, which script
// runtime (Node or Bun) runs it, and whether an analysis can run at all. Built once at start-up and
// copied into every analysis worker; a runtime installed later is found at the next start.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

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

    const std::filesystem::path& app_dir() const { return app_dir_; }
    const std::filesystem::path& script_path() const { return script_path_; }
    const std::optional<ScriptRuntime>& runtime() const { return runtime_; }
    const std::string& status_message() const { return status_message_; }

private:
    std::filesystem::path app_dir_;
    std::filesystem::path script_path_;
    std::optional<ScriptRuntime> runtime_;
    std::string status_message_;
};

// PATH lookup: the first PATH entry (empty entries included, so relative to the working directory)
// whose join with the name exists; none when PATH is unset.
std::optional<std::filesystem::path> find_program_on_path(const std::string& name);
// The same lookup, for the command wrappers of an analysis turn.
std::optional<std::filesystem::path> resolve_command_binary(const std::string& name);
// Fixed fallback locations for "node" or "bun", listed whether or not they exist.
std::vector<std::filesystem::path> common_runtime_locations(const std::string& name);
// Node installations kept by nvm under HOME, greatest version directory name (textually) first.
std::vector<std::filesystem::path> find_nvm_node_versions(const std::filesystem::path& home);

}  // namespace quorvane
