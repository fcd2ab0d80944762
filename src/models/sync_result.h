// The result of a capture pass (full capture or re-import of one session). Its JSON members are
// snake_case, unlike the other page records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"

namespace quorvane {

struct SyncResult {
    std::uint64_t scanned_files = 0;
    std::uint64_t imported_sessions = 0;
    std::uint64_t tool_calls_upserted = 0;
    // Of the last file imported in listing order, not the newest in time.
    std::optional<std::string> latest_session_id;
    std::optional<std::string> latest_imported_at;
};

inline void to_json(OrderedJson& j, const SyncResult& v) {
    j = OrderedJson::object();
    j["scanned_files"] = v.scanned_files;
    j["imported_sessions"] = v.imported_sessions;
    j["tool_calls_upserted"] = v.tool_calls_upserted;
    j["latest_session_id"] = v.latest_session_id;
    j["latest_imported_at"] = v.latest_imported_at;
}

}  // namespace quorvane
