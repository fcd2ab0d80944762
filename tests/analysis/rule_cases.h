// Table helpers for the rule tests: small hand-made inputs and the findings of one rule.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/rules/rules.h"

namespace quorvane::testing {

inline AnalysisToolCall tool_call(std::string args, std::int64_t bytes, std::string output = "",
                                  std::string tool = "exec_command") {
    AnalysisToolCall c;
    c.tool_name = std::move(tool);
    c.arguments_json = std::move(args);
    c.output_bytes = bytes;
    c.output_excerpt = std::move(output);
    return c;
}

inline std::vector<AnalysisToolCall> repeat(const AnalysisToolCall& c, int n) {
    return std::vector<AnalysisToolCall>(static_cast<std::size_t>(n), c);
}

// What a test expects of one finding; severity, confidence and the exact evidence.
struct Expected {
    std::string severity;
    std::string confidence;
    std::string evidence;
};

struct RuleCase {
    std::string id;
    AnalysisInput input;
    std::vector<Expected> expected;  // empty: the rule must not fire
};

inline void check_rule(const std::string& rule_id, const std::vector<RuleCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE("case " + c.id);
        std::vector<AnalysisFinding> found;
        for (auto& f : evaluate_codex_v1_findings(c.input))
            if (f.rule_id == rule_id) found.push_back(f);
        ASSERT_EQ(found.size(), c.expected.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].severity, c.expected[i].severity);
            EXPECT_EQ(found[i].confidence, c.expected[i].confidence);
            EXPECT_EQ(found[i].evidence_summary, c.expected[i].evidence);
        }
    }
}

template <typename F>
AnalysisInput make_input(F&& fill) {
    AnalysisInput in;
    in.session_id = "s1";
    fill(in);
    return in;
}

}  // namespace quorvane::testing
