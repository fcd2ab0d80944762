// The OpenCode bridge controller: owns the loopback server the browser extension pushes usage to.
// It is stopped (no server) or running; `start` binds before it returns, so a taken port fails the
// call and leaves it stopped, and `stop` returns only once no handler runs any more. The
// application state holds it behind its mutex; nothing here locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "core/error.h"
#include "db/database.h"
#include "models/opencode_records.h"
#include "net/loopback_server.h"
#include "opencode/bridge_handlers.h"

namespace quorvane::opencode {

// One browser polls and pushes; past this many connections the oldest one that has not sent its
// request is closed for a new one. A request gets kBridgeRequestDeadline from its first byte.
inline constexpr unsigned kMaxBridgeConnections = 64;
inline constexpr std::chrono::milliseconds kBridgeRequestDeadline = std::chrono::seconds(10);

class BridgeController {
public:
    // `clock` is "now" for the connected window and for pushed resets-at times; the system clock
    // when empty.
    explicit BridgeController(std::uint16_t port = kDefaultBridgePort, BridgeClock clock = {},
                              std::chrono::milliseconds request_deadline = kBridgeRequestDeadline);
    ~BridgeController();
    BridgeController(BridgeController&&) noexcept;
    BridgeController& operator=(BridgeController&&) noexcept;

    std::uint16_t port() const { return port_; }
    // Takes effect at the next start.
    void set_port(std::uint16_t port) { port_ = port; }
    bool running() const { return server_ != nullptr; }
    SysTime now() const { return clock_(); }

    // Nothing when running already. Port 0 is refused; a port that cannot be bound gives
    // "Port {} is already in use".
    Status start(const Database& database, const std::filesystem::path& opencode_home);
    void stop();

private:
    std::uint16_t port_;
    BridgeClock clock_;
    std::chrono::milliseconds request_deadline_;
    std::unique_ptr<net::LoopbackServer> server_;
};

// Whether 127.0.0.1 can be bound on the port now (the listener is closed again at once).
bool loopback_port_free(std::uint16_t port);

}  // namespace quorvane::opencode
