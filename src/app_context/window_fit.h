// The window's opening and smallest sizes on the screen it opens on: the configured sizes where the
// monitor's work area (the screen less its panels) has room for them and the frame around them,
// else as much as it has, so the window never opens past the edge nor is held larger than fits.
#pragma once

#include "app_context/application_context.h"

namespace quorvane::app_context {

struct WindowSizes {
    int width = 0, height = 0;
    int min_width = 0, min_height = 0;
};

// Room left around the page for the title bar and borders the window manager adds.
inline constexpr int kFrameAllowanceWidth = 16;
inline constexpr int kFrameAllowanceHeight = 48;

// A work area of no size (none known) leaves the configured sizes.
WindowSizes fit_window_sizes(const WindowConfig& config, int area_width, int area_height);

}  // namespace quorvane::app_context
