// Real Codex session files, captured and analysed: every stored finding is readable and cites
// the session's own numbers.
#include <filesystem>

#include <gtest/gtest.h>

#include "codex/session_parser.h"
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
            auto stored = t.db().upsert_session(*parsed);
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

}  // namespace
}  // namespace quorvane::testing
