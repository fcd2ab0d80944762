#include "observability/telemetry.h"

#include <charconv>
#include <thread>

#include "core/text.h"
#include "db/connection.h"
#include "db/telemetry_store_repository.h"
#include "net/loopback_server.h"
#include "observability/codex_config.h"
#include "observability/collector_endpoint.h"
#include "observability/otlp_projection.h"

namespace quorvane::observability {
namespace {

using Shared = TelemetryManager::Shared;

template <typename F>
void update(Shared& shared, F change) {
    std::lock_guard lock(shared.mutex);
    change(shared.state);
}

std::optional<std::string> first_header(const net::LoopbackRequest& req, std::string_view name) {
    if (auto value = req.headers.find(name)) return std::string(*value);
    return std::nullopt;
}

net::LoopbackResponse json_answer(int status, const char* body) {
    return net::LoopbackResponse{status, {{"Content-Type", "application/json"}}, body};
}

// The collector's writes, one export after another (the lock), in the order their bodies
// completed; reading bodies is the server's, on its own threads, so a slow client holds up no one.
// They go through one connection held for the collector's life: a connection per step parses the
// schema each time, and the close of the last one open checkpoints the log into the store and
// syncs it, which made every export cost several syncs.
class ExportWriter {
public:
    ExportWriter(Database database, std::shared_ptr<Shared> shared)
        : database_(std::move(database)), shared_(std::move(shared)) {}

    net::LoopbackResponse receive(const net::LoopbackRequest& req) {
        const std::string signal_type = req.target == "/v1/logs" ? "logs" : "metrics";
        std::lock_guard serial(mutex_);
        db::Connection* conn = connection();
        if (!conn) return json_answer(500, R"({"status":"error"})");
        auto id = db::telemetry_store::insert_otel_export(*conn, signal_type, req.target,
                                                          first_header(req, "content-type"),
                                                          first_header(req, "content-encoding"), req.body);
        if (!id) {
            update(*shared_, [&](TelemetryRuntimeState& s) { s.last_error = id.error().message(); });
            conn_.reset();  // a connection that failed is not trusted with the next export
            return json_answer(500, R"({"status":"error"})");
        }
        if (auto projected = project_otel_export(database_, *conn, *id); !projected) {
            update(*shared_, [&](TelemetryRuntimeState& s) {
                s.last_error = fmt::format("raw OTEL export stored but projection failed for export {}: {}", *id,
                                           projected.error().message());
            });
        }
        return json_answer(200, R"({"status":"ok"})");
    }

private:
    db::Connection* connection() {
        if (!conn_) {
            auto opened = database_.connect();
            if (!opened) {
                update(*shared_, [&](TelemetryRuntimeState& s) { s.last_error = opened.error().message(); });
                return nullptr;
            }
            conn_.emplace(std::move(*opened));
            // Losing the newest exports to a power cut is acceptable; waiting for the disk at every
            // commit is not. The store stays consistent either way.
            (void)conn_->exec("PRAGMA synchronous = NORMAL");
        }
        return &*conn_;
    }

