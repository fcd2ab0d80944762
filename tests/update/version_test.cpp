/*
 * Checks version parsing and ordering through parse_version. The first test feeds texts in and
 * compares the canonical text that comes back, or expects a refusal. The second relies on that
 * parsing to build values and then compares neighbours in an ascending list, so a parsing fault
 * can show up in both.
 */
#include <gtest/gtest.h>

#include "update/version.h"

using namespace quorvane::update;

TEST(UpdateVersion, ParsesSemanticVersionsAndRefusesTheRest) {
    struct Case {
        const char* text;
        const char* canonical;  // nullptr: refused
    } cases[] = {
        {"0.2.3", "0.2.3"},
        {"v1.10.0", "1.10.0"},
        {"1.0.0-rc.1+build.7", "1.0.0-rc.1+build.7"},
        {"1.0.0+001", "1.0.0+001"},  // build parts may keep leading zeros
        {"1.0.0-alpha-1", "1.0.0-alpha-1"},
        {"1.0", nullptr},
        {"1.0.0.0", nullptr},
        {"01.0.0", nullptr},
        {"1.0.0-01", nullptr},  // numeric pre-release parts may not
        {"1.0.0-", nullptr},
        {"1.0.0-a..b", nullptr},
        {"1.0.0+", nullptr},
        {"1.0.x", nullptr},
        {"", nullptr},
        {"1.0.0-a_b", nullptr},
        {"99999999999999999999.0.0", nullptr},
    };
    for (const auto& c : cases) {
        auto v = parse_version(c.text);
        if (c.canonical) {
            // The error is read only when the assertion fails, and a failure here ends the whole
            // test, so the dereference below always has a value.
            ASSERT_TRUE(v.ok()) << c.text << ": " << v.error().message();
            EXPECT_EQ(v->text(), c.canonical) << c.text;
        } else {
            EXPECT_FALSE(v.ok()) << c.text << " parsed as " << v->text();
        }
    }
}

TEST(UpdateVersion, OrdersPreReleasesBeforeTheReleaseAndBuildsAfterIt) {
    // Each is newer than the one before it.
    const char* ascending[] = {
        "0.2.3-alpha",   "0.2.3-alpha.1", "0.2.3-alpha.beta", "0.2.3-beta", "0.2.3-beta.2", "0.2.3-beta.11",
        "0.2.3-rc.1",    "0.2.3",         "0.2.3+1",          "0.2.3+2",    "0.2.3+10",     "0.2.3+a",
        "0.2.4-alpha",   "0.2.4",         "0.10.0",           "1.0.0",
    };
    // Starting at 1 gives each entry a predecessor: 16 texts make 15 neighbouring pairs, and pairs
    // further apart are not compared.
    for (std::size_t i = 1; i < std::size(ascending); ++i) {
        const Version older = *parse_version(ascending[i - 1]), newer = *parse_version(ascending[i]);
        EXPECT_LT(older, newer) << ascending[i - 1] << " < " << ascending[i];
        EXPECT_GT(newer, older) << ascending[i] << " > " << ascending[i - 1];
    }
    // The leading v is dropped in parsing, so it must not affect equality.
    EXPECT_EQ(*parse_version("v0.2.3"), *parse_version("0.2.3"));
}
