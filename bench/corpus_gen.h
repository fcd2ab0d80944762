// A generator of realistic Codex session files for benchmarks: compact JSON lines as Codex
// writes them (session meta with base instructions, turn contexts, user and assistant
// messages, reasoning items and events, exec_command calls whose outputs range from a few
// bytes to 200 KB, token counts with rate limits). Deterministic for a given seed.
// Header-only so that every bench executable and the harness's gen-corpus verb can use it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "core/json.h"

namespace quorvane::bench {

// Running totals. Lines and tool calls grow as each is emitted, while the bytes are brought up to
// date when a file is finished.
struct CorpusStats {
    std::size_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t lines = 0;
    std::uint64_t tool_calls = 0;
};

// The id, path and counts are filled in even when writing fails, so check written before using the
// file.
struct GeneratedSession {
    CorpusStats stats;
    std::string id;
    std::filesystem::path file;
    bool written = false;  // false when the file could not be written whole
};

// All content comes from one random stream and one clock that carry on from file to file. An
// added, removed or reordered draw therefore changes everything after it, and a second call on the
// same object continues the stream instead of repeating it.
class CorpusGenerator {
public:
    // The added 1 gives seed 0 a state of 1. A state of 0 would stay 0 under the shifts in next()
    // and yield nothing but zeros.
    explicit CorpusGenerator(std::uint64_t seed = 42) : state_(seed * 2654435761u + 1) {}

    // Writes files under <home>/sessions/2026/MM/DD/ until at least target_bytes are written.
    // `progress` (may be null) is called after each file.
    template <typename Progress>
    CorpusStats generate(const std::filesystem::path& home, std::uint64_t target_bytes, Progress&& progress) {
        CorpusStats stats;
        // A target of 0 writes no file. The total can end above the target, because a session
        // finishes the call and turn it is in.
        while (stats.bytes < target_bytes) {
            std::uint64_t remaining = target_bytes - stats.bytes;
            // Files aim for 2,000,000 to 7,999,999 bytes, and the last one for what is left. The
            // draw is made even when the remainder is smaller.
            std::uint64_t file_target = std::min<std::uint64_t>(remaining, 2'000'000 + next() % 6'000'000);
            write_session(home, stats, file_target);
            progress(stats);
        }
        return stats;
    }
    CorpusStats generate(const std::filesystem::path& home, std::uint64_t target_bytes) {
        return generate(home, target_bytes, [](const CorpusStats&) {});
    }

