// One session's telemetry as stored: its totals and newest events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "db/connection.h"
#include "db/database.h"
#include "models/session_telemetry.h"

namespace quorvane {

// A telemetry attribute as text (strings that are not blank, booleans, numbers) or as a signed
// 64-bit integer (JSON integers in range, or strings that are exactly a decimal integer).
std::optional<std::string> json_object_string(const Json* attributes, std::string_view key);
std::optional<std::int64_t> json_i64(const Json* attributes, std::string_view key);
// The same readings of one attribute value (none for a null pointer).
std::optional<std::string> json_value_string(const Json* value);
std::optional<std::int64_t> json_value_i64(const Json* value);

namespace db::telemetry_views {

// A token count as SQLite holds it: an integer, or a real.
struct TokenCount {
    bool real = false;
    std::int64_t integer = 0;
    double approx = 0;
};

// The token counts of a session's events that its calls are attributed: per call id (not blank),
// the largest output count (else tool count) among the events carrying it; and the output counts
// of the completed responses, in time order (then row order).
struct CallTokenRows {
    struct Response {
        std::string at;
        TokenCount tokens;
    };
    std::unordered_map<std::string, TokenCount> largest_by_call;
    std::vector<Response> completed_responses;
};

// One session's telemetry totals (none without events) and its newest events, read on the
// caller's connection; the caller has found the session in the active workspace. The totals'
// walk over the events also gathers `call_tokens` when it is given.
Result<std::optional<SessionTelemetrySummary>> read_session_telemetry_summary(db::Connection& conn,
                                                                           const std::string& session_id,
                                                                           CallTokenRows* call_tokens = nullptr);
Result<std::vector<SessionTelemetryEvent>> read_session_telemetry_events(db::Connection& conn,
                                                                        const std::string& session_id,
                                                                        std::int64_t limit);

// The same on a connection of their own (active workspace only), and the bounded maintenance of
// the telemetry tables.
Result<std::optional<SessionTelemetrySummary>> build_session_telemetry_summary(const Database& store,
                                                                               const std::string& session_id);
Result<std::vector<SessionTelemetryEvent>> list_session_telemetry_events(const Database& store,
                                                                         const std::string& session_id,
                                                                         std::int64_t limit);
Status maybe_run_otel_storage_maintenance(const Database& store);

}  // namespace db::telemetry_views

}  // namespace quorvane
