// Stored OTLP exports turned into the store's decoded events. An export is stored raw before it
// is projected, so a failed projection loses nothing: an export that does not decode is marked
// 'error' with the decoder's message and kept, and one whose projection failed otherwise stays
// 'pending' for the next start's backfill.
#pragma once

#include <cstdint>

#include "core/error.h"
#include "db/database.h"

namespace quorvane::observability {

// Decodes one stored export and replaces its events; metric events are then attributed to a
// session by nearby log events, and the telemetry tables' maintenance runs when it is due.
Status project_otel_export(const Database& db, std::int64_t export_id);
// The same on a connection the caller holds (the maintenance still opens its own).
Status project_otel_export(const Database& db, db::Connection& conn, std::int64_t export_id);

// Projects every export an earlier run left pending (a failed decode is not tried again: the
// same body fails the same way), then attributes the metric events still without a session;
// answers how many exports were projected. A row that fails is skipped, never the end of it.
Result<std::int64_t> backfill_otel_projections(const Database& db);

}  // namespace quorvane::observability
