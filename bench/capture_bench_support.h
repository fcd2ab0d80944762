// Shared by the capture benchmarks: realistic session files written in the Codex CLI's shapes,
// a temporary directory, and CPU/wall clocks.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

namespace quorvane::bench {

inline std::filesystem::path make_temp_dir(const char* tag) {
    std::string pattern = (std::filesystem::temp_directory_path() / fmt::format("quorvane-{}-XXXXXX", tag)).string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern;
}

inline std::string meta_line(const std::string& id, const std::string& ts) {
    return fmt::format(
        R"({{"timestamp":"{1}","type":"session_meta","payload":{{"id":"{0}","timestamp":"{1}","cwd":"/home/dev/project",)"
        R"("originator":"codex_cli_rs","cli_version":"0.177.3","source":"cli","model_provider":"openai"}}}})",
        id, ts);
}

// One shell call with its output (about `output_bytes` of text), two lines.
inline std::string tool_call_lines(const std::string& call_id, const std::string& ts, std::size_t output_bytes) {
    std::string output(output_bytes, 'x');
    for (std::size_t i = 79; i < output.size(); i += 80) output[i] = ' ';
    return fmt::format(
        R"({{"timestamp":"{1}","type":"response_item","payload":{{"type":"function_call","name":"shell",)"
        R"("arguments":"{{\"command\":[\"bash\",\"-lc\",\"rg -n TODO src\"]}}","call_id":"{0}"}}}})"
        "\n"
        R"({{"timestamp":"{1}","type":"response_item","payload":{{"type":"function_call_output","call_id":"{0}",)"
        R"("output":"{2}"}}}})",
        call_id, ts, output);
}

inline std::string session_id(std::size_t n) {
    return fmt::format("0199{:04x}-0000-7000-8000-{:012x}", n % 0x10000, n);
}

// `files` small sessions (a meta line and four tool calls of 600 output bytes each) spread over
// dated folders under codex_home/sessions, as the start-up benchmarks store them.
inline void write_startup_corpus(const std::filesystem::path& codex_home, std::size_t files) {
    for (std::size_t i = 0; i < files; ++i) {
        auto dir = codex_home / "sessions" / fmt::format("2026/{:02}/{:02}", 1 + (i / 28) % 12, 1 + i % 28);
        std::filesystem::create_directories(dir);
        std::ofstream out(dir / fmt::format("rollout-{}.jsonl", session_id(i)));
        out << meta_line(session_id(i), "2026-12-15T10:00:00.000Z") << '\n';
        for (int c = 0; c < 4; ++c)
            out << tool_call_lines(fmt::format("call_{}_{}", i, c), "2026-12-15T10:00:01.000Z", 600) << '\n';
    }
}

inline double cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

inline double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace quorvane::bench
