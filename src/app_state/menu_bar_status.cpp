#include "app_state/menu_bar_status.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "accounts/codex_accounts.h"
#include "accounts/usage.h"
#include "core/log.h"
#include "core/text.h"

namespace quorvane {
namespace {

std::optional<double> number_member(const OrderedJson& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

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
    std::vector<ProcessSnapshot> processes;
    {
        std::lock_guard lock(state.process_cache->mutex);
        processes = state.process_cache->value.processes;
    }
    auto account = TRY(accounts::current_codex_account(state.app_data_dir, state.codex_home, processes));
    std::optional<std::string> label;
    if (account && account->is_object())
        if (auto it = account->find("email"); it != account->end() && it->is_string()) label = it->get<std::string>();
    auto usage = TRY(accounts::current_usage_snapshot(state.codex_home, state.database));
    return build_menu_bar_title(label, usage);
}

std::string menu_bar_status_title_or_default(const AppState& state) {
    auto title = build_menu_bar_status_title(state);
    if (title) return *title;
    log::error("menu_bar_status", fmt::format("failed to build the menu-bar title: {}", title.error().message()));
    return "Quorvane";
}

Status refresh_menu_bar_status_item(const AppState& state) {
    auto title = TRY(build_menu_bar_status_title(state));
    if (!state.app_handle) return ok_status();
    return state.app_handle->set_tray_title(title);
}

}  // namespace quorvane
