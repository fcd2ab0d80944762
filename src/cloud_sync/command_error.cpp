#include "cloud_sync/command_error.h"

#include <fmt/format.h>

namespace quorvane::cloud_sync {
namespace {

constexpr std::string_view kTransportMarker = "http transport failure: ";

}  // namespace

void to_json(OrderedJson& j, const CloudSyncCommandError& v) {
    j = OrderedJson::object();
    j["code"] = v.code;
    j["message"] = v.message;
    j["retryable"] = v.retryable;
    j["statusCode"] = v.status_code;
}

Error http_transport_error(TransportFailure kind, std::string_view detail) {
    std::string_view what = kind == TransportFailure::Connect ? "error connecting"
                            : kind == TransportFailure::Timeout ? "operation timed out"
                                                                : "error sending request";
    return Error(fmt::format("{}{}: {}", kTransportMarker, what, detail));
}

bool is_http_transport_error(std::string_view message) { return message.starts_with(kTransportMarker); }

CloudSyncCommandError map_command_error(const Error& error) {
    const std::string& outer = error.message();
    std::optional<std::uint16_t> status;
    for (std::uint16_t code : {502, 503, 504}) {
        if (outer.find(fmt::format(" {}:", code)) != std::string::npos ||
            outer.find(fmt::format("with {}:", code)) != std::string::npos ||
            outer.find(fmt::format("returned {}:", code)) != std::string::npos) {
            status = code;
            break;
        }
    }
    bool transport = false;
    for (const auto& m : error.chain())
        if (is_http_transport_error(m)) transport = true;
    if (status || transport)
        return {"cloud_sync_unavailable", "Cloud sync is temporarily unavailable. We'll keep retrying in the background.",
                true, status};
    return {"cloud_sync_failed", outer, false, std::nullopt};
}

}  // namespace quorvane::cloud_sync
