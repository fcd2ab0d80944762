/*
 * Turns a byte count into short text in steps of 1024 and writes the store's records as JSON
 * through the shared record writer.
 */
#include "models/store_status.h"

#include <fmt/format.h>

namespace quorvane {

std::string format_size_human(std::uint64_t bytes) {
    if (bytes < 1024) return fmt::format("{} B", bytes);
    static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // Stopping at the last unit keeps the index inside kUnits; 1536 bytes skip the loop and give
    // "1.5 KB".
    while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
        value /= 1024.0;
        ++unit;
    }
    return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

void to_json(OrderedJson& j, const DatabaseStats& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const StorageStats& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const TelemetryBootstrapState& v) { records::write_record(j, v); }

}  // namespace quorvane
