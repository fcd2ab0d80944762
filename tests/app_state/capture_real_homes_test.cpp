// Capture over Codex homes as real users have them: threads forked from others and sub-agents
// (files written by Codex 0.177.3, under tests/fixtures), and homes whose other inputs change
// between two passes while the session files stay as they are.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "app_state/capture.h"
#include "db/session_detail_repository.h"
#include "db/settings_repository.h"
#include "support/codex_fixture.h"
#include "support/temp_store.h"
#include "build_paths.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::count_rows;

const fs::path kFixtures = fs::path(QUORVANE_TESTS_DIR) / "fixtures" / "realdata" / "codex-sessions" / "generated-codex-0.177.3";

std::vector<std::string> read_lines(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void write_lines(const fs::path& file, const std::vector<std::string>& lines, std::size_t count) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (std::size_t i = 0; i < count && i < lines.size(); ++i) out << lines[i] << "\n";
}

// What the store holds of one session: its totals, its calls and how many messages it has.
std::string session_state(const Database& db, const std::string& id) {
    auto conn = db.connect();
    EXPECT_TRUE(conn.ok());
    std::string out;
    auto row = conn->prepare(
        "SELECT source_path, total_input_tokens, cached_input_tokens, total_output_tokens, total_reasoning_tokens, "
        "total_tokens, tool_call_count FROM sessions WHERE id = ?1");
    EXPECT_TRUE(row.ok() && row->bind_all(id).ok());
    if (!row.ok() || !row->step().value_or(false)) return "absent";
    out = fs::path(row->text(0)).filename().string();
    for (int c = 1; c <= 6; ++c) out += " " + std::to_string(row->int64(c));
    auto calls = conn->prepare("SELECT call_id FROM tool_calls WHERE session_id = ?1 ORDER BY call_id");
    EXPECT_TRUE(calls.ok() && calls->bind_all(id).ok());
    out += " calls";
    while (calls.ok() && calls->step().value_or(false)) out += " " + calls->text(0);
    out += " messages " + std::to_string(count_rows(db, "conversation_messages", "session_id = '" + id + "'"));
    return out;
}

struct Thread {
    const char* file;
    const char* id;
    std::string partial;  // after the first of its turns only (parents only)
    std::string whole;
};

struct Run {
    const char* name;
    Thread parent;
    Thread child;
};

// Ground truth: the runs' model calls and the usage each reported (see the fixtures' notes); a
// fork's own usage excludes what its count carried over from the parent, and a sub-agent's
// messages exclude the replay of its parent's conversation.
const Run kRuns[] = {
    {"fork",
     {"rollout-2026-12-16T02-53-02-01a27cc4-7f09-7eb0-9da4-1f6efedce334.jsonl", "01a27cc4-7f09-7eb0-9da4-1f6efedce334",
      "3006 1500 60 12 3066 2 calls call_mock_1 call_mock_2 messages 5",
      "5019 2500 100 20 5119 3 calls call_mock_1 call_mock_2 call_mock_6 messages 7"},
     {"rollout-2026-12-16T02-53-02-01a27cc4-8237-7bb1-855b-a6184c77c637.jsonl", "01a27cc4-8237-7bb1-855b-a6184c77c637",
      "", "2009 1000 40 8 2049 1 calls call_mock_4 messages 2"}},
    {"subagent",
     {"rollout-2026-12-16T02-52-40-01a27cc4-29c0-7f11-a4cd-8d4bca8cfa1d.jsonl", "01a27cc4-29c0-7f11-a4cd-8d4bca8cfa1d",
      "3006 1500 60 12 3066 2 calls call_mock_1 call_mock_2 messages 5",
      "5015 2500 100 20 5115 3 calls call_mock_1 call_mock_2 call_spawn_4 messages 8"},
     {"rollout-2026-12-16T02-52-41-01a27cc4-2d26-7f33-bdf6-d845ad186727.jsonl", "01a27cc4-2d26-7f33-bdf6-d845ad186727",
      "", "5040 2500 100 20 5140 4 calls call_mock_6 call_mock_7 call_mock_8 call_mock_9 messages 2"}},
};

