/*
 * Turns RFC 3339 text into an instant plus the offset it was written with, and writes instants
 * back as text in two layouts. Parsing reads fixed positions up to the seconds, then walks the
 * fraction and the offset, and forms the result in 128 bits so that a date outside the nanosecond
 * clock is refused instead of wrapping. The writers with a variable fraction share one function
 * that takes an offset; the six-digit writer stands apart and rounds down to microseconds. No
 * state is kept between calls.
 */
#include "core/time.h"

#include <cctype>
#include <limits>

#include <date/date.h>
#include <fmt/format.h>

namespace quorvane {
namespace {

// Checks the range itself, so callers may pass a position past the end. out is written only on
// success.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

// Expects 0 to 999,999,999. 120,000,000 gives ".120", 120,500,000 gives ".120500" and 1 gives
// ".000000001".
std::string fraction_text(std::int64_t nanos) {
    if (nanos == 0) return "";
    if (nanos % 1000000 == 0) return fmt::format(".{:03}", nanos / 1000000);
    if (nanos % 1000 == 0) return fmt::format(".{:06}", nanos / 1000);
    return fmt::format(".{:09}", nanos);
}

// Whole seconds and a fraction as one instant of the nanosecond clock; none when it does not fit.
std::optional<SysTime> to_nanoseconds(std::int64_t seconds, std::int64_t nanos) {
    // Year 9999 is about 2.5e11 seconds, and that times 1e9 no longer fits 64 bits.
    const __int128 count = static_cast<__int128>(seconds) * 1'000'000'000 + nanos;
    if (count < std::numeric_limits<std::int64_t>::min() || count > std::numeric_limits<std::int64_t>::max())
        return std::nullopt;
    return SysTime{std::chrono::nanoseconds{static_cast<std::int64_t>(count)}};
}

}  // namespace

std::optional<ParsedTimestamp> parse_rfc3339(std::string_view s) {
    int year, month, day, hour, minute, second;
    // The size test must precede the direct indexing: with at least 20 bytes, positions up to 19
    // exist. The shortest text that passes looks like "2026-12-15T20:54:03Z".
    if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
        !digits(s, 8, 2, day))
        return std::nullopt;
    char sep = s[10];
    if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
    if (!digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
        !digits(s, 17, 2, second))
        return std::nullopt;
    std::size_t pos = 19;
    std::int64_t nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::size_t start = pos;
        std::int64_t scale = 100000000;
        // Digits past the ninth are consumed but dropped, because scale has reached 0: ".5" gives
        // 500,000,000 and ".1234567899" gives 123,456,789.
        while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
            if (scale > 0) {
                nanos += (s[pos] - '0') * scale;
                scale /= 10;
            }
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    if (pos >= s.size()) return std::nullopt;
    std::int32_t offset = 0;
    char z = s[pos];
    if (z == 'Z' || z == 'z') {
        ++pos;
    } else if (z == '+' || z == '-') {
        int oh, om;
        if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om))
            return std::nullopt;
        if (oh > 23 || om > 59) return std::nullopt;
        // "-05:30" gives -(18,000 + 1,800) = -19,800.
        offset = (oh * 3600 + om * 60) * (z == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    // digits() lets two-digit fields reach 99, so ranges are checked here; ymd.ok() then refuses
    // days such as 30 February.
    if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    auto ymd = date::year{year} / date::month{static_cast<unsigned>(month)} / date::day{static_cast<unsigned>(day)};
    if (!ymd.ok()) return std::nullopt;
    if (second == 60) second = 59;  // leap second: clamp, as common RFC 3339 readers do
    // Seconds since the epoch first: both the instant and the time as written (the instant at its
    // offset) must fit the nanosecond clock, from the first whole day it holds (1677-09-22) to
    // 2262-04-11T23:47:16.854775807Z, or the text is refused.
    const std::int64_t local_seconds = std::int64_t{date::sys_days{ymd}.time_since_epoch().count()} * 86400 +
                                       hour * 3600 + minute * 60 + second;
    // The clock begins partway through 1677-09-21, whose midnight it cannot hold. The formatter
    // subtracts midnight in nanoseconds, so the first whole day is the bound.
    const std::int64_t earliest =
        std::int64_t{date::sys_days{date::year{1677} / 9 / 22}.time_since_epoch().count()} * 86400;
    if (local_seconds < earliest || local_seconds - offset < earliest || !to_nanoseconds(local_seconds, nanos))
        return std::nullopt;
    // Local time runs ahead of UTC by the offset, so 12:00+02:00 becomes 10:00 UTC.
    const auto instant = to_nanoseconds(local_seconds - offset, nanos);
    if (!instant) return std::nullopt;
    return ParsedTimestamp{*instant, offset};
}

std::optional<SysTime> parse_rfc3339_instant(std::string_view text) {
    auto p = parse_rfc3339(text);
    if (!p) return std::nullopt;
    return p->instant;
}

// Shifts the instant so that the calendar fields read as local time. The shifted time must still
// fit the nanosecond clock.
std::string format_rfc3339_with_offset(SysTime t, std::int32_t offset_seconds) {
    SysTime local = t + std::chrono::seconds{offset_seconds};
    // Floor instead of truncation keeps the time of day non-negative before 1970: -1 ns falls on
    // 1969-12-31.
    auto day = date::floor<date::days>(local);
    date::year_month_day ymd{day};
    auto tod = local - day;
    auto h = std::chrono::duration_cast<std::chrono::hours>(tod);
    auto m = std::chrono::duration_cast<std::chrono::minutes>(tod - h);
    auto sec = std::chrono::duration_cast<std::chrono::seconds>(tod - h - m);
    auto ns = (tod - h - m - sec).count();
    int off = offset_seconds;
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{:02}:{:02}", int(ymd.year()), unsigned(ymd.month()),
                       unsigned(ymd.day()), h.count(), m.count(), sec.count(), fraction_text(ns), sign, off / 3600,
                       (off % 3600) / 60);
}

std::string format_stored_timestamp(SysTime t) { return format_rfc3339_with_offset(t, 0); }

// Instants within one microsecond give the same text.
std::string format_fixed_timestamp(SysTime t) {
    const auto micros = std::chrono::floor<std::chrono::microseconds>(t);
    const auto day = date::floor<date::days>(micros);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss tod{micros - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}+00:00", int(ymd.year()), unsigned(ymd.month()),
                       unsigned(ymd.day()), tod.hours().count(), tod.minutes().count(), tod.seconds().count(),
                       tod.subseconds().count());
}

SysTime now() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::string now_stored_timestamp() { return format_stored_timestamp(now()); }

std::int64_t millis_between(SysTime a, SysTime b) {
    // The difference of two far-apart instants overflows a count of nanoseconds, never of milliseconds.
    const __int128 nanos = static_cast<__int128>(b.time_since_epoch().count()) - a.time_since_epoch().count();
    // Truncates toward zero: 1,999,999 ns gives 1 and -1,999,999 ns gives -1.
    return static_cast<std::int64_t>(nanos / 1'000'000);
}

}  // namespace quorvane
