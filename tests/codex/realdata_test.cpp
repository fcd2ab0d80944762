// Session files written by real Codex versions: every one parses, and the counts and token
// totals match what the files hold (totals cross-checked against the data set's notes).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>

#include "codex/codex_home.h"
#include "codex/session_parser.h"
#include "core/json.h"
#include "support/realdata.h"
#include "support/temp_store.h"
#include "build_paths.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::kSharedSessions;
using testing::real_session_path;

struct RealFile {
    const char* file;
    const char* home;  // Codex home the file sits in, or "" for loose files
    const char* id;
    const char* title;
    std::int64_t input, cached, output, reasoning, total;
    std::size_t tool_calls, thinking, messages, turn_events;
    const char* provider;  // as the header names it; "" when it names none
    const char* models;    // the models the turns name, joined by ","
};

const RealFile kFiles[] = {
    {"public/agent-history/session-01.jsonl", "", "019e9625-802f-7e91-840a-cfe88d14117a", "workspace", 22539, 20864,
     10, 0, 22549, 0, 0, 4, 1, "openai", "gpt-5.5"},
    {"public/codemie-code/rollout-2026-01-02T18-39-45-019b7f94-51b4-7593-922e-ba12b5b73b52.jsonl", "",
     "019b7f94-51b4-7593-922e-ba12b5b73b52", "codemie-code", 22474, 14848, 300, 128, 22774, 3, 1, 3, 1,
     "preview-codex", "gpt-5-1-codex-2025-11-13"},
    // Codex 0.40 in VS Code and Codex Desktop 0.128: no turn ids; the desktop file has no token counts.
    {"public/agentcmd/rollout-2025-09-25T15-12-14-019982b8-3422-79e0-8b3b-05abaf4f3c3e.jsonl", "",
     "019982b8-3422-79e0-8b3b-05abaf4f3c3e", "spectora-labs-monorepo-v2", 536834, 472320, 6654, 4096, 543488, 34, 32, 3,
     1, "", "gpt-5-codex"},
    {"public/codemie-code/rollout-2026-05-11T13-28-45-019e1695-0522-7c83-8b39-0dd379793f80.jsonl", "",
     "019e1695-0522-7c83-8b39-0dd379793f80", "naya", 0, 0, 0, 0, 0, 38, 0, 3, 3, "openai", ""},
    {"generated-codex-0.177.3/exec/codex-home/sessions/2026/12/15/"
     "rollout-2026-12-15T19-44-24-01a27b3c-14a0-7541-bb16-b3b76edc986b.jsonl",
     "generated-codex-0.177.3/exec/codex-home", "01a27b3c-14a0-7541-bb16-b3b76edc986b", "project", 10400, 6016, 150,
     64, 10550, 1, 1, 5, 0, "mock", "gpt-5.1-codex"},
    // The app-server run's mock answered 21,410 tokens: input 21,200 (16,000 cached), output 210 (64 reasoning).
    {"generated-codex-0.177.3/app-server/codex-home/sessions/2026/12/15/"
     "rollout-2026-12-15T19-44-40-01a27b3c-53f2-7eb3-89d8-d77854fdb9e9.jsonl",
     "generated-codex-0.177.3/app-server/codex-home", "01a27b3c-53f2-7eb3-89d8-d77854fdb9e9", "Format devel thread",
     21200, 16000, 210, 64, 21410, 1, 1, 10, 2, "mock", "gpt-5.1-codex"},
    // A thread, its fork and a sub-agent: each file counts only its own usage, calls and messages.
    {"generated-codex-0.177.3/fork/codex-home/sessions/2026/12/16/"
     "rollout-2026-12-16T02-53-02-01a27cc4-7f09-7eb0-9da4-1f6efedce334.jsonl",
     "generated-codex-0.177.3/fork/codex-home", "01a27cc4-7f09-7eb0-9da4-1f6efedce334", "project", 5019, 2500, 100, 20,
     5119, 3, 0, 7, 0, "mock", "gpt-5"},
    {"generated-codex-0.177.3/fork/codex-home/sessions/2026/12/16/"
     "rollout-2026-12-16T02-53-02-01a27cc4-8237-7bb1-855b-a6184c77c637.jsonl",
     "generated-codex-0.177.3/fork/codex-home", "01a27cc4-8237-7bb1-855b-a6184c77c637", "project", 2009, 1000, 40, 8,
     2049, 1, 0, 2, 0, "mock", "gpt-5"},
    {"generated-codex-0.177.3/subagent/codex-home/sessions/2026/12/16/"
     "rollout-2026-12-16T02-52-40-01a27cc4-29c0-7f11-a4cd-8d4bca8cfa1d.jsonl",
     "generated-codex-0.177.3/subagent/codex-home", "01a27cc4-29c0-7f11-a4cd-8d4bca8cfa1d", "project", 5015, 2500, 100,
     20, 5115, 3, 0, 8, 0, "mock", "gpt-5"},
    {"generated-codex-0.177.3/subagent/codex-home/sessions/2026/12/16/"
     "rollout-2026-12-16T02-52-41-01a27cc4-2d26-7f33-bdf6-d845ad186727.jsonl",
     "generated-codex-0.177.3/subagent/codex-home", "01a27cc4-2d26-7f33-bdf6-d845ad186727", "project", 5040, 2500, 100,
     20, 5140, 4, 0, 2, 0, "mock", "gpt-5"},
};

