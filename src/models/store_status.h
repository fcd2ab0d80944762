// What the page learns about the store itself: the database file's size for the settings screen
// (StorageStats) and the telemetry collector's state with the counts of stored exports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "models/record_fields.h"

namespace quorvane {

// The size is held twice, as a number and as text, and nothing here ties the two together; code
// that fills the record has to set both from the same count.
struct DatabaseStats {
    std::string path;
    std::uint64_t size_bytes = 0;
    std::string size_human;

    static constexpr std::string_view record_name = "DatabaseStats";
    // This tuple is the struct's only link between a member and its JSON key, so a new member
    // needs an entry of its own here.
    static constexpr auto record_fields() {
        using T = DatabaseStats;
        using records::field;
        return std::make_tuple(field("path", &T::path), field("sizeBytes", &T::size_bytes),
                               field("sizeHuman", &T::size_human));
    }
};

// The database member is a record with its own field list, so its keys sit one level down, under
// "database".
struct StorageStats {
    std::string data_dir;
    DatabaseStats database;

    static constexpr std::string_view record_name = "StorageStats";
    static constexpr auto record_fields() {
        using T = StorageStats;
        using records::field;
        return std::make_tuple(field("dataDir", &T::data_dir), field("database", &T::database));
    }
};

struct TelemetryBootstrapState {
    std::string collector_status;
    std::string collector_endpoint;
    std::string config_path;
    bool config_enabled = false;
    std::int64_t logs_received = 0;
    std::int64_t metrics_received = 0;
    // Optional, so that "no time known" stays apart from an empty string.
    std::optional<std::string> last_received_at;
    std::string projection_status;
    // The four export counts are independent fields; nothing in the record makes projected,
    // pending and failed add up to the total.
    std::int64_t total_exports = 0;
    std::int64_t projected_exports = 0;
    std::int64_t pending_exports = 0;
    std::int64_t failed_exports = 0;
    std::optional<std::string> last_error;

    // Differs from the C++ type name, so a search for one of the two names misses the other.
    static constexpr std::string_view record_name = "TelemetryState";
    static constexpr auto record_fields() {
        using T = TelemetryBootstrapState;
        using records::field;
        return std::make_tuple(field("collectorStatus", &T::collector_status),
                               field("collectorEndpoint", &T::collector_endpoint),
                               field("configPath", &T::config_path), field("configEnabled", &T::config_enabled),
                               field("logsReceived", &T::logs_received),
                               field("metricsReceived", &T::metrics_received),
                               field("lastReceivedAt", &T::last_received_at),
                               field("projectionStatus", &T::projection_status),
                               field("totalExports", &T::total_exports),
                               field("projectedExports", &T::projected_exports),
                               field("pendingExports", &T::pending_exports),
                               field("failedExports", &T::failed_exports), field("lastError", &T::last_error));
    }
};

// "1023 B", "1.0 KB", "1024.0 KB" (1,048,575 bytes: the unit is chosen on the exact value), "1.0 MB";
// "TB" is the largest unit.
std::string format_size_human(std::uint64_t bytes);

// These overloads live in the namespace of their records, which lets argument-dependent lookup
// find them when a record is turned into JSON.
void to_json(OrderedJson& j, const DatabaseStats& v);
void to_json(OrderedJson& j, const StorageStats& v);
void to_json(OrderedJson& j, const TelemetryBootstrapState& v);

}  // namespace quorvane
