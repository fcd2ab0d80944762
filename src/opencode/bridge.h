// The OpenCode bridge controller (owner of the bridge server thread) and what start-up reads to
// decide whether to start it. The server itself joins with the OpenCode bridge work; until then
// the controller stays stopped and no accounts are known.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "db/database.h"

namespace quorvane::opencode {

inline constexpr std::uint16_t kDefaultBridgePort = 43123;

struct BridgeSettings {
    bool enabled = true;
    bool auto_start = true;
    std::uint16_t port = kDefaultBridgePort;
};

// Bridge settings as stored; the defaults while no bridge settings are stored.
Result<BridgeSettings> read_bridge_settings(const Database& database);

struct SavedOpenCodeAccount {
    std::string id;
};

// The saved OpenCode accounts of the account store under the application data directory.
Result<std::vector<SavedOpenCodeAccount>> load_store(const std::filesystem::path& app_data_dir);

class BridgeController {
public:
    BridgeController() = default;
    explicit BridgeController(std::uint16_t port) : port_(port) {}

    std::uint16_t port() const { return port_; }
    bool running() const { return running_; }

    Status start(const Database& database, const std::filesystem::path& opencode_home);
    void stop() { running_ = false; }

private:
    std::uint16_t port_ = kDefaultBridgePort;
    bool running_ = false;
};

}  // namespace quorvane::opencode
