// The collector's costs: decoding and storing a large logs export (10,000 Codex-shaped log
// records: the real records of one Codex export repeated, each with its own session id), the
// collector's answer to a 1 MB logs export over loopback (stored, projected, answered), a burst of
// 2,000 small exports sent at once, and the refusal of a 332 KiB export whose 20,000 resource
// attributes would reach each of its 20,000 records.
//   telemetry_bench [RECORDS] [ROUNDS]   (defaults 10000 and 5; the median of the rounds is printed)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <httplib.h>

#include "db/database.h"
#include "db/lifecycle_repository.h"
#include "db/paths.h"
#include "db/telemetry_store_repository.h"
#include "observability/otlp_decode.h"
#include "observability/otlp_projection.h"
#include "observability/telemetry.h"
#include "otlp.pb.h"
#include "build_paths.h"
#include "../tests/net/raw_socket.h"
#include "table_row.h"

using namespace quorvane;
using Clock = std::chrono::steady_clock;

namespace {

// Elapsed time in fractional milliseconds, so figures below one millisecond survive; the steady
// clock keeps a change of the system time out of the samples.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts its own copy, so the caller's samples keep their order. The vector must not be empty,
// hence at least one round; an even count takes the upper middle value, for instance index 2 of
// four.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The real export's records, repeated until `records` (or until the body reaches `max_bytes`).
std::string codex_logs_body(std::size_t records, std::size_t max_bytes = SIZE_MAX) {
    std::ifstream in(std::string(QUORVANE_SOURCE_DIR) + "/tests/observability/fixtures/otlp/02-v1-logs.pb",
                     std::ios::binary);
    std::stringstream raw;
    raw << in.rdbuf();
    otlp::ExportLogsServiceRequest real;
    if (!real.ParseFromString(raw.str())) std::abort();
    // Only the records of the first scope of the first resource are repeated. This is a reference
    // into `real`, which has to stay alive until the loop ends.
    const auto& source = real.resource_logs(0).scope_logs(0).log_records();
    otlp::ExportLogsServiceRequest out;
    auto* rl = out.add_resource_logs();
    *rl->mutable_resource() = real.resource_logs(0).resource();
    auto* scope = rl->add_scope_logs();
    for (std::size_t i = 0; i < records; ++i) {
        auto* r = scope->add_log_records();
        *r = source[static_cast<int>(i % static_cast<std::size_t>(source.size()))];
        // Only a conversation.id the record already carries is rewritten. Dividing by 50 gives 50
        // consecutive records one id, so records 0 to 49 share bench-session-0 and 10,000 records
        // spread over 200 sessions.
        for (auto& kv : *r->mutable_attributes())
            if (kv.key() == "conversation.id") kv.mutable_value()->set_string_value("bench-session-" + std::to_string(i / 50));
        // The size is checked after each append, so the body ends with the record that reaches the
        // limit and may exceed it slightly. ByteSizeLong goes over the whole message each time,
        // which the first test avoids when only the record count bounds the body.
        if (max_bytes != SIZE_MAX && out.ByteSizeLong() >= max_bytes) break;
    }
    return out.SerializeAsString();
}

Database fresh_store(const char* name) {
    std::string tmpl = std::string("/tmp/quorvane-") + name + "-XXXXXX";
    // mkdtemp writes the generated suffix into `tmpl` itself, so the path used below names the new
    // directory; each call therefore gets a store of its own.
    if (!::mkdtemp(tmpl.data())) std::abort();
    Database db(database_file_path(tmpl));
    if (auto st = db::lifecycle::initialize(
        db); !st) std::fprintf(stderr, "%s\n", st.error().full().c_str()), std::abort();
    return db;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t records = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

    const std::string body = codex_logs_body(records);
    std::vector<double> decode, store, insert_only;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        auto events = observability::decode_otlp_export("logs", "2026-01-01T00:00:00+00:00", body);
        decode.push_back(ms_since(start));
        // Checked after the sample is taken, so the check is not timed. A decode that yields a
        // different number of records ends the run instead of producing a figure for less work.
        if (!events || events->size() != records) return std::fprintf(stderr, "decode failed\n"), 1;

        // A new store each round keeps rows of earlier rounds from influencing the insert, and it
        // is made before the clock restarts so its setup is not counted.
        const Database db = fresh_store("telemetry-bench");
        start = Clock::now();
        auto id = db::telemetry_store::insert_otel_export(db, "logs", "/v1/logs", std::string("application/x-protobuf"),
                                                          std::nullopt, body);
        // The clock is not restarted here: the sample taken after projection includes this insert,
        // and the difference between the two is roughly the cost of projecting.
        insert_only.push_back(ms_since(start));
        if (!id || !observability::project_otel_export(db, *id)) return std::fprintf(stderr, "store failed\n"), 1;
        store.push_back(ms_since(start));
    }
    std::printf("decode %zu log records (%.1f KB body): %.1f ms\n", records, body.size() / 1024.0, median(decode));
    std::printf("  of which storing the raw body: %.1f ms\n", median(insert_only));
    std::printf("decode and store %zu log records (insert + project, one transaction): %.1f ms\n", records,
                median(store));
    bench::table_row(fmt::format("Decode, then decode and store, {} Codex log records", records),
                     fmt::format("{:.0f} ms, {:.0f} ms", median(decode), median(store)));

