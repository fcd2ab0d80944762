#include "codex/process_sampling.h"

#include <algorithm>

#include "core/text.h"
#include "core/time.h"
#include "platform/child_process.h"

namespace quorvane {
namespace {

std::string join_arguments(const std::vector<std::string>& arguments) {
    std::string line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i) line += ' ';
        line += arguments[i];
    }
    return line;
}

}  // namespace

std::optional<std::string> classify_agent_process(std::string_view name, std::string_view argument_line) {
    const std::string lower_name = to_lower(name);
    std::string haystack = lower_name;
    haystack += ' ';
    haystack += to_lower(argument_line);
    auto has = [&](std::string_view needle) { return haystack.find(needle) != std::string::npos; };

    // Claude first: its arguments may mention Codex paths.
    if (has("claude-code") || has(" claude ") || haystack.starts_with("claude ")) return "claude_cli";

    const bool codex = lower_name == "codex" || has("/@openai/codex/") || has("/codex/codex ") ||
                       has("/codex.app/contents/macos/codex") ||
                       ((lower_name == "node" || lower_name == "bun") && (has("/bin/codex ") || has(" node codex ")));
    if (!codex) return std::nullopt;
    if (has("/codex.app/contents/macos/codex") || has(" app-server ")) return "codex_app";
    return "codex_cli";
}

std::vector<ProcessSnapshot> sample_codex_processes(const platform::ProcessTable& table) {
    const auto processes = table.list_processes();
    // Read after the table: a child started meanwhile is in this list before it is in the table.
    const auto own = platform::own_child_process_groups();
    const std::string captured_at = now_stored_timestamp();
    std::vector<ProcessSnapshot> snapshots;
    for (const auto& process : processes) {
        // The Codex this application runs itself (a thread's app-server, an analysis) is not the
        // user's: it blocks no account switch and counts in no running total.
        if (process.process_group != 0 &&
            std::find(own.begin(), own.end(), static_cast<pid_t>(process.process_group)) != own.end())
            continue;
        std::string line = join_arguments(process.arguments);
        auto runtime = classify_agent_process(process.name, line);
        if (!runtime) continue;
        snapshots.push_back(ProcessSnapshot{
            .pid = process.pid,
            .command = std::move(line),
            .runtime_type = std::move(*runtime),
            .memory_bytes = process.resident_bytes,
            .captured_at = captured_at,
        });
    }
    return snapshots;
}

std::vector<ProcessSnapshot> sample_codex_processes() {
    return sample_codex_processes(platform::system_process_table());
}

}  // namespace quorvane
