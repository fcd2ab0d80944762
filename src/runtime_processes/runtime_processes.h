// Pure readings of sampled agent processes: the Codex session id a command line carries, the
// number of running Codex CLI sessions, and one row per Codex session for the account switch.
// No state, no store, no file system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/process_snapshot.h"

namespace quorvane {

// The first white-space separated token that, stripped of surrounding quotes, commas and
// semicolons, has the canonical UUID layout; returned exactly as written.
std::optional<std::string> extract_session_id_from_command(std::string_view command);

// Distinct session ids among "codex_cli" processes, plus one for each such process without one.
std::uint64_t count_codex_cli_running_sessions(const std::vector<ProcessSnapshot>& processes);

// Codex processes reduced to one per CLI session (the smallest pid represents it), others kept,
// non-Codex dropped; sorted by pid.
std::vector<ProcessSnapshot> dedupe_codex_blocking_processes(const std::vector<ProcessSnapshot>& processes);

}  // namespace quorvane
