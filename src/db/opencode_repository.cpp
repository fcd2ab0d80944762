// The OpenCode extension's usage readings and the bridge settings.
#include <algorithm>
#include <charconv>
#include <cstdio>

#include "db/opencode_repository.h"
#include "models/opencode_records.h"

namespace quorvane {
namespace {

// Keeps one usage row per account key and a small key/value settings table, with a connection
// opened for each call from outside. Both tables are written by upserts shared in the unnamed
// namespace, so a repeated push overwrites the earlier one instead of adding a row. A push touches
// both: the reading first, then its time under last_extension_push, which is later parsed back
// into an instant. The column list here and usage_row are tied by position, so a column added to
// one must be added at the same place in the other.
constexpr std::string_view kUsageColumns =
    "id, account_key, fetched_at, rolling_usage_percent, weekly_usage_percent, monthly_usage_percent, "
    "rolling_resets_at, weekly_resets_at, monthly_resets_at, created_at";

// Reads by position in kUsageColumns. The first column that fails to read ends the function with
// its error, so a half-filled record is not returned.
Result<ExtensionUsageRecord> usage_row(const db::Statement& st) {
    ExtensionUsageRecord r;
    r.id = TRY(st.get_int64(0));
    r.account_key = TRY(st.get_text(1));
    r.fetched_at = TRY(st.get_text(2));
    r.rolling_usage_percent = TRY(st.get_real(3));
    r.weekly_usage_percent = TRY(st.get_real(4));
    r.monthly_usage_percent = TRY(st.get_real(5));
    r.rolling_resets_at = TRY(st.get_text(6));
    r.weekly_resets_at = TRY(st.get_text(7));
    r.monthly_resets_at = TRY(st.get_text(8));
    r.created_at = TRY(st.get_text(9));
    return r;
}

// Anything but the exact text "false" counts as on: "0", "False" and an empty value all read as
// true.
bool setting_on(const std::string& value) { return value != "false"; }

// Decimal, an optional leading '+', within 1..65535; anything else is no port.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    // std::from_chars takes no plus sign, so one is dropped here: "+8080" gives 8080, while
    // "++80", " 80" and "-1" fail the digit test below and a lone "+" is left empty.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits alone do not make a port: "70000" parses but is above 65535, and a number too long
    // for unsigned comes back as an error in ec.
    if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// SQLite's own datetime('now') form, taken as UTC.
std::optional<SysTime> parse_sqlite_datetime(std::string_view text) {
    // The form "2024-05-01 12:30:00" is exactly 19 characters long.
    if (text.size() != 19) return std::nullopt;
    int y, mo, d, h, mi, s;
    char tail;
    // The seventh conversion is there to fail: a count of 7 means text was left after the seconds,
    // and fewer than 6 means a field is missing.
    if (std::sscanf(std::string(text).c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6)
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(mo)),
                                           std::chrono::day(static_cast<unsigned>(d))};
    // The calendar check refuses days such as 2023-02-29. The sign checks are needed because %2d
    // also accepts "-1".
    if (!date.ok() || h > 23 || mi > 59 || s > 59 || h < 0 || mi < 0 || s < 0) return std::nullopt;
    return SysTime(std::chrono::sys_days(date)) + std::chrono::hours(h) + std::chrono::minutes(mi) +
           std::chrono::seconds(s);
}

// ON CONFLICT needs a unique index on account_key. A conflicting push replaces each figure and
// restarts created_at, so that column tells when the row was last written by a push.
Status upsert_usage(db::Connection& conn, std::string_view account_key, const ExtensionUsageUpdate& u) {
    return conn.execute(
        "INSERT INTO opencode_extension_usage (account_key, fetched_at, rolling_usage_percent, weekly_usage_percent, "
        "monthly_usage_percent, rolling_resets_at, weekly_resets_at, monthly_resets_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(account_key) DO UPDATE SET fetched_at = excluded.fetched_at, "
        "rolling_usage_percent = excluded.rolling_usage_percent, weekly_usage_percent = excluded.weekly_usage_percent, "
        "monthly_usage_percent = excluded.monthly_usage_percent, rolling_resets_at = excluded.rolling_resets_at, "
        "weekly_resets_at = excluded.weekly_resets_at, monthly_resets_at = excluded.monthly_resets_at, "
        "created_at = datetime('now')",
        account_key, u.fetched_at, u.rolling_usage_percent, u.weekly_usage_percent, u.monthly_usage_percent,
        u.rolling_resets_at, u.weekly_resets_at, u.monthly_resets_at);
}

// updated_at moves on each write, even when the value stays the same.
Status set_setting(db::Connection& conn, std::string_view key, std::string_view value) {
    return conn.execute(
        "INSERT INTO bridge_settings (key, value, updated_at) VALUES (?, ?, datetime('now')) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
        key, value);
}

}  // namespace

