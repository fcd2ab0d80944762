// What the desktop provides for opening a folder elsewhere: an editor's desktop entry as the
// fallback for its command-line tool, the user's login shell for a custom editor command, and the
// file manager showing a path. Paths arrive checked (absolute, existing); nothing here stores.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace quorvane::platform {

// The program and arguments that start the editor of desktop entry `desktop_id` on `path`
// through the desktop's launcher.
std::vector<std::string> desktop_entry_command(std::string_view desktop_id, const std::string& path);

// The user's login shell reading its profile and running `command`: $SHELL, else the shell of
// the user's password entry, with "-lc" when it is a POSIX-family shell (sh, dash, bash, zsh,
// ksh), else /bin/sh with "-lc": the quoting the caller put into `command` is POSIX quoting.
std::vector<std::string> login_shell_command(const std::string& command);

inline constexpr std::chrono::milliseconds kFileManagerTimeLimit = std::chrono::seconds(5);

// Shows `path` selected in the file manager over the session bus
// (org.freedesktop.FileManager1.ShowItems, connection and call within `limit`); without a bus or
// a file manager answering, opens the parent folder with xdg-open. Fails with
// "failed to reveal {}" when xdg-open cannot start and "failed to reveal {}: {}" (its standard
// error) when it exits non-zero.
Status reveal_in_file_manager(const std::string& path, std::chrono::milliseconds limit = kFileManagerTimeLimit);

}  // namespace quorvane::platform
