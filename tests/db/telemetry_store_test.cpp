#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "models/store_status.h"
#include "observability/otlp_projection.h"
#include "otlp.pb.h"
#include "support/otlp_fixtures.h"
#include "support/temp_store.h"

using namespace quorvane;
using quorvane::testing::TempStore;
using quorvane::testing::count_rows;

namespace {

using quorvane::testing::otlp_fixture;

std::int64_t store_export(const TempStore& store, const std::string& signal, const std::string& body) {
    auto id = store.db().insert_otel_export(signal, "/v1/" + signal, std::string("application/x-protobuf"),
                                            std::nullopt, body);
    EXPECT_TRUE(id.ok()) << id.error().message();
    return id.ok() ? *id : 0;
}

std::string one_value(const TempStore& store, const std::string& query) {
    auto conn = store.connect();
    auto st = conn.prepare(query);
    EXPECT_TRUE(st.ok()) << st.error().message();
    if (!st.ok() || !st->step().value_or(false)) return "<no row>";
    return st->is_null(0) ? "<null>" : st->text(0);
}

void sql(const TempStore& store, const std::string& text) {
    auto conn = store.connect();
    auto st = conn.exec(text);
    ASSERT_TRUE(st.ok()) << st.error().message() << "\n" << text;
}

std::string websocket_logs() {
    otlp::ExportLogsServiceRequest request;
    auto* scope = request.add_resource_logs()->add_scope_logs();
    for (const char* kind : {"response.output_text.delta", "response.completed", "response.delta.extra"}) {
        auto* r = scope->add_log_records();
        auto* name = r->add_attributes();
        name->set_key("event.name");
        name->mutable_value()->set_string_value("codex.websocket_event");
        auto* k = r->add_attributes();
        k->set_key("event.kind");
        k->mutable_value()->set_string_value(kind);
    }
    return request.SerializeAsString();
}

}  // namespace

TEST(TelemetryStore, ProjectionReplacesAnExportsRowsAndSurvivesReopening) {
    TempStore store;
    const auto id = store_export(store, "logs", otlp_fixture("01-v1-logs.pb"));
    EXPECT_EQ(one_value(store, "SELECT projection_status FROM otel_exports"), "pending");
    EXPECT_EQ(one_value(store, "SELECT body_size_bytes FROM otel_exports"), "6700");

    ASSERT_TRUE(observability::project_otel_export(store.db(), id).ok());
    ASSERT_TRUE(observability::project_otel_export(store.db(), id).ok());  // twice: the same rows, not twice as many
    EXPECT_EQ(count_rows(store.db(), "otel_decoded_events"), 13);
    EXPECT_EQ(one_value(store, "SELECT projection_status || (projected_at IS NOT NULL) FROM otel_exports"), "success1");
    EXPECT_EQ(one_value(store, "SELECT input_token_count || '/' || cached_token_count FROM otel_decoded_events "
                               "WHERE event_kind = 'response.completed' AND input_token_count IS NOT NULL"),
              "5000/1024");
    EXPECT_EQ(one_value(store, "SELECT attributes_json FROM otel_decoded_events ORDER BY id LIMIT 1").substr(0, 32),
              R"({"app.version":"0.177.3","approv)");

    const Database reopened = store.reopen();
    auto state = reopened.build_telemetry_bootstrap_state("listening", "http://127.0.0.1:1", "/c", true, "idle", std::nullopt);
    ASSERT_TRUE(state.ok());
    EXPECT_EQ(state->total_exports, 1);
    EXPECT_EQ(state->projected_exports, 1);
    EXPECT_EQ(state->logs_received, 1);
}

