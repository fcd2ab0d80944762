// Real Codex session files, captured and analysed: every stored finding is readable and cites
// the session's own numbers.
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "analysis/rules/rules.h"
#include "codex/session_parser.h"
#include "db/analysis_input_repository.h"
#include "db/database.h"
#include "db/session_repository.h"
#include "support/realdata.h"
#include "support/temp_store.h"
#include "views/analysis.h"

namespace quorvane::testing {
namespace {

TEST(AnalysisRealData, EveryCapturedSessionGetsAnAnalysis) {
    // The committed files always; the third-party ones when the shared data set is there.
    std::vector<std::filesystem::path> roots{kFixtureSessions};
    if (public_realdata_present()) roots.push_back(kSharedSessions / "public");
    TempStore t;
    int analysed = 0;
    for (const auto& root : roots) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file() || entry.path().extension() != ".jsonl") continue;
            auto parsed = parse_session_file(entry.path(), root);
            if (!parsed.ok()) continue;  // files without a session meta line are not sessions
            auto stored = db::sessions::upsert_session(t.db(), *parsed);
            ASSERT_TRUE(stored.ok()) << entry.path() << ": " << stored.error().full();
            auto record = insert_analysis_from_summary(t.db(), parsed->id, "# Summary\nReal data check.\n", t.dir() / "no-codex");
            ASSERT_TRUE(record.ok()) << entry.path() << ": " << record.error().full();
            ASSERT_FALSE(record->findings.empty());
            EXPECT_EQ(record->findings.back().rule_id.substr(0, 5), "SENT-");
            OrderedJson j = *record;
            for (const auto& finding : j["findings"]) {
                std::vector<std::string> keys;
                for (auto it = finding.begin(); it != finding.end(); ++it) keys.push_back(it.key());
                EXPECT_EQ(keys, (std::vector<std::string>{"rule_id", "title", "category", "severity", "confidence",
                                                          "target", "evidence_summary", "recommendation_text"}));
            }
            ++analysed;
        }
    }
    EXPECT_GT(analysed, 0);
    EXPECT_EQ(count_rows(t.db(), "analyses"), analysed);
}

// A Codex 0.125 session in that version's line format: apply_patch edits and web searches are
// calls the rules see, and the sentiment reads only what the user typed.
TEST(AnalysisRealData, EditsAreCallsTheRulesSeeAndOnlyTypedWordsCount) {
    const auto file = std::filesystem::path(QUORVANE_TESTS_DIR) /
                      "fixtures/formats/rollout-2026-05-11T12-09-58-019e1626-7a30-7c21-9b1e-0125edc5ea01.jsonl";
    TempStore t;
    auto parsed = parse_session_file(file, t.dir() / "no-codex");
    ASSERT_TRUE(parsed.ok()) << parsed.error().full();
    ASSERT_TRUE(db::sessions::upsert_session(t.db(), *parsed).ok());
    auto input = db::analysis_input::read_analysis_input(t.db(), parsed->id);
    ASSERT_TRUE(input.ok()) << input.error().full();
    std::size_t edits = 0, searches = 0;
    for (const auto& c : input->tool_calls) {
        edits += c.tool_name == "apply_patch";
        searches += c.tool_name == "web_search";
    }
    EXPECT_EQ(edits, 3u);
    EXPECT_EQ(searches, 3u);

    auto rule_ids = [](const AnalysisInput& in) {
        std::vector<std::string> ids;
        for (const auto& f : evaluate_codex_v1_findings(in)) ids.push_back(f.rule_id);
        return ids;
    };
    auto has = [](const std::vector<std::string>& ids, const char* id) {
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    };
    // `npm test -- search` runs three times within five calls, but the edits between the runs make
    // it a fix-and-retest cycle rather than a dead-end loop...
    EXPECT_FALSE(has(rule_ids(*input), "LOOP-001"));
    // ...which is what the same runs would read as if the edits were not calls.
    AnalysisInput without_edits = *input;
    std::erase_if(without_edits.tool_calls, [](const auto& c) { return c.tool_name == "apply_patch"; });
    const auto loop = evaluate_codex_v1_findings(without_edits);
    auto found = std::find_if(loop.begin(), loop.end(), [](const auto& f) { return f.rule_id == "LOOP-001"; });
    ASSERT_NE(found, loop.end());
    EXPECT_EQ(found->evidence_summary, "npm test repeated 3 times within 3 tool calls without an obvious strategy change.");

    // The permissions block Codex writes as the developer says "failed"; the user only thanked.
    const auto sentiment = evaluate_session_sentiment_analysis(*input);
    ASSERT_EQ(sentiment.key_moments.size(), 1u);
    EXPECT_EQ(sentiment.key_moments[0].moment_type, "smooth_completion");
    EXPECT_EQ(sentiment.key_moments[0].description.rfind("User signaled positive progress: Thanks, that works.", 0), 0u);
}

}  // namespace
}  // namespace quorvane::testing
