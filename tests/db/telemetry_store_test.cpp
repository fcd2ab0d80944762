/*
 * Drives exports through a real temporary SQLite store and checks what comes out as rows. An
 * encoded body is inserted as a pending export, projection decodes it into otel_decoded_events and
 * records success or error on the export, and metric rows then borrow a session from nearby log
 * rows. The helpers open connections of their own to seed or read tables, so checks see what was
 * committed and not what a call claims. The later tests cover exports that cannot be stored,
 * because their rows pass a byte budget or because the disk is full. The disk test runs in a
 * forked child with private mounts, since it has to mount and fill a file system.
 */
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/lifecycle_repository.h"
#include "db/telemetry_status_repository.h"
#include "db/telemetry_store_repository.h"
#include "models/store_status.h"
#include "observability/otlp_projection.h"
#include "otlp.pb.h"
#include "support/child_run.h"
#include "support/otlp_fixtures.h"
#include "support/temp_store.h"

using namespace quorvane;
using quorvane::testing::TempStore;
using quorvane::testing::count_rows;

namespace {

using quorvane::testing::otlp_fixture;

// The content type is fixed to protobuf whatever the body holds, which is how a JSON fixture
// becomes an export that cannot be decoded. A failed insert is reported and yields 0, so the test
// carries on and its later checks fail too.
std::int64_t store_export(const TempStore& store, const std::string& signal, const std::string& body) {
    auto id = db::telemetry_store::insert_otel_export(store.db(), signal, "/v1/" + signal,
                                                      std::string("application/x-protobuf"), std::nullopt, body);
    EXPECT_TRUE(id.ok()) << id.error().message();
    return id.ok() ? *id : 0;
}

// Reads column 0 of the first row as text, so counts and flags are compared as strings. The
// markers "<no row>" and "<null>" keep an empty result apart from a stored NULL; a step that fails
// also reads as "<no row>".
std::string one_value(const TempStore& store, const std::string& query) {
    auto conn = store.connect();
    auto st = conn.prepare(query);
    EXPECT_TRUE(st.ok()) << st.error().message();
    if (!st.ok() || !st->step().value_or(false)) return "<no row>";
    return st->is_null(0) ? "<null>" : st->text(0);
}

// A failing ASSERT leaves only this helper, not the test that called it. The failure is still
// recorded, and the statement is printed because many callers build it from pieces.
void sql(const TempStore& store, const std::string& text) {
    auto conn = store.connect();
    auto st = conn.exec(text);
    ASSERT_TRUE(st.ok()) << st.error().message() << "\n" << text;
}

// Three websocket events that differ only in event.kind. The first ends in ".delta" and is a
// streaming fragment; the third merely contains "delta" in the middle, so it tells a suffix check
// from a substring check.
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
    // The insert alone decodes nothing: the export waits as 'pending' until it is projected, while
    // its body size is already recorded.
    const auto id = store_export(store, "logs", otlp_fixture("01-v1-logs.pb"));
    EXPECT_EQ(one_value(store, "SELECT projection_status FROM otel_exports"), "pending");
    EXPECT_EQ(one_value(store, "SELECT body_size_bytes FROM otel_exports"), "6700");

    ASSERT_TRUE(observability::project_otel_export(store.db(), id).ok());
    ASSERT_TRUE(observability::project_otel_export(store.db(), id).ok());  // twice: the same rows, not twice as many
    EXPECT_EQ(count_rows(store.db(), "otel_decoded_events"), 13);
    // Joining the status with a 0 or 1 flag checks two columns in one string: "success1" means the
    // status is 'success' and projected_at is set.
    EXPECT_EQ(one_value(store, "SELECT projection_status || (projected_at IS NOT NULL) FROM otel_exports"), "success1");
    // Token counts have typed columns besides the JSON text. The NULL filter skips completed
    // events that carry no counts, so the row read is one that has them.
    EXPECT_EQ(one_value(store, "SELECT input_token_count || '/' || cached_token_count FROM otel_decoded_events "
                               "WHERE event_kind = 'response.completed' AND input_token_count IS NOT NULL"),
              "5000/1024");
    // Only the first 32 characters are compared, which is exactly the length of the expected
    // prefix; the rest of the object is left open.
    EXPECT_EQ(one_value(store, "SELECT attributes_json FROM otel_decoded_events ORDER BY id LIMIT 1").substr(0, 32),
              R"({"app.version":"0.177.3","approv)");

