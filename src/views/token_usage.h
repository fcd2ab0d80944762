// Token usage per local calendar day, over the session rows the session browser read. Pure
// functions of the rows, a "now" and a time zone; nothing here touches the store. Also the one
// place that decides which zone is "local" (local_time_zone).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include <date/date.h>
#include <date/tz.h>

#include "core/time.h"
#include "models/token_usage.h"

namespace quorvane {

struct SessionSnapshotRow;

// The system's local zone, read afresh on every call: $TZ when it names a zone (a leading ':'
// allowed), else the zone database's idea of the machine's zone, else UTC (null means UTC).
// date::current_zone() caches its answer for the process, so it is never the first choice.
const date::time_zone* local_time_zone();

// An instant seen in one zone: the "now" of a token usage snapshot.
struct LocalNow {
    SysTime instant;
    const date::time_zone* zone = nullptr;  // null: UTC
};
LocalNow local_now();

// Midnight of `day` and of the next day in `zone`, as RFC 3339 with seconds and the local offset.
// A midnight repeated by a backward change is its earlier instant; a midnight inside a forward
// gap is the first instant after the gap, written with that instant's offset.
std::pair<std::string, std::string> build_local_day_bounds(date::year_month_day day,
                                                           const date::time_zone* zone);

TokenUsageRangeSnapshot build_token_usage_range_snapshot(std::span<const SessionSnapshotRow> rows,
                                                         std::int64_t days, const LocalNow& now);
SessionTokenUsageSnapshot build_token_usage_snapshot(std::span<const SessionSnapshotRow> rows,
                                                     const LocalNow& now);

}  // namespace quorvane
