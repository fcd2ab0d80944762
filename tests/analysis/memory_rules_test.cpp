/*
 * Checks the two rules on instruction files: MEM-001 on the size of a single artifact, MEM-002 on
 * lines that two artifacts share. `artifact` and `artifacts` build the input, and sizes are passed
 * in by hand rather than measured from the content, so a case can vary one without the other.
 * MEM-002 compares lines after normalizing them, and the tables fix what counts as a line, which
 * pair is reported and how the percentage comes out.
 */
#include "analysis/rule_cases.h"

namespace quorvane::testing {
namespace {

// Content is absent by default, which suits MEM-001; MEM-002 has nothing to compare for such an
// artifact.
MemoryArtifactSummary artifact(std::string path, std::int64_t bytes, std::int64_t lines,
                               std::optional<std::string> content = std::nullopt,
                               std::string scope = "workspace") {
    return MemoryArtifactSummary{std::move(scope), std::move(path), bytes, lines, std::move(content)};
}

// `memory_sessions` matters to MEM-002: the same full overlap is medium with 0 sessions and high
// with 5.
AnalysisInput artifacts(std::vector<MemoryArtifactSummary> list, std::int64_t memory_sessions = 0) {
    return make_input([&](AnalysisInput& in) {
        in.memory_artifacts = std::move(list);
        in.repo_recurrence.memory_sessions = memory_sessions;
    });
}

TEST(MemoryRules, Mem001PerArtifactLargestFirst) {
    // Either limit is enough by itself: 6144 bytes with 10 lines fires, and so do 100 bytes with
    // 120 lines, while 6143 bytes with 119 lines stays silent. The same holds for high severity at
    // 12288 bytes or 240 lines. Findings are compared by position, so the order of the two
    // expected rows matters.
    check_rule("MEM-001", {
        {"small", artifacts({artifact("/r/AGENTS.md", 6143, 119)}), {}},
        {"exactly 6144 bytes", artifacts({artifact("/r/AGENTS.md", 6144, 10)}),
         {{"medium", "high", "/r/AGENTS.md (workspace) loads 6144 bytes across 10 lines."}}},
        {"120 lines", artifacts({artifact("/r/AGENTS.md", 100, 120)}),
         {{"medium", "high", "/r/AGENTS.md (workspace) loads 100 bytes across 120 lines."}}},
        {"12288 bytes and 240 lines are high",
         artifacts({artifact("/g/AGENTS.md", 12288, 1, std::nullopt, "global"), artifact("/r/AGENTS.md", 7000, 240)}),
         {{"high", "high", "/g/AGENTS.md (global) loads 12288 bytes across 1 lines."},
          {"high", "high", "/r/AGENTS.md (workspace) loads 7000 bytes across 240 lines."}}},
    });
}

std::string lines_text(std::vector<std::string> lines) {
    std::string out;
    // The carriage return must not survive normalization, because a line ending in a bare newline
    // is expected to match one written here.
    for (auto& l : lines) out += l + "\r\n";
    return out;
}

TEST(MemoryRules, Mem002OverlapOfNormalizedLines) {
    const std::vector<std::string> shared{"Always run the formatter first", "Never commit generated files",
                                          "Prefer small focused commits", "Keep the changelog updated"};
    // `shared_n` must not exceed the four entries of `shared`, or the copied range would run past
    // the end.
    auto with = [&](std::vector<std::string> extra, std::size_t shared_n) {
        std::vector<std::string> lines(shared.begin(), shared.begin() + static_cast<long>(shared_n));
        lines.insert(lines.end(), extra.begin(), extra.end());
        return lines_text(lines);
    };
    const std::string four = with({}, 4);
    const std::string ten = with({"Extra guidance line one", "Extra guidance line two", "Extra guidance line three",
                                  "Extra guidance line four", "Extra guidance line five", "Extra guidance line six"},
                                 4);
    const std::string three_shared_a = with({"Only in the first file here"}, 3);
    const std::string three_shared_b = with({"Only in the second file here"}, 3);
    // Headings and short lines never count, whatever their case or indentation.
    const std::string noisy = "# Heading one\n## Heading two\nshort\n  ALWAYS RUN THE FORMATTER FIRST  \n" +
                              with({}, 4).substr(shared[0].size() + 2);
    // The percentage is taken over the smaller set of lines: 4 shared lines against sets of 4 and
    // 10 give 100%, not 40%. Three shared lines out of four are 75% and still yield nothing, so a
    // high ratio does not make up for a low count.
    check_rule("MEM-002", {
        {"four of four and ten: 100%",
         artifacts({artifact("/g/AGENTS.md", 900, 10, ten, "global"), artifact("/r/AGENTS.md", 300, 4, four)}),
         {{"medium", "medium",
           "/g/AGENTS.md (global) and /r/AGENTS.md (workspace) share 4 normalized lines with 100% overlap."}}},
        {"three shared lines never overlap",
         artifacts({artifact("/a", 1, 1, three_shared_a), artifact("/b", 1, 1, three_shared_b)}), {}},
        {"headings and short lines ignored, case folded",
         artifacts({artifact("/a", 1, 1, noisy), artifact("/b", 1, 1, four)}, 5),
         {{"high", "medium", "/a (workspace) and /b (workspace) share 4 normalized lines with 100% overlap."}}},
        {"no content", artifacts({artifact("/a", 1, 1), artifact("/b", 1, 1, four)}), {}},
    });
}

TEST(MemoryRules, Mem002PicksMostSharedThenRatioAndRoundsHalfToEven) {
    // 5 shared lines of sets of 8 and 8 -> 62.5 % -> "62"; a pair with 4 shared of 4 loses on C.
    std::vector<std::string> common;
    // These lines differ in one digit and must still count as five, so digits are not masked here
    // as they are in repetition keys.
    for (int i = 0; i < 5; ++i) common.push_back("shared guidance line " + std::to_string(i));
    auto file = [&](std::string tag, int own) {
        auto lines = common;
        for (int i = 0; i < own; ++i) lines.push_back(tag + " only guidance " + std::to_string(i));
        return lines_text(lines);
    };
    // Shares 4 lines with either larger file, at 100%, yet the pair with 5 shared lines is
    // expected.
    std::vector<std::string> four(common.begin(), common.begin() + 4);
    check_rule("MEM-002", {
        {"largest C wins",
         artifacts({artifact("/small", 1, 1, lines_text(four)), artifact("/a", 1, 1, file("a", 3)),
                    artifact("/b", 1, 1, file("b", 3))}),
         {{"medium", "medium", "/a (workspace) and /b (workspace) share 5 normalized lines with 62% overlap."}}},
    });
}

}  // namespace
}  // namespace quorvane::testing
