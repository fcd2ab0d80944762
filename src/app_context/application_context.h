// The fixed configuration the window shell starts with: identity, the one window, the icons, the
// page's script hashes, the shell operations the page may call, the opener's scope, the updater's
// feed and the embedded assets. Built once at start-up from constants; nothing is read from disk.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app_context/assets.h"
#include "core/error.h"
#include "platform/app_handle.h"

namespace quorvane::app_context {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct WindowConfig {
    std::string label;
    std::string page;  // the asset the window loads
    std::string title;
    double width = 0, height = 0;
    double min_width = 0, min_height = 0;
    Rgba background;
    bool resizable = true;
    bool decorations = true;
    bool maximized = false;
    bool fullscreen = false;
    bool focus = true;
    bool visible = true;
};

// The default window icon, decoded: 32 x 32 RGBA pixels, rows top to bottom.
struct IconImage {
    static constexpr int kSize = 32;
    std::array<std::uint8_t, kSize * kSize * 4> rgba{};
};

// The operations of one facility the page may call, for the windows named.
struct PermissionGrant {
    std::vector<std::string> windows;
    std::string facility;
    std::vector<std::string> operations;
};

struct UpdaterConfig {
    std::vector<std::string> endpoints;  // HTTPS URLs, tried in order
    std::string pubkey;
    // No feed or no key: a check answers that there is no update.
    bool configured() const { return !endpoints.empty() && !pubkey.empty(); }
};

struct ApplicationContext {
    AppConfig identity;
    std::string description;
    std::vector<WindowConfig> windows;
    std::vector<std::string> icons;
    IconImage default_icon;
    std::vector<PermissionGrant> permissions;
    std::vector<std::string> opener_scope;  // URL patterns; a trailing "*" matches any rest
    UpdaterConfig updater;
    const AssetTable* assets = nullptr;
};

ApplicationContext build_application_context(const AssetTable& assets = embedded_assets());

// Whether the page in window `window` may call the shell operation `operation`
// ("facility.operation", as the page's bridge names it).
bool shell_operation_allowed(const ApplicationContext& context, std::string_view window, std::string_view operation);

// Whether the opener may open `url`: it must match one pattern of the opener scope (the scheme
// compared case-insensitively) and hold no white space or control character.
bool opener_url_allowed(const ApplicationContext& context, std::string_view url);

}  // namespace quorvane::app_context
