// Opening a project or worktree folder in a code editor or showing it in the file manager. The
// editors are known by the names the settings and the page use ("vscode", "cursor", "windsurf",
// "custom"); a known editor is tried through its own command-line tool, then through its desktop
// entry, and a custom one is the user's command line run by their login shell with the path
// quoted into it. The path must be absolute and exist; nothing here touches the store.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace quorvane::projects {

// Opens `path` in `editor`. Fails with "unsupported editor: {}" for any other name (compared
// exactly), "custom editor command is required" for "custom" without a non-blank command,
// "failed to open {} in editor: path must be absolute" / "...: path does not exist", and the
// messages of run_open_candidates or of the custom command's run: "failed to launch custom
// editor command: {shell} ..." when the shell cannot start, "custom editor command failed: {}"
// with its standard error (or, when it printed none, the shell and its exit status).
Status open_path_in_editor(const std::string& path, std::string_view editor,
                           const std::optional<std::string>& custom_command);

// Runs the attempts (each a program and its arguments, the path last) in turn until one exits
// with status 0. When none does: "failed to open {} in editor: {}" naming each program tried and
// how it failed ("code is not installed (not found on the search path), and the fallback
// gtk-launch code exited with status 1: <its standard error>"), "unknown error" when none ran.
Status run_open_candidates(const std::vector<std::vector<std::string>>& attempts, const std::string& path_text);

// `text` as one word for a POSIX shell: wrapped in single quotes, each single quote inside
// closed, given in double quotes and reopened. No character of the path can reach the shell.
std::string shell_quote(std::string_view text);

// Shows `path` in the file manager. "failed to reveal {}: path must be absolute" / "...: path
// does not exist", then the platform's messages.
Status reveal_path_in_finder(const std::string& path);

}  // namespace quorvane::projects
