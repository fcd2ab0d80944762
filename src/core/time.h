// Time: RFC 3339 parsing (offset required), the one writer of stored timestamps
// (UTC, "+00:00", 0/3/6/9 fraction digits) and local-calendar helpers over the system zone.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace quorvane {

using SysTime = std::chrono::sys_time<std::chrono::nanoseconds>;

struct ParsedTimestamp {
    SysTime instant;                 // the UTC instant
    std::int32_t offset_seconds = 0; // the offset written in the text
};

// Parses "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)"; 't'/'z' and a space separator are
// accepted as RFC 3339 allows. An offset is required.
std::optional<ParsedTimestamp> parse_rfc3339(std::string_view text);
// The instant only.
std::optional<SysTime> parse_rfc3339_instant(std::string_view text);

// The stored form: "2026-12-15T20:54:03.120+00:00", with 0, 3, 6 or 9 fraction digits,
// the fewest that represent the instant exactly.
std::string format_stored_timestamp(SysTime t);
// An instant written with a given offset (for local bucket bounds), same fraction rule.
std::string format_rfc3339_with_offset(SysTime t, std::int32_t offset_seconds);

// The stored form with exactly six fraction digits, for times compared as text: two such texts
// order as their instants do.
std::string format_fixed_timestamp(SysTime t);

// The current time in the stored form.
std::string now_stored_timestamp();
SysTime now();

// Milliseconds between two instants (b - a), may be negative.
std::int64_t millis_between(SysTime a, SysTime b);

}  // namespace quorvane