    // Writes one session of exactly `turns` turns carrying `calls` tool calls, spread evenly over
    // the turns (the first ones take the remainder), under <home>/sessions/2026/03/01/. Outputs stay
    // short except one of 200 KB in each of three turns spread over the session (only turns that
    // carry a call), so the file is a few megabytes and a long output can be opened.
    GeneratedSession generate_session(const std::filesystem::path& home, std::size_t turns, std::uint64_t calls) {
        GeneratedSession session;
        CorpusStats& stats = session.stats;
        stats.files = 1;
        // Laid out like a version 7 UUID: the literal 7 and 8 are the version and variant digits,
        // and each mask keeps a number within its field width.
        std::string id = fmt::format("019c0000-{:04x}-7{:03x}-8{:03x}-{:012x}", next() & 0xffff, next() & 0xfff,
                                     next() & 0xfff, next() & 0xffffffffffffULL);
        std::filesystem::path dir = home / "sessions" / "2026" / "03" / "01";
        std::filesystem::create_directories(dir);
        session.id = id;
        session.file = dir / fmt::format("rollout-2026-03-01T00-00-00-{}.jsonl", id);
        std::ofstream out(session.file, std::ios::binary);

        const std::string cwd = "/home/dev/projects/long-session";
        std::uint64_t written = 0;
        emit(out, stats, written, "session_meta", session_meta(id, cwd, 2'000));
        // With no turns both values are 0, which avoids a division by zero, and the file holds its
        // session_meta line alone. For 23 calls over 10 turns, per_turn is 2 and extra is 3: three
        // turns of 3 calls and seven of 2.
        const std::uint64_t per_turn = turns ? calls / turns : 0;
        const std::uint64_t extra = turns ? calls % turns : 0;
        const std::uint64_t carrying = per_turn ? turns : extra;  // turns with at least one call
        // Indexes of the turns with a long output. For 10 carrying turns these are 1, 5 and 9.
        // With fewer than three carrying turns some coincide, so there are fewer long outputs: 2
        // gives 0, 1 and 1.
        const std::size_t big[] = {static_cast<std::size_t>(carrying / 8), static_cast<std::size_t>(carrying / 2),
                                   static_cast<std::size_t>(carrying ? carrying - 1 : 0)};
        std::int64_t input = 0, output = 0;
        for (std::size_t turn = 0; turn < turns; ++turn) {
            std::string turn_id = fmt::format("turn-{}", turn);
            emit(out, stats, written, "turn_context", turn_context(turn_id, cwd, "gpt-5"));
            emit_prompt(out, stats, written, fmt::format("Step {}: {}", turn + 1, words(range(20, 160))));
            std::string thought = words(range(40, 200));
            emit_reasoning(out, stats, written, thought, base64ish(64));
            const std::uint64_t count = per_turn + (turn < extra ? 1 : 0);
            for (std::uint64_t k = 0; k < count; ++k) {
                // Only the first call of a chosen turn is long, whatever the number of calls in
                // it.
                const bool large = k == 0 && std::find(std::begin(big), std::end(big), turn) != std::end(big);
                emit_call(out, stats, written, fmt::format("call_{}_{}", turn, k), cwd,
                          [&] { return large ? std::size_t{200'000} : range(8, 200); });
            }
            std::int64_t request = static_cast<std::int64_t>(range(3'000, 60'000));
            std::int64_t out_tokens = static_cast<std::int64_t>(range(20, 800));
            input += request;
            output += out_tokens;
            // The first four figures add up over the session and the last two belong to this turn,
            // so input and output must be raised before this line.
            emit(out, stats, written, "event_msg", token_count(input, input / 2, output, output / 3, request, out_tokens));
            emit_turn_end(out, stats, written, turn_id, words(range(40, 300)));
        }
        stats.bytes = written;
        // Closing flushes the buffer, so a failure in the last bytes also shows in the stream
        // state that the next line reads.
        out.close();
        session.written = static_cast<bool>(out);
        return session;
    }

private:
    // A xorshift step: from a state other than 0 it never reaches 0.
    std::uint64_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    // Both ends are included: range(8, 200) has 193 possible values. hi must not be below lo,
    // since the unsigned subtraction would wrap.
    std::size_t range(std::size_t lo, std::size_t hi) { return lo + next() % (hi - lo + 1); }

    // Appends whole words until the size is reached, so a multi-byte character is never cut and
    // the text stays valid UTF-8. The result may be up to 8 bytes longer than asked, which the
    // reserve covers. The quotes, backslashes, tabs and newlines make the JSON writer escape, so
    // the line in the file grows further.
    std::string words(std::size_t bytes) {
        static const char* vocab[] = {"the",    "session", "file",   "parser", "returns", "value",  "error",
                                      "token",  "während", "naïve",  "café",   "src/",    "main.rs", "{",
                                      "}",      "\"quoted\"", "path\\to", "tab\there", "line\n", "42",
                                      "const", "function", "return", "=>", "😀", "TODO:", "fix", "test"};
        std::string out;
        out.reserve(bytes + 16);
        while (out.size() < bytes) {
            out += vocab[next() % (sizeof(vocab) / sizeof(vocab[0]))];
            out += (next() % 11 == 0) ? '\n' : ' ';
        }
        return out;
    }

    // Exactly the asked number of characters, without padding. The modulus is 64, not the array
    // size, which also counts the closing null character.
    std::string base64ish(std::size_t bytes) {
        static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out(bytes, 'A');
        for (auto& c : out) c = alphabet[next() % 64];
        return out;
    }

    // Moves the clock on by 5 to 4,000 ms per call. At 90,061,005 ms the seconds are 90,061, which
    // gives 2026-03-02T01:01:01.005Z. The day returns to 1 after 28 days, so in a very large
    // corpus the stamps start over.
    std::string stamp() {
        clock_ms_ += range(5, 4000);
        std::int64_t s = clock_ms_ / 1000, ms = clock_ms_ % 1000;
        return fmt::format("2026-03-{:02}T{:02}:{:02}:{:02}.{:03}Z", 1 + (s / 86400) % 28, (s / 3600) % 24,
                           (s / 60) % 60, s % 60, ms);
    }

    // Mostly short with a long tail: 60% up to 2,000 bytes, 30% up to 12,000, 8.5% up to 60,000
    // and 1.5% up to 200,000. A roll of 950 lands in the third group.
    std::size_t output_size() {
        std::uint64_t roll = next() % 1000;
        if (roll < 600) return range(8, 2'000);
        if (roll < 900) return range(2'000, 12'000);
        if (roll < 985) return range(12'000, 60'000);
        return range(60'000, 200'000);
    }

    std::string command() {
        static const char* commands[] = {
            "rg -n \"parse_session\" src",  "sed -n '1,200p' src/codex/session_parser.cpp", "git status --short",
            "cargo test -p core",          "ls -la",                                       "bash -lc 'npm test'",
            "cat README.md | head -50",    "git diff HEAD~1 -- src/",                      "python3 scripts/check.py",
            "cd web && npm run build"};
        return commands[next() % (sizeof(commands) / sizeof(commands[0]))];
    }

    // Writes one event as one line. The payload is built before the body runs, so a stamp inside
    // it, as in session_meta, is earlier than that of the line.
    void emit(std::ofstream& out, CorpusStats& stats, std::uint64_t& written, const char* type, Json payload) {
        Json line = {{"timestamp", stamp()}, {"type", type}, {"payload", std::move(payload)}};
        std::string text = compact_json(line);
        text += '\n';
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Counted whether or not the write worked, so the loops that wait for a byte target end
        // even when the disk is full.
        written += text.size();
        ++stats.lines;
    }

    // The lines both writers share. Each draws from the generator in the order the lines are
    // written, so a corpus stays the same for a given seed.
    Json session_meta(const std::string& id, const std::string& cwd, std::size_t instruction_bytes) {
        // The time is drawn first, then the instructions, then the commit hash. That hash comes
        // from the base64 alphabet and so is not hexadecimal.
        return {{"id", id},
                {"timestamp", stamp()},
                {"cwd", cwd},
                {"originator", "codex_cli_rs"},
                {"cli_version", "0.177.3"},
                {"source", "cli"},
                {"model_provider", "openai"},
                {"base_instructions", {{"text", words(instruction_bytes)}}},
                {"git", {{"commit_hash", base64ish(40)}, {"branch", "main"}}}};
    }

    static Json turn_context(const std::string& turn_id, const std::string& cwd, const char* model) {
        return {{"turn_id", turn_id},
                {"cwd", cwd},
                {"approval_policy", "on-request"},
                {"sandbox_policy", {{"type", "workspace-write"}}},
                {"model", model},
                {"effort", "medium"}};
    }

    // The prompt appears twice, as an event and as a response item. The extra braces around the
    // content make it an array of one object.
    void emit_prompt(std::ofstream& out, CorpusStats& stats, std::uint64_t& written, const std::string& prompt) {
        emit(out, stats, written, "event_msg", {{"type", "user_message"}, {"message", prompt}, {"images", Json::array()}});
        emit(out, stats, written, "response_item",
             {{"type", "message"}, {"role", "user"}, {"content", {{{"type", "input_text"}, {"text", prompt}}}}});
    }

    void emit_reasoning(std::ofstream& out, CorpusStats& stats, std::uint64_t& written, const std::string& thought,
                        std::string encrypted) {
        emit(out, stats, written, "response_item",
             {{"type", "reasoning"},
              {"summary", {{{"type", "summary_text"}, {"text", thought}}}},
              {"content", nullptr},
              {"encrypted_content", std::move(encrypted)}});
        emit(out, stats, written, "event_msg", {{"type", "agent_reasoning"}, {"text", thought}});
    }

    // An exec_command call and its output; the output's size is drawn once the call is written.
    template <typename OutputSize>
    void emit_call(std::ofstream& out, CorpusStats& stats, std::uint64_t& written, const std::string& call_id,
                   const std::string& cwd, OutputSize&& output_size_now) {
        // The arguments go into the call as a string of JSON text, so they are escaped a second
        // time when the line is written.
        Json args = {{"cmd", command()}, {"workdir", cwd}, {"yield_time_ms", 10000}};
        emit(out, stats, written, "response_item",
             {{"type", "function_call"}, {"name", "exec_command"}, {"arguments", compact_json(args)},
              {"call_id", call_id}});
        // The size is asked for here, after the call line has drawn its stamp. Moving it up would
        // change the corpus for a seed. The shared call_id ties the output to its call.
        emit(out, stats, written, "response_item",
             {{"type", "function_call_output"}, {"call_id", call_id},
              {"output", "Chunk ID: 1\nWall time: 0.2 seconds\nProcess exited with code 0\nOutput:\n" +
                             words(output_size_now())}});
        ++stats.tool_calls;
    }

    // Cached and reasoning tokens are parts of input and output, so the totals leave them out: a
    // request of 9,000 with 90 out gives 4,500 cached, 30 reasoning and 9,090 in total. The rate
    // limits are the same on every line.
    static Json token_count(std::int64_t input, std::int64_t cached, std::int64_t output, std::int64_t reasoning,
                            std::int64_t request, std::int64_t out_tokens) {
        return {{"type", "token_count"},
                {"info",
                 {{"total_token_usage",
                   {{"input_tokens", input}, {"cached_input_tokens", cached}, {"output_tokens", output},
                    {"reasoning_output_tokens", reasoning}, {"total_tokens", input + output}}},
                  {"last_token_usage",
                   {{"input_tokens", request}, {"cached_input_tokens", request / 2}, {"output_tokens", out_tokens},
                    {"reasoning_output_tokens", out_tokens / 3}, {"total_tokens", request + out_tokens}}},
                  {"model_context_window", 258400}}},
                {"rate_limits",
                 {{"limit_id", "codex"}, {"limit_name", nullptr},
                  {"primary", {{"used_percent", 12.5}, {"window_minutes", 300}, {"resets_at", 1770000000}}},
                  {"secondary", nullptr}, {"plan_type", "pro"}}}};
    }

    void emit_turn_end(std::ofstream& out, CorpusStats& stats, std::uint64_t& written, const std::string& turn_id,
                       const std::string& text) {
        emit(out, stats, written, "response_item",
             {{"type", "message"}, {"role", "assistant"}, {"content", {{{"type", "output_text"}, {"text", text}}}}});
        emit(out, stats, written, "event_msg", {{"type", "task_complete"}, {"turn_id", turn_id}});
    }

    // Fills one file up to about target bytes. The meta line, with 20,000 bytes of instructions,
    // is written first in any case, so a smaller target gives a file without turns.
    void write_session(const std::filesystem::path& home, CorpusStats& stats, std::uint64_t target) {
        // Takes the count before raising it, so the first file is 0. The index goes into the id,
        // which keeps ids distinct for the first 65,536 files, and it picks the day: file 30 goes
        // to day 03.
        std::size_t index = stats.files++;
        std::string id = fmt::format("019c{:04x}-{:04x}-7{:03x}-8{:03x}-{:012x}", index & 0xffff, next() & 0xffff,
                                     next() & 0xfff, next() & 0xfff, next() & 0xffffffffffffULL);
        std::filesystem::path dir = home / "sessions" / "2026" / "03" / fmt::format("{:02}", 1 + index % 28);
        std::filesystem::create_directories(dir);
        std::ofstream out(dir / fmt::format("rollout-2026-03-01T00-00-00-{}.jsonl", id), std::ios::binary);

        std::uint64_t written = 0;
        std::string cwd = "/home/dev/projects/app" + std::to_string(index % 7);
        emit(out, stats, written, "session_meta", session_meta(id, cwd, 20'000));
        std::int64_t input = 0, cached = 0, output = 0, reasoning = 0;
        // Every ninth turn, starting with turn 8, names the smaller model, so a session contains a
        // change of model.
        for (std::size_t turn = 0; written < target; ++turn) {
            std::string turn_id = fmt::format("turn-{}", turn);
            emit(out, stats, written, "turn_context", turn_context(turn_id, cwd, turn % 9 == 8 ? "gpt-5-mini" : "gpt-5"));
            emit_prompt(out, stats, written, words(range(40, 800)));
            std::size_t steps = range(1, 8);
            // The size is checked again before each step, so a turn can stop short of its drawn
            // number of steps but still gets its closing lines.
            for (std::size_t step = 0; step < steps && written < target; ++step) {
                std::string thought = words(range(100, 1500));
                emit_reasoning(out, stats, written, thought, base64ish(range(500, 3000)));
                emit_call(out, stats, written, fmt::format("call_{}_{}_{}", index, turn, step), cwd,
                          [&] { return output_size(); });
                std::int64_t request = static_cast<std::int64_t>(range(3'000, 120'000));
                std::int64_t out_tokens = static_cast<std::int64_t>(range(20, 2'000));
                input += request;
                cached += request / 2;
                output += out_tokens;
                reasoning += out_tokens / 3;
                emit(out, stats, written, "event_msg", token_count(input, cached, output, reasoning, request, out_tokens));
            }
            emit_turn_end(out, stats, written, turn_id, words(range(100, 3000)));
        }
        // Added once the file is complete; generate reads this total to decide whether another
        // file is needed.
        stats.bytes += written;
    }

    std::uint64_t state_;
    // Milliseconds since the start of 2026-03-01, never set back between files, so later sessions
    // carry later stamps until the day wraps.
    std::int64_t clock_ms_ = 0;
};

}  // namespace quorvane::bench
