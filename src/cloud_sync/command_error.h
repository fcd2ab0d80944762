// The structured failure of the cloud-sync commands the page retries on its own, and how an error
// chain maps into it. Transport failures are recognised by the marker the HTTP client puts on the
// innermost message (net::http_transport_error), gateway statuses by their text in the outermost message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/json.h"

namespace quorvane::cloud_sync {

inline constexpr const char* kCloudSyncUnavailableCode = "cloud_sync_unavailable";

struct CloudSyncCommandError {
    std::string code;
    std::string message;
    bool retryable = false;
    std::optional<std::uint16_t> status_code;
};

void to_json(OrderedJson& j, const CloudSyncCommandError& v);

CloudSyncCommandError map_command_error(const Error& error);

}  // namespace quorvane::cloud_sync
