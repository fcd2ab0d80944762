/*
 * Checks what is read back from decoded telemetry events and how old telemetry is slimmed down.
 * Events are inserted as plain SQL rows, without any decoding, so each test controls the exact
 * column values that the session summary, the event list and the maintenance run meet. The view
 * tests need a session row in the active workspace before events yield an answer. The maintenance
 * tests work through timestamps: rows get times of 48 hours ago or now, and the stored time of the
 * last run is overwritten to get past the throttle.
 */
#include <gtest/gtest.h>

#include "core/time.h"
#include "db/settings_repository.h"
#include "db/telemetry_views_repository.h"
#include "models/session_telemetry.h"
#include "support/temp_store.h"

using namespace quorvane;
using quorvane::testing::TempStore;
using quorvane::testing::count_rows;

namespace {

// A failed statement ends this helper but not the calling test, which goes on with the row
// missing; the printed SQL shows which insert it was.
void sql(const TempStore& store, const std::string& text) {
    auto conn = store.connect();
    auto st = conn.exec(text);
    ASSERT_TRUE(st.ok()) << st.error().message() << "\n" << text;
}

// The workspace is what decides whether the views answer for this session. The id goes into the
// SQL as it stands and also forms source_path, so sessions with different ids get different paths.
void add_session(const TempStore& store, const std::string& id, const std::string& workspace) {
    sql(store, "INSERT INTO sessions (id, workspace_id, title, source_path, cwd, originator, cli_version, source, "
               "model_provider, imported_at) VALUES ('" + id + "', '" + workspace + "', 't', '/tmp/" + id +
                   ".jsonl', '/w', 'codex', '1', 'cli', 'openai', '2026-01-01T00:00:00+00:00')");
}

// Inserts one decoded event; `columns`/`values` name the extra columns.
void add_event(const TempStore& store, const std::string& session, const std::string& occurred,
               const std::string& name, const std::string& columns = "", const std::string& values = "") {
    // `columns` and `values` must list the same number of items in the same order. The values are
    // raw SQL, so text needs its own quotes, as in "'shell', 99". The signal is fixed to 'logs',
    // which is why the log count equals the total in the summary test.
    sql(store, "INSERT INTO otel_decoded_events (export_id, session_id, signal_type, occurred_at, event_name, "
               "correlation_source, attributes_json" + (columns.empty() ? "" : ", " + columns) +
                   ") VALUES (1, '" + session + "', 'logs', '" + occurred + "', '" + name + "', 'x', '{}'" +
                   (values.empty() ? "" : ", " + values) + ")");
}

}  // namespace

