// The per-runtime summary of one process sample, pushed to the page as "runtime-process-signal".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"
#include "models/view_records.h"

namespace quorvane {

struct RuntimeProcessSignal {
    std::string captured_at;
    std::int64_t total_running_sessions = 0;
    std::vector<LiveRuntimeGroup> groups;
};

inline void to_json(OrderedJson& j, const RuntimeProcessSignal& v) {
    j = OrderedJson::object();
    j["capturedAt"] = v.captured_at;
    j["totalRunningSessions"] = v.total_running_sessions;
    OrderedJson groups = OrderedJson::array();
    for (const auto& g : v.groups) groups.push_back(g);
    j["groups"] = std::move(groups);
}

}  // namespace quorvane
