// The local telemetry collector: a loopback OTLP/HTTP server that stores every export Codex posts
// and projects it at once, a one-shot backfill of what earlier runs left unprojected, and the
// runtime record both keep for the start-up snapshot. Decoding is otlp_decode.h's, storage the
// store's, and the Codex configuration that points Codex here codex_config.h's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "db/database.h"
#include "net/loopback_server.h"
#include "observability/collector_endpoint.h"

namespace quorvane::observability {

inline constexpr const char* kDefaultCollectorEndpoint = "http://127.0.0.1:43189";
inline constexpr const char* kDefaultCollectorAddress = "127.0.0.1:43189";
inline constexpr const char* kAnyPortCollectorAddress = "127.0.0.1:0";
// Larger exports are refused (413) before anything is stored; Codex's are a few hundred KiB.
inline constexpr std::size_t kMaxExportBodyBytes = 16u * 1024 * 1024;
// What bodies being received may hold at once: beyond it an export is answered 503 (retry later).
inline constexpr std::size_t kMaxExportBodyMemory = 4 * kMaxExportBodyBytes;
// A request, from its first byte to its last, gets this long; a stalled client then loses its
// connection, and blocks no one meanwhile.
inline constexpr int kRequestReadTimeoutSeconds = 10;
// Past this many, a new connection closes the oldest one that has not sent its request.
inline constexpr unsigned kMaxCollectorConnections = 64;

struct TelemetryRuntimeState {
    std::string status;  // "starting", "listening" or "error"
    std::string endpoint;
    std::string backfill_status;  // "idle", "backfilling" or "error"
    std::optional<std::string> last_error;
};

// The addresses start tries in order: the one Codex's configuration already exports to, the
// default, then any free port.
std::vector<std::string> collector_candidates(const std::filesystem::path& codex_home);

// How the collector's loopback server is bounded: body cap, request deadline, connections; no
// Origin admitted.
net::LoopbackServerOptions collector_server_options();

class TelemetryManager {
public:
    TelemetryManager();

    static Result<TelemetryManager> start(const Database& database, const std::filesystem::path& codex_home);
    // `server` is the collector's server as collector_server_options() gives it, the port aside.
    static Result<TelemetryManager> start_with_candidates(const Database& database,
                                                          const std::vector<std::string>& candidates,
                                                          const net::LoopbackServerOptions& server =
                                                              collector_server_options());

    // A copy taken under the lock; never fails.
    TelemetryRuntimeState state() const;

    // Points Codex's config.toml at the collector (codex_config.h).
    static Status enable_codex_otel(const std::filesystem::path& codex_home, std::string_view collector_endpoint);
    static bool telemetry_config_enabled(const std::filesystem::path& codex_home,
                                         std::string_view collector_endpoint);

    struct Shared {
        std::mutex mutex;
        TelemetryRuntimeState state;
    };

private:
    std::shared_ptr<Shared> shared_;
    // Serves for as long as a copy of the manager lives; its handler holds the record, not the
    // manager.
    std::shared_ptr<net::LoopbackServer> server_;
};

}  // namespace quorvane::observability
