#include <gtest/gtest.h>

#include <map>

#include "../../bench/corpus_gen.h"
#include "codex/session_parser.h"
#include "support/temp_store.h"

namespace quorvane {
namespace {

using testing::TempDir;

// The one-session form is what the window checks open as "a session of N turns and M calls": the
// parser must read exactly that back, the calls spread evenly, three of them long.
TEST(GeneratedSession, ParsesBackToTheAskedTurnsAndCalls) {
    struct Case {
        std::size_t turns;
        std::uint64_t calls;
        std::size_t long_outputs;
    };
    // Calls on every turn, fewer calls than turns, none at all.
    for (const Case c : {Case{40, 100, 3}, Case{7, 3, 3}, Case{5, 0, 0}}) {
        SCOPED_TRACE(::testing::Message() << c.turns << " turns, " << c.calls << " calls");
        TempDir home;
        bench::CorpusGenerator gen;
        const auto session = gen.generate_session(home.path(), c.turns, c.calls);
        ASSERT_TRUE(session.written);
        EXPECT_EQ(session.stats.tool_calls, c.calls);

        auto parsed = parse_session_file(session.file, home.path());
        ASSERT_TRUE(parsed.ok()) << parsed.error().full();
        EXPECT_EQ(parsed->id, session.id);
        EXPECT_EQ(parsed->unreadable_lines, 0u);
        ASSERT_EQ(parsed->tool_calls.size(), c.calls);

        std::map<std::string, std::size_t> per_turn;
        std::size_t long_outputs = 0;
        for (const auto& call : parsed->tool_calls) {
            ASSERT_TRUE(call.turn_id.has_value()) << call.call_id;
            ++per_turn[*call.turn_id];
            if (call.output_bytes > 200'000) ++long_outputs;
        }
        EXPECT_EQ(per_turn.size(), std::min<std::size_t>(c.turns, c.calls));
        for (const auto& [turn, n] : per_turn) {
            EXPECT_GE(n, c.calls / c.turns) << turn;
            EXPECT_LE(n, c.calls / c.turns + 1) << turn;
        }
        EXPECT_EQ(long_outputs, c.long_outputs);
    }
}

}  // namespace
}  // namespace quorvane