TEST(TelemetryStore, UndecodableExportsAreKeptMarkedAndNotDecodedAgain) {
    TempStore store;
    const auto good = store_export(store, "logs", otlp_fixture("03-v1-logs.pb"));
    ASSERT_TRUE(observability::project_otel_export(store.db(), good).ok());
    const auto json = store_export(store, "logs", otlp_fixture("exec-01-v1-logs.json"));
    const auto projected = observability::project_otel_export(store.db(), json);
    ASSERT_FALSE(projected.ok());

    EXPECT_EQ(one_value(store, "SELECT projection_status || (projected_at IS NOT NULL) || "
                               "(projection_error = '" + projected.error().message() + "') FROM otel_exports WHERE id = " +
                               std::to_string(json)),
              "error11");
    EXPECT_EQ(count_rows(store.db(), "otel_decoded_events"), 3);  // only the good export's rows

    // The backfill projects a pending export (a crash between storing and projecting); the failed
    // one would fail the same way and is left as it is.
    const std::string failed_at =
        one_value(store, "SELECT projected_at FROM otel_exports WHERE id = " + std::to_string(json));
    const auto pending = store_export(store, "metrics", otlp_fixture("04-v1-metrics.pb"));
    auto count = observability::backfill_otel_projections(store.db());
    ASSERT_TRUE(count.ok()) << count.error().message();
    EXPECT_EQ(*count, 1);
    EXPECT_EQ(one_value(store, "SELECT projection_status FROM otel_exports WHERE id = " + std::to_string(pending)),
              "success");
    EXPECT_EQ(one_value(store, "SELECT projection_status || ' ' || projected_at FROM otel_exports WHERE id = " +
                                   std::to_string(json)),
              "error " + failed_at);

    auto state = store.db().build_telemetry_bootstrap_state("listening", "e", "c", false, "idle", std::nullopt);
    ASSERT_TRUE(state.ok());
    EXPECT_EQ(state->total_exports, 3);
    EXPECT_EQ(state->failed_exports, 1);
    EXPECT_EQ(state->pending_exports, 0);
    EXPECT_EQ(state->metrics_received, 1);
}

TEST(TelemetryStore, StreamingFragmentsAreNotStoredAndEmptyExportsSucceed) {
    TempStore store;
    const auto id = store_export(store, "logs", websocket_logs());
    ASSERT_TRUE(observability::project_otel_export(store.db(), id).ok());
    EXPECT_EQ(one_value(store, "SELECT group_concat(event_kind, ',') FROM otel_decoded_events"),
              "response.completed,response.delta.extra");

    const auto empty = store_export(store, "metrics", "");
    ASSERT_TRUE(observability::project_otel_export(store.db(), empty).ok());
    EXPECT_EQ(one_value(store, "SELECT projection_status FROM otel_exports WHERE id = " + std::to_string(empty)),
              "success");
    EXPECT_FALSE(observability::project_otel_export(store.db(), 999).ok());
}

// Metric rows of export 2 against log rows of export 1, inserted as the projection would leave them.
TEST(TelemetryStore, MetricRowsTakeTheOneSessionWhoseLogsAreNearby) {
    const struct {
        const char* id;
        std::string logs;    // VALUES rows: (session_id, occurred_at, originator, session_source, model)
        std::string metric;  // (occurred_at, originator, session_source, model)
        std::string expected;
    } cases[] = {
        {"one session at 299 and 301 s", "('a','2026-01-01T10:04:59Z','codex','cli','m'),('a','2026-01-01T10:05:01Z','codex','cli','m')",
         "('2026-01-01T10:00:00Z','codex','cli','m')", "a nearby-log-window"},
        {"only at 301 s", "('a','2026-01-01T10:05:01Z','codex','cli','m')", "('2026-01-01T10:00:00Z','codex','cli','m')",
         "<null> unresolved"},
        {"two sessions", "('a','2026-01-01T10:00:10Z','codex','cli','m'),('b','2026-01-01T10:00:20Z','codex','cli','m')",
         "('2026-01-01T10:00:00Z','codex','cli','m')", "<null> unresolved"},
        {"blank originator", "('a','2026-01-01T10:00:10Z','  ','cli','m')", "('2026-01-01T10:00:00Z','  ','cli','m')",
         "<null> unresolved"},
        {"other originator", "('a','2026-01-01T10:00:10Z','other','cli','m')", "('2026-01-01T10:00:00Z','codex','cli','m')",
         "<null> unresolved"},
        {"blank session source matches any", "('a','2026-01-01T10:00:10Z','codex','exec','m')",
         "('2026-01-01T10:00:00Z','codex',' ','m')", "a nearby-log-window"},
        {"log without model matches", "('a','2026-01-01T10:00:10Z','codex','cli',NULL)",
         "('2026-01-01T10:00:00Z','codex','cli','m')", "a nearby-log-window"},
        {"log with another model", "('a','2026-01-01T10:00:10Z','codex','cli','n')",
         "('2026-01-01T10:00:00Z','codex','cli','m')", "<null> unresolved"},
        {"offset times compare as instants", "('a','2026-01-01T11:00:10+01:00','codex','cli','m')",
         "('2026-01-01T10:00:00Z','codex','cli','m')", "a nearby-log-window"},
    };
    for (const auto& c : cases) {
        TempStore store;
        sql(store, "INSERT INTO otel_exports (id, received_at, signal_type, request_path, body_size_bytes, body) "
                   "VALUES (1, 'r', 'logs', '/v1/logs', 0, X''), (2, 'r', 'metrics', '/v1/metrics', 0, X'')");
        sql(store, "INSERT INTO otel_decoded_events (export_id, session_id, occurred_at, originator, session_source, "
                   "model, signal_type, event_name, correlation_source, attributes_json) "
                   "SELECT 1, column1, column2, column3, column4, column5, 'logs', 'e', 'conversation.id', '{}' FROM (VALUES " +
                       c.logs + ")");
        sql(store, "INSERT INTO otel_decoded_events (export_id, occurred_at, originator, session_source, model, "
                   "signal_type, event_name, correlation_source, attributes_json) "
                   "SELECT 2, column1, column2, column3, column4, 'metrics', 'm', 'unresolved', '{}' FROM (VALUES " +
                       c.metric + ")");
        auto correlated = store.db().correlate_metric_events_for_export(2);
        ASSERT_TRUE(correlated.ok()) << c.id << ": " << correlated.error().message();
        EXPECT_EQ(one_value(store, "SELECT coalesce(session_id, '<null>') || ' ' || correlation_source "
                                   "FROM otel_decoded_events WHERE signal_type = 'metrics'"),
                  c.expected)
            << c.id;
    }
}

