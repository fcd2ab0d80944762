/*
 * Both to_json functions hand their record to records::write_record and its field table.
 */
#include "models/session_telemetry.h"

namespace quorvane {

void to_json(OrderedJson& j, const SessionTelemetryEvent& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const SessionTelemetrySummary& v) { records::write_record(j, v); }

}  // namespace quorvane
