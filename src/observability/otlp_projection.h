// Stored OTLP exports turned into the store's decoded events. An export is stored raw before it
// is projected, so a failed projection loses nothing: an export that does not decode, or whose
// events cannot be stored, is marked 'error' with the reason and kept; one whose projection failed
// after its events were stored stays 'pending' for the next start's backfill.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/error.h"
#include "db/database.h"

namespace quorvane::observability {

// What the rows decoded from one export may hold in text, for a body of `body_bytes`: every record
// or point carries its resource's attributes, so a large resource attribute repeated over many
// small records would otherwise turn a small export into a store that grows without bound.
// Codex's exports take a few times their body.
inline constexpr std::size_t kStoredEventsPerBodyByte = 16;
inline constexpr std::size_t kMinStoredEventsBytes = std::size_t{4} << 20;
std::size_t stored_events_budget(std::size_t body_bytes);

// Decodes one stored export and replaces its events; metric events are then attributed to a
// session by nearby log events, and the telemetry tables' maintenance runs when it is due. An
// export whose events cannot be stored (over the budget above, or the store refused them: a full
// disk) is marked 'error' with the reason, as one that does not decode is.
Status project_otel_export(const Database& db, std::int64_t export_id);
// The same on a connection the caller holds (the maintenance still opens its own).
Status project_otel_export(const Database& db, db::Connection& conn, std::int64_t export_id);

// Projects every export an earlier run left pending (a failed decode is not tried again: the
// same body fails the same way), then attributes the metric events still without a session;
// answers how many exports were projected. A row that fails is skipped, never the end of it.
Result<std::int64_t> backfill_otel_projections(const Database& db);

}  // namespace quorvane::observability
