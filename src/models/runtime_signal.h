// The per-runtime summary of one process sample, pushed to the page as "runtime-process-signal".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"
#include "models/record_fields.h"
#include "models/view_records.h"

namespace quorvane {

// Plain data that owns its strings and groups. Only members with an entry in record_fields() reach
// the page, so a new member also needs an entry there.
struct RuntimeProcessSignal {
    std::string captured_at;
    std::int64_t total_running_sessions = 0;
    std::vector<LiveRuntimeGroup> groups;

    static constexpr std::string_view record_name = "RuntimeProcessSignal";
    static constexpr auto record_fields() {
        using T = RuntimeProcessSignal;
        using records::field;
        return std::make_tuple(field("capturedAt", &T::captured_at),
                               field("totalRunningSessions", &T::total_running_sessions),
                               field("groups", &T::groups));
    }
};

// Inline because it is defined in a header: several source files may include it without a
// duplicate definition at link time.
inline void to_json(OrderedJson& j, const RuntimeProcessSignal& v) { records::write_record(j, v); }

}  // namespace quorvane
