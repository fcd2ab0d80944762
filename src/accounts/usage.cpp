#include "accounts/usage.h"

namespace quorvane::accounts {

Result<std::optional<OrderedJson>> current_usage_snapshot(const std::filesystem::path&, const Database&) {
    return std::optional<OrderedJson>{};
}

Result<std::optional<OrderedJson>> current_usage_history(const std::filesystem::path&, const Database&, SysTime) {
    return std::optional<OrderedJson>{};
}

}  // namespace quorvane::accounts
