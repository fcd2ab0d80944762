// Received OTLP exports stored raw, their decoded events (one BEGIN IMMEDIATE transaction per
// export), their projection state, metric rows attributed to a session by nearby log rows, and the
// exports an earlier run left unprojected. The collector decodes (observability/otlp_projection.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "db/connection.h"
#include "db/database.h"

namespace quorvane {

struct DecodedOtelEvent;

namespace db::telemetry_store {

struct StoredOtelExport {
    std::string signal_type;
    std::string received_at;
    std::string body;
};
struct UnresolvedMetricRow {
    std::int64_t id = 0;
    std::string occurred_at;
    std::optional<std::string> originator;
    std::optional<std::string> session_source;
    std::optional<std::string> model;
};
Result<std::int64_t> insert_otel_export(const Database& store, std::string_view signal_type,
                                        std::string_view request_path, const std::optional<std::string>& content_type,
                                        const std::optional<std::string>& content_encoding, std::string_view body);
// "Query returned no rows" for an id the table does not hold.
Result<StoredOtelExport> read_otel_export(const Database& store, std::int64_t export_id);
Status mark_otel_export_failed(const Database& store, std::int64_t export_id, std::string_view error);
// Replaces the export's events; the model's streaming fragments are never stored. Rows that
// would hold more than `max_stored_bytes` of text in all (attributes and typed columns) are
// not stored: nothing changes and the error says so.
Status replace_otel_export_events(const Database& store, std::int64_t export_id,
                                  const std::vector<DecodedOtelEvent>& events, std::size_t max_stored_bytes);
Status mark_otel_export_projected(const Database& store, std::int64_t export_id);
Status correlate_metric_events_for_export(const Database& store, std::int64_t export_id);
Status correlate_metric_rows(db::Connection& conn, const std::vector<UnresolvedMetricRow>& rows);
// The same on a connection the caller holds across exports (the collector's).
Result<std::int64_t> insert_otel_export(db::Connection& conn, std::string_view signal_type,
                                        std::string_view request_path, const std::optional<std::string>& content_type,
                                        const std::optional<std::string>& content_encoding, std::string_view body);
Result<StoredOtelExport> read_otel_export(db::Connection& conn, std::int64_t export_id);
Status mark_otel_export_failed(db::Connection& conn, std::int64_t export_id, std::string_view error);
Status replace_otel_export_events(db::Connection& conn, std::int64_t export_id,
                                  const std::vector<DecodedOtelEvent>& events, std::size_t max_stored_bytes);
Status mark_otel_export_projected(db::Connection& conn, std::int64_t export_id);
Status correlate_metric_events_for_export(db::Connection& conn, std::int64_t export_id);
// Never projected (a decode that failed is not retried), in id order.
Result<std::vector<std::int64_t>> list_unprojected_otel_export_ids(const Database& store);
Status correlate_unresolved_metric_events(const Database& store);

}  // namespace db::telemetry_store

}  // namespace quorvane
