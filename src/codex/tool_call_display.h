// What the session views show of a stored tool call beyond its intent: the line it ran (a shell
// command's text, a web search's query, the process a write_stdin call talks to) and, for a
// write_stdin poll of a long-running command, which command it continues. Pure functions over
// the stored texts; the parser links polls the same way while it reads a file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// The rest of the first of an output's first five lines that starts with `prefix`: Codex's
// plain-text outputs state a command's state in these header lines.
std::optional<std::string_view> output_header_value(std::string_view output, std::string_view prefix);

// The process a command goes on in when it outlived its yield time: "Process running with
// session ID N" in its output's header.
std::optional<std::string> running_process_of_output(std::string_view output);

// The process a write_stdin call writes to and reads from (its `session_id`).
std::optional<std::string> stdin_session_of(std::string_view arguments_json);

// The line a view shows for the call: a shell call's command text, a web search's query (or the
// page it opened), a write_stdin call's process; none for other tools.
std::optional<std::string> tool_call_command_line(std::string_view tool_name, std::string_view arguments_json);

struct StoredCallText {
    std::string_view tool_name;
    std::string_view arguments_json;
    std::string_view output_text;
};

// For calls in time order: the index of the command each write_stdin poll continues (the latest
// earlier exec_command whose output said it goes on in that process), none for the others. Only
// a poll whose output the capture moved to its command (so it has none) continues one.
std::vector<std::optional<std::size_t>> link_stdin_polls(const std::vector<StoredCallText>& calls);

}  // namespace quorvane
