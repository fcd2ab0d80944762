/*
 * Builds analysis inputs from lists of tool calls and checks which findings the rules TOOL-001 and
 * TOOL-002 report for them. Each row gives check_rule a name, an input made by calls() and the
 * expected findings, each being two level strings and the exact message; an empty list means the
 * rule must stay silent. Shared sample calls keep the byte totals in the messages easy to add up.
 */
#include "analysis/rule_cases.h"

namespace quorvane::testing {
namespace {

// Takes the list by value so that it can be moved into the input inside the callback.
AnalysisInput calls(std::vector<AnalysisToolCall> list) {
    return make_input([&](AnalysisInput& in) { in.tool_calls = std::move(list); });
}

// The second argument is the output size in bytes that the rules add up, so two of these calls
// give the 8000 in the message.
const AnalysisToolCall kBroad = tool_call(R"({"cmd":"rg TODO"})", 4000);
const AnalysisToolCall kDump = tool_call(R"({"cmd":"cat main.c"})", 5000);

TEST(ToolRules, Tool001BroadSearches) {
    // One broad call is not enough, so a narrowed second call (a path or --type) leaves nothing to
    // report. Three calls raise the first level to high. Outputs of 3071 and 4000 bytes report
    // nothing, while two of 4000 do.
    check_rule("TOOL-001", {
        {"two broad", calls({kBroad, kBroad}),
         {{"medium", "high",
           "2 broad search calls produced 8000 bytes before the workflow moved to targeted inspection."}}},
        {"three broad", calls({kBroad, kBroad, kBroad}),
         {{"high", "high",
           "3 broad search calls produced 12000 bytes before the workflow moved to targeted inspection."}}},
        {"one broad", calls({kBroad}), {}},
        {"narrowed by path", calls({kBroad, tool_call(R"({"cmd":"rg TODO src/"})", 4000)}), {}},
        {"narrowed by type", calls({kBroad, tool_call(R"({"cmd":"rg TODO --type rust"})", 4000)}), {}},
        {"small outputs", calls({tool_call(R"({"cmd":"rg TODO"})", 3071), kBroad}), {}},
    });
}

// A search tool counts only as a word of its own, never as letters inside another word.
TEST(ToolRules, Tool001SearchToolsAreWholeWords) {
    // Repeats one call so that the number of calls and bytes is enough to report, and only the
    // wording of the command decides the result.
    auto twice = [](std::string args, std::string output = "") {
        return calls(repeat(tool_call(std::move(args), 4000, std::move(output)), 2));
    };
    // Shared by the firing rows, since each holds two calls of 4000 bytes.
    const std::vector<Expected> fires{
        {"medium", "high", "2 broad search calls produced 8000 bytes before the workflow moved to targeted inspection."}};
    check_rule("TOOL-001", {
        {"cargo build", twice(R"({"cmd":"cargo build --release"})", "Compiling quorvane v0.1.0"), {}},
        {"git merge of a target branch", twice(R"({"cmd":"git merge target","args":"--no-ff"})"), {}},
        {"tools and finder", twice(R"({"cmd":"make tools finder"})"), {}},
        {"word-joined forms", twice(R"({"cmd":"git ls-files --find-renames"})"), {}},
        {"rg as a word", twice(R"({"cmd":["bash","-lc","rg -n TODO"]})"), fires},
        {"grep in a pipe", twice(R"({"cmd":"cat log|grep ERROR"})"), fires},
        {"ls as a word", twice(R"({"cmd":"ls -la"})"), fires},
        {"fd after a quote", twice(R"({"cmd":"fd Cargo"})"), fires},
        {"find in the output only", twice(R"({"cmd":"bash x"})", "find: missing argument"), fires},
    });
}

TEST(ToolRules, Tool002FileDumps) {
    // A dump of 4096 bytes counts and one of 4095 does not. The first level rises from medium to
    // high with a second dump, or when two broad searches accompany a single one. The x delimiter
    // of the raw strings is needed because read_text(p) is followed by a quote, which would end a
    // plain raw string early.
    check_rule("TOOL-002", {
        {"one dump alone", calls({kDump}),
         {{"medium", "medium",
           "1 large file dump pattern(s) were captured without an earlier targeted range inspection."}}},
        {"one dump with TOOL-001", calls({kDump, kBroad, kBroad}),
         {{"high", "medium",
           "1 large file dump pattern(s) were captured without an earlier targeted range inspection."}}},
        {"two dumps", calls({kDump, tool_call(R"({"cmd":"tail -n +1 log.txt"})", 4096)}),
         {{"high", "medium",
           "2 large file dump pattern(s) were captured without an earlier targeted range inspection."}}},
        {"python3 is not the python form", calls({tool_call(R"x({"cmd":"python3 -c \"p.read_text()\""})x", 4096)}), {}},
        {"python with space", calls({tool_call(R"x({"cmd":"python x.py read_text(p)"})x", 4096)}),
         {{"medium", "medium",
           "1 large file dump pattern(s) were captured without an earlier targeted range inspection."}}},
        {"ranged with sed", calls({tool_call(R"({"cmd":"cat a | sed -n 1,20p"})", 5000)}), {}},
        {"ranged with tail -n 20", calls({tool_call(R"({"cmd":"cat a | tail -n 20"})", 5000)}), {}},
        {"below 4096 bytes", calls({tool_call(R"({"cmd":"cat main.c"})", 4095)}), {}},
    });
}

}  // namespace
}  // namespace quorvane::testing
