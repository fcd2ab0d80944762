// The small pieces every cloud-sync operation shares: archive compression, the words of the outbox
// and the cloud, the scoped settings keys, the retry delays, the device's name, and the names a
// restored session may take on disk. Pure functions except where they read the environment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

namespace quorvane::cloud_sync {

// A restored archive may not inflate past this; a larger one is refused, not truncated.
inline constexpr std::size_t kMaxInflatedArchiveBytes = std::size_t{1} << 30;
inline constexpr std::size_t kMaxErrorChars = 4096;
inline constexpr std::string_view kClientVersion = "0.2.3";
inline constexpr std::string_view kPlatform = "linux";
inline constexpr std::string_view kDefaultDeviceName = "Quorvane Desktop";

// One gzip member (plain header, deflate level 6) holding all of the input.
Result<std::string> gzip_bytes(std::string_view bytes);
// The bytes of one gzip stream; a stream that is not gzip, is cut short, carries trailing data or
// inflates past max_bytes is an error and nothing of it is returned.
Result<std::string> gunzip_bytes(std::string_view bytes, std::size_t max_bytes = kMaxInflatedArchiveBytes);

// Trimmed, then at most 4096 characters (never bytes: the cut is valid text).
std::string truncate_error(std::string_view text);

// Whether some message of the chain is the HTTP client's failure to connect, to send or in time.
bool is_transport_unavailable(const Error& error);

// " Personal " is personal; "personal-team" is not.
bool is_personal_workspace_kind(std::string_view kind);

inline std::string workspace_scoped_setting_key(std::string_view prefix, std::string_view scope) {
    return std::string(prefix) + std::string(scope);
}

// Seconds a row waits after its (retry_count + 1)-th failure: 20 doubling, at most 1800.
std::int64_t retry_delay_seconds(std::int64_t retry_count);

// HOSTNAME, else COMPUTERNAME, trimmed; a set but blank HOSTNAME gives the default name.
std::string device_name_from_environment();

// A text as one path segment of a restored file: ASCII letters, digits, "-", "." and "_" kept,
// everything else "_"; "." and ".." (and the empty text) become `fallback`.
std::string restored_path_name(std::string_view text, std::string_view fallback = "session");

// The words the engine and the cloud use, in the order the page lists them.
struct CloudSyncVocabulary {
    std::vector<std::string> upload_states;
    std::vector<std::string> projection_statuses;
    std::vector<std::string> outbox_statuses;
};
CloudSyncVocabulary sync_vocabulary();
void to_json(OrderedJson& j, const CloudSyncVocabulary& v);

}  // namespace quorvane::cloud_sync
