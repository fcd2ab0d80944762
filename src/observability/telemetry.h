// The local telemetry collector's handle: its runtime state behind one mutex, shared by every copy.
// Until the collector itself is built, start binds nothing and the state says so.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "db/database.h"

namespace quorvane::observability {

inline constexpr const char* kDefaultCollectorEndpoint = "http://127.0.0.1:43189";

struct TelemetryRuntimeState {
    std::string status;  // "starting", "listening" or "error"
    std::string endpoint;
    std::string backfill_status;
    std::optional<std::string> last_error;
};

class TelemetryManager {
public:
    TelemetryManager();

    static TelemetryManager start(const Database& database, const std::filesystem::path& codex_home);

    // A copy taken under the lock; never fails.
    TelemetryRuntimeState state() const;

private:
    struct Shared {
        std::mutex mutex;
        TelemetryRuntimeState state;
    };
    std::shared_ptr<Shared> shared_;
};

}  // namespace quorvane::observability
