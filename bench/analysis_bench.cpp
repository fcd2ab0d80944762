// Analysis input plus every rule for one 5,000-call session in a store holding 1,000 sessions
// of the same repository. Prints the median of several runs in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "analysis/rules/rules.h"
#include "codex/codex_home.h"
#include "db/database.h"
#include "db/lifecycle_repository.h"
#include "db/session_repository.h"
#include "models/parsed_session.h"
#include "views/analysis.h"
#include "table_row.h"

using namespace quorvane;

namespace {

// make_session picks from this array with i % 9, so the modulus has to change whenever an entry is
// added or removed. Over 5,000 calls the first five commands come up 556 times each and the other
// four 555 times.
const char* kCommands[] = {
    R"({"cmd":"rg TODO"})",          R"({"cmd":"cargo test"})",   R"({"cmd":"sed -n 1,80p src/main.rs"})",
    R"({"cmd":"cat Cargo.toml"})",   R"({"cmd":"git status"})",   R"({"cmd":"ls -la"})",
    R"({"cmd":"npm run build"})",    R"({"cmd":"grep -rn foo ."})", R"({"cmd":"apply_patch"})",
};

ParsedSession make_session(int index, int calls) {
    ParsedSession s;
    s.id = "bench-" + std::to_string(index);
    s.title = "Bench session " + std::to_string(index);
    s.source_path = "/bench/sessions/" + s.id + ".jsonl";
    s.cwd = "/home/dev/project";
    s.originator = "codex_cli_rs";
    s.cli_version = "0.50.0";
    s.source = "cli";
    s.total_tokens = 1'500'000;
    s.context_window = 272'000;
    s.peak_context_tokens = 180'000;
    s.total_reasoning_tokens = 40'000;
    s.total_output_tokens = 12'000;
    const std::string output(2048, 'o');
    for (int i = 0; i < calls; ++i) {
        ParsedToolCall c;
        c.call_id = s.id + "-call-" + std::to_string(i);
        c.session_id = s.id;
        // i / 100 % 50 groups as (i / 100) % 50, so 100 calls in a row share a minute and the
        // minute runs from 10 to 59. Call 4,999 gives 49 and thus minute 59. Starting at 10 keeps
        // the field two digits wide without padding.
        c.event_time = "2026-01-01T00:" + std::to_string(10 + i / 100 % 50) + ":00.000+00:00";
        c.tool_name = "exec_command";
        c.arguments_json = kCommands[i % 9];
        c.output_text = "warning: line " + std::to_string(i) + "\n" + output;
        // Spreads the recorded size over 1,000 to 9,999, independent of the real length of
        // output_text. Call 243 gets 1000 + 8991 = 9991, and call 244 wraps to 1000 + 28 = 1028.
        c.output_bytes = 1000 + (i * 37) % 9000;
        s.tool_calls.push_back(std::move(c));
    }
    // One message for every ten calls: a 40-call session gets 4, the 5,000-call one gets 500.
    for (int i = 0; i < calls / 10; ++i) {
        ParsedConversationMessage m;
        m.session_id = s.id;
        m.turn_id = "turn-" + std::to_string(i);
        m.sequence = i * 2;
        m.role = i % 2 ? "assistant" : "user";
        m.content_type = i % 2 ? "output_text" : "input_text";
        // Every seventh message, starting with the first, carries the complaint. Roles alternate
        // by i % 2, so of the 72 complaints among 500 messages the 36 at multiples of 14 come from
        // the user and the others from the assistant.
        m.content = i % 7 ? "please continue with the next step" : "that is still wrong, try again";
        s.conversation_messages.push_back(std::move(m));
    }
    s.memory_artifacts.push_back(
        ParsedMemoryArtifact{s.id, "workspace", "/home/dev/project/AGENTS.md", 7000, 150, std::string(7000, 'm')});
    return s;
}

}  // namespace

int main() {
    char pattern[] = "/tmp/quorvane-analysis-bench-XXXXXX";
    // mkdtemp overwrites the X characters in place, which is why pattern is a writable array and
    // not a pointer to a literal.
    if (!::mkdtemp(pattern)) return 1;
    const std::filesystem::path dir(pattern);
    Database db(dir / "quorvane.sqlite");
    if (auto st = db::lifecycle::initialize(db); !st.ok()) {
        std::fprintf(stderr, "initialize: %s\n", st.error().full().c_str());
        return 1;
    }
    std::fprintf(stderr, "storing 1000 sessions...\n");
    for (int i = 0; i < 999; ++i) {
        if (auto r = db::sessions::upsert_session(db, make_session(i, 40)); !r.ok()) {
            std::fprintf(stderr, "store: %s\n", r.error().full().c_str());
            return 1;
        }
        if (i % 100 == 99) std::fprintf(stderr, "  %d stored\n", i + 1);
    }
    if (auto r = db::sessions::upsert_session(db, make_session(999, 5000)); !r.ok()) return 1;

    const auto default_home = default_codex_home();
    // Without a default Codex home the input is built with an empty path, so the benchmark still
    // runs.
    const std::filesystem::path codex_home = default_home.ok() ? *default_home : std::filesystem::path();
    std::vector<double> runs;
    std::size_t findings = 0;
    for (int run = 0; run < 7; ++run) {
        const auto start = std::chrono::steady_clock::now();
        auto input = build_analysis_input(db, "bench-999", codex_home);
        if (!input.ok()) {
            std::fprintf(stderr, "input: %s\n", input.error().full().c_str());
            return 1;
        }
        // The clock is read after this call, so each run times both building the input and
        // evaluating the rules. Only the last run's count is kept for the report.
        findings = evaluate_codex_v1_findings(*input).size();
        runs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(runs.begin(), runs.end());
    std::printf("analysis input + rules, 5000 calls, 1000 sessions: median %.1f ms (min %.1f, max %.1f), %zu findings\n",
                runs[runs.size() / 2], runs.front(), runs.back(), findings);
    bench::table_row("Analysis input and rules, one 5,000-call session among 1,000",
                     fmt::format("{:.1f} ms median", runs[runs.size() / 2]));
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