TEST(TelemetryViews, SummaryTotals) {
    TempStore store;
    add_session(store, "s1", "workspace-personal-default");
    // The rows go in out of time order: this one is at second 3 and the next at second 1. The
    // first and last event times must therefore come from occurred_at and not from insertion
    // order.
    add_event(store, "s1", "2025-01-01T10:00:03Z", "codex.tool_result", "tool_name, call_id, duration_ms, model", "'shell', 'a', 120, ' gpt-5 '");
    add_event(store, "s1", "2025-01-01T10:00:01Z", "codex.tool.call.duration_ms", "tool_name, call_id, duration_ms, model", "'shell', 'a', 150, 'gpt-5'");
    add_event(store, "s1", "2025-01-01T10:00:02Z", "codex.tool_result", "tool_name, call_id, model", "'shell', 'a', 'GPT-5'");
    // Without a call id this event cannot be tied to a call, so its 99 ms adds neither to the
    // count nor to the total.
    add_event(store, "s1", "2025-01-01T10:00:04Z", "codex.tool_result", "tool_name, duration_ms", "'shell', 99");
    add_event(store, "s1", "2025-01-01T10:00:05Z", "codex.mcp.tools.call.duration_ms", "mcp_server, call_id, duration_ms", "'fs', 'm1', 30");
    // Same call id as the row before but a name without the .duration_ms ending. The MCP total
    // stays at 30 instead of becoming 1,000 or 1,030.
    add_event(store, "s1", "2025-01-01T10:00:06Z", "codex.mcp.tools.call", "mcp_server, call_id, duration_ms", "'fs', 'm1', 1000");
    // Reuses call id a, yet it counts as an approval and not as another tool call.
    add_event(store, "s1", "2025-01-01T10:00:07Z", "codex.tool_decision", "decision, call_id", "'approved', 'a'");
    add_event(store, "s1", "2025-01-01T10:00:08Z", "codex.websocket_event", "event_kind", "'response.created'");
    add_event(store, "s1", "2025-01-01T10:00:09Z", "codex.websocket.request.duration_ms", "duration_ms, success", "12.5, 2");

    auto summary = db::telemetry_views::build_session_telemetry_summary(store.db(), "s1");
    ASSERT_TRUE(summary.ok()) << summary.error().message();
    ASSERT_TRUE(summary->has_value());
    // The outer layer is the query's success and the inner one whether the session has a summary,
    // hence two dereferences after both were asserted.
    const auto& s = **summary;
    EXPECT_EQ(s.first_event_at, "2025-01-01T10:00:01Z");
    EXPECT_EQ(s.last_event_at, "2025-01-01T10:00:09Z");
    EXPECT_EQ(s.total_events, 9);
    EXPECT_EQ(s.log_events, 9);
    EXPECT_EQ(s.tool_call_count, 1);           // three events of call a, one without a call id
    EXPECT_DOUBLE_EQ(s.total_tool_duration_ms, 150);  // the longest of call a, once
    EXPECT_EQ(s.mcp_call_count, 1);
    EXPECT_DOUBLE_EQ(s.total_mcp_duration_ms, 30);    // only names ending in .duration_ms
    EXPECT_EQ(s.approval_count, 1);
    EXPECT_EQ(s.turn_count, 1);
    EXPECT_DOUBLE_EQ(s.total_turn_duration_ms, 12.5);
    // Surrounding blanks are trimmed before duplicates are removed, so ' gpt-5 ' and 'gpt-5'
    // become one entry. Case still counts, and capitals sort first.
    EXPECT_EQ(s.models, (std::vector<std::string>{"GPT-5", "gpt-5"}));

    // Newest first, cut to the limit: of nine events, those at seconds 9 and 8 come back.
    auto events = db::telemetry_views::list_session_telemetry_events(store.db(), "s1", 2);
    ASSERT_TRUE(events.ok());
    ASSERT_EQ(events->size(), 2u);
    EXPECT_EQ((*events)[0].occurred_at, "2025-01-01T10:00:09Z");
    // The stored success value is 2, so any nonzero number reads as true here, while the event
    // without a value stays absent instead of turning into false.
    EXPECT_EQ((*events)[0].success, true);
    EXPECT_EQ((*events)[1].success, std::nullopt);
    EXPECT_TRUE(db::telemetry_views::list_session_telemetry_events(store.db(), "s1", 0)->empty());
}

TEST(TelemetryViews, OnlySessionsOfTheActiveWorkspaceAnswer) {
    TempStore store;
    add_session(store, "mine", "workspace-personal-default");
    add_session(store, "theirs", "workspace-other");
    add_event(store, "theirs", "2025-01-01T10:00:00Z", "codex.tool_result");
    // Three ways to have no answer: a session without events, one whose events belong to another
    // workspace, and an id that does not exist. Each gives success with nothing in it, so a caller
    // cannot tell them apart.
    for (const char* id : {"mine", "theirs", "unknown"}) {
        auto summary = db::telemetry_views::build_session_telemetry_summary(store.db(), id);
        ASSERT_TRUE(summary.ok()) << id;
        EXPECT_FALSE(summary->has_value()) << id;
        EXPECT_TRUE(db::telemetry_views::list_session_telemetry_events(store.db(), id, 16)->empty()) << id;
    }
}

TEST(TelemetryViews, StoredValueOfTheWrongTypeFails) {
    TempStore store;
    add_session(store, "s1", "workspace-personal-default");
    // SQLite keeps text that is not a number as text even in a numeric column, so this insert
    // succeeds and the mismatch surfaces only when the row is read.
    add_event(store, "s1", "2025-01-01T10:00:00Z", "codex.tool_result", "duration_ms", "'slow'");
    auto events = db::telemetry_views::list_session_telemetry_events(store.db(), "s1", 16);
    ASSERT_FALSE(events.ok());
    EXPECT_EQ(events.error().message(), "Invalid column type Text at index: 5, name: duration_ms");
    // The summary's value lists refuse a value that is not text the same way.
    add_event(store, "s1", "2025-01-01T10:00:01Z", "codex.tool_result", "model", "X'00'");
    // The 'slow' row is still in the table, yet the error names the blob in model.
    auto summary = db::telemetry_views::build_session_telemetry_summary(store.db(), "s1");
    ASSERT_FALSE(summary.ok());
    EXPECT_EQ(summary.error().message(), "Invalid column type Blob at index: 0, name: model");
}

