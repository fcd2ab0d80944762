// Session detail and conversation rebuild timings on one generated session: 5,000 tool calls
// over 250 turns, with messages, reasoning blocks and 20,000 telemetry rows, written with SQL.
//
//   detail_bench [--runs N] [--keep]   (--keep leaves the generated store for inspection)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/time.h"
#include "db/database.h"
#include "views/analysis.h"
#include "views/conversation.h"
#include "views/session_detail.h"

using namespace quorvane;

namespace {

constexpr int kCalls = 5'000;
constexpr int kTurns = 250;
constexpr int kTelemetryRows = 20'000;
const std::string kSession = "019b0000-0000-7000-8000-000000000001";

Status generate(const Database& db) {
    TRY_STATUS(db.initialize());
    auto conn = TRY(db.connect());
    const SysTime base = *parse_rfc3339_instant("2026-01-01T00:00:00+00:00");
    auto at = [&](std::int64_t seconds) { return format_stored_timestamp(base + std::chrono::seconds(seconds)); };
    const std::string output(1800, 'o');
    return conn.transaction([&]() -> Status {
        TRY_STATUS(conn.execute(
            "INSERT INTO sessions (id, workspace_id, title, source_path, started_at, updated_at, cwd, originator, "
            "cli_version, source, model_provider, total_tokens, tool_call_count, imported_at) VALUES (?1, "
            "'workspace-personal-default', 'bench', '/gen/bench.jsonl', ?2, ?3, '/nonexistent/bench', 'codex_cli_rs', "
            "'0.177.3', 'cli', 'openai', 1000000, ?4, ?3)",
            kSession, at(0), at(kCalls * 6), std::int64_t(kCalls)));
        auto call = TRY(conn.prepare(
            "INSERT INTO tool_calls (call_id, workspace_id, session_id, turn_id, event_time, tool_name, arguments_json, "
            "output_text, output_bytes, extracted_command, command_category, operation_intent, intent_category, "
            "command_signature, duration_ms, started_at, completed_at) VALUES (?1, 'workspace-personal-default', ?2, "
            "?3, ?4, 'exec_command', ?5, ?6, ?7, ?8, 'read', ?8, 'read', ?5, 120, ?4, ?9)"));
        const char* programs[] = {"git", "rg", "sed", "cat", "ls", "npm", "cargo", "python3"};
        for (int c = 0; c < kCalls; ++c) {
            const int turn = c * kTurns / kCalls;
            TRY_STATUS(call.bind_all(fmt::format("call_{:05}", c), kSession, fmt::format("turn-{:03}", turn), at(c * 6),
                                     fmt::format(R"({{"cmd":"{} --flag {}"}})", programs[c % 8], c), output,
                                     std::int64_t(output.size() + c), programs[c % 8], at(c * 6 + 2)));
            TRY_STATUS(call.run());
            TRY_STATUS(call.reset());
        }
        auto msg = TRY(conn.prepare(
            "INSERT INTO conversation_messages (session_id, turn_id, sequence, event_time, role, content_type, content, "
            "content_length) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
        auto think = TRY(conn.prepare(
            "INSERT INTO thinking_blocks (session_id, turn_id, sequence, event_time, content, content_length) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
        int seq = 0;
        for (int t = 0; t < kTurns; ++t) {
            const std::int64_t start = std::int64_t(t) * kCalls / kTurns * 6;
            for (int k = 0; k < 4; ++k) {
                const bool input = k < 2;
                const std::string text = fmt::format("{} text {} of turn {}", input ? "prompt" : "answer", k, t);
                TRY_STATUS(msg.bind_all(kSession, fmt::format("turn-{:03}", t), seq++, at(start + k), input ? "user" : "assistant",
                                        input ? "input_text" : "output_text", text, std::int64_t(text.size())));
                TRY_STATUS(msg.run());
                TRY_STATUS(msg.reset());
            }
            TRY_STATUS(think.bind_all(kSession, fmt::format("turn-{:03}", t), std::int64_t(t), at(start + 1),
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
            const int c = e * kCalls / kTelemetryRows;
            TRY_STATUS(ev.bind_all(kSession, at(c * 6 + 3), completed ? "codex.sse_event" : "codex.tool_result",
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

long peak_rss_kib() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double cpu_ms() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Wall and CPU medians.
struct Timing {
    double wall = 0;
    double cpu = 0;
};

template <typename F>
Timing median_ms(int runs, F&& body) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < runs; ++i) {
        const double c0 = cpu_ms();
        auto t0 = std::chrono::steady_clock::now();
        body();
        wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        cpu.push_back(cpu_ms() - c0);
    }
    auto median = [](std::vector<double>& v) {
        if (v.empty()) return -1.0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    return {median(wall), median(cpu)};
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 9;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--keep") == 0) keep = true;
    }
    auto dir = std::filesystem::temp_directory_path() / "quorvane-detail-bench";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    Database db(dir / "quorvane.sqlite");
    std::printf("generating %d calls, %d telemetry rows...\n", kCalls, kTelemetryRows);
    if (auto st = generate(db); !st.ok()) {
        std::fprintf(stderr, "generation failed: %s\n", st.error().full().c_str());
        return 1;
    }
    const long rss_before = peak_rss_kib();
    std::size_t turns = 0;
    Timing detail = median_ms(runs, [&] {
        auto snap = build_session_detail_snapshot(db, kSession);
        if (!snap.ok()) std::fprintf(stderr, "detail failed: %s\n", snap.error().message().c_str());
    });
    Timing conversation = median_ms(runs, [&] {
        auto list = build_session_conversation(db, kSession);
        if (!list.ok()) std::fprintf(stderr, "conversation failed: %s\n", list.error().message().c_str());
        else turns = list->size();
    });
    // The parts the snapshot calls as operations of their own; its own statements are the rest.
    Timing sentiment = median_ms(runs, [&] { (void)build_session_sentiment_analysis(db, kSession); });
    Timing summary = median_ms(runs, [&] { (void)db.build_session_telemetry_summary(kSession); });
    Timing events = median_ms(runs, [&] { (void)db.list_session_telemetry_events(kSession, 16); });
    auto line = [](const char* what, Timing t) {
        std::printf("%-34s %7.1f ms wall %7.1f ms CPU\n", what, t.wall, t.cpu);
    };
    std::printf("medians of %d runs\n", runs);
    line("session detail snapshot", detail);
    line("  sentiment reading (alone)", sentiment);
    line("  telemetry summary", summary);
    line("  telemetry events (16)", events);
    line("conversation rebuild", conversation);
    std::printf("conversation turns: %zu\n", turns);
    std::printf("peak RSS: %ld KiB (%ld KiB before the first call)\n", peak_rss_kib(), rss_before);
    if (keep) std::printf("store kept at %s\n", db.path().c_str());
    else std::filesystem::remove_all(dir);
    return 0;
}