// Parent and child each hold exactly their own calls and usage, whichever file is captured first
// and after the parent grew; a child's capture never changes its parent's rows.
TEST(CaptureRealHomes, ForksAndSubAgentsHoldOnlyTheirOwnCallsAndUsage) {
    for (const auto& run : kRuns) {
        const fs::path day = kFixtures / run.name / "codex-home/sessions/2026/12/16";
        const auto parent_lines = read_lines(day / run.parent.file);
        const auto child_lines = read_lines(day / run.child.file);
        constexpr std::size_t kFirstTurn = 24;  // through the parent's first task_complete
        for (const bool child_first : {false, true}) {
            SCOPED_TRACE(std::string(run.name) + (child_first ? ", child first" : ", parent first"));
            testing::TempStore store;
            testing::TempDir home;
            AppState state;
            state.database = store.db();
            state.codex_home = home.path();
            const fs::path parent = home.path() / "sessions" / run.parent.file;
            const fs::path child = home.path() / "sessions" / run.child.file;
            const auto own = [&](const Thread& t, const std::string& expected) {
                return (expected.empty() ? std::string("absent") : std::string(t.file) + " " + expected);
            };

            write_lines(parent, parent_lines, kFirstTurn);
            write_lines(child, child_lines, child_lines.size());
            // The child's header names its parent; the detail links it once the parent is stored.
            auto parent_of_child = [&] {
                auto detail = db::session_detail::read_session_detail_rows(store.db(), run.child.id);
                EXPECT_TRUE(detail.ok());
                if (!detail.ok()) return std::string();
                const auto& d = detail->snapshot.session;
                return d.parent_relation.value_or("-") + " " + d.parent_session_id.value_or("-") + " " +
                       d.parent_title.value_or("-");
            };
            if (child_first) {
                ASSERT_TRUE(sync_file(state, child));
                EXPECT_EQ(session_state(store.db(), run.parent.id), "absent");
                EXPECT_EQ(parent_of_child(), std::string(run.name) + " " + run.parent.id + " -");
            }
            ASSERT_TRUE(sync_file(state, parent));
            EXPECT_EQ(session_state(store.db(), run.parent.id), own(run.parent, run.parent.partial));
            if (!child_first) {
                ASSERT_TRUE(sync_file(state, child));
                EXPECT_EQ(session_state(store.db(), run.parent.id), own(run.parent, run.parent.partial));
            }
            EXPECT_EQ(session_state(store.db(), run.child.id), own(run.child, run.child.whole));
            EXPECT_EQ(parent_of_child(), std::string(run.name) + " " + run.parent.id + " project");

            write_lines(parent, parent_lines, parent_lines.size());
            ASSERT_TRUE(sync_file(state, parent));
            ASSERT_TRUE(sync_file(state, child));
            EXPECT_EQ(session_state(store.db(), run.parent.id), own(run.parent, run.parent.whole));
            EXPECT_EQ(session_state(store.db(), run.child.id), own(run.child, run.child.whole));

            // A full capture of the same home into an empty store gives the same rows.
            testing::TempStore fresh;
            AppState again = state.clone();
            again.database = fresh.db();
            auto result = sync_all(again);
            ASSERT_TRUE(result) << result.error().full();
            EXPECT_EQ(result->imported_sessions, 2u);
            EXPECT_EQ(testing::capture_rows(fresh.db()), testing::capture_rows(store.db()));
        }
    }
}

