// codex_usage_samples: every Codex usage reading, one row each, never updated. A reading's status
// is not stored: a row with an error message reads back as "error", any other as "available".
#include "db/database.h"
#include "models/account_records.h"

// The fourteen data columns in table order, as both the insert and the read name them.
#define QUORVANE_SAMPLE_COLUMNS                                                                          \
    "account_key, fetched_at, auth_mode, plan_type, primary_used_percent, primary_window_minutes, "    \
    "primary_resets_at, secondary_used_percent, secondary_window_minutes, secondary_resets_at, has_credits, " \
    "unlimited_credits, credits_balance, error_message"

namespace quorvane {

Result<std::optional<CodexUsageSnapshot>> Database::latest_codex_usage_sample(std::string_view account_key) const {
    auto conn = TRY(connect());
    auto st = TRY(conn.prepare(
        "SELECT " QUORVANE_SAMPLE_COLUMNS " FROM codex_usage_samples WHERE account_key = ?1 "
        "ORDER BY fetched_at DESC, id DESC LIMIT 1"));
    TRY_STATUS(st.bind_all(account_key));
    if (!TRY(st.step())) return std::optional<CodexUsageSnapshot>{};
    auto flag = [&](int col) -> Result<std::optional<bool>> {
        auto value = TRY(st.get_opt_int64(col));
        if (!value) return std::optional<bool>{};
        return std::optional<bool>(*value != 0);
    };
    CodexUsageSnapshot s;
    s.account_key = TRY(st.get_text(0));
    s.fetched_at = TRY(st.get_text(1));
    s.auth_mode = TRY(st.get_text(2));
    s.plan_type = TRY(st.get_opt_text(3));
    s.primary_used_percent = TRY(st.get_opt_real(4));
    s.primary_window_minutes = TRY(st.get_opt_int64(5));
    s.primary_resets_at = TRY(st.get_opt_text(6));
    s.secondary_used_percent = TRY(st.get_opt_real(7));
    s.secondary_window_minutes = TRY(st.get_opt_int64(8));
    s.secondary_resets_at = TRY(st.get_opt_text(9));
    s.has_credits = TRY(flag(10));
    s.unlimited_credits = TRY(flag(11));
    s.credits_balance = TRY(st.get_opt_text(12));
    s.error_message = TRY(st.get_opt_text(13));
    s.status = s.error_message ? "error" : "available";
    return std::optional<CodexUsageSnapshot>(std::move(s));
}

Status Database::insert_codex_usage_sample(const CodexUsageSnapshot& s) const {
    auto conn = TRY(connect());
    auto st = TRY(conn.prepare(
        "INSERT INTO codex_usage_samples (" QUORVANE_SAMPLE_COLUMNS ") "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)"));
    TRY_STATUS(st.bind_all(s.account_key, s.fetched_at, s.auth_mode, s.plan_type, s.primary_used_percent,
                           s.primary_window_minutes, s.primary_resets_at, s.secondary_used_percent,
                           s.secondary_window_minutes, s.secondary_resets_at, s.has_credits, s.unlimited_credits,
                           s.credits_balance, s.error_message));
    return st.run();
}

}  // namespace quorvane
