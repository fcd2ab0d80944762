// A sampled agent process (Codex CLI, Codex app or Claude CLI) as the sampler, the process cache,
// the dashboard and the process-snapshot store see it.
#pragma once

#include <cstdint>
#include <string>

#include "core/json.h"

namespace quorvane {

struct ProcessSnapshot {
    std::uint32_t pid = 0;
    std::string command;       // arguments joined with single spaces; empty when unreadable
    std::string runtime_type;  // "codex_cli", "codex_app" or "claude_cli"
    std::uint64_t memory_bytes = 0;
    std::string captured_at;   // one instant per sample, stored-timestamp form

    bool operator==(const ProcessSnapshot&) const = default;
};

inline void to_json(OrderedJson& j, const ProcessSnapshot& v) {
    j = OrderedJson::object();
    j["pid"] = v.pid;
    j["command"] = v.command;
    j["runtimeType"] = v.runtime_type;
    j["memoryBytes"] = v.memory_bytes;
    j["capturedAt"] = v.captured_at;
}

}  // namespace quorvane