    // A second handle on the same store must arrive at the same totals, so the counts come from
    // stored rows and not from memory. One export was projected twice and still counts once.
    const Database reopened = store.reopen();
    auto state = db::telemetry_status::build_telemetry_bootstrap_state(reopened, "listening", "http://127.0.0.1:1", "/c", true, "idle", std::nullopt);
    ASSERT_TRUE(state.ok());
    EXPECT_EQ(state->total_exports, 1);
    EXPECT_EQ(state->projected_exports, 1);
    EXPECT_EQ(state->logs_received, 1);
}

TEST(TelemetryStore, UndecodableExportsAreKeptMarkedAndNotDecodedAgain) {
    TempStore store;
    const auto good = store_export(store, "logs", otlp_fixture("03-v1-logs.pb"));
    ASSERT_TRUE(observability::project_otel_export(store.db(), good).ok());
    // The body is JSON but is stored with the protobuf content type, so decoding has to fail. The
    // earlier good export shows that this failure leaves other exports' rows alone.
    const auto json = store_export(store, "logs", otlp_fixture("exec-01-v1-logs.json"));
    const auto projected = observability::project_otel_export(store.db(), json);
    ASSERT_FALSE(projected.ok());

    // Three facts in one string: status 'error', projected_at set (1), and a stored error equal to
    // the message the caller got (1), hence "error11". projected_at therefore marks an attempt,
    // not a success.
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
    // Three exports exist by now: one projected, one failed and one pending. The count of 1 shows
    // that the backfill picks up the pending one alone.
    auto count = observability::backfill_otel_projections(store.db());
    ASSERT_TRUE(count.ok()) << count.error().message();
    EXPECT_EQ(*count, 1);
    EXPECT_EQ(one_value(store, "SELECT projection_status FROM otel_exports WHERE id = " + std::to_string(pending)),
              "success");
    // The timestamp taken before the backfill has to match as well. A retry that failed again
    // would leave the status at 'error' but could move projected_at, and the status alone would
    // not show it.
    EXPECT_EQ(one_value(store, "SELECT projection_status || ' ' || projected_at FROM otel_exports WHERE id = " +
                                   std::to_string(json)),
              "error " + failed_at);

    auto state = db::telemetry_status::build_telemetry_bootstrap_state(store.db(), "listening", "e", "c", false, "idle",
                                                                       std::nullopt);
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
    // Of the three records, the one ending in ".delta" leaves no row, while "response.delta.extra"
    // keeps its row.
    EXPECT_EQ(one_value(store, "SELECT group_concat(event_kind, ',') FROM otel_decoded_events"),
              "response.completed,response.delta.extra");

    // Zero bytes are a valid protobuf message with no fields set, so this export decodes to no
    // events and counts as a success, unlike a body that cannot be parsed.
    const auto empty = store_export(store, "metrics", "");
    ASSERT_TRUE(observability::project_otel_export(store.db(), empty).ok());
    EXPECT_EQ(one_value(store, "SELECT projection_status FROM otel_exports WHERE id = " + std::to_string(empty)),
              "success");
    // No export has id 999. Projecting an unknown id is an error, not an empty success.
    EXPECT_FALSE(observability::project_otel_export(store.db(), 999).ok());
}

