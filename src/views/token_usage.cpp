/*
 * Sums tokens and sessions per local calendar day and shapes them into chart ranges that end
 * today. local_row_days turns each row into a day number once, and every range built by
 * build_token_usage_snapshot shares the result; build_range then does the sums and
 * local_midnight_text the limits of each bucket. Days are plain integers, so the next day is one
 * more even where a local day lasts 23 or 25 hours. A null time zone is allowed throughout and
 * means UTC.
 */
#include "views/token_usage.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "models/session_views.h"

namespace quorvane {

// Tries TZ, then the machine's zone, then UTC. The date library throws when it cannot find a zone,
// so each attempt has its own try block and a failure leads to the next.
const date::time_zone* local_time_zone() {
    if (const char* tz = std::getenv("TZ"); tz && *tz) {
        std::string_view name(tz);
        // TZ may begin with a colon, which is not part of the name: ":Europe/Paris" is looked up
        // as "Europe/Paris".
        if (name.front() == ':') name.remove_prefix(1);
        try {
            return date::locate_zone(name);
        } catch (...) {
            // An unknown name: fall through to the machine's zone, as the C library would.
        }
    }
    try {
        return date::current_zone();
    } catch (...) {
    }
    try {
        return date::locate_zone("UTC");
    } catch (...) {
        // Without even UTC the callers get null and count days without a zone.
        return nullptr;
    }
}

LocalNow local_now() { return LocalNow{now(), local_time_zone()}; }

namespace {

using DayNumber = std::int64_t;  // days since 1970-01-01 of a calendar date

// 1970-01-01 is day 0 and 1970-01-02 is day 1; earlier dates are negative.
DayNumber day_number(date::year_month_day ymd) { return date::sys_days{ymd}.time_since_epoch().count(); }

date::year_month_day day_from_number(DayNumber n) {
    return date::year_month_day{date::sys_days{date::days{n}}};
}

// The shift to local time comes before the cut to days: 23:30 UTC at +02:00 is 01:30 on the next
// day. floor, unlike integer division, puts one second before 1970 in day -1 instead of day 0.
DayNumber local_day_of(SysTime instant, const date::time_zone* zone) {
    auto secs = date::floor<std::chrono::seconds>(instant);
    if (!zone) return date::floor<date::days>(secs).time_since_epoch().count();
    auto local = zone->to_local(secs);
    return date::floor<date::days>(local).time_since_epoch().count();
}

// The zero padding makes the keys sort as text in date order.
std::string date_key(date::year_month_day ymd) {
    return fmt::format("{:04}-{:02}-{:02}", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
}

std::string day_label(date::year_month_day ymd) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Months count from 1 and the array from 0.
    return fmt::format("{} {}", kMonths[unsigned(ymd.month()) - 1], unsigned(ymd.day()));
}

// Gives the instant at which a local day begins, written with the offset in force at that moment.
std::string local_midnight_text(DayNumber day, const date::time_zone* zone) {
    date::sys_seconds as_utc{date::days{day}};
    if (!zone) return format_rfc3339_with_offset(as_utc, 0);
    date::local_seconds local{date::days{day}};
    auto info = zone->get_info(local);
    date::sys_seconds instant;
    std::chrono::seconds offset;
    switch (info.result) {
        case date::local_info::unique:
        case date::local_info::ambiguous:  // first is the mapping in force before the change: the earlier instant
            offset = info.first.offset;
            // Local time less its offset is UTC: midnight at +02:00 is 22:00 UTC on the day
            // before.
            instant = date::sys_seconds{local.time_since_epoch()} - offset;
            break;
        case date::local_info::nonexistent:
        default:
            // A clock change skipped midnight, so the day begins at the change itself, with the
            // new offset: if 00:00 jumps to 01:00, the day starts at 01:00.
            instant = info.second.begin;
            offset = info.second.offset;
            break;
    }
    return format_rfc3339_with_offset(instant, static_cast<std::int32_t>(offset.count()));
}

// The instant a row is bucketed by: updated-at when present, else started-at, else imported-at.
// Presence decides, so a malformed updated-at leaves the row out.
std::optional<SysTime> row_instant(const SessionSnapshotRow& row) {
    const std::string& text = row.updated_at ? *row.updated_at : row.started_at ? *row.started_at : row.imported_at;
    return parse_rfc3339_instant(text);
}

struct NamedSums {
    std::int64_t tokens = 0;
    std::int64_t sessions = 0;
};

// One day's sums, whole and split two ways; each row is added to all of them, so either split adds
// up to the day's totals.
struct DaySums {
    std::int64_t tokens = 0;
    std::int64_t sessions = 0;
    std::map<std::string, NamedSums> projects;
    std::map<std::string, NamedSums> originators;
};

// Largest total first, with the name settling ties. The buckets and the series both follow this
// order.
std::vector<std::pair<std::string, std::int64_t>> series_order(const std::map<std::string, std::int64_t>& totals) {
    std::vector<std::pair<std::string, std::int64_t>> order(totals.begin(), totals.end());
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second > b.second;
        return a.first < b.first;
    });
    return order;
}

