// Small Codex homes for capture tests: session files written line by line, in the shapes the
// Codex CLI writes them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane::testing {

// The session meta line that opens a session file.
// `cwd` is written into the JSON text as it is.
std::string session_meta_line(std::string_view session_id, std::string_view timestamp = "2026-12-15T10:00:00.000Z",
                              std::string_view cwd = "/tmp/project");
// A shell call and its output, one line each.
std::string function_call_line(std::string_view call_id, std::string_view command = "ls",
                               std::string_view timestamp = "2026-12-15T10:00:01.000Z");
std::string function_call_output_line(std::string_view call_id, std::string_view output = "ok",
                                      std::string_view timestamp = "2026-12-15T10:00:02.000Z");

// Appends `line` and a line feed to `file`, creating it and its directories as needed.
void append_line(const std::filesystem::path& file, std::string_view line);

// A whole session file: the meta line, then `tool_calls` calls with their outputs.
void write_session_file(const std::filesystem::path& file, std::string_view session_id, int tool_calls = 0);

// A session file path below `root` on the given day: root/YYYY/MM/DD/rollout-...-<id>.jsonl.
std::filesystem::path day_file(const std::filesystem::path& root, std::string_view day, std::string_view session_id);

}  // namespace quorvane::testing