    Database database_;
    std::shared_ptr<Shared> shared_;
    std::mutex mutex_;
    std::optional<db::Connection> conn_;
};

// Routes on the whole target as received, a query string included.
net::LoopbackHandler collector_handler(const Database& database, std::shared_ptr<Shared> shared) {
    auto writer = std::make_shared<ExportWriter>(database, std::move(shared));
    return [writer](const net::LoopbackRequest& req) {
        if (req.method == "GET" && req.target == "/health") return json_answer(200, R"({"status":"ok"})");
        if (req.method == "POST" && (req.target == "/v1/logs" || req.target == "/v1/metrics"))
            return writer->receive(req);
        return net::LoopbackResponse{404, {}, ""};
    };
}

void run_backfill(const Database& database, Shared& shared) {
    update(shared, [](TelemetryRuntimeState& s) { s.backfill_status = "backfilling"; });
    auto projected = backfill_otel_projections(database);
    update(shared, [&](TelemetryRuntimeState& s) {
        if (projected) {
            s.backfill_status = "idle";
        } else {
            s.backfill_status = "error";
            s.last_error = fmt::format("failed to backfill OTEL projections: {}", projected.error().message());
        }
    });
}

// The port of a "127.0.0.1:{port}" candidate; every candidate names the loopback address.
std::optional<std::uint16_t> candidate_port(const std::string& candidate) {
    constexpr std::string_view kHost = "127.0.0.1:";
    if (!starts_with(candidate, kHost)) return std::nullopt;
    const char* first = candidate.data() + kHost.size();
    const char* last = candidate.data() + candidate.size();
    std::uint16_t port = 0;
    const auto [end, ec] = std::from_chars(first, last, port);
    if (ec != std::errc() || end != last || first == last) return std::nullopt;
    return port;
}

// The system's reason a bind failed, without the name of the call.
std::string bind_failure(const Error& error) {
    std::string text = error.message();
    if (starts_with(text, "bind: ")) text.erase(0, 6);
    return text;
}

}  // namespace

std::vector<std::string> collector_candidates(const std::filesystem::path& codex_home) {
    std::vector<std::string> candidates;
    if (auto configured = configured_collector_address(codex_home / "config.toml"))
        candidates.push_back(std::move(*configured));
    if (candidates.empty() || candidates.front() != kDefaultCollectorAddress)
        candidates.emplace_back(kDefaultCollectorAddress);
    candidates.emplace_back(kAnyPortCollectorAddress);
    return candidates;
}

Status TelemetryManager::enable_codex_otel(const std::filesystem::path& codex_home, std::string_view collector_endpoint) {
    return enable_collector_otel(codex_home, collector_endpoint);
}

bool TelemetryManager::telemetry_config_enabled(const std::filesystem::path& codex_home,
                                                std::string_view collector_endpoint) {
    return collector_otel_enabled(codex_home, collector_endpoint);
}

net::LoopbackServerOptions collector_server_options() {
    net::LoopbackServerOptions options;
    // Only Codex on this machine posts here; a browser always names its page's origin.
    options.origin_policy = net::OriginPolicy::refuse_any();
    options.max_body_bytes = kMaxExportBodyBytes;
    // Bodies are held whole until stored: this, not the number of connections, bounds their memory.
    options.body_memory_bytes = kMaxExportBodyMemory;
    options.request_deadline = std::chrono::seconds(kRequestReadTimeoutSeconds);
    options.max_connections = kMaxCollectorConnections;
    return options;
}

TelemetryManager::TelemetryManager() : shared_(std::make_shared<Shared>()) {
    shared_->state = {"starting", kDefaultCollectorEndpoint, "idle", std::nullopt};
}

Result<TelemetryManager> TelemetryManager::start(const Database& database, const std::filesystem::path& codex_home) {
    return start_with_candidates(database, collector_candidates(codex_home));
}

Result<TelemetryManager> TelemetryManager::start_with_candidates(const Database& database,
                                                                 const std::vector<std::string>& candidates,
                                                                 const net::LoopbackServerOptions& server_options) {
    TelemetryManager manager;
    auto shared = manager.shared_;
    std::vector<std::string> failures;
    std::unique_ptr<net::LoopbackServer> server;
    for (const auto& candidate : candidates) {
        const auto port = candidate_port(candidate);
        if (!port) {
            failures.push_back(fmt::format("{}: invalid socket address syntax", candidate));
            continue;
        }
        auto options = server_options;
        options.port = *port;
        auto started = net::LoopbackServer::start(std::move(options), collector_handler(database, shared));
        if (started) {
            server = std::move(*started);
            break;
        }
        failures.push_back(fmt::format("{}: {}", candidate, bind_failure(started.error())));
    }
    if (!server)
        return Error::format("failed to bind telemetry collector to any localhost port ({})",
                             fmt::join(failures, "; "));
    const TelemetryEndpoints endpoints = endpoints_for(fmt::format("127.0.0.1:{}", server->port()));
    manager.server_ = std::move(server);

    // The server's threads already take requests; the backfill records its failure after this.
    shared->state = {"listening", endpoints.collector_endpoint, "idle", std::nullopt};
    try {
        std::thread([database, shared] { run_backfill(database, *shared); }).detach();
    } catch (const std::system_error& e) {
        return Error(e.what()).context("failed to start telemetry backfill thread");
    }
    return manager;
}

TelemetryRuntimeState TelemetryManager::state() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->state;
}

}  // namespace quorvane::observability
