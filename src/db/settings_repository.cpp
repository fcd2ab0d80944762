// The app_settings key/value store and the two user-editable limits.
#include <algorithm>
#include <charconv>

#include "core/time.h"
#include "db/database.h"
#include "db/kept_statement.h"
#include "db/settings_repository.h"

namespace quorvane {

namespace {

// Keeps text values in app_settings by key, and builds two integer limits on top of them. A limit
// is clamped to its range both when it is written and when it is read, so a stored number outside
// the range still yields a usable one. The functions that take a connection run on the caller's;
// those that take a Database, and the SettingsRepository methods, open one of their own per call.
constexpr std::string_view kConversationCapKey = "conversation_output_char_cap";

// min must not exceed max, or std::clamp is undefined. The fallback is returned without clamping,
// so it has to lie within the range itself.
struct Limit {
    std::int64_t fallback;
    std::int64_t min;
    std::int64_t max;
};
constexpr Limit kConversationCap{kConversationOutputCharCapDefault, kConversationOutputCharCapMin,
                                 kConversationOutputCharCapMax};
constexpr Limit kEventBudget{kAnalysisEventBudgetMbDefault, kAnalysisEventBudgetMbMin, kAnalysisEventBudgetMbMax};

// Unparsable text gives the fallback, but a number out of range gives the nearest bound. With
// fallback 50, min 10 and max 100, "500" reads as 100 and "abc" as 50; digits too long for 64 bits
// also read as 50, since parsing fails before the clamp.
std::int64_t read_limit(const std::optional<std::string>& stored, const Limit& limit) {
    if (!stored) return limit.fallback;
    auto parsed = parse_setting_integer(*stored);
    if (!parsed) return limit.fallback;
    return std::clamp(*parsed, limit.min, limit.max);
}

// Returns the number actually stored, which differs from `value` when that was out of range.
Result<std::int64_t> write_limit(const Database& db, std::string_view key, std::int64_t value, const Limit& limit) {
    const std::int64_t clamped = std::clamp(value, limit.min, limit.max);
    auto conn = TRY(db.connect());
    TRY_STATUS(set_app_setting(conn, key, std::to_string(clamped)));
    return clamped;
}

Status set_one(const Database& db, std::string_view key, std::string_view value) {
    auto conn = TRY(db.connect());
    return set_app_setting(conn, key, value);
}

}  // namespace

// Accepts an optional sign and ASCII digits, nothing else: "1.5", " 7" and "12 " all give nullopt.
std::optional<std::int64_t> parse_setting_integer(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Catches a lone sign as well as empty text.
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // Parse with the sign attached so that the most negative value does not overflow.
    std::string signed_text = negative ? "-" + std::string(digits) : std::string(digits);
    std::int64_t value = 0;
    // from_chars takes a leading minus but no plus, so "+42" arrives here as "42" and "-7" as
    // "-7". A value beyond 64 bits sets `ec`.
    auto [ptr, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
    if (ec != std::errc() || ptr != signed_text.data() + signed_text.size()) return std::nullopt;
    return value;
}

// A key without a row is a success holding nullopt; an error means the query itself failed.
Result<std::optional<std::string>> app_setting_value(db::Connection& conn, std::string_view key) {
    auto st = TRY(db::kept_statement(conn, "SELECT value FROM app_settings WHERE key = ?1"));
    TRY_STATUS(st->bind_all(key));
    if (!TRY(st->step())) return std::optional<std::string>();
    return st->opt_text(0);
}

// The upsert needs a unique key column, and renews updated_at even when the value stays the same.
Status set_app_setting(db::Connection& conn, std::string_view key, std::string_view value) {
    return conn.execute(
        "INSERT INTO app_settings (key, value, updated_at) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
        key, value, now_stored_timestamp());
}

// Deleting a key that has no row still succeeds.
Status clear_app_setting(db::Connection& conn, std::string_view key) {
    return conn.execute("DELETE FROM app_settings WHERE key = ?1", key);
}

Result<std::int64_t> db::settings::conversation_output_char_cap(const Database& store) {
    auto conn = TRY(store.connect());
    return read_limit(TRY(app_setting_value(conn, kConversationCapKey)), kConversationCap);
}

Result<std::int64_t> db::settings::set_conversation_output_char_cap(const Database& store, std::int64_t value) {
    return write_limit(store, kConversationCapKey, value, kConversationCap);
}

Result<std::int64_t> db::settings::analysis_event_budget_mb(const Database& store) {
    auto conn = TRY(store.connect());
    auto st = TRY(conn.prepare("SELECT value FROM app_settings WHERE key = 'analysis_event_budget_mb'"));
    // Stays empty when there is no row, which read_limit turns into the fallback.
    std::optional<std::string> stored;
    if (TRY(st.step())) stored = st.opt_text(0);
    return read_limit(stored, kEventBudget);
}

Result<std::int64_t> db::settings::set_analysis_event_budget_mb(const Database& store, std::int64_t value) {
    // This key must match the literal in the query of analysis_event_budget_mb, or the reader
    // would miss what is stored here.
    return write_limit(store, "analysis_event_budget_mb", value, kEventBudget);
}

Result<std::optional<std::string>> SettingsRepository::desktop_cloud_auth_person_id() const {
    auto conn = TRY(db_.connect());
    return app_setting_value(conn, "desktop_cloud_auth_person_id");
}

Result<std::optional<std::string>> SettingsRepository::desktop_cloud_auth_api_base_url() const {
    auto conn = TRY(db_.connect());
    return app_setting_value(conn, "desktop_cloud_auth_api_base_url");
}

Status SettingsRepository::set_desktop_cloud_auth_person_id(std::string_view person_id) const {
    return set_one(db_, "desktop_cloud_auth_person_id", person_id);
}

// Removes the person id only; the stored API base URL stays.
Status SettingsRepository::clear_desktop_cloud_auth_person_id() const {
    auto conn = TRY(db_.connect());
    return clear_app_setting(conn, "desktop_cloud_auth_person_id");
}

Status SettingsRepository::set_desktop_cloud_auth_api_base_url(std::string_view url) const {
    return set_one(db_, "desktop_cloud_auth_api_base_url", url);
}

}  // namespace quorvane
