// The command families. Each is defined in its own <family>_commands.cpp and listed once in
// dispatcher.cpp; a family adds its declaration here and one line there.
#pragma once

#include <span>

#include "commands/command.h"

namespace quorvane::commands {

}  // namespace quorvane::commands
