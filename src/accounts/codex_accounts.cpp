#include "accounts/codex_accounts.h"

namespace quorvane::accounts {

Result<std::optional<OrderedJson>> current_codex_account(const std::filesystem::path&, const std::filesystem::path&,
                                                         const std::vector<ProcessSnapshot>&) {
    return std::optional<OrderedJson>{};
}

}  // namespace quorvane::accounts
