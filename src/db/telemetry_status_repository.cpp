// Counts of the stored telemetry exports beside the collector's runtime facts. The exports table
// has no workspace column, so the counts do not depend on the active workspace.

#include "db/telemetry_status_repository.h"
#include "models/store_status.h"

namespace quorvane {

// One aggregate query over otel_exports fills the stored-export fields of the state, and the
// caller's collector, config and projection facts are moved in beside them unchanged. The counts
// overlap: a failed export has projected_at set as well, so one success, one error and one pending
// export give total 3, projected 2, pending 1 and failed 1.
Result<TelemetryBootstrapState> db::telemetry_status::build_telemetry_bootstrap_state(
    const Database& store, std::string collector_status, std::string collector_endpoint, std::string config_path,
    bool config_enabled, std::string projection_status, std::optional<std::string> last_error) {
    auto conn = TRY(store.connect());
    // SUM over an empty table is NULL, so COALESCE turns it into 0; MAX stays NULL there and is
    // read as an absent time.
    auto st = TRY(conn.prepare(R"sql(
SELECT COUNT(*),
       COALESCE(SUM(projected_at IS NOT NULL), 0),
       COALESCE(SUM(projected_at IS NULL), 0),
       COALESCE(SUM(projection_status = 'error'), 0),
       COALESCE(SUM(signal_type = 'logs'), 0),
       COALESCE(SUM(signal_type = 'metrics'), 0),
       MAX(received_at)
FROM otel_exports
)sql"));
    TelemetryBootstrapState state;
    if (TRY(st.step())) {
        state.total_exports = st.int64(0);
        state.projected_exports = st.int64(1);
        state.pending_exports = st.int64(2);
        state.failed_exports = st.int64(3);
        state.logs_received = st.int64(4);
        state.metrics_received = st.int64(5);
        state.last_received_at = st.opt_text(6);
    }
    state.collector_status = std::move(collector_status);
    state.collector_endpoint = std::move(collector_endpoint);
    state.config_path = std::move(config_path);
    state.config_enabled = config_enabled;
    state.projection_status = std::move(projection_status);
    state.last_error = std::move(last_error);
    return state;
}

}  // namespace quorvane