// row_days must run parallel to rows. The range counts both its ends: 7 days ending on day 100
// begin on day 94.
TokenUsageRangeSnapshot build_range(std::span<const SessionSnapshotRow> rows,
                                    std::span<const std::optional<DayNumber>> row_days, std::int64_t days,
                                    DayNumber today, const date::time_zone* zone) {
    if (days < 1) days = 1;
    const DayNumber first = today - (days - 1);
    std::vector<DaySums> sums(static_cast<std::size_t>(days));
    std::map<std::string, std::int64_t> project_totals;
    std::map<std::string, std::int64_t> originator_totals;

    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Leaves out rows with no readable date and those outside the range, including any dated
        // after today. This also keeps the index below within sums: day 96 in a range from day 94
        // is slot 2.
        if (!row_days[i] || *row_days[i] < first || *row_days[i] > today) continue;
        const auto& row = rows[i];
        DaySums& day = sums[static_cast<std::size_t>(*row_days[i] - first)];
        day.tokens += row.total_tokens;
        day.sessions += 1;
        auto& p = day.projects[row.project_name];
        p.tokens += row.total_tokens;
        p.sessions += 1;
        auto& o = day.originators[row.originator];
        o.tokens += row.total_tokens;
        o.sessions += 1;
        project_totals[row.project_name] += row.total_tokens;
        originator_totals[row.originator] += row.total_tokens;
    }

    const auto projects = series_order(project_totals);
    const auto originators = series_order(originator_totals);

    TokenUsageRangeSnapshot out;
    // The name comes from the length, not from the caller's key: the range stored under "3m" is
    // named "90d" here.
    out.range = fmt::format("{}d", days);
    out.buckets.reserve(sums.size());
    // Each midnight is worked out once and passed on, so a bucket ends exactly where the next one
    // starts.
    std::string next_start = local_midnight_text(first, zone);
    for (std::int64_t d = 0; d < days; ++d) {
        const DayNumber n = first + d;
        const auto ymd = day_from_number(n);
        const DaySums& day = sums[static_cast<std::size_t>(d)];
        TokenUsageBucket bucket;
        bucket.date_key = date_key(ymd);
        bucket.label = day_label(ymd);
        bucket.start_at = std::move(next_start);
        next_start = local_midnight_text(n + 1, zone);
        bucket.end_at = next_start;
        bucket.total_tokens = day.tokens;
        bucket.session_count = day.sessions;
        for (const auto& [name, total] : projects) {
            auto it = day.projects.find(name);
            // A name whose tokens are zero on this day is left out of the bucket's list, though
            // its sessions still count in session_count.
            if (it != day.projects.end() && it->second.tokens != 0)
                bucket.projects.push_back({name, it->second.tokens, it->second.sessions});
        }
        for (const auto& [name, total] : originators) {
            auto it = day.originators.find(name);
            if (it != day.originators.end() && it->second.tokens != 0)
                bucket.originators.push_back({name, it->second.tokens, it->second.sessions});
        }
        out.total_tokens += bucket.total_tokens;
        out.session_count += bucket.session_count;
        out.buckets.push_back(std::move(bucket));
    }
    // A series has one value for each day, zero where the name is absent, so its values line up
    // with the buckets. Names with a zero total keep their series.
    for (const auto& [name, total] : projects) {
        TokenUsageProjectSeries series{name, total, {}};
        series.values.reserve(sums.size());
        for (const auto& day : sums) {
            auto it = day.projects.find(name);
            series.values.push_back(it == day.projects.end() ? 0 : it->second.tokens);
        }
        out.projects.push_back(std::move(series));
    }
    for (const auto& [name, total] : originators) {
        TokenUsageOriginatorSeries series{name, total, {}};
        series.values.reserve(sums.size());
        for (const auto& day : sums) {
            auto it = day.originators.find(name);
            series.values.push_back(it == day.originators.end() ? 0 : it->second.tokens);
        }
        out.originators.push_back(std::move(series));
    }
    out.start_date = date_key(day_from_number(first));
    out.end_date = date_key(day_from_number(today));
    return out;
}

