// The result of a capture pass (full capture or re-import of one session). Its JSON members are
// snake_case, unlike the other page records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "models/record_fields.h"

namespace quorvane {

struct SyncResult {
    std::uint64_t scanned_files = 0;
    std::uint64_t imported_sessions = 0;
    std::uint64_t tool_calls_upserted = 0;
    // Of the last file imported in listing order, not the newest in time.
    std::optional<std::string> latest_session_id;
    std::optional<std::string> latest_imported_at;

    static constexpr std::string_view record_name = "SyncResult";
    static constexpr auto record_fields() {
        using T = SyncResult;
        using records::field;
        return std::make_tuple(field("scanned_files", &T::scanned_files),
                               field("imported_sessions", &T::imported_sessions),
                               field("tool_calls_upserted", &T::tool_calls_upserted),
                               field("latest_session_id", &T::latest_session_id),
                               field("latest_imported_at", &T::latest_imported_at));
    }
};

inline void to_json(OrderedJson& j, const SyncResult& v) { records::write_record(j, v); }

}  // namespace quorvane
