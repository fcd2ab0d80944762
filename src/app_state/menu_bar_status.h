// The menu-bar item's title: which Codex login is live and how much of its two rate-limit windows
// is left. The item itself belongs to the window shell; the state re-titles it through its handle.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app_state/app_state.h"
#include "core/error.h"
#include "core/json.h"
#include "models/account_records.h"

namespace quorvane {

inline constexpr std::string_view kMenuBarItemId = "quorvane-menu-bar";
inline constexpr std::string_view kMenuBarOpenId = "menu-bar-open";
inline constexpr std::string_view kMenuBarQuitId = "menu-bar-quit";

// "{label} · {primary}% / {secondary}%" with the remaining percentages, either part alone, or
// "Quorvane". `usage` is the stored usage record; only "available" usage with both used
// percentages counts.
std::string build_menu_bar_title(const std::optional<std::string>& label, const std::optional<OrderedJson>& usage);

// The title for the live login and its stored usage.
Result<std::string> build_menu_bar_status_title(const AppState& state);
// The same from an accounts snapshot the caller has just built.
Result<std::string> menu_bar_title_for(const AppState& state, const CodexAccountsSnapshot& snapshot);

// The title, or "Quorvane" when it cannot be computed (the failure is logged): the item must
// never be left without one.
std::string menu_bar_status_title_or_default(const AppState& state);

// Computes the title and sets it on the item; the first error is returned.
Status refresh_menu_bar_status_item(const AppState& state);
Status refresh_menu_bar_status_item(const AppState& state, const CodexAccountsSnapshot& snapshot);

}  // namespace quorvane
