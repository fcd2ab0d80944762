#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <latch>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "db/telemetry_store_repository.h"
#include "net/idle_crowd.h"
#include "net/raw_socket.h"
#include "observability/otlp_decode.h"
#include "observability/otlp_projection.h"
#include "observability/telemetry.h"
#include "otlp.pb.h"
#include "support/child_run.h"
#include "support/otlp_fixtures.h"
#include "support/temp_store.h"
#include "support/wait.h"

using namespace quorvane;
using namespace quorvane::observability;
using quorvane::testing::first_status;
using quorvane::testing::RawConnection;
using quorvane::testing::TempStore;

namespace {

using quorvane::testing::otlp_fixture;

int port_of(const std::string& endpoint) { return std::stoi(endpoint.substr(endpoint.rfind(':') + 1)); }

// A collector on a free port, once its thread listens and its backfill is done.
struct Collector {
    TempStore store;
    TelemetryManager manager;
    int port = 0;

    explicit Collector(const net::LoopbackServerOptions& options = collector_server_options()) {
        auto started = TelemetryManager::start_with_candidates(store.db(), {kAnyPortCollectorAddress}, options);
        EXPECT_TRUE(started.ok()) << started.error().message();
        manager = *started;
        quorvane::testing::eventually([&] {
            const auto s = manager.state();
            return s.status == "listening" && s.backfill_status == "idle";
        });
        port = port_of(manager.state().endpoint);
    }
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(5, 0);
        return c;
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(port); }
    // The text with {host} standing for this collector's address.
    std::string with_host(std::string text) const {
        for (std::size_t at; (at = text.find("{host}")) != std::string::npos;) text.replace(at, 6, host());
        return text;
    }
    // A whole export request as Codex sends it, on a connection closed after its answer.
    std::string export_request(const std::string& body, const char* path = "/v1/logs") const {
        return with_host(fmt::format("POST {} HTTP/1.1\r\nHost: {{host}}\r\nConnection: close\r\n"
                                     "Content-Type: application/x-protobuf\r\nContent-Length: {}\r\n\r\n",
                                     path, body.size())) +
               body;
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
    };
    for (const auto& k : cases) {
        auto res = k.request();
        ASSERT_TRUE(res) << k.id;
        EXPECT_EQ(res->status, k.status) << k.id;
        // Unknown routes answer empty; refusals say why, as inert text.
        if (k.status == 404) EXPECT_EQ(res->body, "") << k.id;
        else EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8") << k.id;
    }
    EXPECT_EQ(c.column("SELECT count(*) FROM otel_exports"), "0");
    auto localhost = client.Get("/health", {{"Host", "localhost:" + std::to_string(c.port)}});
    ASSERT_TRUE(localhost);
    EXPECT_EQ(localhost->status, 200);
}

// Every request the collector refuses stores nothing, and nothing it carried after its head is
// read as a request of its own: each carries, as its body, a whole valid export.
TEST(Collector, RefusedRequestsStoreNothingAndSmuggleNothing) {
    Collector c;
    const std::string smuggled = c.export_request(otlp_fixture("03-v1-logs.pb"));
    const std::string length = "Content-Length: " + std::to_string(smuggled.size()) + "\r\n";
    const std::string big_chunk = fmt::format("{:x}\r\n", kMaxExportBodyBytes + 1);
    struct Case {
        const char* id;
        std::string head;  // the body follows it
        int status;
    };
    const Case cases[] = {
        {"web origin", "POST /v1/logs HTTP/1.1\r\nHost: {host}\r\nOrigin: http://evil.example\r\n" + length, 403},
        {"empty origin", "POST /v1/logs HTTP/1.1\r\nHost: {host}\r\nOrigin:\r\n" + length, 403},
        {"foreign host", "POST /v1/logs HTTP/1.1\r\nHost: evil.example:80\r\n" + length, 403},
        {"not a route", "POST /v1/traces HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n" + length, 404},
        {"length in letters", "POST /v1/logs HTTP/1.1\r\nHost: {host}\r\nContent-Length: abc\r\n", 400},
        {"length with junk", "POST /v1/logs HTTP/1.1\r\nHost: {host}\r\nContent-Length: +329junk\r\n", 400},
        {"two lengths", "POST /v1/logs HTTP/1.1\r\nHost: {host}\r\nContent-Length: 3\r\n" + length, 400},
        {"length over the cap", "POST /v1/logs HTTP/1.1\r\nHost: {host}\r\nContent-Length: 16777217\r\n", 413},
        {"chunk over the cap", "POST /v1/logs HTTP/1.1\r\nHost: {host}\r\nTransfer-Encoding: chunked\r\n\r\n" + big_chunk,
         413},
    };
    for (const auto& k : cases) {
        RawConnection conn(static_cast<std::uint16_t>(c.port));
        // The oversized chunk is sent whole: the cap holds while it is read, not only when declared.
        const bool chunked = k.head.ends_with(big_chunk);
        conn.send(c.with_host(k.head) +
                  (chunked ? std::string(kMaxExportBodyBytes + 1, 'x') + "\r\n0\r\n\r\n" : "\r\n" + smuggled));
        const auto reply = conn.read();
        EXPECT_EQ(first_status(reply.bytes), k.status) << k.id << "\n" << reply.bytes.substr(0, 200);
        EXPECT_EQ(reply.bytes.find("HTTP/1.1 200"), std::string::npos) << k.id;  // the carried export went unread
        EXPECT_TRUE(reply.closed) << k.id;
        EXPECT_EQ(c.column("SELECT count(*) FROM otel_exports"), "0") << k.id;
    }

    // A body of any type is stored as the bytes that came, a form's included.
    const std::string form("--b\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n\0\xff\r\n--b--\r\n", 51);
    RawConnection conn(static_cast<std::uint16_t>(c.port));
    conn.send(c.with_host("POST /v1/logs HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n"
                          "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 51\r\n\r\n") +
              form);
    EXPECT_EQ(first_status(conn.read().bytes), 200);
    auto db = c.store.connect();
    auto stored = db.prepare("SELECT body FROM otel_exports");
    ASSERT_TRUE(stored.ok() && stored->step().value_or(false));
    EXPECT_EQ(stored->blob(0), form);
    EXPECT_EQ(c.column("SELECT content_type || ' ' || projection_status FROM otel_exports"),
              "multipart/form-data; boundary=b error");
}

