/*
 * Fills the start-up configuration from constants and build settings, then answers two questions
 * from it: whether the page may call a shell operation, and whether a URL may be opened outside
 * it. Both checks read the lists set here and refuse what no entry names. The context keeps only a
 * pointer to the asset table, so that table must outlive it.
 */
#include "app_context/application_context.h"

#include <algorithm>
#include <cmath>

#include "app_state/startup.h"
#include "build_config.h"
#include "core/text.h"

namespace quorvane::app_context {
namespace {

// A ring in the accent colour on a rounded square of the window background: legible at 32 px on
// light and dark panels alike.
IconImage draw_default_icon() {
    IconImage icon;
    constexpr int n = IconImage::kSize;
    const double c = (n - 1) / 2.0;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            std::uint8_t* px = &icon.rgba[(y * n + x) * 4];
            // Rounded square with a 7 px corner radius.
            const double dx = std::max(0.0, std::abs(x - c) - (c - 7)), dy = std::max(0.0, std::abs(y - c) - (c - 7));
            // dx and dy tell how far a pixel lies past the inner square. At (0, 0) both are 7, the
            // distance is 9.9 and the pixel keeps its zeroed, transparent value; at (0, 15) dy is
            // 0, so the straight edge is filled.
            if (std::hypot(dx, dy) > 7.0) continue;
            const double r = std::hypot(x - c, y - c);
            const bool ring = r >= 7.5 && r <= 11.5;
            // A diagonal band three pixels across: along its middle it runs from (19, 19) to (25,
            // 25), as (26, 26) already lies 14.8 from the centre.
            const bool tail = x >= c + 3 && y >= c + 3 && std::abs((x - c) - (y - c)) <= 1.5 && r <= 14.5;
            if (ring || tail) {
                px[0] = 16, px[1] = 122, px[2] = 92;  // emerald
            } else {
                px[0] = 24, px[1] = 24, px[2] = 27;  // zinc
            }
            px[3] = 255;
        }
    }
    return icon;
}

bool pattern_matches(std::string_view pattern, std::string_view url) {
    if (!pattern.empty() && pattern.back() == '*') {
        std::string_view prefix = pattern.substr(0, pattern.size() - 1);
        return url.size() >= prefix.size() && ascii_lower(url.substr(0, prefix.size())) == prefix;
    }
    return ascii_lower(url) == pattern;
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        // A newline at the front means an empty line, which is dropped, so a blank setting yields
        // no endpoint.
        if (nl != 0) out.emplace_back(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

}  // namespace

ApplicationContext build_application_context(const AssetTable& assets) {
    ApplicationContext ctx;
    ctx.identity = quorvane_app_config();
    ctx.description = "Local-first Codex waste detection desktop app";

    WindowConfig main;
    main.label = "main";
    main.page = "index.html";
    main.title = "Quorvane";
    main.width = 1400, main.height = 920;
    main.min_width = 1100, main.min_height = 780;
    main.background = {217, 225, 223, 255};
    ctx.windows.push_back(main);

    ctx.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
    ctx.default_icon = draw_default_icon();

    // Must hold the label given to the window above, as shell_operation_allowed compares window
    // names exactly.
    const std::vector<std::string> windows{"main"};
    ctx.permissions = {
        {windows, "app", {"getName", "getVersion"}},
        {windows, "dialog", {"open"}},
        {windows, "opener", {"openUrl"}},
        {windows, "process", {"exit", "relaunch"}},
        {windows, "updater", {"check", "downloadAndInstall"}},
        {windows, "window", {"startDragging", "toggleMaximize"}},
    };
    // Only addresses a browser or mail program handles leave the page.
    ctx.opener_scope = {"http://*", "https://*", "mailto:*"};
    // The release feed and its signing key are deployment settings of the build.
    ctx.updater = UpdaterConfig{split_lines(build_config::kUpdateEndpoints), std::string(build_config::kUpdatePublicKey)};
    ctx.assets = &assets;
    return ctx;
}

bool shell_operation_allowed(const ApplicationContext& context, std::string_view window, std::string_view operation) {
    auto dot = operation.find('.');
    if (dot == std::string_view::npos) return false;
    std::string_view facility = operation.substr(0, dot), op = operation.substr(dot + 1);
    // A grant that does not match is passed over rather than final, so several grants for one
    // facility add up.
    for (const auto& grant : context.permissions) {
        if (grant.facility != facility) continue;
        if (std::find(grant.windows.begin(), grant.windows.end(), window) == grant.windows.end()) continue;
        if (std::find(grant.operations.begin(), grant.operations.end(), op) != grant.operations.end()) return true;
    }
    return false;
}

bool opener_url_allowed(const ApplicationContext& context, std::string_view url) {
    // Read as unsigned, bytes from 0x80 up pass this test; as negative signed values they would be
    // refused with the control characters.
    for (unsigned char ch : url)
        if (ch <= 0x20 || ch == 0x7f) return false;
    return std::any_of(context.opener_scope.begin(), context.opener_scope.end(),
                       [&](const std::string& p) { return pattern_matches(p, url); });
}

}  // namespace quorvane::app_context
