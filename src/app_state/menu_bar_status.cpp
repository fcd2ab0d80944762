/*
 * Builds the text shown on the menu-bar item and hands it to the application handle. An accounts
 * snapshot supplies the email of the live login, the database and Codex home supply the usage
 * record, and build_menu_bar_title joins the two without touching either source. Errors from those
 * reads travel up through the Result-returning functions and end either at the caller or, in
 * menu_bar_status_title_or_default, in a log line and a fixed title.
 */
#include "app_state/menu_bar_status.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "accounts/usage.h"
#include "app_state/codex_accounts.h"
#include "core/log.h"
#include "core/text.h"

namespace quorvane {
namespace {

// A missing key and a value of another type, such as null or a string, both give nullopt, so the
// caller has a single case to check.
std::optional<double> number_member(const OrderedJson& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// The used figure is rounded before the subtraction: 37.5 used becomes 38 and leaves 62. The clamp
// keeps an out-of-range figure presentable, so 120 used gives 0 instead of -20.
long long remaining_percent(double used) {
    // std::round rounds halves away from zero.
    const double remaining = 100.0 - std::round(used);
    return static_cast<long long>(std::clamp(remaining, 0.0, 100.0));
}

}  // namespace

std::string build_menu_bar_title(const std::optional<std::string>& label, const std::optional<OrderedJson>& usage) {
    std::optional<std::string> label_part;
    if (label) {
        std::string trimmed(trim(*label));
        // A label made only of whitespace counts as no label, which keeps the title from starting
        // with a bare separator.
        if (!trimmed.empty()) label_part = std::move(trimmed);
    }
    std::optional<std::string> usage_part;
    if (usage && usage->is_object()) {
        auto status = usage->find("status");
        auto primary = number_member(*usage, "primaryUsedPercent");
        auto secondary = number_member(*usage, "secondaryUsedPercent");
        if (status != usage->end() && status->is_string() && status->get<std::string>() == "available" && primary &&
            secondary)
            usage_part = fmt::format("{}% / {}%", remaining_percent(*primary), remaining_percent(*secondary));
    }
    if (label_part && usage_part) return fmt::format("{} \u00b7 {}", *label_part, *usage_part);
    if (label_part) return *label_part;
    if (usage_part) return *usage_part;
    return "Quorvane";
}

Result<std::string> build_menu_bar_status_title(const AppState& state) {
    return menu_bar_title_for(state, TRY(codex_accounts_snapshot(state)));
}

Result<std::string> menu_bar_title_for(const AppState& state, const CodexAccountsSnapshot& snapshot) {
    std::optional<std::string> label;
    if (snapshot.current_auth) label = snapshot.current_auth->email;
    auto usage = TRY(accounts::current_usage_snapshot(state.codex_home, state.database));
    std::optional<OrderedJson> usage_record;
    if (usage) usage_record = OrderedJson(*usage);
    return build_menu_bar_title(label, usage_record);
}

std::string menu_bar_status_title_or_default(const AppState& state) {
    auto title = build_menu_bar_status_title(state);
    if (title) return *title;
    log::error("menu_bar_status", fmt::format("failed to build the menu-bar title: {}", title.error().message()));
    return "Quorvane";
}

Status refresh_menu_bar_status_item(const AppState& state) {
    return refresh_menu_bar_status_item(state, TRY(codex_accounts_snapshot(state)));
}

Status refresh_menu_bar_status_item(const AppState& state, const CodexAccountsSnapshot& snapshot) {
    auto title = TRY(menu_bar_title_for(state, snapshot));
    // The title is computed before this check, so a failed read is still returned as an error when
    // there is no handle to update.
    if (!state.app_handle) return ok_status();
    return state.app_handle->set_tray_title(title);
}

}  // namespace quorvane
