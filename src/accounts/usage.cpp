#include "accounts/usage.h"

#include "accounts/codex_accounts.h"

namespace quorvane::accounts {

Result<std::optional<CodexUsageSnapshot>> current_usage_snapshot(const std::filesystem::path& codex_home,
                                                                 const Database& database) {
    auto context = TRY(current_auth_context(codex_home));
    if (!context) return std::optional<CodexUsageSnapshot>{};
    if (context->auth_mode == "api_key") {
        CodexUsageSnapshot unsupported;
        unsupported.account_key = context->account_key;
        unsupported.fetched_at = now_stored_timestamp();
        unsupported.auth_mode = context->auth_mode;
        unsupported.plan_type = context->plan_type;
        unsupported.status = "unsupported";
        unsupported.error_message = kApiKeyUsageUnsupported;
        return std::optional<CodexUsageSnapshot>(std::move(unsupported));
    }
    return database.latest_codex_usage_sample(context->account_key);
}

Result<std::optional<OrderedJson>> current_usage_history(const std::filesystem::path&, const Database&, SysTime) {
    return std::optional<OrderedJson>{};
}

}  // namespace quorvane::accounts