// Clients that send part of a request and wait, or trickle their body, hold no one up: valid
// exports are answered and stored while each of them still waits, long before its deadline.
TEST(Collector, StalledAndTricklingClientsDelayNoExport) {
    Collector c;
    std::vector<std::unique_ptr<RawConnection>> stalled, trickling;
    for (int i = 0; i < 16; ++i) {
        stalled.push_back(std::make_unique<RawConnection>(static_cast<std::uint16_t>(c.port)));
        stalled.back()->send("POST /v1/logs HTTP/1.1\r\n");
        trickling.push_back(std::make_unique<RawConnection>(static_cast<std::uint16_t>(c.port)));
        trickling.back()->send(c.with_host("POST /v1/logs HTTP/1.1\r\nHost: {host}\r\nContent-Length: 100000\r\n\r\n"));
    }
    std::jthread trickle([&](std::stop_token done) {
        while (!done.stop_requested()) {
            for (auto& t : trickling) t->send("x");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const std::string body = otlp_fixture("03-v1-logs.pb");
    for (int i = 0; i < 10; ++i) {
        RawConnection conn(static_cast<std::uint16_t>(c.port));
        conn.send(c.export_request(body));
        EXPECT_EQ(first_status(conn.read().bytes), 200) << i;
    }
    EXPECT_EQ(c.column("SELECT count(*) || ' ' || sum(projection_status = 'success') FROM otel_exports"), "10 10");
    // Each slow client is still connected: no export waited for one of them to be cut off.
    for (auto& s : stalled) EXPECT_FALSE(s->read(std::chrono::milliseconds(1)).closed);
    trickle.request_stop();
    trickle.join();
    for (auto& t : trickling) EXPECT_FALSE(t->read(std::chrono::milliseconds(1)).closed);
}

// However many clients hold a connection without sending a request, Codex's exports are taken at
// once: each is answered while the crowd still waits (the deadline is out of reach here), and
// only as many of the crowd were let go as the connection limit asks.
TEST(Collector, AnIdleCrowdOfAnySizeKeepsNoExportWaiting) {
    auto options = collector_server_options();
    options.request_deadline = std::chrono::minutes(10);
    const std::string body = otlp_fixture("03-v1-logs.pb");
    for (const int size : quorvane::testing::kCrowdSizes) {
        SCOPED_TRACE(size);
        Collector c(options);
        quorvane::testing::IdleCrowd crowd(static_cast<std::uint16_t>(c.port), size);
        ASSERT_TRUE(crowd.all_connected());
        for (int i = 1; i <= 3; ++i) {
            RawConnection conn(static_cast<std::uint16_t>(c.port));
            conn.send(c.export_request(body));
            EXPECT_EQ(first_status(conn.read(quorvane::testing::kAnswerPatience).bytes), 200) << i;
            EXPECT_LE(crowd.closed(), quorvane::testing::closed_to_make_room(size, kMaxCollectorConnections, i)) << i;
        }
        EXPECT_EQ(c.column("SELECT count(*) || ' ' || sum(projection_status = 'success') FROM otel_exports"), "3 3");
    }
}

// Clients that each declare a body near the cap are not all held in memory at once: past the
// budget they are told to come back (503) before their bodies are read. Measured in a child
// process, so nothing else of the test's counts.
TEST(Collector, NearCapBodiesOnEveryConnectionCostBoundedMemory) {
    constexpr int kClients = 64;
    const auto run = quorvane::testing::in_child([] {
        Collector c;
        const std::string body(kMaxExportBodyBytes - 1, '\0');  // not a message: refused by the decoder at once
        const std::string head = c.with_host(fmt::format(
            "POST /v1/logs HTTP/1.1\r\nHost: {{host}}\r\nConnection: close\r\nContent-Type: application/x-protobuf\r\n"
            "Content-Length: {}\r\n\r\n",
            body.size()));
        std::latch heads_sent(kClients);
        std::vector<int> statuses(kClients);
        {
            std::vector<std::jthread> clients;
            for (int i = 0; i < kClients; ++i)
                clients.emplace_back([&, i] {
                    RawConnection conn(static_cast<std::uint16_t>(c.port));
                    conn.send(head);
                    heads_sent.arrive_and_wait();
                    conn.send(body);
                    statuses[i] = first_status(conn.read(quorvane::testing::kAnswerPatience).bytes);
                });
        }
        const auto stored = std::count(statuses.begin(), statuses.end(), 200);
        // A refusal may reach its client as a reset, its body still being sent.
        const auto refused = std::count_if(statuses.begin(), statuses.end(), [](int s) { return s == 503 || s == 0; });
        return fmt::format("{} {} {}", stored, refused, c.column("SELECT count(*) FROM otel_exports"));
    });
    int stored = 0, refused = 0, rows = 0;
    ASSERT_EQ(std::sscanf(run.text.c_str(), "%d %d %d", &stored, &refused, &rows), 3) << run.text;
    EXPECT_EQ(stored + refused, kClients);
    EXPECT_GE(stored, 1);
    EXPECT_EQ(rows, stored);
    // The budget, the bodies the store's two threads copy and the clients' own buffer: far from
    // the 64 bodies (1 GiB) every connection could otherwise hold.
    EXPECT_LT(run.peak_growth, kMaxExportBodyMemory + 8 * kMaxExportBodyBytes) << stored << " stored";
}

TEST(Collector, AnswersAndStoresEveryOneOf2000ParallelExports) {
    constexpr int kExports = 2000;
    if (!quorvane::testing::allow_descriptors(4096)) GTEST_SKIP() << "needs 4096 descriptors";
    Collector c;
    const std::string request = c.export_request(otlp_fixture("05-v1-logs.pb"));
    const auto replies = quorvane::testing::burst(static_cast<std::uint16_t>(c.port), request, kExports);
    EXPECT_EQ(std::count_if(replies.begin(), replies.end(), [](const std::string& r) { return first_status(r) == 200; }),
              kExports);
    EXPECT_EQ(c.column("SELECT count(*) || ' ' || sum(projection_status = 'success') FROM otel_exports"),
              std::to_string(kExports) + " " + std::to_string(kExports));
}

// An export built to exhaust memory is stored as received and refused by the decoder; a start
// that finds it pending (an earlier run died on it) finishes its backfill, and later starts do
// not decode it again.
TEST(Collector, AStartAfterAHostileExportFinishesItsBackfill) {
    otlp::ExportLogsServiceRequest request;
    auto* resource_logs = request.add_resource_logs();
    for (int i = 0; i < 20'000; ++i) resource_logs->mutable_resource()->add_attributes()->set_key(std::to_string(i));
    auto* scope = resource_logs->add_scope_logs();
    for (int i = 0; i < 20'000; ++i) scope->add_log_records();
    const std::string body = request.SerializeAsString();

    TempStore store;
    auto id = db::telemetry_store::insert_otel_export(store.db(), "logs", "/v1/logs", std::nullopt, std::nullopt, body);
    ASSERT_TRUE(id.ok());
    auto export_row = [&] {
        auto conn = store.connect();
        auto st = conn.prepare("SELECT projection_status, projection_error, projected_at, body_size_bytes FROM otel_exports");
        if (!st.ok() || !st->step().value_or(false)) return std::vector<std::string>{};
        if (st->is_null(2)) return std::vector<std::string>{st->text(0)};
        return std::vector<std::string>{st->text(0), st->text(1), st->text(2), std::to_string(st->int64(3))};
    };
    auto started = TelemetryManager::start_with_candidates(store.db(), {kAnyPortCollectorAddress});
    ASSERT_TRUE(started.ok()) << started.error().message();
    quorvane::testing::eventually([&] { return export_row().size() >= 4; });
    const auto row = export_row();
    ASSERT_EQ(row.size(), 4u);
    EXPECT_EQ(row[0], "error");
    EXPECT_EQ(row[1], fmt::format("OTLP export carries more than {} attributes over its events", kMaxOtlpMergedAttributes));
    EXPECT_EQ(row[3], std::to_string(body.size()));  // kept as received
    quorvane::testing::eventually([&] { return started->state().backfill_status == "idle"; });
    EXPECT_EQ(started->state().backfill_status, "idle");
    EXPECT_EQ(started->state().last_error, std::nullopt);

    // The next start's backfill leaves it as it is.
    auto again = backfill_otel_projections(store.db());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, 0);
    EXPECT_EQ(export_row(), row);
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
    EXPECT_EQ(none.error().message(), "failed to bind telemetry collector to any localhost port (" + address +
                                          ": Address already in use (os error 98))");
}