// Metric rows of export 2 against log rows of export 1, inserted as the projection would leave them.
TEST(TelemetryStore, MetricRowsTakeTheOneSessionWhoseLogsAreNearby) {
    // Each case is judged from the metric's time, 10:00:00. A log at 10:04:59 is 299 s away and
    // counts; one at 10:05:01 is 301 s away and does not. Exactly one session must remain after
    // the originator, session source and model are compared. A blank originator matches nothing,
    // even another blank one, whereas a blank session source on the metric or a missing model on
    // the log does not rule a match out.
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
        // A new store for each case keeps the fixed export ids 1 and 2 free and stops one case's
        // log rows from falling into the next one's window.
        TempStore store;
        sql(store, "INSERT INTO otel_exports (id, received_at, signal_type, request_path, body_size_bytes, body) "
                   "VALUES (1, 'r', 'logs', '/v1/logs', 0, X''), (2, 'r', 'metrics', '/v1/metrics', 0, X'')");
        // SQLite names the columns of a bare VALUES list column1, column2 and so on, which lets a
        // case list just the fields it varies while the constant ones are filled in here.
        sql(store, "INSERT INTO otel_decoded_events (export_id, session_id, occurred_at, originator, session_source, "
                   "model, signal_type, event_name, correlation_source, attributes_json) "
                   "SELECT 1, column1, column2, column3, column4, column5, 'logs', 'e', 'conversation.id', '{}' FROM (VALUES " +
                       c.logs + ")");
        // The metric row starts without a session and as 'unresolved'. A case that expects no
        // match thus also checks that correlation leaves such a row unchanged.
        sql(store, "INSERT INTO otel_decoded_events (export_id, occurred_at, originator, session_source, model, "
                   "signal_type, event_name, correlation_source, attributes_json) "
                   "SELECT 2, column1, column2, column3, column4, 'metrics', 'm', 'unresolved', '{}' FROM (VALUES " +
                       c.metric + ")");
        auto correlated = db::telemetry_store::correlate_metric_events_for_export(store.db(), 2);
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
    // The point sets no timestamp field of its own, so this attribute is what places the row at
    // 10:00:00, near the log rows inserted below.
    at->set_key("event.timestamp");
    at->mutable_value()->set_string_value("2026-01-01T10:00:00Z");
    const auto id = store_export(store, "metrics", request.SerializeAsString());

    // These log rows carry export id 99, not the id being projected, so replacing the metric
    // export's rows leaves them in place. The log is 30 s from the metric, well inside the window.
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
    // Sessions a and b now lie 30 s and 40 s from the metric, so neither can be chosen. Had the
    // first projection's row been kept, it would still name session a.
    ASSERT_TRUE(observability::project_otel_export(store.db(), id).ok());
    EXPECT_EQ(one_value(store, "SELECT coalesce(session_id, '<null>') || ' ' || correlation_source FROM "
                               "otel_decoded_events WHERE export_id = " + std::to_string(id)),
              "<null> unresolved");
}

TEST(TelemetryStore, EmptyStoreCountsNothing) {
    TempStore store;
    // With no exports there is no latest arrival, so last_received_at must be absent rather than
    // an empty string or a zero time.
    auto state = db::telemetry_status::build_telemetry_bootstrap_state(store.db(), "starting", "e", "c", false, "idle",
                                                                       std::nullopt);
    ASSERT_TRUE(state.ok());
    EXPECT_EQ(state->total_exports, 0);
    EXPECT_EQ(state->last_received_at, std::nullopt);
}

namespace {

// One resource whose attribute `key` holds `bytes` bytes, over `records` log records with no
// attributes of their own.
std::string heavy_resource_logs(const std::string& key, std::size_t bytes, int records) {
    // The attribute is written once in the body but repeated in the row of each record, which is
    // what makes the stored form so much larger than the encoded one. An empty record costs two
    // bytes, a tag and a zero length: 5,000 of them add 10,000 bytes to a 102,400-byte attribute.
    otlp::ExportLogsServiceRequest request;
    auto* resource_logs = request.add_resource_logs();
    auto* attribute = resource_logs->mutable_resource()->add_attributes();
    attribute->set_key(key);
    attribute->mutable_value()->set_string_value(std::string(bytes, 'r'));
    auto* scope = resource_logs->add_scope_logs();
    for (int i = 0; i < records; ++i) scope->add_log_records();
    return request.SerializeAsString();
}

// Counts the database file together with its write-ahead log, because freshly written pages may
// still sit in the log. The error code overload lets a missing log count as nothing instead of
// throwing.
std::uintmax_t store_bytes(const TempStore& store) {
    std::uintmax_t total = 0;
    for (const char* suffix : {"", "-wal"}) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(store.path().string() + suffix, ec);
        if (!ec) total += size;
    }
    return total;
}

}  // namespace

