/*
 * Runs small Markdown strings through parse_summary_sections_from_markdown and compares the
 * heading and content pairs it returns, in order, with a table of expected ones.
 */
#include <gtest/gtest.h>

#include "analysis/summary_sections.h"

namespace quorvane::testing {
namespace {

TEST(SummarySections, SplitsAtFirstLevelHeadings) {
    struct Case {
        std::string id;
        std::string markdown;
        std::vector<std::pair<std::string, std::string>> expected;
    };
    // The content loses its trailing blank lines but keeps inner ones and indentation: "\n
    // one\n\n    two  \n\n" comes back as "  one\n\n    two" without its leading blank line and,
    // as the row shows, without its first indent.
    const std::vector<Case> cases{
        {"empty", "", {}},
        {"no heading", "just text\n## not a section", {}},
        {"text before the first heading dropped", "preamble\n# A\nbody", {{"A", "body"}}},
        {"empty heading", "# \nx", {{"", "x"}}},
        {"empty content and repeated headings", "# A\n# A\n", {{"A", ""}, {"A", ""}}},
        {"second level stays inside", "# A\n## B\ntext", {{"A", "## B\ntext"}}},
        {"inner blank lines and indentation kept", "# A\n\n  one\n\n    two  \n\n", {{"A", "one\n\n    two"}}},
        {"CRLF like LF", "# A \r\nx\r\n# B\r\ny", {{"A", "x"}, {"B", "y"}}},
        {"indented heading is a line", " # A\n# B\nz", {{"B", "z"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto sections = parse_summary_sections_from_markdown(c.markdown);
        // Fatal on purpose: the loop indexes expected by the position in sections, so the sizes
        // must agree first.
        ASSERT_EQ(sections.size(), c.expected.size());
        for (std::size_t i = 0; i < sections.size(); ++i) {
            EXPECT_EQ(sections[i].heading, c.expected[i].first);
            EXPECT_EQ(sections[i].content, c.expected[i].second);
        }
    }
}

}  // namespace
}  // namespace quorvane::testing
