/*
 * Builds session files of JSON lines: the formatters return one line each without its line feed,
 * and the writers add it. Text arguments go into the JSON unescaped, so callers must pass text
 * that is already valid inside a JSON string.
 */
#include "support/codex_fixture.h"

#include <fstream>

#include <fmt/format.h>

namespace quorvane::testing {

std::string session_meta_line(std::string_view session_id, std::string_view timestamp, std::string_view cwd) {
    return fmt::format(
        R"({{"timestamp":"{1}","type":"session_meta","payload":{{"id":"{0}","timestamp":"{1}","cwd":"{2}",)"
        R"("originator":"codex_cli_rs","cli_version":"0.177.3","source":"cli","model_provider":"openai"}}}})",
        session_id, timestamp, cwd);
}

std::string function_call_line(std::string_view call_id, std::string_view command, std::string_view timestamp) {
    // The arguments value is JSON text inside a JSON string, so a command is decoded twice: "ls"
    // comes out of the first pass as {"command":["bash","-lc","ls"]}.
    return fmt::format(
        R"({{"timestamp":"{2}","type":"response_item","payload":{{"type":"function_call","name":"shell",)"
        R"("arguments":"{{\"command\":[\"bash\",\"-lc\",\"{1}\"]}}","call_id":"{0}"}}}})",
        call_id, command, timestamp);
}

std::string function_call_output_line(std::string_view call_id, std::string_view output, std::string_view timestamp) {
    return fmt::format(
        R"({{"timestamp":"{2}","type":"response_item","payload":{{"type":"function_call_output","call_id":"{0}",)"
        R"("output":"{1}"}}}})",
        call_id, output, timestamp);
}

void append_line(const std::filesystem::path& file, std::string_view line) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << line << '\n';
}

void write_session_file(const std::filesystem::path& file, std::string_view session_id, int tool_calls) {
    std::filesystem::create_directories(file.parent_path());
    // Unlike append_line, this replaces an existing file.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << session_meta_line(session_id) << '\n';
    for (int i = 0; i < tool_calls; ++i) {
        // Session "0199abcd-77" with i = 1 gives call_0199abcd_1; sessions sharing their first
        // eight characters share call ids.
        std::string call_id = fmt::format("call_{}_{}", session_id.substr(0, 8), i);
        out << function_call_line(call_id) << '\n' << function_call_output_line(call_id) << '\n';
    }
}

std::filesystem::path day_file(const std::filesystem::path& root, std::string_view day, std::string_view session_id) {
    // day is "YYYY/MM/DD"
    std::string stamp = fmt::format("{}-{}-{}T10-00-00", day.substr(0, 4), day.substr(5, 2), day.substr(8, 2));
    // For 2026/12/15 the stamp is 2026-12-15T10-00-00, and the slashes in day make the nested
    // folders. Nothing is created on disk.
    return root / std::string(day) / fmt::format("rollout-{}-{}.jsonl", stamp, session_id);
}

}  // namespace quorvane::testing