TEST(TelemetryAttributes, IntegerAndTextReadings) {
    // Key f is one above the largest 64-bit signed integer and c is exactly the smallest, so the
    // pair checks both ends of the range.
    auto attrs = parse_json(R"({"a":"42","b":"+7","c":"-9223372036854775808","d":" 1","e":"1.0","f":9223372036854775808,
                                "g":12,"h":"","i":true,"j":2.5,"k":"   ","l":" x "})");
    ASSERT_TRUE(attrs.ok());
    const Json* a = &*attrs;
    EXPECT_EQ(json_i64(a, "a"), 42);
    EXPECT_EQ(json_i64(a, "b"), 7);
    EXPECT_EQ(json_i64(a, "c"), INT64_MIN);
    // Text must be an integer from its first character to its last: a leading blank or a decimal
    // part yields nothing, while a plus sign is accepted.
    EXPECT_EQ(json_i64(a, "d"), std::nullopt);
    EXPECT_EQ(json_i64(a, "e"), std::nullopt);
    EXPECT_EQ(json_i64(a, "f"), std::nullopt);
    EXPECT_EQ(json_i64(a, "g"), 12);
    EXPECT_EQ(json_i64(a, "h"), std::nullopt);
    EXPECT_EQ(json_i64(nullptr, "a"), std::nullopt);
    // Booleans and numbers are turned into text. A string of blanks counts as absent, but one with
    // content keeps its blanks, so " x " comes back untrimmed.
    EXPECT_EQ(json_object_string(a, "i"), "true");
    EXPECT_EQ(json_object_string(a, "j"), "2.5");
    EXPECT_EQ(json_object_string(a, "k"), std::nullopt);
    EXPECT_EQ(json_object_string(a, "l"), " x ");
}

TEST(TelemetryMaintenance, EmptiesOldBodiesAndCompactsOldEvents) {
    TempStore store;
    const std::string old_time = format_stored_timestamp(now() - std::chrono::hours(48));
    const std::string fresh = now_stored_timestamp();
    // Each export differs in what should decide its fate: 1 and 2 are old with status success and
    // error, 3 has no projected_at although its status says success, and 4 is fresh. The bodies
    // are three bytes long, so an emptied one is easy to tell.
    sql(store, "INSERT INTO otel_exports (id, received_at, signal_type, request_path, body_size_bytes, body, projected_at, projection_status) VALUES "
               "(1, 'x', 'logs', '/v1/logs', 3, X'010203', '" + old_time + "', 'success'),"
               "(2, 'x', 'logs', '/v1/logs', 3, X'010203', '" + old_time + "', 'error'),"
               "(3, 'x', 'logs', '/v1/logs', 3, X'010203', NULL, 'success'),"
               "(4, 'x', 'logs', '/v1/logs', 3, X'010203', '" + fresh + "', 'success')");
    // The first event has '[]' for attributes, which is not an object, and a blank kind; the
    // second mixes known keys with one to be dropped; the third is too young to be touched.
    sql(store, "INSERT INTO otel_decoded_events (export_id, session_id, signal_type, occurred_at, event_name, event_kind, correlation_source, attributes_json) VALUES "
               "(1, 's', 'logs', '" + old_time + "', 'codex.sse_event', '  ', 'x', '[]'),"
               "(1, 's', 'logs', '" + old_time + "', 'codex.sse_event', 'response.completed', 'x', "
               "'{\"input_token_count\":\"42\",\"conversation.id\":\"c-1\",\"noise\":\"dropped\"}'),"
               "(1, 's', 'logs', '" + fresh + "', 'codex.sse_event', NULL, 'x', '{\"noise\":1}')");

    ASSERT_TRUE(db::telemetry_views::maybe_run_otel_storage_maintenance(store.db()).ok());
    // Old bodies that were decoded or failed to decode go; a fresh one and one never projected stay.
    EXPECT_EQ(count_rows(store.db(), "otel_exports", "length(body) = 0"), 2);
    EXPECT_EQ(count_rows(store.db(), "otel_exports", "id IN (1, 2) AND body_size_bytes = 0"), 2);

    auto conn = store.connect();
    auto st = conn.prepare("SELECT attributes_json, input_token_count, conversation_id, attributes_compacted_at FROM otel_decoded_events ORDER BY id").value();
    ASSERT_TRUE(st.step().value());
    // With neither an attribute object nor a usable kind to draw on, the compacted form is rebuilt
    // from the event name column alone.
    EXPECT_EQ(st.text(0), R"({"event.name":"codex.sse_event"})");
    ASSERT_TRUE(st.step().value());
    // The text "42" has become the number 42, and the kind and name have been added from their
    // columns. The same run also fills the typed token and conversation columns, which the insert
    // had left empty.
    EXPECT_EQ(st.text(0), R"({"conversation.id":"c-1","event.kind":"response.completed","event.name":"codex.sse_event","input_token_count":42})");
    EXPECT_EQ(st.int64(1), 42);
    EXPECT_EQ(st.text(2), "c-1");
    ASSERT_TRUE(st.step().value());
    EXPECT_EQ(st.text(0), R"({"noise":1})");  // younger than a day
    EXPECT_TRUE(st.is_null(3));
}