    // The record count is set out of reach, so the 1 MiB limit is what ends the body.
    const std::string megabyte = codex_logs_body(SIZE_MAX / 2, 1024 * 1024);
    const Database db = fresh_store("collector-bench");
    // Port 0 lets the system pick a free port, so the run cannot collide with a collector already
    // listening; the real port is read back from the endpoint.
    auto manager = observability::TelemetryManager::start_with_candidates(db, {"127.0.0.1:0"});
    if (!manager) return std::fprintf(stderr, "%s\n", manager.error().message().c_str()), 1;
    while (manager->state().status != "listening") std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Read only after the wait above, once the status is "listening".
    const std::string endpoint = manager->state().endpoint;
    httplib::Client client("127.0.0.1", std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
    std::vector<double> answer;
    // One round more than asked for, because the first is not kept: five rounds send six posts and
    // take the median of the last five.
    for (int round = 0; round < rounds + 1; ++round) {
        const auto start = Clock::now();
        auto res = client.Post("/v1/logs", megabyte, "application/x-protobuf");
        if (!res || res->status != 200) return std::fprintf(stderr, "collector answer failed\n"), 1;
        if (round > 0) answer.push_back(ms_since(start));  // the first also pays for the connection
    }
    std::printf("collector answers a %.2f MB logs export (stored and projected): %.1f ms\n",
                megabyte.size() / (1024.0 * 1024.0), median(answer));
    bench::table_row(fmt::format("Collector answering a {:.0f} MB logs export", megabyte.size() / (1024.0 * 1024.0)),
                     fmt::format("{:.0f} ms median", median(answer)));

    std::ifstream small_in(std::string(QUORVANE_SOURCE_DIR) + "/tests/observability/fixtures/otlp/05-v1-logs.pb",
                           std::ios::binary);
    std::stringstream small;
    small << small_in.rdbuf();
    const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
    // Built once as raw bytes, so the burst spends no time composing requests. The body is
    // appended as a std::string, which keeps any zero bytes, and Content-Length is its byte count.
    // "Connection: close" asks the collector to end the connection after its reply.
    const std::string request = fmt::format("POST /v1/logs HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\nContent-Type: "
                                            "application/x-protobuf\r\nContent-Length: {}\r\n\r\n",
                                            port, small.str().size()) +
                                small.str();
    // The burst needs many sockets open at once; with both ends in one process, 2,000 connections
    // take 4,000 descriptors, just under 4,096. If the limit is not granted, this measurement and
    // its table row are left out and the run goes on.
    if (quorvane::testing::allow_descriptors(4096)) {
        const auto start = Clock::now();
        const auto replies = quorvane::testing::burst(port, request, 2000);
        const double took = ms_since(start);
        // Replies with another status, or none, lower the count but do not fail the run, so the
        // figure shows how many exports were answered as well as how long they took.
        const auto answered = std::count_if(replies.begin(), replies.end(), [](const std::string& r) {
            return quorvane::testing::first_status(r) == 200;
        });
        std::printf("collector answers 2000 parallel exports of %zu bytes: %ld answered in %.0f ms\n",
                    small.str().size(), static_cast<long>(answered), took);
        bench::table_row("Collector answering 2,000 exports sent at once",
                         fmt::format("{} answered in {:.1f} s", answered, took / 1000));
    }

    otlp::ExportLogsServiceRequest hostile;
    auto* rl = hostile.add_resource_logs();
    // The attributes sit once on the shared resource, with distinct keys and no values. The body
    // thus grows with 20,000 plus 20,000 entries, while copying the attributes to each record
    // would make 20,000 x 20,000, or 400 million.
    for (int i = 0; i < 20'000; ++i) rl->mutable_resource()->add_attributes()->set_key(std::to_string(i));
    auto* scope = rl->add_scope_logs();
    // Empty records are enough, since only their number matters here; each takes two bytes in the
    // body, a tag and a zero length.
    for (int i = 0; i < 20'000; ++i) scope->add_log_records();
    const std::string hostile_body = hostile.SerializeAsString();
    std::vector<double> refuse;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        auto events = observability::decode_otlp_export("logs", "2026-01-01T00:00:00+00:00", hostile_body);
        refuse.push_back(ms_since(start));
        // The test is the reverse of the first decode loop: here a successful decode is the
        // failure, as the time would then not be that of a refusal.
        if (events) return std::fprintf(stderr, "the hostile export decoded\n"), 1;
    }
    std::printf("refuse a %.0f KiB export of 20000 resource attributes x 20000 records: %.1f ms\n",
                hostile_body.size() / 1024.0, median(refuse));
    bench::table_row(fmt::format("Refusing a {:.0f} KiB export of 20,000 attributes over 20,000 records",
                                 hostile_body.size() / 1024.0),
                     fmt::format("{:.1f} ms median", median(refuse)));
    // No figure is held to a limit here; a nonzero exit means a step failed, not that it was slow.
    return 0;
}
