/*
 * Fits the configured window sizes into a work area, each dimension on its own, after setting the
 * frame allowance aside.
 */
#include "app_context/window_fit.h"

#include <algorithm>

namespace quorvane::app_context {

WindowSizes fit_window_sizes(const WindowConfig& config, int area_width, int area_height) {
    WindowSizes sizes{static_cast<int>(config.width), static_cast<int>(config.height),
                      static_cast<int>(config.min_width), static_cast<int>(config.min_height)};
    if (area_width <= 0 || area_height <= 0) return sizes;
    const int room_width = std::max(1, area_width - kFrameAllowanceWidth);
    const int room_height = std::max(1, area_height - kFrameAllowanceHeight);
    sizes.width = std::min(sizes.width, room_width);
    sizes.height = std::min(sizes.height, room_height);
    // Bounded by the size just reduced, so the minimum never exceeds it: a 1366 x 768 area turns
    // 1400 x 920 into 1350 x 720, and a minimum height of 780 into 720.
    sizes.min_width = std::min(sizes.min_width, sizes.width);
    sizes.min_height = std::min(sizes.min_height, sizes.height);
    return sizes;
}

}  // namespace quorvane::app_context
