/*
 * Checks the small functions that turn stored text and numbers into what the views show, without
 * opening a store. Where a function has many cases, the test loops over a local table and prints
 * the case's input or id on failure, so the failing row can be found from the message. The tests
 * share no state and can run in any order.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "core/text.h"
#include "db/session_views.h"
#include "models/store_status.h"
#include "models/view_records.h"
#include "views/dashboard.h"

namespace quorvane {
namespace {

TEST(ViewHelpers, DurationSeconds) {
    struct Case {
        const char* id;
        std::optional<std::string> start, end;
        std::int64_t expected;
    };
    // Seconds are cut, not rounded: 90.9 gives 90. Offsets count: 10:00+02:00 is 08:00 UTC, one
    // hour before 09:00. A time without an offset gives 0, as a missing one does.
    const Case cases[] = {
        {"plain", "2026-03-01T10:00:00+00:00", "2026-03-01T10:01:30.900+00:00", 90},
        {"offsets", "2026-03-01T10:00:00+02:00", "2026-03-01T09:00:00+00:00", 3600},
        {"end-before-start", "2026-03-01T10:00:00+00:00", "2026-03-01T09:00:00+00:00", 0},
        {"no-offset", "2026-03-01T10:00:00", "2026-03-01T11:00:00+00:00", 0},
        {"missing", std::nullopt, "2026-03-01T11:00:00+00:00", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(calculate_duration_seconds(c.start, c.end), c.expected) << c.id;
}

// The limit applies to the text after its surrounding white space is trimmed. The ellipsis comes
// on top of it, so a preview clipped at 180 has 181 characters.
TEST(ViewHelpers, ClipPreview) {
    EXPECT_EQ(clip_preview(" \n\t ", 180), "");
    std::string exact(180, 'x');
    EXPECT_EQ(clip_preview("  " + exact + "\n", 180), exact);
    std::string longer = std::string(180, 'y') + "z";
    EXPECT_EQ(clip_preview(longer, 180), std::string(180, 'y') + "\xE2\x80\xA6");
    EXPECT_EQ(char_count(clip_preview(longer, 180)), 181u);
    // Characters, not bytes.
    std::string accented;
    for (int i = 0; i < 5; ++i) accented += "\xC3\xA9";
    // Each of the five characters takes two bytes, so a cut after 3 bytes would split the second
    // one.
    EXPECT_EQ(clip_preview(accented, 3), "\xC3\xA9\xC3\xA9\xC3\xA9\xE2\x80\xA6");
}

TEST(ViewHelpers, ToolCallStatus) {
    struct Case {
        const char* output;
        std::optional<std::int64_t> exit_code;
        const char* expected;
    };
    // Without an exit code, error words win over success words wherever they stand, and case is
    // ignored. A word also counts inside a longer one: "abandoned" contains "done" and gives
    // success.
    const Case cases[] = {
        {"Error: file not found", std::nullopt, "error"},
        {"Already up to date.", std::nullopt, "success"},
        {"", std::nullopt, "unknown"},
        {"completed but Permission denied", std::nullopt, "error"},
        {"failed after done", std::nullopt, "error"},
        {"task abandoned", std::nullopt, "success"},
        {"COMMAND NOT FOUND", std::nullopt, "error"},
        {"plain output", std::nullopt, "unknown"},
        // What Codex answers for an edit or a command the user refused.
        {"patch rejected by user", std::nullopt, "error"},
        {R"({"output":"exec command rejected by user","metadata":{}})", std::nullopt, "error"},
        // A stated exit code outweighs the words: sed printing a file that mentions "error:".
        {"src/log.ts: error: unused", 0, "success"},
        {"plain output", 0, "success"},
        {"Already up to date.", 1, "error"},
        {"", -1, "error"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detect_tool_call_status(c.output, 10, 5, c.exit_code), c.expected) << c.output;
}

TEST(ViewHelpers, PredictedSentiment) {
    struct Case {
        const char* evidence;
        std::optional<std::string> sentiment;
        double confidence;
    };
    // The sentence's opening is matched with its case, the label without it. Confidence is held to
    // 0 through 1, so 1.7 gives 1 and -3 gives 0. An unknown label or an unreadable number gives
    // no prediction at all.
    const Case cases[] = {
        {"Predicted sentiment is Negative (confidence 0.82).", "negative", 0.82},
        {"  Predicted sentiment is positive (confidence 1.7)).  ", "positive", 1.0},
        {"Predicted sentiment is negative (confidence -3)", "negative", 0.0},
        {"Predicted sentiment is unavailable (confidence 0.40).", std::nullopt, 0},
        {"Predicted sentiment is positive (confidence high).", std::nullopt, 0},
        {"Predicted sentiment is positive", std::nullopt, 0},
        {"predicted sentiment is positive (confidence 0.5)", std::nullopt, 0},
        {"Predicted sentiment is mixed (confidence 0.5)", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        auto got = parse_predicted_sentiment(c.evidence);
        ASSERT_EQ(got.has_value(), c.sentiment.has_value()) << c.evidence;
        if (!got) continue;
        EXPECT_EQ(got->first, *c.sentiment) << c.evidence;
        EXPECT_DOUBLE_EQ(got->second, c.confidence) << c.evidence;
    }
    auto nan = parse_predicted_sentiment("Predicted sentiment is Positive (confidence NaN).");
    ASSERT_TRUE(nan);
    // NaN is kept rather than clamped, and it equals nothing, itself included, so it needs its own
    // check.
    EXPECT_TRUE(std::isnan(nan->second));
}

TEST(ViewHelpers, TelemetryRuntime) {
    struct Case {
        const char* originator;
        const char* source;
        std::optional<std::string> expected;
    };
    // A known originator outweighs the source: "codex_cli_rs" with "exec" is the CLI, while "exec"
    // with an empty originator is the app.
    const Case cases[] = {
        {"  Codex Desktop ", "", "codex_app"},
        {"whatever", "CLI", "codex_cli"},
        {"codex_cli_rs", "exec", "codex_cli"},
        {"claude-code", "cli", "claude_cli"},
        {"", "vscode", "codex_app"},
        {"", "exec", "codex_app"},
        {"other", "mcp", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_telemetry_runtime(c.originator, c.source), c.expected) << c.originator;
}

TEST(ViewHelpers, SizeHuman) {
    struct Case {
        std::uint64_t bytes;
        const char* expected;
    };
    // The unit is chosen before rounding, so 1048575 bytes show as 1024.0 KB and not 1.0 MB. TB is
    // the last unit: 2^52 bytes are 4096.0 TB.
    const Case cases[] = {{0, "0 B"},           {1023, "1023 B"},        {1024, "1.0 KB"},
                          {1536, "1.5 KB"},     {1048575, "1024.0 KB"},  {1048576, "1.0 MB"},
                          {1ull << 40, "1.0 TB"}, {1ull << 52, "4096.0 TB"}};
    for (const auto& c : cases) EXPECT_EQ(format_size_human(c.bytes), c.expected) << c.bytes;
}

TEST(ViewHelpers, FloorToMinute) {
    // Seconds and fraction are dropped, so even 10:17:59.999 stays in minute 17.
    auto t = *parse_rfc3339_instant("2026-03-01T10:17:59.999+00:00");
    EXPECT_EQ(format_stored_timestamp(floor_to_minute(t)), "2026-03-01T10:17:00+00:00");
}

}  // namespace
}  // namespace quorvane
