/*
 * Derives the base, logs and metrics endpoints from a bind address, and turns a loopback endpoint
 * string back into its port and the same set of endpoints.
 */
#include "observability/collector_endpoint.h"

#include <fmt/format.h>

#include "core/text.h"

namespace quorvane::observability {

TelemetryEndpoints endpoints_for(std::string bind_address) {
    TelemetryEndpoints e;
    e.collector_endpoint = "http://" + bind_address;
    e.logs_endpoint = e.collector_endpoint + "/v1/logs";
    e.metrics_endpoint = e.collector_endpoint + "/v1/metrics";
    e.bind_address = std::move(bind_address);
    return e;
}

std::optional<std::uint16_t> parse_loopback_port(std::string_view endpoint) {
    std::string_view rest;
    if (starts_with(endpoint, "http://127.0.0.1:"))
        rest = endpoint.substr(std::string_view("http://127.0.0.1:").size());
    else if (starts_with(endpoint, "http://localhost:"))
        rest = endpoint.substr(std::string_view("http://localhost:").size());
    else
        return std::nullopt;
    // One leading plus is passed over, so "+4318" reads as 4318, while a plus with nothing after
    // it gives no port.
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : rest) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Tested after each digit, so value peaks at 65535 * 10 + 9 = 655359 and cannot wrap,
        // however long the digits run.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::optional<TelemetryEndpoints> endpoints_from_collector_endpoint(std::string_view endpoint) {
    const auto port = parse_loopback_port(endpoint);
    if (!port) return std::nullopt;
    auto e = endpoints_for(fmt::format("127.0.0.1:{}", *port));
    // The caller's spelling replaces the numeric base, so a localhost endpoint keeps localhost in
    // its URLs while the bind address stays 127.0.0.1.
    e.collector_endpoint = std::string(endpoint);
    e.logs_endpoint = e.collector_endpoint + "/v1/logs";
    e.metrics_endpoint = e.collector_endpoint + "/v1/metrics";
    return e;
}

}  // namespace quorvane::observability