TEST(TelemetryMaintenance, ThrottleAndBatchLimits) {
    TempStore store;
    const std::string old_time = format_stored_timestamp(now() - std::chrono::hours(48));
    {
        auto conn = store.connect();
        // One transaction around all 2,500 inserts spares a commit for each row. The inner scope
        // then closes this connection before maintenance starts.
        ASSERT_TRUE(conn.exec("BEGIN").ok());
        auto st = conn.prepare("INSERT INTO otel_decoded_events (export_id, signal_type, occurred_at, event_name, correlation_source, attributes_json) VALUES (1, 'logs', ?1, 'e', 'x', '{}')").value();
        for (int i = 0; i < 2500; ++i) {
            ASSERT_TRUE(st.bind_all(old_time).ok());
            ASSERT_TRUE(st.run().ok());
            // The statement is reused, so it has to be reset before the next round can bind and
            // run it again.
            ASSERT_TRUE(st.reset().ok());
        }
        ASSERT_TRUE(conn.exec("COMMIT").ok());
    }
    auto compacted = [&] { return count_rows(store.db(), "otel_decoded_events", "attributes_compacted_at IS NOT NULL"); };
    auto set_last_run = [&](const std::string& value) {
        auto conn = store.connect();
        ASSERT_TRUE(set_app_setting(conn, "otel_storage_maintenance_last_run_at", value).ok());
    };

    ASSERT_TRUE(db::telemetry_views::maybe_run_otel_storage_maintenance(store.db()).ok());
    // One run compacts at most 2,000 events, and the next check shows they are the ones with the
    // lowest ids. The remaining 500 wait for a later run.
    EXPECT_EQ(compacted(), 2000);
    EXPECT_EQ(count_rows(store.db(), "otel_decoded_events", "id <= 2000 AND attributes_compacted_at IS NOT NULL"), 2000);
    ASSERT_TRUE(db::telemetry_views::maybe_run_otel_storage_maintenance(
        store.db()).ok());  // within ten minutes: nothing
    EXPECT_EQ(compacted(), 2000);

    set_last_run("");  // not a time: the run goes on
    ASSERT_TRUE(db::telemetry_views::maybe_run_otel_storage_maintenance(store.db()).ok());
    EXPECT_EQ(compacted(), 2500);

    // A last run stamped in the future does not hold maintenance back.
    sql(store, "UPDATE otel_decoded_events SET attributes_compacted_at = NULL WHERE id = 1");
    // A last run five hours ahead makes the elapsed time negative, which a plain "less than ten
    // minutes" test would take as too soon. Row 1 was just cleared, so getting back to 2,500
    // proves that the run took place.
    set_last_run(format_stored_timestamp(now() + std::chrono::hours(5)));
    ASSERT_TRUE(db::telemetry_views::maybe_run_otel_storage_maintenance(store.db()).ok());
    EXPECT_EQ(compacted(), 2500);
    auto conn = store.connect();
    auto last = app_setting_value(conn, "otel_storage_maintenance_last_run_at").value();
    ASSERT_TRUE(last.has_value());
    // The run has replaced the future stamp with its own time, so the throttle works from a real
    // moment again.
    EXPECT_LT(*parse_rfc3339_instant(*last), now());
}
