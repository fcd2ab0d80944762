// The running Codex processes that stand in the way of a switch of the live login, each with a
// label naming its session's project and branch and a shortened command line; the editor bridge's
// terminals as the accounts snapshot shows them; and whether a switch can go ahead while they run.
// A command line reaches the page only with its secrets redacted and the home directory shortened.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "models/account_records.h"
#include "models/process_snapshot.h"

namespace quorvane::accounts {

// Where a session ran, when a quicker source than the walk of the session files knows it (the
// store's captured sessions); none sends the lookup to the files.
using SessionDirectoryLookup = std::function<std::optional<std::string>(const std::string& session_id)>;

// The directory a running process works in (platform::process_working_directory); none leaves
// every process without one.
using ProcessDirectoryLookup = std::function<std::optional<std::string>(std::uint32_t pid)>;

// The deduplicated Codex processes, sorted by process id. Never fails.
std::vector<CodexBlockingProcess> blocking_processes(const std::vector<ProcessSnapshot>& processes,
                                                     const std::filesystem::path& codex_home,
                                                     const SessionDirectoryLookup& lookup = {},
                                                     const ProcessDirectoryLookup& directory = {});

// "Codex app-server" for an app-server (an editor's extension or a desktop app runs one), "Codex -
// App" and the like for a bundled app; for a CLI session "{project} - {branch}", "{project} -
// Codex CLI" or "Codex CLI - Active session".
std::string build_blocking_process_label(const ProcessSnapshot& process, const std::filesystem::path& codex_home,
                                         const SessionDirectoryLookup& lookup,
                                         std::map<std::string, std::optional<std::string>>& cache);

// At most 140 characters: every token shortened, joined by single spaces, cut with "…".
std::string shorten_command_preview(std::string_view command, std::string_view home);
std::string shorten_command_token(std::string_view token, std::string_view home);

// The command line as the page may see it: secrets redacted, the home directory written "~",
// invalid UTF-8 replaced.
std::string displayed_command(std::string_view command, std::string_view home);

// Terminals that are neither disposed nor idle.
std::vector<const VscodeBridgeTerminal*> active_terminals(const VscodeBridgeSnapshot& bridge);
// The last Codex session ids the active terminals saw.
std::set<std::string> tracked_session_ids(const VscodeBridgeSnapshot& bridge);

// The bridge as the snapshot carries it: disconnected and empty without a status.
VscodeBridgeSnapshot bridge_snapshot(const std::optional<VscodeBridgeSnapshot>& status);

// Whether a switch can go ahead while `blocking` (the deduplicated Codex processes,
// dedupe_codex_blocking_processes) run.
bool can_switch(const std::vector<ProcessSnapshot>& blocking, const std::optional<VscodeBridgeSnapshot>& status);

}  // namespace quorvane::accounts
