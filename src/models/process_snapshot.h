// A sampled agent process (Codex CLI, Codex app or Claude CLI) as the sampler, the process cache,
// the dashboard and the process-snapshot store see it.
#pragma once

#include <cstdint>
#include <string>

#include "core/json.h"
#include "models/record_fields.h"

namespace quorvane {

struct ProcessSnapshot {
    std::uint32_t pid = 0;
    std::string command;       // arguments joined with single spaces; empty when unreadable
    std::string runtime_type;  // "codex_cli", "codex_app" or "claude_cli"
    std::uint64_t memory_bytes = 0;
    std::string captured_at;   // one instant per sample, stored-timestamp form

    bool operator==(const ProcessSnapshot&) const = default;

    static constexpr std::string_view record_name = "ProcessSnapshot";
    static constexpr auto record_fields() {
        using T = ProcessSnapshot;
        using records::field;
        return std::make_tuple(field("pid", &T::pid), field("command", &T::command),
                               field("runtimeType", &T::runtime_type), field("memoryBytes", &T::memory_bytes),
                               field("capturedAt", &T::captured_at));
    }
};

inline void to_json(OrderedJson& j, const ProcessSnapshot& v) { records::write_record(j, v); }

}  // namespace quorvane
