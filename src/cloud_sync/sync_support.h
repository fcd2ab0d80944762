// The small pieces every cloud-sync operation shares: archive compression, the words of the outbox
// and the cloud, the scoped settings keys, the retry delays, the device's name, and the names a
// restored session may take on disk. Pure functions except where they read the environment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "models/cloud_sync_records.h"

namespace quorvane::cloud_sync {

// A restored archive may not inflate past this; a larger one is refused, not truncated.
inline constexpr std::size_t kMaxInflatedArchiveBytes = std::size_t{1} << 30;
// The largest archive the cloud can hold for a session: what an upload of the largest session file
// this build reads (kMaxInflatedArchiveBytes) compresses to at worst (deflate adds a few bytes per
// 16 KiB block to data it cannot shrink). A restore downloads up to this much, to disk.
inline constexpr std::size_t kMaxArchiveBytes = kMaxInflatedArchiveBytes + (kMaxInflatedArchiveBytes >> 10);
inline constexpr std::size_t kMaxErrorChars = 4096;
inline constexpr std::string_view kClientVersion = "0.2.3";
inline constexpr std::string_view kPlatform = "linux";
inline constexpr std::string_view kDefaultDeviceName = "Quorvane Desktop";

// One gzip member (plain header, deflate level 6) holding all of the input.
Result<std::string> gzip_bytes(std::string_view bytes);
// The bytes of one gzip stream; a stream that is not gzip, is cut short, carries trailing data or
// inflates past max_bytes is an error and nothing of it is returned.
Result<std::string> gunzip_bytes(std::string_view bytes, std::size_t max_bytes = kMaxInflatedArchiveBytes);

// One gzip stream inflated as its pieces arrive, each inflated piece handed to `out` (an error it
// returns stops the stream); the same refusals as gunzip_bytes, the end checked by finish.
class GunzipStream {
public:
    GunzipStream(std::size_t max_bytes, std::function<Status(std::string_view)> out);
    ~GunzipStream();
    GunzipStream(const GunzipStream&) = delete;
    GunzipStream& operator=(const GunzipStream&) = delete;
    Status feed(std::string_view bytes);
    // The stream ended (and nothing came after it).
    Status finish() const;
    std::size_t inflated() const { return inflated_; }
    // The stream was refused for inflating past max_bytes.
    bool over_cap() const { return over_cap_; }

private:
    std::size_t max_bytes_;
    std::function<Status(std::string_view)> out_;
    void* z_;
    std::size_t inflated_ = 0;
    bool ended_ = false;
    bool over_cap_ = false;
};

// Trimmed, then at most 4096 characters (never bytes: the cut is valid text).
std::string truncate_error(std::string_view text);

// Whether some message of the chain is the HTTP client's failure to connect, to send or in time.
bool is_transport_unavailable(const Error& error);

// " Personal " is personal; "personal-team" is not.
bool is_personal_workspace_kind(std::string_view kind);

// The last pass of a workspace, as the status shows it.
inline constexpr std::string_view kLastAttemptedPrefix = "cloud_sync_last_attempted_sync_at:";
inline constexpr std::string_view kLastSuccessPrefix = "cloud_sync_last_successful_sync_at:";
inline constexpr std::string_view kLastErrorPrefix = "cloud_sync_last_sync_error:";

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
CloudSyncVocabulary sync_vocabulary();

}  // namespace quorvane::cloud_sync
