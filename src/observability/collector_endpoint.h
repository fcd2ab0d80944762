// Where the collector listens and where Codex's exporters post to it: the collector's base
// endpoint ("http://127.0.0.1:{port}") and the logs and metrics paths below it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::observability {

struct TelemetryEndpoints {
    std::string bind_address;
    std::string collector_endpoint;
    std::string logs_endpoint;
    std::string metrics_endpoint;
};

// The endpoints of a collector bound at `bind_address` ("127.0.0.1:{port}").
TelemetryEndpoints endpoints_for(std::string bind_address);

// "http://127.0.0.1:{port}" or "http://localhost:{port}" with nothing after the port.
std::optional<std::uint16_t> parse_loopback_port(std::string_view endpoint);
std::optional<TelemetryEndpoints> endpoints_from_collector_endpoint(std::string_view endpoint);

}  // namespace quorvane::observability
