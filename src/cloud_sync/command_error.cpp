/*
 * Sorts an error chain into a failure the page may retry or a final one. A gateway status in the
 * outermost message, or a transport marker on any message of the chain, makes it retryable;
 * everything else keeps its own text and is final.
 */
#include "cloud_sync/command_error.h"

#include <fmt/format.h>

#include "net/http_client.h"

namespace quorvane::cloud_sync {

void to_json(OrderedJson& j, const CloudSyncCommandError& v) {
    j = OrderedJson::object();
    j["code"] = v.code;
    j["message"] = v.message;
    j["retryable"] = v.retryable;
    j["statusCode"] = v.status_code;
}

CloudSyncCommandError map_command_error(const Error& error) {
    const std::string& outer = error.message();
    std::optional<std::uint16_t> status;
    // The colon is part of each pattern, so "returned 503: busy" gives status 503 while a 503
    // elsewhere in the text gives none.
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
        if (net::is_http_transport_error(m)) transport = true;
    // A transport failure without a gateway status is retryable too, with no status code.
    if (status || transport)
        return {kCloudSyncUnavailableCode, "Cloud sync is temporarily unavailable. We'll keep retrying in the background.",
                true, status};
    return {"cloud_sync_failed", outer, false, std::nullopt};
}

}  // namespace quorvane::cloud_sync