// A resource attribute is merged into every record's row (and may fill a typed column of each), so
// 100 KiB of it over 5,000 empty records once made 790 MiB of rows from a 109 KiB export.
TEST(TelemetryStore, AnExportWhoseRowsWouldOutgrowItsBudgetIsMarkedErrorAndStoresNothing) {
    struct Case {
        const char* id;
        std::string key;
    };
    const Case cases[] = {{"merged attribute", "service.name"}, {"typed column", "model"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        TempStore store;
        const std::string body = heavy_resource_logs(c.key, 100 * 1024, 5000);
        // Guards the premise of the test: 102,400 bytes of attribute, 10,000 of empty records and
        // a little framing stay under 112,640, so the input really is small.
        ASSERT_LT(body.size(), 110u * 1024);
        const auto id = store_export(store, "logs", body);
        // Measured after the body is stored, so the growth checked below comes from the projection
        // and not from the insert.
        const auto before = store_bytes(store);

        const auto projected = observability::project_otel_export(store.db(), id);
        ASSERT_FALSE(projected.ok());
        EXPECT_EQ(count_rows(store.db(), "otel_decoded_events"), 0);
        EXPECT_EQ(one_value(store, "SELECT projection_status || (projected_at IS NOT NULL) FROM otel_exports"),
                  "error1");
        EXPECT_EQ(one_value(store, "SELECT projection_error FROM otel_exports"),
                  "failed to store decoded events: the export's decoded events would take more than " +
                      std::to_string(observability::stored_events_budget(body.size())) + " bytes in the store");
        // The rolled-back rows never grew the store past the budget (plus the log's own frames).
        EXPECT_LT(store_bytes(store) - before, 2 * observability::stored_events_budget(body.size()));
        // Its body stays, and the next start does not try it again.
        EXPECT_EQ(one_value(store, "SELECT body_size_bytes FROM otel_exports"), std::to_string(body.size()));
        EXPECT_EQ(db::telemetry_store::list_unprojected_otel_export_ids(
            store.db()).value(), std::vector<std::int64_t>{});
    }

    // The same resource over a few records is an ordinary export.
    TempStore store;
    // Twenty copies of the attribute come to about 2 MB, while 5,000 copies would come to about
    // 512 MB. It is the number of copies that breaks the budget, not the size of the attribute.
    const auto id = store_export(store, "logs", heavy_resource_logs("service.name", 100 * 1024, 20));
    ASSERT_TRUE(observability::project_otel_export(store.db(), id).ok());
    EXPECT_EQ(count_rows(store.db(), "otel_decoded_events"), 20);
}

// Codex's own exports stay far within their budget.
TEST(TelemetryStore, RealExportsTakeAFewTimesTheirBody) {
    for (const char* name : {"01-v1-logs.pb", "02-v1-logs.pb", "03-v1-logs.pb", "04-v1-metrics.pb", "05-v1-logs.pb"}) {
        TempStore store;
        const std::string body = otlp_fixture(name);
        const std::string signal = std::string(name).find("metrics") != std::string::npos ? "metrics" : "logs";
        ASSERT_TRUE(observability::project_otel_export(store.db(), store_export(store, signal, body)).ok()) << name;
        // Model and originator may be NULL, and one NULL term would make the whole row's sum NULL,
        // so each counts as 0. The outer COALESCE covers a table without rows, where SUM is NULL
        // and stoull would throw on the "<null>" marker.
        const auto text = std::stoull(one_value(
            store, "SELECT COALESCE(SUM(LENGTH(attributes_json) + LENGTH(event_name) + LENGTH(occurred_at) + "
                   "COALESCE(LENGTH(model), 0) + COALESCE(LENGTH(originator), 0)), 0) FROM otel_decoded_events"));
        // The fixed 4,096 gives small bodies some room. For the 6,700-byte fixture the limit is 4
        // * 6,700 + 4,096 = 30,896.
        EXPECT_LT(text, 4 * body.size() + 4096) << name;
    }
}

namespace {

// A mount namespace of this process's own, where a tmpfs can be mounted without touching the
// machine's: as root directly, else inside a user namespace of its own. Runs in a forked child.
bool enter_private_mounts() {
    // A new mount namespace needs privileges in the current user namespace. When the call is
    // refused, creating a user namespace along with it grants them inside that namespace.
    if (::unshare(CLONE_NEWNS) != 0) {
        // The ids are read before unshare: inside a new user namespace without mappings, getuid
        // and getgid return the overflow id, which would be useless in the maps below.
        const auto uid = ::getuid();
        const auto gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        // The kernel refuses an unprivileged gid_map write until setgroups is denied, so this
        // comes first. Each temporary stream closes at the end of its statement, so its text is
        // written out before the next one starts.
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    // Makes the whole mount tree private, so that the tmpfs mounted later does not propagate back
    // to the namespace the process came from.
    return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Fills the file system of `dir` up to `leave` bytes.
void fill_up(const std::filesystem::path& dir, std::size_t leave) {
    const std::string block(64 * 1024, 'f');
    {
        // Flushing after each 64 KiB block makes a full disk show up at once rather than in the
        // stream's buffer. The inner scope closes the file before its size is read.
        std::ofstream filler(dir / "filler", std::ios::binary);
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
        }
    }
    const auto size = std::filesystem::file_size(dir / "filler");
    // Cutting the tail off the filler frees that much space again. A filler no larger than `leave`
    // is cut to nothing, which avoids wrapping the unsigned subtraction.
    std::filesystem::resize_file(dir / "filler", size > leave ? size - leave : 0);
}

}  // namespace

// On a disk that fills up while an export's events go in, the export says why it has no events
// ('error' with the store's reason) instead of staying 'pending' for every later start to retry.
TEST(TelemetryStore, AnExportWhoseEventsDoNotFitOnTheDiskIsMarkedError) {
    quorvane::testing::TempDir mount_point;
    // The child reports through its returned text, since a gtest failure recorded in a forked
    // process would not reach the parent. The prefix "skip: " separates a machine that cannot run
    // the test from a wrong result.
    const auto run = quorvane::testing::in_child([&]() -> std::string {
        if (!enter_private_mounts()) return "skip: no private mount namespace here";
        if (::mount("tmpfs", mount_point.path().c_str(), "tmpfs", 0, "size=8m") != 0)
            return "skip: tmpfs cannot be mounted here";
        const Database db(mount_point / "quorvane.sqlite");
        if (auto init = db::lifecycle::initialize(db); !init) return "initialize: " + init.error().message();
        // Its rows take about 400 KiB, more than the disk has left; its body is small.
        auto id = db::telemetry_store::insert_otel_export(db, "logs", "/v1/logs", std::nullopt, std::nullopt,
                                                          heavy_resource_logs("service.name", 2048, 200));
        if (!id) return "insert: " + id.error().message();
        // The disk is filled only after the schema and the export are stored, so the projection is
        // the step that runs out of room. Its rows need at least 200 * 2,048 = 409,600 bytes and
        // 131,072 are left.
        fill_up(mount_point.path(), 128 * 1024);

        const auto projected = observability::project_otel_export(db, *id);
        auto conn = db.connect();
        if (!conn) return "connect: " + conn.error().message();
        auto st = conn->prepare(
            "SELECT projection_status, projected_at IS NOT NULL, projection_error, "
            "(SELECT count(*) FROM otel_decoded_events) FROM otel_exports");
        if (!st || !st->step().value_or(false)) return "no export row";
        // Folds the outcome into one line: the call's result, the status, whether projected_at is
        // set, the reason and the number of event rows. The final 0 shows that no part of the rows
        // stayed behind.
        return fmt::format("{}|{}|{}|{}|{}", projected.ok() ? "ok" : "failed", st->text(0), st->int64(1),
                           st->is_null(2) ? "<null>" : st->text(2), st->int64(3));
    });
    // Drops the six characters of "skip: " and shows the rest as the reason.
    if (run.text.starts_with("skip: ")) GTEST_SKIP() << run.text.substr(6);
    EXPECT_EQ(run.text,
              "failed|error|1|failed to store decoded events: database or disk is full|0");
}