TEST(TelemetryStore, ReprojectingAMetricExportCorrelatesItsRowsAfresh) {
    TempStore store;
    otlp::ExportMetricsServiceRequest request;
    auto* metric = request.add_resource_metrics()->add_scope_metrics()->add_metrics();
    metric->set_name("codex.turn.e2e_duration_ms");
    auto* point = metric->mutable_sum()->add_data_points();
    point->set_as_int(5);
    auto* originator = point->add_attributes();
    originator->set_key("originator");
    originator->mutable_value()->set_string_value("codex");
    auto* at = point->add_attributes();
    at->set_key("event.timestamp");
    at->mutable_value()->set_string_value("2026-01-01T10:00:00Z");
    const auto id = store_export(store, "metrics", request.SerializeAsString());

    sql(store, "INSERT INTO otel_decoded_events (export_id, session_id, occurred_at, originator, signal_type, "
               "event_name, correlation_source, attributes_json) "
               "VALUES (99, 'a', '2026-01-01T10:00:30Z', 'codex', 'logs', 'e', 'conversation.id', '{}')");
    ASSERT_TRUE(observability::project_otel_export(store.db(), id).ok());
    const std::string query = "SELECT session_id || ' ' || correlation_source FROM otel_decoded_events WHERE export_id = " +
                              std::to_string(id);
    EXPECT_EQ(one_value(store, query), "a nearby-log-window");

    // A second session now shares the window: the fresh rows stay unresolved.
    sql(store, "INSERT INTO otel_decoded_events (export_id, session_id, occurred_at, originator, signal_type, "
               "event_name, correlation_source, attributes_json) "
               "VALUES (99, 'b', '2026-01-01T10:00:40Z', 'codex', 'logs', 'e', 'conversation.id', '{}')");
    ASSERT_TRUE(observability::project_otel_export(store.db(), id).ok());
    EXPECT_EQ(one_value(store, "SELECT coalesce(session_id, '<null>') || ' ' || correlation_source FROM "
                               "otel_decoded_events WHERE export_id = " + std::to_string(id)),
              "<null> unresolved");
}

TEST(TelemetryStore, EmptyStoreCountsNothing) {
    TempStore store;
    auto state = store.db().build_telemetry_bootstrap_state("starting", "e", "c", false, "idle", std::nullopt);
    ASSERT_TRUE(state.ok());
    EXPECT_EQ(state->total_exports, 0);
    EXPECT_EQ(state->last_received_at, std::nullopt);
}
