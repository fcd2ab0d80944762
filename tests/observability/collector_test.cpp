#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "observability/telemetry.h"
#include "support/otlp_fixtures.h"
#include "support/temp_store.h"

using namespace quorvane;
using namespace quorvane::observability;
using quorvane::testing::TempStore;

namespace {

using quorvane::testing::otlp_fixture;

int port_of(const std::string& endpoint) { return std::stoi(endpoint.substr(endpoint.rfind(':') + 1)); }

// A collector on a free port, once its thread listens and its backfill is done.
struct Collector {
    TempStore store;
    TelemetryManager manager;
    int port = 0;

    Collector() {
        auto started = TelemetryManager::start_with_candidates(store.db(), {kAnyPortCollectorAddress});
        EXPECT_TRUE(started.ok()) << started.error().message();
        manager = *started;
        for (int i = 0; i < 500; ++i) {
            const auto s = manager.state();
            if (s.status == "listening" && s.backfill_status == "idle") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        port = port_of(manager.state().endpoint);
    }
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(5, 0);
        return c;
    }
    std::string column(const std::string& query) const {
        auto conn = store.connect();
        auto st = conn.prepare(query);
        if (!st.ok() || !st->step().value_or(false)) return "<no row>";
        return st->is_null(0) ? "<null>" : st->text(0);
    }
};

}  // namespace

TEST(Collector, StoresAndProjectsRealExportsAsReceived) {
    Collector c;
    ASSERT_EQ(c.manager.state().status, "listening");
    EXPECT_EQ(c.manager.state().endpoint, "http://127.0.0.1:" + std::to_string(c.port));
    auto client = c.client();

    auto health = client.Get("/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(health->body, R"({"status":"ok"})");
    EXPECT_EQ(health->get_header_value("Content-Type"), "application/json");

    auto logs = client.Post("/v1/logs", otlp_fixture("02-v1-logs.pb"), "application/x-protobuf");
    ASSERT_TRUE(logs);
    EXPECT_EQ(logs->status, 200);
    EXPECT_EQ(logs->body, R"({"status":"ok"})");
    auto metrics = client.Post("/v1/metrics", otlp_fixture("04-v1-metrics.pb"), "application/x-protobuf");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->status, 200);
    EXPECT_EQ(c.column("SELECT count(*) FROM otel_decoded_events"), "73");
    EXPECT_EQ(c.column("SELECT group_concat(signal_type || ' ' || request_path || ' ' || content_type || ' ' || "
                       "projection_status, ', ') FROM otel_exports"),
              "logs /v1/logs application/x-protobuf success, metrics /v1/metrics application/x-protobuf success");

    // A compressed body is stored compressed, under any letter case of the header names.
    const std::string gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00", 20);
    auto compressed = client.Post("/v1/logs", {{"CONTENT-ENCODING", "GZIP"}}, gzip, "application/x-protobuf");
    ASSERT_TRUE(compressed);
    EXPECT_EQ(compressed->status, 200);
    EXPECT_EQ(c.column("SELECT content_encoding || ' ' || body_size_bytes || ' ' || projection_status "
                       "FROM otel_exports ORDER BY id DESC LIMIT 1"),
              "GZIP 20 error");
    // So is a JSON body: kept and marked, the failure in the record.
    auto json = client.Post("/v1/logs", otlp_fixture("exec-03-v1-logs.json"), "application/json");
    ASSERT_TRUE(json);
    EXPECT_EQ(json->status, 200);
    EXPECT_EQ(c.column("SELECT projection_status FROM otel_exports ORDER BY id DESC LIMIT 1"), "error");
    ASSERT_TRUE(c.manager.state().last_error);
    EXPECT_TRUE(c.manager.state().last_error->starts_with("raw OTEL export stored but projection failed for export 4: "))
        << *c.manager.state().last_error;
}

TEST(Collector, AnswersOnlyItsThreeRoutesFromThisMachine) {
    Collector c;
    auto client = c.client();
    const struct {
        const char* id;
        std::function<httplib::Result()> request;
        int status;
    } cases[] = {
        {"HEAD /health", [&] { return client.Head("/health"); }, 404},
        {"GET /health?x=1", [&] { return client.Get("/health?x=1"); }, 404},
        {"POST /v1/logs/", [&] { return client.Post("/v1/logs/", "", "application/x-protobuf"); }, 404},
        {"POST /v1/logs?x", [&] { return client.Post("/v1/logs?x", "", "application/x-protobuf"); }, 404},
        {"GET /v1/logs", [&] { return client.Get("/v1/logs"); }, 404},
        {"POST /v1/traces", [&] { return client.Post("/v1/traces", "", "application/x-protobuf"); }, 404},
        {"from a web page", [&] { return client.Post("/v1/logs", {{"Origin", "http://example.com"}}, "", "application/x-protobuf"); }, 403},
        {"another host name", [&] { return client.Get("/health", {{"Host", "attacker.example:" + std::to_string(c.port)}}); }, 403},
        {"17 MB body", [&] { return client.Post("/v1/logs", std::string(17 * 1024 * 1024, 'x'), "application/x-protobuf"); }, 413},
    };
    for (const auto& k : cases) {
        auto res = k.request();
        ASSERT_TRUE(res) << k.id;
        EXPECT_EQ(res->status, k.status) << k.id;
        EXPECT_EQ(res->body, "") << k.id;
    }
    EXPECT_EQ(c.column("SELECT count(*) FROM otel_exports"), "0");
    auto localhost = client.Get("/health", {{"Host", "localhost:" + std::to_string(c.port)}});
    ASSERT_TRUE(localhost);
    EXPECT_EQ(localhost->status, 200);
}

TEST(Collector, AStalledClientDoesNotHoldUpOthers) {
    Collector c;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(c.port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    const std::string partial = "POST /v1/logs HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(c.port) +
                                "\r\nContent-Length: 1000\r\n\r\nabc";
    ASSERT_EQ(::write(fd, partial.data(), partial.size()), static_cast<ssize_t>(partial.size()));

    const auto start = std::chrono::steady_clock::now();
    auto res = c.client().Post("/v1/logs", otlp_fixture("03-v1-logs.pb"), "application/x-protobuf");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ::close(fd);
}

TEST(Collector, BindsTheNextCandidateWhenAPortIsTaken) {
    TempStore store;
    httplib::Server holder;
    const int taken = holder.bind_to_any_port("127.0.0.1");
    ASSERT_GT(taken, 0);
    const std::string address = "127.0.0.1:" + std::to_string(taken);
    auto started = TelemetryManager::start_with_candidates(store.db(), {address, kAnyPortCollectorAddress});
    ASSERT_TRUE(started.ok()) << started.error().message();
    EXPECT_NE(port_of(started->state().endpoint), taken);

    auto none = TelemetryManager::start_with_candidates(store.db(), {address});
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message(),
              "failed to bind telemetry collector to any localhost port (" + address + ": Address already in use)");
}
