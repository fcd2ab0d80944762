/*
 * Checks the evaluator as a whole and the text helpers that the rules build on. `rule_ids` reduces
 * a run to its sequence of rule ids, so the two Engine tests can compare that sequence exactly: a
 * missing, extra or misplaced finding fails them. The last test calls the helpers directly and
 * fixes how a tool call becomes a command family, a repetition key and a noisy or quiet verdict.
 */
#include "analysis/rule_cases.h"

namespace quorvane::testing {
namespace {

// Keeps the evaluator's order and does not merge repeats, so a rule that reports two findings
// shows up twice.
std::vector<std::string> rule_ids(const AnalysisInput& in) {
    std::vector<std::string> ids;
    for (const auto& f : evaluate_codex_v1_findings(in)) ids.push_back(f.rule_id);
    return ids;
}

TEST(Engine, FindingsComeInTheFixedOrder) {
    // The fields are filled in another order than the findings are expected in, so the result
    // cannot simply mirror the input. Two equal searches are enough for TOOL-001 but not for
    // LOOP-001, which does not fire on two calls. SENT-001 needs no setup, as it reports even on
    // an empty session.
    auto in = make_input([](AnalysisInput& in) {
        in.tool_calls = repeat(tool_call(R"({"cmd":"rg TODO"})", 4000), 2);
        in.memory_artifacts = {MemoryArtifactSummary{"global", "/g/AGENTS.md", 7000, 10, {}}};
        in.total_tokens = 90;
        in.context_window = 100;
    });
    EXPECT_EQ(rule_ids(in), (std::vector<std::string>{"TOK-001", "MEM-001", "TOOL-001", "SENT-001"}));
    const auto findings = evaluate_codex_v1_findings(in);
    EXPECT_EQ(findings[0].title, "Context window pressure is climbing");
    EXPECT_EQ(findings[1].target, "instruction/memory file");
    EXPECT_EQ(findings[2].category, "tool misuse");
    EXPECT_EQ(findings[3].category, "conversation_sentiment");
}

TEST(Engine, EveryRuleFiresInOrderOnOneBusySession) {
    auto in = make_input([](AnalysisInput& in) {
        in.context_window = 100;
        in.total_tokens = 99;
        // Four long lines present in both artifacts are what MEM-002 needs; three shared lines
        // would not fire. The second artifact stays at 500 bytes and 4 lines, under the MEM-001
        // limits, so MEM-001 appears once in the expected list.
        const std::string shared = "use the shared formatter\nnever commit build output\nkeep commits small please\n"
                                   "document every public function\n";
        in.memory_artifacts = {MemoryArtifactSummary{"global", "/g/AGENTS.md", 7000, 10, shared},
                               MemoryArtifactSummary{"workspace", "/r/AGENTS.md", 500, 4, shared}};
        in.tool_calls = repeat(tool_call(R"({"cmd":"cargo test"})", 9000), 3);  // OUT-002, OUT-003, LOOP-001
        auto broad = repeat(tool_call(R"({"cmd":"rg TODO"})", 4000), 2);        // TOOL-001
        in.tool_calls.insert(in.tool_calls.end(), broad.begin(), broad.end());
        in.tool_calls.push_back(tool_call(R"({"cmd":"cat main.c"})", 5000));    // TOOL-002
        // OUT-001 is fed from this separate list, so the cargo runs in `tool_calls` do not arm it.
        in.noisy_tool_calls = {tool_call(R"({"cmd":"cargo test"})", 9000)};      // OUT-001
        in.total_reasoning_tokens = 5000;
        in.total_output_tokens = 100;                                           // TOK-002
        // Validation is the third value: 9 of 10 sessions, ahead of broad with 2 and memory with
        // 3. It counts here because OUT-003 fires in the same input.
        in.repo_recurrence = {10, 2, 9, 3};                                     // DEF-001
        in.rate_limit.name = "spark";                                           // DEF-002
        in.turn_events = {{"t", 0, {}, "turn_aborted", {}, {}}};                // SENT-002, SENT-003
    });
    EXPECT_EQ(rule_ids(in),
              (std::vector<std::string>{"TOK-001", "MEM-001", "MEM-002", "OUT-001", "OUT-002", "OUT-003",
                                        "LOOP-001", "TOOL-001", "TOOL-002", "TOK-002", "DEF-001", "DEF-002",
                                        "SENT-001", "SENT-002", "SENT-003"}));
}

TEST(CallText, SharedTests) {
    struct Case {
        std::string id;
        AnalysisToolCall call;
        std::string family;
        std::string key;
        bool noisy;
    };
    // Keys lower-case the arguments, collapse whitespace runs and turn each digit into one `#`, so
    // `12` becomes `##`. A command without a known family falls back to the tool name with its
    // case kept, as `Shell` shows. In the `bun test` case the argument holds a backslash followed
    // by a `t`, not a real tab, so the key keeps both characters.
    const std::vector<Case> cases{
        {"table entry trimmed", tool_call(R"({"cmd":"RG  foo"})", 1), "rg", "rg|{\"cmd\":\"rg foo\"}", false},
        {"rg with space", tool_call(R"({"cmd":"rg foo 12"})", 1), "rg", "rg|{\"cmd\":\"rg foo ##\"}", false},
        {"first table entry wins", tool_call("{\"cmd\":\"bun test\\tcargo test\"}", 1), "bun test",
         "bun test|{\"cmd\":\"bun test\\tcargo test\"}", true},
        {"whitespace runs collapse", tool_call("  a \n\t b  ", 1), "exec_command", "exec_command|a b", false},
        {"tool name unchanged", tool_call("{}", 1, "", "Shell"), "Shell", "Shell|{}", false},
        {"noisy by output", tool_call("{}", 1, "WARNING: unused"), "exec_command", "exec_command|{}", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(display_command_family(c.call), c.family);
        EXPECT_EQ(repetition_key(c.call), c.key);
        EXPECT_EQ(looks_noisy(c.call), c.noisy);
    }
    // Unlike the key, this text also carries the output, and the tool name is lower-cased too.
    EXPECT_EQ(normalized_tool_text(tool_call("{\"A\":1}", 1, "OUT", "Tool")), "tool\n{\"a\":1}\nout");
    EXPECT_TRUE(search_scope_is_narrowed("rg x --glob '*.C'"));
    EXPECT_TRUE(search_scope_is_narrowed("rg x -t rust"));
    EXPECT_FALSE(search_scope_is_narrowed("rg x"));
}

}  // namespace
}  // namespace quorvane::testing