TEST(RealSessions, ParseWithTheirCountsAndTotals) {
    bool third_party_missing = false;
    for (const auto& f : kFiles) {
        SCOPED_TRACE(f.file);
        if (!fs::exists(real_session_path(f.file))) {
            third_party_missing = true;
            continue;
        }
        fs::path home = *f.home ? real_session_path(f.home) : fs::path("/nonexistent-codex-home");
        auto s = parse_session_file(real_session_path(f.file), home);
        ASSERT_TRUE(s.ok()) << s.error().full();
        EXPECT_EQ(s->id, f.id);
        EXPECT_EQ(s->title, f.title);
        EXPECT_EQ(s->total_input_tokens, f.input);
        EXPECT_EQ(s->cached_input_tokens, f.cached);
        EXPECT_EQ(s->total_output_tokens, f.output);
        EXPECT_EQ(s->total_reasoning_tokens, f.reasoning);
        EXPECT_EQ(s->total_tokens, f.total);
        EXPECT_EQ(s->tool_calls.size(), f.tool_calls);
        EXPECT_EQ(s->thinking_blocks.size(), f.thinking);
        EXPECT_EQ(s->conversation_messages.size(), f.messages);
        EXPECT_EQ(s->conversation_turn_events.size(), f.turn_events);
        EXPECT_EQ(s->peak_context_tokens > 0, f.total > 0);
        EXPECT_LE(s->peak_context_tokens, s->total_tokens);
        EXPECT_EQ(s->model_provider_stated, *f.provider != '\0');
        if (*f.provider) {
            EXPECT_EQ(s->model_provider, f.provider);
        }
        std::string models;
        for (const auto& m : s->models) models += (models.empty() ? "" : ",") + m;
        EXPECT_EQ(models, f.models);
        for (const auto& c : s->tool_calls) {
            EXPECT_TRUE(c.duration_ms.has_value()) << c.call_id;
            EXPECT_GT(c.output_bytes, 0) << c.call_id;
        }
    }
    if (third_party_missing) QV_SKIP_WITHOUT_PUBLIC_REALDATA();
}

TEST(RealSessions, GeneratedHomesListTheirFilesButNotCompressedOnes) {
    auto exec = list_session_files(real_session_path("generated-codex-0.177.3/exec/codex-home"));
    ASSERT_EQ(exec.size(), 1u);
    EXPECT_EQ(exec[0].filename(), fs::path(kFiles[4].file).filename());
    EXPECT_TRUE(list_session_files(real_session_path("generated-codex-0.177.3/compressed")).empty());
    auto index = load_session_index(real_session_path("generated-codex-0.177.3/app-server/codex-home"));
    EXPECT_EQ(index.at("01a27b3c-53f2-7eb3-89d8-d77854fdb9e9"), "Format devel thread");
}

