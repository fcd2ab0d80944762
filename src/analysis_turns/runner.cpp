/*
 * Chooses the Node or Bun program that runs the analysis bridge and tells the user what is missing
 * when it cannot run. The constructor gathers candidates from the environment overrides, PATH and
 * fixed install locations, in that order, and keeps the first executable file. It then stores the
 * status message, which needs the runtime choice to be settled. Later calls to is_available and
 * current_status_message look at the disk again for the script and node_modules, but the runtime
 * stays the one chosen at construction.
 */
#include "analysis_turns/runner.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/program_search.h"

namespace quorvane {
namespace fs = std::filesystem;
namespace {

bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
}

// "v20.11.1" -> {20, 11, 1}; nullopt for a name that is not a dotted version.
std::optional<std::vector<unsigned long>> version_numbers(std::string name) {
    if (!name.empty() && (name.front() == 'v' || name.front() == 'V')) name.erase(0, 1);
    std::vector<unsigned long> parts;
    std::size_t start = 0;
    // The bound is inclusive so that a trailing dot is still seen: "20." leaves start at 3, the
    // size, and the empty part rejects the name. An empty name is rejected the same way.
    while (start <= name.size()) {
        const auto dot = std::min(name.find('.', start), name.size());
        const std::string part = name.substr(start, dot - start);
        if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
        // Nine digits fit even a 32-bit unsigned long, so stoul cannot throw for a huge number;
        // longer parts are compared by their first nine digits.
        parts.push_back(std::stoul(part.substr(0, 9)));
        start = dot + 1;
    }
    return parts;
}

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace

std::optional<fs::path> resolve_command_binary(const std::string& name) { return platform::find_program_on_path(name); }

std::vector<fs::path> find_nvm_node_versions(const fs::path& home) {
    std::vector<fs::path> found;
    std::error_code ec;
    fs::directory_iterator it(home / ".nvm" / "versions" / "node", ec);
    if (ec) return found;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        // An error part-way through keeps what has been found so far.
        if (ec) break;
        const fs::path node = it->path() / "bin" / "node";
        if (entry_exists(node)) found.push_back(node);
    }
    // Greatest version first, compared number by number (Node 22 before Node 9); names that are
    // not versions come after the versions, in reverse path order.
    std::stable_sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
        // Going up twice from version/bin/node leaves the version directory, whose name is parsed.
        const auto va = version_numbers(a.parent_path().parent_path().filename().string());
        const auto vb = version_numbers(b.parent_path().parent_path().filename().string());
        // Vectors compare element by element, so {20, 11, 1} goes before {20, 9, 0}. Equal
        // numbers, as in v20.1.0 and 20.1.0, fall through to the path order, so the result does
        // not depend on the order in which the directory is read.
        if (va && vb && *va != *vb) return *va > *vb;
        if (va.has_value() != vb.has_value()) return va.has_value();
        return b < a;
    });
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
    // Any value other than exactly "1", or none at all, keeps the fixed locations in the list.
    const bool fallbacks = env_text("QUORVANE_DISABLE_FALLBACK_RUNTIMES") != std::optional<std::string>("1");

    std::vector<ScriptRuntime> candidates;
    if (auto node = env_text("QUORVANE_NODE_BINARY")) candidates.push_back({*node, "node"});
    if (auto bun = env_text("QUORVANE_BUN_BINARY")) candidates.push_back({*bun, "bun"});
    if (auto node = platform::find_program_on_path("node")) candidates.push_back({*node, "node"});
    if (auto bun = platform::find_program_on_path("bun")) candidates.push_back({*bun, "bun"});
    if (fallbacks) {
        for (auto& path : common_runtime_locations("node")) candidates.push_back({std::move(path), "node"});
        for (auto& path : common_runtime_locations("bun")) candidates.push_back({std::move(path), "bun"});
    }
    for (auto& candidate : candidates) {
        // Override and fixed paths are added unchecked, so this test weeds out those that are
        // absent or not executable.
        if (platform::is_executable_file(candidate.program)) {
            runtime_ = std::move(candidate);
            break;
        }
    }

    status_message_ = current_status_message();
}

// The checks run in the order script, node_modules, runtime, and only the first gap is named. The
// last return reads runtime_, so it has to stay behind the test for a missing runtime.
std::string AnalysisRunner::current_status_message() const {
    // Where this build looks, and what this build's set-up runs, so the user can mend it.
    if (!entry_exists(script_path_))
        return fmt::format("Analyzer script is missing from {}.", script_path_.parent_path().string());
    if (!entry_exists(app_dir_ / "node_modules"))
        return fmt::format("The Codex SDK bridge is not installed in {}: run scripts/setup.sh (npm ci) in the "
                           "source tree.",
                           (app_dir_ / "node_modules").string());
    if (!runtime_) return "Unable to find a Node.js or Bun runtime for the Codex SDK bridge.";
    return fmt::format("Live Codex SDK bridge ready via {}.",
                       fmt::format("{} ({})", runtime_->label, runtime_->program.string()));
}

bool AnalysisRunner::is_available() const {
    return entry_exists(script_path_) && entry_exists(app_dir_ / "node_modules") && runtime_.has_value();
}

}  // namespace quorvane
