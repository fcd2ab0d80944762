// What the OpenCode browser extension finds on the bridge: a health check, the status it polls to
// learn whether the user asked for fresh figures, and the route it pushes usage readings to.
// Requests carry no credentials; the server in front admits only this machine's loopback Host and
// no web page's Origin, so what reaches these handlers came from a local client or an extension.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/error.h"
#include "core/time.h"
#include "db/database.h"
#include "models/opencode_records.h"
#include "net/loopback_server.h"

namespace quorvane::opencode {

using BridgeClock = std::function<SysTime()>;

// A push is "connected" for this long after it arrived.
inline constexpr std::chrono::seconds kExtensionConnectedWindow{600};
// resetInSec beyond this is no window the service has: a push carrying it is refused.
inline constexpr std::int64_t kMaxResetInSec = 1'000'000'000;
inline constexpr std::size_t kMaxPushBodyBytes = 64 * 1024;

struct BridgeContext {
    Database database;
    std::filesystem::path opencode_home;
    BridgeClock clock;
};

bool extension_connected(const std::optional<SysTime>& last_push, SysTime now);
std::string bridge_endpoint(std::uint16_t port);

// Routes on the method and the whole target; a failing handler is logged and answered 500 with
// an empty body.
net::LoopbackResponse handle_bridge_request(const net::LoopbackRequest& request, const BridgeContext& context);

// What the extension pushed, as stored; "now" is when the push arrived.
Result<ExtensionUsageUpdate> transform_payload(const Json& payload, SysTime now);
// Which key a push is filed under: the payload's own, the live key's, else a key from its URL.
std::string resolve_push_account_key(const Json& payload, const std::optional<std::string>& live_key);

}  // namespace quorvane::opencode