// The protocol fixtures hold one pretty-printed record each; as lines after a session_meta,
// every one of them reads, and the interpreted ones take effect.
TEST(RealSessions, ProtocolFixtureRecordsRead) {
    QV_SKIP_WITHOUT_PUBLIC_REALDATA();
    testing::TempDir dir;
    fs::path root = kSharedSessions / "public/openai-codex-protocol-fixtures/rollouts";
    std::size_t seen = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        ++seen;
        SCOPED_TRACE(entry.path().string());
        std::ifstream in(entry.path());
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto record = parse_json(text);
        ASSERT_TRUE(record.ok());
        fs::path file = dir / "f.jsonl";
        {
            std::ofstream out(file, std::ios::trunc);
            // A header of its own would name the session, so a header record goes first.
            if ((*record)["type"] != "session_meta") out << R"({"type":"session_meta","payload":{"id":"meta"}})" << "\n";
            out << compact_json(*record) << "\n";
        }
        auto s = parse_session_file(file, dir.path());
        ASSERT_TRUE(s.ok()) << s.error().full();
        std::string name = entry.path().stem().string();
        EXPECT_EQ(s->updated_at, "2025-01-02T03:04:05.678Z");
        if (name == "with_git") { EXPECT_EQ(s->id, "aaaaaaaa-aaaa-aaaa-aaaa-aaaaaaaaaaaa"); }
        if (name == "token_count_info") { EXPECT_EQ(s->total_tokens, 165); }
        if (name == "function_call") { EXPECT_EQ(s->tool_calls.at(0).tool_name, "shell"); }
        if (name == "function_call_output") { EXPECT_EQ(s->tool_calls.at(0).output_text, R"({"stdout":"done"})"); }
        if (name == "message") { EXPECT_EQ(s->conversation_messages.at(0).content, "Hello from assistant"); }
        if (name == "reasoning") { EXPECT_EQ(s->thinking_blocks.at(0).content, "Detailed reasoning"); }
        if (name == "agent_reasoning") { EXPECT_EQ(s->thinking_blocks.at(0).content, "Thinking..."); }
        if (name == "turn_aborted") { EXPECT_EQ(s->conversation_turn_events.at(0).reason, "interrupted"); }
        if (name == "user_message") { EXPECT_EQ(s->conversation_turn_events.at(0).message, "Please help"); }
        if (name == "custom_tool_call") { EXPECT_EQ(s->tool_calls.at(0).arguments_json, R"({"foo":1})"); }
        if (name == "custom_tool_call_output") { EXPECT_EQ(s->tool_calls.at(0).output_text, "tool finished"); }
        if (name == "local_shell_call") { EXPECT_EQ(s->tool_calls.at(0).operation_intent, "ls"); }
        if (name == "web_search_call") {
            EXPECT_EQ(s->tool_calls.at(0).call_id, "meta:web_search:1");
            EXPECT_EQ(s->tool_calls.at(0).arguments_json, R"({"query":"weather in SF","type":"search"})");
        }
    }
    EXPECT_EQ(seen, 20u);
}

// Black box: the harness parses every real session file the data set holds (more arrive as
// Codex versions are recorded) and exits 0; the files checked above are among them.
TEST(RealSessions, HarnessParsesEveryFile) {
    QV_SKIP_WITHOUT_PUBLIC_REALDATA();
    std::set<fs::path> parsed;
    for (const auto& entry : fs::recursive_directory_iterator(kSharedSessions)) {
        const fs::path& p = entry.path();
        if (!entry.is_regular_file() || p.extension() != ".jsonl") continue;
        if (p.filename() == "session_index.jsonl" || p.filename() == "app-server-stdio-transcript.jsonl") continue;
        parsed.insert(p);
        std::string cmd = std::string("'") + QUORVANE_DEV_BINARY + "' parse --codex-home /nonexistent '" + p.string() +
                          "' > /dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << p;
    }
    for (const auto& f : kFiles) EXPECT_TRUE(parsed.count(kSharedSessions / f.file)) << f.file;
}

}  // namespace
}  // namespace quorvane
