// The command families. Each is defined in its own <family>_commands.cpp and listed once in
// dispatcher.cpp; a family adds its declaration here and one line there.
#pragma once

#include <span>

#include "commands/command.h"

namespace quorvane::commands {

std::span<const CommandDef> capture_commands();
std::span<const CommandDef> session_commands();
std::span<const CommandDef> session_detail_commands();
std::span<const CommandDef> analysis_commands();
std::span<const CommandDef> cloud_commands();
std::span<const CommandDef> project_commands();
std::span<const CommandDef> account_commands();
std::span<const CommandDef> opencode_commands();
std::span<const CommandDef> thread_commands();
std::span<const CommandDef> thread_operation_commands();
std::span<const CommandDef> cloud_sync_commands();

}  // namespace quorvane::commands