// A row without a readable date still gets an empty entry, which keeps the indexes equal to those
// of rows.
std::vector<std::optional<DayNumber>> local_row_days(std::span<const SessionSnapshotRow> rows,
                                                     const date::time_zone* zone) {
    std::vector<std::optional<DayNumber>> out;
    out.reserve(rows.size());
    for (const auto& row : rows) {
        auto instant = row_instant(row);
        out.push_back(instant ? std::optional<DayNumber>(local_day_of(*instant, zone)) : std::nullopt);
    }
    return out;
}

}  // namespace

// The second bound is the next day's midnight, so a day of 23 or 25 hours is covered exactly.
std::pair<std::string, std::string> build_local_day_bounds(date::year_month_day day, const date::time_zone* zone) {
    const DayNumber n = day_number(day);
    return {local_midnight_text(n, zone), local_midnight_text(n + 1, zone)};
}

TokenUsageRangeSnapshot build_token_usage_range_snapshot(std::span<const SessionSnapshotRow> rows,
                                                         std::int64_t days, const LocalNow& now) {
    const auto row_days = local_row_days(rows, now.zone);
    return build_range(rows, row_days, days, local_day_of(now.instant, now.zone), now.zone);
}

SessionTokenUsageSnapshot build_token_usage_snapshot(std::span<const SessionSnapshotRow> rows, const LocalNow& now) {
    const auto row_days = local_row_days(rows, now.zone);
    // Taken once, so all the ranges end on the same day.
    const DayNumber today = local_day_of(now.instant, now.zone);
    SessionTokenUsageSnapshot snapshot;
    snapshot.ranges["7d"] = build_range(rows, row_days, 7, today, now.zone);
    snapshot.ranges["30d"] = build_range(rows, row_days, 30, today, now.zone);
    snapshot.ranges["3m"] = build_range(rows, row_days, 90, today, now.zone);
    // "all" begins at the earliest local date of the rows, so no row it counts falls before it.
    DayNumber earliest = today;
    // The search starts from today, so with no dated rows, or only later ones, "all" is a single
    // day.
    for (const auto& d : row_days)
        if (d && *d < earliest) earliest = *d;
    std::int64_t span = today - earliest;
    if (span < 0) span = 0;
    // Both ends count: an earliest row 9 days ago needs 10 days.
    snapshot.ranges["all"] = build_range(rows, row_days, span + 1, today, now.zone);
    return snapshot;
}

}  // namespace quorvane
