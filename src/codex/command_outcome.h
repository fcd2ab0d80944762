// What a command's output states of its end: the exit code and duration that older Codex wrapped
// around every output as JSON metadata, or the "Process exited with code N" header of a plain one.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane::session_file {

struct StatedOutcome {
    std::optional<std::int64_t> exit_code;
    std::optional<std::int64_t> duration_ms;
};

// Read from the whole output, before it is cut for storage.
StatedOutcome outcome_of_output(std::string_view output);

}  // namespace quorvane::session_file