// A pass over an unchanged session file stores it again when another input of its rows changed,
// and leaves it alone otherwise; either way the store ends as a first capture would leave it.
TEST(CaptureRealHomes, SecondPassFollowsChangedInputsOfUnchangedFiles) {
    constexpr const char* kId = "0199aaaa-0000-7000-8000-000000000001";
    const std::string long_reply(3000, 'r');
    struct Case {
        const char* id;
        std::int64_t cap_before;  // 0: the default
        std::function<void(const fs::path& home, const fs::path& workdir, const Database& db)> change;
        std::size_t imported;  // by the second pass
    };
    auto write_index = [](const fs::path& home, const std::string& text) {
        std::ofstream(home / "session_index.jsonl", std::ios::trunc) << text;
    };
    const std::string named = std::string(R"({"id":")") + kId + R"(","thread_name":"First name"})" + "\n";
    const Case cases[] = {
        {"nothing changed", 0, [](const fs::path&, const fs::path&, const Database&) {}, 0},
        {"thread renamed in the index", 0,
         [&](const fs::path& home, const fs::path&, const Database&) {
             write_index(home, named + R"({"id":")" + kId + R"(","thread_name":"Second name"})" + "\n");
         },
         1},
        {"index entry removed", 0,
         [&](const fs::path& home, const fs::path&, const Database&) { write_index(home, ""); }, 1},
        {"output cap lowered", 0,
         [](const fs::path&, const fs::path&, const Database& db) {
             ASSERT_TRUE(db::settings::set_conversation_output_char_cap(db, 1024));
         },
         1},
        {"output cap raised", 1024,
         [](const fs::path&, const fs::path&, const Database& db) {
             ASSERT_TRUE(db::settings::set_conversation_output_char_cap(db, 8000));
         },
         1},
        {"instruction file edited", 0,
         [](const fs::path&, const fs::path& workdir, const Database&) {
             std::ofstream(workdir / "AGENTS.md", std::ios::trunc) << "# Rules\nuse tabs\n";
         },
         1},
        {"instruction file added", 0,
         [](const fs::path&, const fs::path& workdir, const Database&) {
             fs::create_directories(workdir / ".codex");
             std::ofstream(workdir / ".codex" / "AGENTS.md") << "# Local\n";
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        testing::TempDir home;
        testing::TempDir workdir;
        std::ofstream(workdir / "AGENTS.md") << "# Rules\nuse spaces\n";
        write_index(home.path(), named);
        const fs::path file = testing::day_file(home.path() / "sessions", "2026/12/15", kId);
        testing::append_line(file, std::string(R"({"timestamp":"2026-12-15T10:00:00.000Z","type":"session_meta",)") +
                                       R"("payload":{"id":")" + kId + R"(","cwd":")" + workdir.path().string() + R"("}})");
        testing::append_line(file, testing::function_call_line("call_1"));
        testing::append_line(file, testing::function_call_output_line("call_1"));
        testing::append_line(file, R"({"timestamp":"2026-12-15T10:00:03.000Z","type":"response_item","payload":)"
                                   R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":")" +
                                       long_reply + R"("}]}})");

        testing::TempStore store;
        AppState state;
        state.database = store.db();
        state.codex_home = home.path();
        if (c.cap_before) { ASSERT_TRUE(db::settings::set_conversation_output_char_cap(store.db(), c.cap_before)); }
        auto first = sync_all(state);
        ASSERT_TRUE(first) << first.error().full();
        ASSERT_EQ(first->imported_sessions, 1u);

        c.change(home.path(), workdir.path(), store.db());
        auto second = sync_all(state);
        ASSERT_TRUE(second) << second.error().full();
        EXPECT_EQ(second->imported_sessions, c.imported);

        testing::TempStore fresh;
        AppState again = state.clone();
        again.database = fresh.db();
        ASSERT_TRUE(db::settings::set_conversation_output_char_cap(
            fresh.db(), *db::settings::conversation_output_char_cap( store.db())));
        ASSERT_TRUE(sync_all(again));
        EXPECT_EQ(testing::capture_rows(store.db()), testing::capture_rows(fresh.db()));

        // And the pass after that skips the file again.
        auto third = sync_all(state);
        ASSERT_TRUE(third);
        EXPECT_EQ(third->imported_sessions, 0u);
    }
}

}  // namespace
}  // namespace quorvane
