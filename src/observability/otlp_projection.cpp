#include "observability/otlp_projection.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "db/telemetry_store_repository.h"
#include "db/telemetry_views_repository.h"
#include "observability/otlp_decode.h"

namespace quorvane::observability {

namespace {

Status project(const Database& db, db::Connection& conn, std::int64_t export_id) {
    const auto stored = TRY(db::telemetry_store::read_otel_export(conn, export_id));
    auto decoded = decode_otlp_export(stored.signal_type, stored.received_at, stored.body);
    if (!decoded) {
        TRY_STATUS(db::telemetry_store::mark_otel_export_failed(conn, export_id, decoded.error().message()));
        return std::move(decoded).error();
    }
    if (auto stored_events = db::telemetry_store::replace_otel_export_events(conn, export_id, *decoded,
                                                                  stored_events_budget(stored.body.size()));
        !stored_events) {
        const std::string reason = "failed to store decoded events: " + stored_events.error().message();
        // On a connection of its own: the one whose write failed may still report that failure. The
        // rolled-back rows leave their room in the log, so even a full disk takes this one update.
        TRY_STATUS(db::telemetry_store::mark_otel_export_failed(db, export_id, reason).add_context(reason));
        return Error(reason);
    }
    if (stored.signal_type == "metrics")
        TRY_STATUS(db::telemetry_store::correlate_metric_events_for_export(conn, export_id));
    TRY_STATUS(db::telemetry_store::mark_otel_export_projected(conn, export_id));

    if (auto maintained = db::telemetry_views::maybe_run_otel_storage_maintenance(db); !maintained)
        std::fprintf(stderr, "failed to run OTEL storage maintenance: %s\n", maintained.error().message().c_str());
    return ok_status();
}

}  // namespace

std::size_t stored_events_budget(std::size_t body_bytes) {
    return std::max(kMinStoredEventsBytes, body_bytes * kStoredEventsPerBodyByte);
}

Status project_otel_export(const Database& db, std::int64_t export_id) {
    auto conn = TRY(db.connect());
    return project_otel_export(db, conn, export_id);
}

Status project_otel_export(const Database& db, db::Connection& conn, std::int64_t export_id) {
    // The decoder's limits keep an export's events within memory; should memory run out all the
    // same, the export is marked failed rather than taking the process (and every later start's
    // backfill) down with it.
    try {
        return project(db, conn, export_id);
    } catch (const std::bad_alloc&) {
        constexpr const char* kMessage = "not enough memory to project the OTLP export";
        (void)db::telemetry_store::mark_otel_export_failed(db, export_id, kMessage);
        return Error(kMessage);
    }
}

Result<std::int64_t> backfill_otel_projections(const Database& db) {
    const std::vector<std::int64_t> ids = TRY(db::telemetry_store::list_unprojected_otel_export_ids(db));
    std::int64_t projected = 0;
    for (const std::int64_t id : ids)
        if (project_otel_export(db, id)) ++projected;
    TRY_STATUS(db::telemetry_store::correlate_unresolved_metric_events(db));
    return projected;
}

}  // namespace quorvane::observability
