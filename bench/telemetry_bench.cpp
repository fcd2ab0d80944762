// The collector's two costs: decoding and storing a large logs export (10,000 Codex-shaped log
// records: the real records of one Codex export repeated, each with its own session id), and the
// collector's answer to a 1 MB logs export over loopback (stored, projected, answered).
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
#include "db/paths.h"
#include "observability/otlp_decode.h"
#include "observability/otlp_projection.h"
#include "observability/telemetry.h"
#include "otlp.pb.h"
#include "build_paths.h"

using namespace quorvane;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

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
    const auto& source = real.resource_logs(0).scope_logs(0).log_records();
    otlp::ExportLogsServiceRequest out;
    auto* rl = out.add_resource_logs();
    *rl->mutable_resource() = real.resource_logs(0).resource();
    auto* scope = rl->add_scope_logs();
    for (std::size_t i = 0; i < records; ++i) {
        auto* r = scope->add_log_records();
        *r = source[static_cast<int>(i % static_cast<std::size_t>(source.size()))];
        for (auto& kv : *r->mutable_attributes())
            if (kv.key() == "conversation.id") kv.mutable_value()->set_string_value("bench-session-" + std::to_string(i / 50));
        if (max_bytes != SIZE_MAX && out.ByteSizeLong() >= max_bytes) break;
    }
    return out.SerializeAsString();
}

Database fresh_store(const char* name) {
    std::string tmpl = std::string("/tmp/quorvane-") + name + "-XXXXXX";
    if (!::mkdtemp(tmpl.data())) std::abort();
    Database db(database_file_path(tmpl));
    if (auto st = db.initialize(); !st) std::fprintf(stderr, "%s\n", st.error().full().c_str()), std::abort();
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
        if (!events || events->size() != records) return std::fprintf(stderr, "decode failed\n"), 1;

        const Database db = fresh_store("telemetry-bench");
        start = Clock::now();
        auto id = db.insert_otel_export("logs", "/v1/logs", std::string("application/x-protobuf"), std::nullopt, body);
        insert_only.push_back(ms_since(start));
        if (!id || !observability::project_otel_export(db, *id)) return std::fprintf(stderr, "store failed\n"), 1;
        store.push_back(ms_since(start));
    }
    std::printf("decode %zu log records (%.1f KB body): %.1f ms\n", records, body.size() / 1024.0, median(decode));
    std::printf("  of which storing the raw body: %.1f ms\n", median(insert_only));
    std::printf("decode and store %zu log records (insert + project, one transaction): %.1f ms\n", records,
                median(store));

    const std::string megabyte = codex_logs_body(SIZE_MAX / 2, 1024 * 1024);
    const Database db = fresh_store("collector-bench");
    auto manager = observability::TelemetryManager::start_with_candidates(db, {"127.0.0.1:0"});
    if (!manager) return std::fprintf(stderr, "%s\n", manager.error().message().c_str()), 1;
    while (manager->state().status != "listening") std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::string endpoint = manager->state().endpoint;
    httplib::Client client("127.0.0.1", std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
    std::vector<double> answer;
    for (int round = 0; round < rounds + 1; ++round) {
        const auto start = Clock::now();
        auto res = client.Post("/v1/logs", megabyte, "application/x-protobuf");
        if (!res || res->status != 200) return std::fprintf(stderr, "collector answer failed\n"), 1;
        if (round > 0) answer.push_back(ms_since(start));  // the first also pays for the connection
    }
    std::printf("collector answers a %.2f MB logs export (stored and projected): %.1f ms\n",
                megabyte.size() / (1024.0 * 1024.0), median(answer));
    return 0;
}
