/*
 * Checks how the configured window sizes are cut down to a screen's work area, with one table of
 * areas and the four sizes expected for each.
 */
#include <gtest/gtest.h>

#include <array>

#include "app_context/window_fit.h"

namespace quorvane::app_context {
namespace {

TEST(WindowFit, TheConfiguredSizesWhereTheWorkAreaHasRoomElseWhatFits) {
    WindowConfig config;
    config.width = 1400, config.height = 920, config.min_width = 1100, config.min_height = 780;
    struct Case {
        const char* name;
        int area_width, area_height;
        WindowSizes sizes;
    };
    // The frame takes 16 from the width and 48 from the height: 1366x741 leaves 1350x693, and the
    // minimum height drops from 780 to 693 so that it does not exceed the height. An area of 0x0
    // means unknown and leaves the configuration untouched; a tiny one stops at 1, not below zero.
    const Case cases[] = {
        {"a large screen", 2560, 1400, {1400, 920, 1100, 780}},
        {"just room for the frame", 1416, 968, {1400, 920, 1100, 780}},
        {"a 1366x768 laptop with a top panel", 1366, 741, {1350, 693, 1100, 693}},
        {"a 1280x720 screen", 1280, 720, {1264, 672, 1100, 672}},
        {"a narrow portrait screen", 1024, 1280, {1008, 920, 1008, 780}},
        {"no work area known", 0, 0, {1400, 920, 1100, 780}},
        {"a work area smaller than the frame", 10, 10, {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        const WindowSizes got = fit_window_sizes(config, c.area_width, c.area_height);
        EXPECT_EQ((std::array{got.width, got.height, got.min_width, got.min_height}),
                  (std::array{c.sizes.width, c.sizes.height, c.sizes.min_width, c.sizes.min_height}))
            << c.name;
    }
}

}  // namespace
}  // namespace quorvane::app_context
