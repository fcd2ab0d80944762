#include "observability/telemetry.h"

namespace quorvane::observability {

TelemetryManager::TelemetryManager() : shared_(std::make_shared<Shared>()) {
    shared_->state = {"starting", kDefaultCollectorEndpoint, "idle", std::nullopt};
}

TelemetryManager TelemetryManager::start(const Database&, const std::filesystem::path&) {
    TelemetryManager manager;
    std::lock_guard lock(manager.shared_->mutex);
    manager.shared_->state = {"error", kDefaultCollectorEndpoint, "idle",
                              std::string("the local telemetry collector is not available in this build")};
    return manager;
}

TelemetryRuntimeState TelemetryManager::state() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->state;
}

}  // namespace quorvane::observability
