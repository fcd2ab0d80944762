#include "opencode/bridge.h"

namespace quorvane::opencode {

Result<BridgeSettings> read_bridge_settings(const Database&) { return BridgeSettings{}; }

Result<std::vector<SavedOpenCodeAccount>> load_store(const std::filesystem::path&) {
    return std::vector<SavedOpenCodeAccount>{};
}

Status BridgeController::start(const Database&, const std::filesystem::path&) {
    if (running_) return ok_status();
    return Error("the OpenCode bridge server is not available in this build");
}

}  // namespace quorvane::opencode
