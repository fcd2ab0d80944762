// Which running processes are agent runtimes: a Codex CLI, the Codex app (or its app-server) or
// a Claude CLI, with their command lines and resident memory. Stateless; reads the process
// table afresh on every call.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/process_snapshot.h"
#include "platform/process_table.h"

namespace quorvane {

// "claude_cli", "codex_app", "codex_cli", or none for a process that is no agent runtime.
std::optional<std::string> classify_agent_process(std::string_view name, std::string_view argument_line);

// One snapshot per agent process of `table`, in the table's order, all with one capture time;
// processes of the child process groups this application started are left out.
std::vector<ProcessSnapshot> sample_codex_processes(const platform::ProcessTable& table);
// The same over this machine's process table.
std::vector<ProcessSnapshot> sample_codex_processes();

}  // namespace quorvane