Status db::opencode::upsert_opencode_extension_usage(const Database& store, std::string_view account_key,
                                                     const ExtensionUsageUpdate& u) {
    auto conn = TRY(store.connect());
    return upsert_usage(conn, account_key, u);
}

Status db::opencode::store_extension_push(const Database& store, std::string_view account_key,
                                          const ExtensionUsageUpdate& update, SysTime at) {
    auto conn = TRY(store.connect());
    // A reading is the extension's latest figures, pushed again within minutes: the log is synced
    // at its checkpoints rather than on every push (the level the store's batch writes use).
    TRY_STATUS(conn.exec("PRAGMA synchronous = NORMAL"));
    // The time is recorded only once the reading is stored, so a failed reading leaves the
    // previous push time in place. The added context tells the caller which of the two writes
    // failed.
    if (auto stored = upsert_usage(conn, account_key, update); !stored)
        return std::move(stored).error().context("Failed to store extension usage");
    if (auto recorded = set_setting(conn, "last_extension_push", format_stored_timestamp(at)); !recorded)
        return std::move(recorded).error().context("Failed to record extension push");
    return ok_status();
}

Result<std::optional<ExtensionUsageRecord>> db::opencode::get_latest_opencode_extension_usage(
    const Database& store, std::string_view account_key) {
    auto conn = TRY(store.connect());
    auto st = TRY(conn.prepare(fmt::format("SELECT {} FROM opencode_extension_usage WHERE account_key = ? "
                                           "ORDER BY fetched_at DESC LIMIT 1",
                                           kUsageColumns)));
    TRY_STATUS(st.bind_all(account_key));
    // No reading for the account is an empty optional, not an error.
    if (!TRY(st.step())) return std::optional<ExtensionUsageRecord>();
    return std::optional<ExtensionUsageRecord>(TRY(usage_row(st)));
}

Result<std::optional<std::string>> db::opencode::get_bridge_setting(const Database& store, std::string_view key) {
    auto conn = TRY(store.connect());
    auto st = TRY(conn.prepare("SELECT value FROM bridge_settings WHERE key = ?"));
    TRY_STATUS(st.bind_all(key));
    if (!TRY(st.step())) return std::optional<std::string>();
    return std::optional<std::string>(st.text(0));
}

Status db::opencode::set_bridge_setting(const Database& store, std::string_view key, std::string_view value) {
    auto conn = TRY(store.connect());
    return set_setting(conn, key, value);
}

Result<BridgeSettings> db::opencode::get_bridge_settings(const Database& store) {
    auto conn = TRY(store.connect());
    auto st = TRY(conn.prepare("SELECT key, value FROM bridge_settings"));
    // Starts from the struct's own defaults, which stand for each key the table does not hold.
    BridgeSettings settings;
    while (TRY(st.step())) {
        const auto key = st.text(0);
        const auto value = st.text(1);
        // Other keys in the table, such as last_extension_push, fall through unread. A port that
        // does not parse becomes the default port rather than failing the whole read.
        if (key == "enabled") settings.enabled = setting_on(value);
        else if (key == "auto_start") settings.auto_start = setting_on(value);
        else if (key == "port") settings.port = parse_port(value).value_or(kDefaultBridgePort);
    }
    return settings;
}

Status db::opencode::record_extension_push(const Database& store, SysTime at) {
    return set_bridge_setting(store, "last_extension_push", format_stored_timestamp(at));
}

Result<std::optional<SysTime>> db::opencode::get_last_extension_push(const Database& store) {
    const auto value = TRY(get_bridge_setting(store, "last_extension_push"));
    if (!value) return std::optional<SysTime>();
    // A text with a "T" and an offset is handled here; the plain SQLite form goes to the second
    // parser. A value neither can read comes back as an empty optional, the same as no push at
    // all.
    if (auto at = parse_rfc3339_instant(*value)) return at;
    return parse_sqlite_datetime(*value);
}

}  // namespace quorvane
