/*
 * Answers each history request with none, touching neither login files nor database.
 */
#include "accounts/usage_history.h"

namespace quorvane::accounts {

Result<std::optional<OrderedJson>> current_usage_history(const std::filesystem::path&, const Database&, SysTime) {
    return std::optional<OrderedJson>{};
}

}  // namespace quorvane::accounts
