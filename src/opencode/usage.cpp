/*
 * Builds a usage snapshot from the latest reading a browser extension pushed.
 * refresh_current_usage looks up the live key, reads the stored record for it and hands that to
 * extension_usage_to_snapshot; without a record it builds an `unavailable` snapshot itself.
 */
#include "opencode/usage.h"

#include "core/time.h"
#include "db/opencode_repository.h"
#include "opencode/accounts.h"

namespace quorvane::opencode {

OpenCodeUsageSnapshot extension_usage_to_snapshot(const ExtensionUsageRecord& r, std::string account_key) {
    OpenCodeUsageSnapshot s;
    s.account_key = std::move(account_key);
    s.fetched_at = r.fetched_at;
    s.status = "available";
    s.primary_used_percent = r.rolling_usage_percent;
    // The window lengths are fixed here in minutes, not read from the record: 300 is 5 hours,
    // 10080 is 7 days and 43200 is 30 days.
    s.primary_window_minutes = 300;
    s.primary_resets_at = r.rolling_resets_at;
    s.secondary_used_percent = r.weekly_usage_percent;
    s.secondary_window_minutes = 10080;
    s.secondary_resets_at = r.weekly_resets_at;
    s.monthly_used_percent = r.monthly_usage_percent;
    s.monthly_window_minutes = 43200;
    s.monthly_resets_at = r.monthly_resets_at;
    s.has_credits = false;
    s.unlimited_credits = false;
    return s;
}

Result<OpenCodeUsageSnapshot> refresh_current_usage(const std::filesystem::path& opencode_home,
                                                    const Database& database) {
    const auto key = TRY(current_auth_usage_key(opencode_home));
    // Having no live key is an error, while a key without readings is a normal result with its own
    // status.
    if (!key) return Error("No authenticated OpenCode account found");
    if (const auto own = TRY(db::opencode::get_latest_opencode_extension_usage(database, *key)))
        return extension_usage_to_snapshot(*own, *key);
    OpenCodeUsageSnapshot none;
    none.account_key = *key;
    none.fetched_at = now_stored_timestamp();
    none.status = "unavailable";
    none.error_message = "No OpenCode usage has been captured from browser extension yet.";
    return none;
}

}  // namespace quorvane::opencode
