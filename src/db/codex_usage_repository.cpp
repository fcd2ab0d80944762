// codex_usage_samples: every Codex usage reading, one row each, never updated. A reading's status
// is not stored: a row with an error message reads back as "error", any other as "available".
// The usage history puts a day of those readings and of the tokens telemetry saw into hours.
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "db/codex_usage_repository.h"
#include "models/account_records.h"

// The fourteen data columns in table order, as both the insert and the read name them.
#define QUORVANE_SAMPLE_COLUMNS                                                                          \
    "account_key, fetched_at, auth_mode, plan_type, primary_used_percent, primary_window_minutes, "    \
    "primary_resets_at, secondary_used_percent, secondary_window_minutes, secondary_resets_at, has_credits, " \
    "unlimited_credits, credits_balance, error_message"

namespace quorvane {
namespace {

using std::chrono::hours;

// "2026-12-16T09": the UTC hour as the first 13 characters of its stored text.
std::string hour_key(SysTime hour) {
    // An hour is stored as text, so both range bounds below compare keys as strings. The zero
    // padding is what makes text order equal time order: "2026-12-16T09" sorts before
    // "2026-12-16T10", which an unpadded "T9" would not.
    const auto day = std::chrono::floor<std::chrono::days>(hour);
    const std::chrono::year_month_day date(day);
    const auto hh = std::chrono::duration_cast<hours>(hour - day).count();
    return fmt::format("{:04}-{:02}-{:02}T{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                       static_cast<unsigned>(date.day()), hh);
}

// One hour's running totals. Sessions are a set because one session can report many completed
// responses in an hour and still counts once there; a session active in two hours counts in both.
struct TokenHour {
    std::int64_t tokens = 0;
    std::unordered_set<std::string> sessions;
};

}  // namespace

Result<std::optional<CodexUsageSnapshot>> db::codex_usage::latest_codex_usage_sample(const Database& store,
                                                                                     std::string_view account_key) {
    auto conn = TRY(store.connect());
    auto st = TRY(conn.prepare(
        "SELECT " QUORVANE_SAMPLE_COLUMNS " FROM codex_usage_samples WHERE account_key = ?1 "
        "ORDER BY fetched_at DESC, id DESC LIMIT 1"));
    TRY_STATUS(st.bind_all(account_key));
    // An account with no readings is an ordinary outcome: an empty optional, not an error.
    if (!TRY(st.step())) return std::optional<CodexUsageSnapshot>{};
    // Keeps three states apart: NULL stays empty (not known), 0 is false, any other integer is
    // true.
    auto flag = [&](int col) -> Result<std::optional<bool>> {
        auto value = TRY(st.get_opt_int64(col));
        if (!value) return std::optional<bool>{};
        return std::optional<bool>(*value != 0);
    };
    CodexUsageSnapshot s;
    // The column numbers follow the order of QUORVANE_SAMPLE_COLUMNS, so a change to that list
    // must be carried through here and in the insert's placeholders. The plain getters fail the
    // whole read on NULL, the get_opt ones let it through as empty.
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

Status db::codex_usage::insert_codex_usage_sample(const Database& store, const CodexUsageSnapshot& s) {
    auto conn = TRY(store.connect());
    auto st = TRY(conn.prepare(
        "INSERT INTO codex_usage_samples (" QUORVANE_SAMPLE_COLUMNS ") "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)"));
    // Values go to ?1 to ?14 by position, in the column list's order. The snapshot's status is
    // left out, because the read derives it from error_message.
    TRY_STATUS(st.bind_all(s.account_key, s.fetched_at, s.auth_mode, s.plan_type, s.primary_used_percent,
                           s.primary_window_minutes, s.primary_resets_at, s.secondary_used_percent,
                           s.secondary_window_minutes, s.secondary_resets_at, s.has_credits, s.unlimited_credits,
                           s.credits_balance, s.error_message));
    return st.run();
}

// The account key selects the samples only; tokens are summed over the telemetry of all accounts.
// Both reads are sorted into the same hour slots, which then become the points, oldest first.
Result<CodexUsageHistorySnapshot> db::codex_usage::build_codex_usage_history_snapshot(const Database& store,
                                                                                      std::string_view account_key,
                                                                                      SysTime now) {
    CodexUsageHistorySnapshot history;
    history.account_key = std::string(account_key);
    history.latest_sample = TRY(latest_codex_usage_sample(store, account_key));
    // Without a sample the status keeps the value the snapshot was constructed with.
    if (history.latest_sample) history.status = history.latest_sample->status;

    // With now at 2026-12-16T09:41, first is 2026-12-15T10:00 and last is 2026-12-16T09:00. They
    // lie 23 hours apart, so count is 24, the current unfinished hour included.
    const SysTime first = std::chrono::floor<hours>(now - hours(23));
    const SysTime last = std::chrono::floor<hours>(now);
    const auto count = static_cast<std::size_t>((last - first) / hours(1)) + 1;
    // Which hour of the range an instant falls in.
    auto bucket_of = [&](SysTime t) -> std::optional<std::size_t> {
        // This test must come before the division, which truncates toward zero: 30 minutes before
        // first would give 0 and land in the oldest hour.
        if (t < first) return std::nullopt;
        const auto index = static_cast<std::size_t>((t - first) / hours(1));
        return index < count ? std::optional<std::size_t>(index) : std::nullopt;
    };
    std::unordered_map<std::string, std::size_t> bucket_by_key;
    // The same slots by text key, for times that are matched by their first 13 characters instead
    // of as instants.
    for (std::size_t i = 0; i < count; ++i) bucket_by_key.emplace(hour_key(first + hours(i)), i);

    auto conn = TRY(store.connect());

    // Telemetry times keep the exporter's own text, whatever its offset: read as instants. The
    // text bound only narrows the range read; two days before the first hour no offset reaches.
    std::vector<TokenHour> tokens(count);
    {
        // Each of the four counts comes from its own column, else from the attributes JSON, else
        // is 0. The final 0 matters because one NULL term would make the whole sum NULL.
        // json_valid guards json_extract, which raises an error on malformed text and would end
        // the read. A column holding 0 counts as present and does not fall back to the JSON.
        auto st = TRY(conn.prepare(
            "SELECT session_id, occurred_at, "
            "COALESCE(input_token_count, CASE WHEN json_valid(attributes_json) THEN "
            "CAST(json_extract(attributes_json, '$.input_token_count') AS INTEGER) END, 0) + "
            "COALESCE(output_token_count, CASE WHEN json_valid(attributes_json) THEN "
            "CAST(json_extract(attributes_json, '$.output_token_count') AS INTEGER) END, 0) + "
            "COALESCE(cached_token_count, CASE WHEN json_valid(attributes_json) THEN "
            "CAST(json_extract(attributes_json, '$.cached_token_count') AS INTEGER) END, 0) + "
            "COALESCE(reasoning_token_count, CASE WHEN json_valid(attributes_json) THEN "
            "CAST(json_extract(attributes_json, '$.reasoning_token_count') AS INTEGER) END, 0) "
            "FROM otel_decoded_events WHERE event_name = 'codex.sse_event' AND event_kind = 'response.completed' "
            "AND signal_type = 'logs' AND occurred_at >= ?1"));
        // With first at 2026-12-15T10 the bound is "2026-12-13T10". An event at 10:30 UTC written
        // with offset -12:00 reads "2026-12-14T22:30", which a bound at first itself would miss.
        // Surplus rows are dropped by bucket_of.
        TRY_STATUS(st.bind_all(hour_key(first - hours(48))));
        while (TRY(st.step())) {
            const std::string occurred_at = st.text(1);
            std::optional<std::size_t> bucket;
            // A time that parses is placed by its instant alone, even if that puts it outside the
            // range. Only text that doesn't parse is matched by its leading hour, which is then
            // taken as UTC.
            if (auto instant = parse_rfc3339_instant(occurred_at)) {
                bucket = bucket_of(*instant);
            } else if (auto it = bucket_by_key.find(occurred_at.substr(0, 13)); it != bucket_by_key.end()) {
                bucket = it->second;
            }
            if (!bucket) continue;
            tokens[*bucket].tokens += st.int64(2);
            // An event without a session id still adds its tokens but doesn't raise the session
            // count.
            if (auto session = st.opt_text(0)) tokens[*bucket].sessions.insert(std::move(*session));
        }
    }

    // Every hour gets a point, so quiet hours show up with zero tokens and sessions instead of
    // leaving gaps.
    history.points.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto& point = history.points[i];
        point.bucket_start_at = format_stored_timestamp(first + hours(i));
        point.total_tokens = tokens[i].tokens;
        point.session_count = static_cast<std::int64_t>(tokens[i].sessions.size());
    }

    // Fetch times are the store's own UTC text, so an hour is their first 13 characters
    // whatever their fraction digits, and the hour's key bounds the range.
    auto st = TRY(conn.prepare(
        "SELECT substr(fetched_at, 1, 13) AS hour, COUNT(*), MAX(primary_used_percent), MAX(secondary_used_percent) "
        "FROM codex_usage_samples WHERE account_key = ?1 AND fetched_at >= ?2 GROUP BY hour"));
    // The key is a prefix of every time in its hour, and a prefix sorts before the longer text, so
    // "2026-12-15T10" lets in "2026-12-15T10:00:00" and everything later.
    TRY_STATUS(st.bind_all(account_key, hour_key(first)));
    while (TRY(st.step())) {
        auto it = bucket_by_key.find(TRY(st.get_text(0)));
        // The query has no upper bound; a sample fetched after the last hour finds no slot and is
        // skipped.
        if (it == bucket_by_key.end()) continue;
        auto& point = history.points[it->second];
        // COUNT(*) includes failed readings, while MAX skips NULL percentages. An hour whose
        // readings all lack a percentage therefore has a sample count but an empty maximum. Hours
        // with no row keep the point's initial values.
        point.sample_count = TRY(st.get_int64(1));
        point.primary_used_percent_max = TRY(st.get_opt_real(2));
        point.secondary_used_percent_max = TRY(st.get_opt_real(3));
    }
    return history;
}

}  // namespace quorvane
