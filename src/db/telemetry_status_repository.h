// Counts of the stored telemetry exports beside the collector's runtime facts.
#pragma once

#include <optional>
#include <string>

#include "core/error.h"
#include "db/database.h"

namespace quorvane {

struct TelemetryBootstrapState;

namespace db::telemetry_status {

// The table has no workspace, so the counts span every workspace.
Result<TelemetryBootstrapState> build_telemetry_bootstrap_state(const Database& store, std::string collector_status,
                                                                std::string collector_endpoint, std::string config_path,
                                                                bool config_enabled, std::string projection_status,
                                                                std::optional<std::string> last_error);

}  // namespace db::telemetry_status

}  // namespace quorvane
