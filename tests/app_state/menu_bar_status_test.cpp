/*
 * Checks the menu bar title for a table of labels and usage records, each row giving the exact
 * string expected.
 */
#include <gtest/gtest.h>

#include "app_state/menu_bar_status.h"

namespace quorvane {
namespace {

OrderedJson usage(const char* status, std::optional<double> primary, std::optional<double> secondary) {
    OrderedJson u = {{"status", status}};
    // A missing primary is written as null but a missing secondary leaves its key out, so both
    // forms of absence are tested.
    u["primaryUsedPercent"] = primary ? OrderedJson(*primary) : OrderedJson(nullptr);
    if (secondary) u["secondaryUsedPercent"] = *secondary;
    return u;
}

TEST(MenuBarTitle, LabelAndRemainingUsage) {
    struct Case {
        std::optional<std::string> label;
        std::optional<OrderedJson> usage;
        std::string title;
    };
    // Usage is rounded before it is taken from 100: 12.5 becomes 13 and leaves 87, while rounding
    // the remainder 87.5 would give 88.
    const Case cases[] = {
        {"  dev  ", usage("available", 12.5, 40.4), "dev \u00b7 87% / 60%"},
        {"dev", usage("available", -5, 150), "dev \u00b7 100% / 0%"},
        {"dev", usage("available", 0.5, 99.5), "dev \u00b7 99% / 0%"},  // halves away from zero
        {"dev", usage("unsupported", 10, 10), "dev"},
        {"dev", usage("available", 10, std::nullopt), "dev"},
        {"dev", usage("available", std::nullopt, 10), "dev"},
        {std::nullopt, usage("stale", 10, 10), "Quorvane"},
        {std::nullopt, std::nullopt, "Quorvane"},
        {" \t ", usage("available", 0, 0), "100% / 100%"},
    };
    for (const auto& c : cases) EXPECT_EQ(build_menu_bar_title(c.label, c.usage), c.title) << c.title;
}

}  // namespace
}  // namespace quorvane
