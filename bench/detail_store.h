// One generated session as the session detail and conversation benchmarks read it: tool calls
// over turns, with messages, reasoning blocks and telemetry rows, written with SQL.
#pragma once

#include <string>

#include <fmt/format.h>

#include "core/time.h"
#include "db/database.h"
#include "db/lifecycle_repository.h"

namespace quorvane::bench {

// Every generated row carries this id, and readers must pass the same one to find the data.
inline const std::string kDetailSession = "019b0000-0000-7000-8000-000000000001";

// The defaults divide evenly: 20 calls per turn and 4 telemetry rows per call. The generator
// spreads rows by integer division, so other sizes work but may give uneven groups.
struct DetailStoreShape {
    int calls = 5'000;
    int turns = 250;
    int telemetry_rows = 20'000;
    std::size_t output_bytes = 1800;  // of each call's output
};

// Prepares the schema, then writes the session row first and the rows that refer to it after, with
// one prepared statement per table reused through its loop.
inline Status generate_detail_store(const Database& db, const DetailStoreShape& shape = {}) {
    const int kCalls = shape.calls, kTurns = shape.turns, kTelemetryRows = shape.telemetry_rows;
    TRY_STATUS(db::lifecycle::initialize(db));
    auto conn = TRY(db.connect());
    // A fixed start instead of the current time keeps the stored timestamps identical from run to
    // run.
    const SysTime base = *parse_rfc3339_instant("2026-01-01T00:00:00+00:00");
    // Offsets are seconds from the base. Calls lie 6 seconds apart, so 5,000 of them put the
    // session's updated_at at 30,000 seconds, or 08:20:00.
    auto at = [&](std::int64_t seconds) { return format_stored_timestamp(base + std::chrono::seconds(seconds)); };
    const std::string output(shape.output_bytes, 'o');
    // One transaction spans all 26,251 default inserts; outside it SQLite would commit each insert
    // on its own, which is far slower.
    return conn.transaction([&]() -> Status {
        TRY_STATUS(conn.execute(
            "INSERT INTO sessions (id, workspace_id, title, source_path, started_at, updated_at, cwd, originator, "
            "cli_version, source, model_provider, total_tokens, tool_call_count, imported_at) VALUES (?1, "
            "'workspace-personal-default', 'bench', '/gen/bench.jsonl', ?2, ?3, '/nonexistent/bench', 'codex_cli_rs', "
            "'0.177.3', 'cli', 'openai', 1000000, ?4, ?3)",
            kDetailSession, at(0), at(kCalls * 6), std::int64_t(kCalls)));
        // Numbered parameters fill several columns from one value: ?4 is both event_time and
        // started_at, ?5 both the arguments and the signature, ?8 both the command and the intent.
        auto call = TRY(conn.prepare(
            "INSERT INTO tool_calls (call_id, workspace_id, session_id, turn_id, event_time, tool_name, arguments_json, "
            "output_text, output_bytes, extracted_command, command_category, operation_intent, intent_category, "
            "command_signature, duration_ms, started_at, completed_at) VALUES (?1, 'workspace-personal-default', ?2, "
            "?3, ?4, 'exec_command', ?5, ?6, ?7, ?8, 'read', ?8, 'read', ?5, 120, ?4, ?9)"));
        const char* programs[] = {"git", "rg", "sed", "cat", "ls", "npm", "cargo", "python3"};
        for (int c = 0; c < kCalls; ++c) {
            // Multiplying before dividing gives consecutive blocks: calls 0 to 19 fall in turn 0,
            // call 20 in turn 1 and call 4999 in turn 249.
            const int turn = c * kTurns / kCalls;
            // The text is the same for all calls, but output_bytes adds c, so it runs from 1800 to
            // 6799. Zero padding keeps call ids in numeric order when sorted as text.
            TRY_STATUS(call.bind_all(fmt::format("call_{:05}", c), kDetailSession, fmt::format("turn-{:03}", turn), at(c * 6),
                                     fmt::format(R"({{"cmd":"{} --flag {}"}})", programs[c % 8], c), output,
                                     std::int64_t(output.size() + c), programs[c % 8], at(c * 6 + 2)));
            TRY_STATUS(call.run());
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // this must come before the next round.
            TRY_STATUS(call.reset());
        }
        auto msg = TRY(conn.prepare(
            "INSERT INTO conversation_messages (session_id, turn_id, sequence, event_time, role, content_type, content, "
            "content_length) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
        auto think = TRY(conn.prepare(
            "INSERT INTO thinking_blocks (session_id, turn_id, sequence, event_time, content, content_length) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
        // Runs on across turns, so message sequence numbers are unique in the session: 0 to 999 by
        // default.
        int seq = 0;
        for (int t = 0; t < kTurns; ++t) {
            // The time of the turn's first call when calls divide evenly by turns: turn 1 gives
            // 5000 / 250 = 20, times 6 is 120 seconds, just as call 20 has.
            const std::int64_t start = std::int64_t(t) * kCalls / kTurns * 6;
            // Two prompts, then two answers, one second apart.
            for (int k = 0; k < 4; ++k) {
                const bool input = k < 2;
                const std::string text = fmt::format("{} text {} of turn {}", input ? "prompt" : "answer", k, t);
                TRY_STATUS(msg.bind_all(kDetailSession, fmt::format("turn-{:03}", t), seq++, at(start + k), input ? "user" : "assistant",
                                        input ? "input_text" : "output_text", text, std::int64_t(text.size())));
                TRY_STATUS(msg.run());
                TRY_STATUS(msg.reset());
            }
            // Reasoning blocks are numbered by turn, apart from the message sequence. 28 is the
            // length of the literal text and must change with it.
            TRY_STATUS(think.bind_all(kDetailSession, fmt::format("turn-{:03}", t), std::int64_t(t), at(start + 1),
                                      "thinking about the next step", std::int64_t(28)));
            TRY_STATUS(think.run());
            TRY_STATUS(think.reset());
        }
        auto ev = TRY(conn.prepare(
            "INSERT INTO otel_decoded_events (export_id, session_id, signal_type, occurred_at, event_name, event_kind, "
            "call_id, tool_name, duration_ms, input_token_count, output_token_count, cached_token_count, "
            "reasoning_token_count, model, originator, correlation_source, attributes_json) VALUES (1, ?1, 'logs', ?2, "
            "?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 'gpt-5', 'codex_cli_rs', 'conversation.id', '{}')"));
        for (int e = 0; e < kTelemetryRows; ++e) {
            const bool completed = e % 4 == 0;
            // Rows 0 to 3 belong to call 0, rows 4 to 7 to call 1, so by default a call gets one
            // completion event and three tool results. The product is an int, which bounds how far
            // the shape can grow.
            const int c = e * kCalls / kTelemetryRows;
            // Completion events leave call id, tool name and duration NULL and tool results leave
            // the event kind NULL. The time is one second after the call's completed_at.
            TRY_STATUS(ev.bind_all(kDetailSession, at(c * 6 + 3), completed ? "codex.sse_event" : "codex.tool_result",
                                   completed ? std::optional<std::string>("response.completed") : std::nullopt,
                                   completed ? std::nullopt : std::optional<std::string>(fmt::format("call_{:05}", c)),
                                   completed ? std::nullopt : std::optional<std::string>("exec_command"),
                                   completed ? std::nullopt : std::optional<double>(120.0),
                                   std::int64_t(2000), std::int64_t(150), std::int64_t(1000), std::int64_t(40)));
            TRY_STATUS(ev.run());
            TRY_STATUS(ev.reset());
        }
        return {};
    });
}

}  // namespace quorvane::bench
