/*
 * Checks what load_codex_config_signals takes from a config.toml in a given home directory. Each
 * case writes a real file into a fresh temporary directory and loads it, so no case sees another's
 * text.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "views/config_signals.h"
#include "support/temp_store.h"

namespace quorvane::testing {
namespace {

TEST(CodexConfigSignals, FirstNumericSparkLine) {
    struct Case {
        std::string id;
        std::string config;
        std::optional<std::string> key;
        std::optional<std::int64_t> value;
    };
    // In the out-of-range case the number is one above the largest signed 64-bit value,
    // 9223372036854775807, and the line is dropped rather than clamped.
    const std::vector<Case> cases{
        {"plain key", "spark_parallelism = 4\n", "spark_parallelism", 4},
        {"quoted key", "\"spark_parallelism\" = 4\n", "spark_parallelism", 4},
        {"model name skipped, later line wins",
         "model = \"gpt-spark\"\n[features]\nspark_depth = 7\r\n", "spark_depth", 7},
        {"comment skipped, upper case negative", "# spark_x = 9\n  SPARK_LIMIT = -2\n", "SPARK_LIMIT", -2},
        {"decimal, underscore and bare sign skipped", "spark_a = 3.5\nspark_b = 1_000\nspark_c = +\nspark_d = +5\n",
         "spark_d", 5},
        {"section header", "[spark]\n", std::nullopt, std::nullopt},
        {"out of range", "spark = 9223372036854775808\n", std::nullopt, std::nullopt},
        {"first of two", "spark_one = 1\nspark_two = 2\n", "spark_one", 1},
        {"nothing matching", "model = \"o3\"\n", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        TempDir home;
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before the load.
        std::ofstream(home / "config.toml") << c.config;
        auto signals = load_codex_config_signals(home.path());
        EXPECT_EQ(signals.config_path, (home / "config.toml").string());
        EXPECT_EQ(signals.spark_key, c.key);
        EXPECT_EQ(signals.spark_value, c.value);
    }
}

TEST(CodexConfigSignals, MissingOrNonUtf8FileGivesNothing) {
    TempDir home;
    EXPECT_FALSE(load_codex_config_signals(home.path()).config_path);
    // The first line alone would give 2, but the single byte 0xff is not valid UTF-8 and makes the
    // whole file count as absent.
    std::ofstream(home / "config.toml") << "spark = 2\n\xff\n";
    EXPECT_FALSE(load_codex_config_signals(home.path()).config_path);
}

}  // namespace
}  // namespace quorvane::testing
