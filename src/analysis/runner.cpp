/*
 * Picks the script runtime for the analysis bridge and reports whether its pieces are in place.
 * The constructor lists candidates in order of preference, from environment overrides through PATH
 * to fixed install locations, and keeps the first whose path exists. That choice and the status
 * message are settled there, while is_available checks the script and node_modules on disk at each
 * call. The lookup functions keep no state and read the environment and file system afresh.
 */
#include "analysis/runner.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

namespace quorvane {
namespace fs = std::filesystem;
namespace {

// Any kind of entry counts: the test is only that its metadata can be read.
bool entry_exists(const fs::path& path) {
    // The error_code overload makes a path that cannot be examined count as absent instead of
    // throwing.
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
}

// A variable set to nothing gives an empty string, which differs from an unset one.
std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace

std::optional<fs::path> find_program_on_path(const std::string& name) {
    auto path = env_text("PATH");
    if (!path) return std::nullopt;
    std::string_view rest = *path;
    while (true) {
        const auto colon = rest.find(':');
        // With no colon left, substr takes the whole rest, so the last entry is tested before the
        // loop ends. For "/a:/b" and the name "node" the candidates are /a/node and then /b/node.
        const fs::path candidate = fs::path(std::string(rest.substr(0, colon))) / name;
        if (entry_exists(candidate)) return candidate;
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

std::optional<fs::path> resolve_command_binary(const std::string& name) { return find_program_on_path(name); }

std::vector<fs::path> find_nvm_node_versions(const fs::path& home) {
    std::vector<fs::path> found;
    std::error_code ec;
    fs::directory_iterator it(home / ".nvm" / "versions" / "node", ec);
    // A home without nvm has no such directory, which gives an empty list and not an error.
    if (ec) return found;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path node = it->path() / "bin" / "node";
        if (entry_exists(node)) found.push_back(node);
    }
    // Textual order, not numeric: a Node 9 directory sorts after a Node 22 one.
    std::stable_sort(found.begin(), found.end());
    std::reverse(found.begin(), found.end());
    return found;
}

std::vector<fs::path> common_runtime_locations(const std::string& name) {
    std::vector<fs::path> locations;
    const auto home = env_text("HOME");
    if (name == "node") {
        locations = {"/opt/homebrew/bin/node", "/usr/local/bin/node"};
        if (home) {
            locations.push_back(fs::path(*home) / ".nvm" / "current" / "bin" / "node");
            for (auto& node : find_nvm_node_versions(*home)) locations.push_back(std::move(node));
        }
    } else if (name == "bun") {
        locations = {"/opt/homebrew/bin/bun", "/usr/local/bin/bun"};
        if (home) locations.push_back(fs::path(*home) / ".bun" / "bin" / "bun");
    }
    return locations;
}

AnalysisRunner::AnalysisRunner(fs::path app_dir)
    : app_dir_(std::move(app_dir)), script_path_(app_dir_ / "scripts" / "analyze-session.mjs") {
    // Only the exact value "1" turns the fixed locations off; unset, empty or "true" leaves them
    // on.
    const bool fallbacks = env_text("QUORVANE_DISABLE_FALLBACK_RUNTIMES") != std::optional<std::string>("1");

    std::vector<ScriptRuntime> candidates;
    if (auto node = env_text("QUORVANE_NODE_BINARY")) candidates.push_back({*node, "node"});
    if (auto bun = env_text("QUORVANE_BUN_BINARY")) candidates.push_back({*bun, "bun"});
    if (auto node = find_program_on_path("node")) candidates.push_back({*node, "node"});
    if (auto bun = find_program_on_path("bun")) candidates.push_back({*bun, "bun"});
    if (fallbacks) {
        for (auto& path : common_runtime_locations("node")) candidates.push_back({std::move(path), "node"});
        for (auto& path : common_runtime_locations("bun")) candidates.push_back({std::move(path), "bun"});
    }
    // An override that points nowhere is passed over, and the search goes on with the next
    // candidate.
    for (auto& candidate : candidates) {
        if (entry_exists(candidate.program)) {
            runtime_ = std::move(candidate);
            break;
        }
    }

    // Names only the first missing piece, so a missing script hides a missing runtime.
    if (!entry_exists(script_path_))
        status_message_ = "Analyzer script is missing from apps/desktop/scripts.";
    else if (!entry_exists(app_dir_ / "node_modules"))
        status_message_ = "Run bun install in apps/desktop to install the Codex SDK bridge.";
    else if (!runtime_)
        status_message_ = "Unable to find a Node.js or Bun runtime for the Codex SDK bridge.";
    else
        status_message_ =
            fmt::format("Live Codex SDK bridge ready via {}.", fmt::format("{} ({})", runtime_->label,
                                                                           runtime_->program.string()));
}

bool AnalysisRunner::is_available() const {
    return entry_exists(script_path_) && entry_exists(app_dir_ / "node_modules") && runtime_.has_value();
}

}  // namespace quorvane
