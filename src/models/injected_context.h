// Blocks Codex itself writes into the user's role (the environment, the instruction files, notes
// on aborted turns and sub-agents, permissions, modes and skills): readers after what the user
// typed pass over them.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/text.h"

namespace quorvane {

inline constexpr std::array<std::string_view, 9> kCodexInjectedPrefixes{
    "<environment_context>", "<user_instructions>", "<turn_aborted>", "<subagent_notification>",
    "# agents.md instructions for ", "<permissions instructions>", "<collaboration_mode>", "<skills_instructions>",
    "<model_switch>"};

inline bool is_injected_by_codex(std::string_view content) {
    const std::string head = ascii_lower(trim_start(content).substr(0, 64));
    for (auto prefix : kCodexInjectedPrefixes)
        if (head.starts_with(prefix)) return true;
    return false;
}

}  // namespace quorvane
