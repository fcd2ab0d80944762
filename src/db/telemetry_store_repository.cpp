// The collector's side of the telemetry tables: raw exports in, decoded events out. An export is
// stored before it is decoded, so a body that cannot be decoded is never lost: it is marked
// 'error' and kept (the maintenance empties its body after a day, as it does a decoded one's);
// the next start's backfill decodes only what no run finished. The decoding itself is the collector's
// (observability/otlp_projection.cpp); these methods only read and write the rows.


#include "core/text.h"
#include "core/time.h"
#include "db/telemetry_store_repository.h"
#include "models/otel_event.h"

namespace quorvane {
namespace {

// Takes an export through its rows: stored as pending, read back for decoding, its events replaced
// in one transaction, then marked success or error. Replacing the events leaves the export's state
// alone, so the caller marks it in a separate call. Metric rows without a session are matched
// against log rows already in the table, for one export or for the whole table. Where a step comes
// in two forms, the one taking a Database opens a connection and hands over to the one taking a
// Connection.
constexpr std::string_view kInsertEvent = R"sql(
INSERT INTO otel_decoded_events (
    export_id, session_id, signal_type, occurred_at, event_name, event_kind, conversation_id, event_timestamp,
    input_token_count, output_token_count, cached_token_count, reasoning_token_count, tool_token_count,
    duration_ms, metric_value, metric_unit, metric_type, tool_name, call_id, decision, decision_source,
    mcp_server, mcp_server_origin, model, originator, session_source, auth_mode, sandbox, sandbox_policy,
    app_version, success, correlation_source, attributes_json)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22,
        ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32, ?33)
)sql";

// Streaming fragments of the model's websocket carry nothing the views read and outnumber
// everything else, so they are never stored.
bool is_streaming_fragment(const DecodedOtelEvent& e) {
    // The kind is tested for presence before it is read, so a websocket event without one is
    // stored. A kind ending in ".delta" is dropped, one ending in ".done" is kept.
    return e.event_name == "codex.websocket_event" && e.event_kind && ends_with(*e.event_kind, ".delta");
}

// The merged attribute object as canonical JSON, written from both maps in one pass: the
// resource's map is shared by every event of an export and never copied for one.
std::string attributes_json(const OtelAttributes& a) {
    // A merge of two sorted maps, which needs both to iterate in the same byte order of keys.
    // Resource {a:1, c:3} with own {b:2, c:9} gives {"a":1,"b":2,"c":9}. The resource pointer is
    // followed without a test, so it must point to an object.
    std::string out = "{";
    auto put = [&](const std::string& key, const Json& value) {
        // More than the opening brace means a member is already written, so the comma goes between
        // members and not before the first.
        if (out.size() > 1) out += ',';
        out += canonical_json(Json(key));
        out += ':';
        out += canonical_json(value);
    };
    auto r = a.resource->begin();
    auto o = a.own.begin();
    while (r != a.resource->end() || o != a.own.end()) {
        // The resource's member goes first when the event's own map is used up or its key sorts
        // lower; on equal keys this is false and the step below drops the resource's one.
        if (o == a.own.end() || (r != a.resource->end() && r.key() < o.key())) {
            put(r.key(), r.value());
            ++r;
            continue;
        }
        if (r != a.resource->end() && r.key() == o.key()) ++r;  // its own value wins
        put(o.key(), o.value());
        ++o;
    }
    return out + "}";
}

// The text an event's row holds: its attribute object and every typed column taken from it. Each
// event of a resource carries that resource's attributes (merged into its object, and any of them
// may become a typed column), so an export's rows can outgrow its body many times over.
std::size_t stored_text_bytes(const DecodedOtelEvent& e, std::size_t attributes_bytes) {
    // The attribute text is measured by the caller, which has already built it. Numeric columns
    // are left out of the sum.
    std::size_t n = attributes_bytes + e.signal_type.size() + e.occurred_at.size() + e.event_name.size() +
                    e.correlation_source.size();
    // Pointers, so the optionals are not copied into the list. An absent field adds nothing. A new
    // text column has to be added here too, or the byte limit on an export would not see it.
    for (const auto* field :
         {&e.session_id, &e.conversation_id, &e.event_timestamp, &e.event_kind, &e.metric_unit, &e.metric_type,
          &e.tool_name, &e.call_id, &e.decision, &e.decision_source, &e.mcp_server, &e.mcp_server_origin, &e.model,
          &e.originator, &e.session_source, &e.auth_mode, &e.sandbox, &e.sandbox_policy, &e.app_version})
        if (*field) n += (*field)->size();
    return n;
}

// Returns the bytes the row holds in text.
Result<std::size_t> insert_event(db::Statement& st, std::int64_t export_id, const DecodedOtelEvent& e) {
    // The statement is prepared once and run for many events; SQLite refuses new bindings on a
    // statement that has been stepped and not reset.
    TRY_STATUS(st.reset());
    // Stored as 1 or 0, and as NULL when the event does not tell, so unknown stays distinct from
    // failed.
    std::optional<std::int64_t> success;
    if (e.success) success = *e.success ? 1 : 0;
    const std::string attributes = attributes_json(e.attributes);
    // The order is that of ?1 to ?33 in kInsertEvent. A column added to one has to be added at the
    // same place in the other, or the values after it land in the wrong columns.
    TRY_STATUS(st.bind_all(export_id, e.session_id, e.signal_type, e.occurred_at, e.event_name, e.event_kind,
                           e.conversation_id, e.event_timestamp, e.input_token_count, e.output_token_count,
                           e.cached_token_count, e.reasoning_token_count, e.tool_token_count, e.duration_ms,
                           e.metric_value, e.metric_unit, e.metric_type, e.tool_name, e.call_id, e.decision,
                           e.decision_source, e.mcp_server, e.mcp_server_origin, e.model, e.originator,
                           e.session_source, e.auth_mode, e.sandbox, e.sandbox_policy, e.app_version, success,
                           e.correlation_source, attributes));
    TRY_STATUS(st.run());
    return stored_text_bytes(e, attributes.size());
}

// Rows selected as (id, occurred_at, originator, session_source, model).
Result<std::vector<db::telemetry_store::UnresolvedMetricRow>> collect_unresolved(db::Statement& st) {
    // The rows are gathered in memory first, so the updates that follow do not change the table
    // under a select still being walked.
    std::vector<db::telemetry_store::UnresolvedMetricRow> rows;
    while (TRY(st.step())) rows.push_back({st.int64(0), st.text(1), st.opt_text(2), st.opt_text(3), st.opt_text(4)});
    return rows;
}

// Turns a blank text into NULL, which the candidate query reads as "no condition"; a blank bound
// as it is would be compared as a value.
std::optional<std::string> unless_blank(std::optional<std::string> value) {
    if (value && trim(*value).empty()) return std::nullopt;
    return value;
}

}  // namespace

Result<std::int64_t> db::telemetry_store::insert_otel_export(const Database& store, std::string_view signal_type,
                                                             std::string_view request_path,
                                                             const std::optional<std::string>& content_type,
                                                             const std::optional<std::string>& content_encoding,
                                                             std::string_view body) {
    auto conn = TRY(store.connect());
    return insert_otel_export(conn, signal_type, request_path, content_type, content_encoding, body);
}

Result<std::int64_t> db::telemetry_store::insert_otel_export(db::Connection& conn, std::string_view signal_type,
                                                             std::string_view request_path,
                                                             const std::optional<std::string>& content_type,
                                                             const std::optional<std::string>& content_encoding,
                                                             std::string_view body) {
    // NULL in projected_at and 'pending' are what list_unprojected_otel_export_ids looks for, so
    // an export whose decoding is cut short is found again.
    auto st = TRY(conn.prepare(R"sql(
INSERT INTO otel_exports (received_at, signal_type, request_path, content_type, content_encoding,
                          body_size_bytes, body, projected_at, projection_status, projection_error)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL, 'pending', NULL)
)sql"));
    TRY_STATUS(st.bind_all(now_stored_timestamp(), signal_type, request_path, content_type, content_encoding,
                           static_cast<std::int64_t>(body.size())));
    // Parameter 7 is bound apart from the first six, as a blob, so the body's bytes are kept as
    // they are, zero bytes included.
    TRY_STATUS(st.bind_blob(7, body));
    TRY_STATUS(st.run());
    // The id belongs to this connection's latest insert, so no other insert may run on it between
    // the run above and this read.
    return conn.last_insert_rowid();
}

Result<db::telemetry_store::StoredOtelExport> db::telemetry_store::read_otel_export(const Database& store,
                                                                         std::int64_t export_id) {
    auto conn = TRY(store.connect());
    return read_otel_export(conn, export_id);
}

Result<db::telemetry_store::StoredOtelExport> db::telemetry_store::read_otel_export(db::Connection& conn,
                                                                                   std::int64_t export_id) {
    auto st = TRY(conn.prepare("SELECT signal_type, received_at, body FROM otel_exports WHERE id = ?1"));
    TRY_STATUS(st.bind_all(export_id));
    // An unknown id is an error here and not an empty export. An export whose body was emptied by
    // the maintenance still has its row and gets past this test.
    if (!TRY(st.step())) return Error("Query returned no rows");
    return StoredOtelExport{st.text(0), st.text(1), st.blob(2)};
}

Status db::telemetry_store::mark_otel_export_failed(const Database& store, std::int64_t export_id,
                                                    std::string_view error) {
    auto conn = TRY(store.connect());
    return mark_otel_export_failed(conn, export_id, error);
}

Status db::telemetry_store::mark_otel_export_failed(db::Connection& conn, std::int64_t export_id,
                                                    std::string_view error) {
    // A failure sets projected_at as well: that takes the export off the unprojected list and
    // starts the age after which its body is emptied.
    return conn.execute(
        "UPDATE otel_exports SET projected_at = ?1, projection_status = 'error', projection_error = ?2 "
        "WHERE id = ?3",
        now_stored_timestamp(), error, export_id);
}

Status db::telemetry_store::replace_otel_export_events(const Database& store, std::int64_t export_id,
                                                       const std::vector<DecodedOtelEvent>& events,
                                                       std::size_t max_stored_bytes) {
    auto conn = TRY(store.connect());
    return replace_otel_export_events(conn, export_id, events, max_stored_bytes);
}

Status db::telemetry_store::replace_otel_export_events(db::Connection& conn, std::int64_t export_id,
                                                       const std::vector<DecodedOtelEvent>& events,
                                                       std::size_t max_stored_bytes) {
    // The delete and the inserts stand or fall together: an error on any row brings the earlier
    // events back. Running it twice for one export replaces the rows and does not double them.
    return conn.transaction([&]() -> Status {
        TRY_STATUS(conn.execute("DELETE FROM otel_decoded_events WHERE export_id = ?1", export_id));
        auto insert = TRY(conn.prepare(kInsertEvent));
        std::size_t stored = 0;
        for (const auto& event : events) {
            // Skipped before the insert, so fragments do not count toward the byte limit either.
            if (is_streaming_fragment(event)) continue;
            // Reaching the limit exactly is allowed. With a limit of 100, rows of 60 and 40 bytes
            // pass, and one more byte fails the whole export.
            stored += TRY(insert_event(insert, export_id, event));
            // Counted as the rows go in, so the transaction that is rolled back never grew past it.
            if (stored > max_stored_bytes)
                return Error::format("the export's decoded events would take more than {} bytes in the store",
                                     max_stored_bytes);
        }
        return ok_status();
    });
}

Status db::telemetry_store::mark_otel_export_projected(const Database& store, std::int64_t export_id) {
    auto conn = TRY(store.connect());
    return mark_otel_export_projected(conn, export_id);
}

Status db::telemetry_store::mark_otel_export_projected(db::Connection& conn, std::int64_t export_id) {
    // Clearing projection_error removes the message of an earlier failed decode, so a success does
    // not carry an old error.
    return conn.execute(
        "UPDATE otel_exports SET projected_at = ?1, projection_status = 'success', projection_error = NULL "
        "WHERE id = ?2",
        now_stored_timestamp(), export_id);
}

Status db::telemetry_store::correlate_metric_events_for_export(const Database& store, std::int64_t export_id) {
    auto conn = TRY(store.connect());
    return correlate_metric_events_for_export(conn, export_id);
}

Status db::telemetry_store::correlate_metric_events_for_export(db::Connection& conn, std::int64_t export_id) {
    // Rows that already have a session are left out, so a session id sent with the metric or found
    // earlier is not overwritten.
    auto st = TRY(conn.prepare(R"sql(
SELECT id, occurred_at, originator, session_source, model
FROM otel_decoded_events
WHERE export_id = ?1 AND signal_type = 'metrics' AND session_id IS NULL
ORDER BY occurred_at ASC, id ASC
)sql"));
    TRY_STATUS(st.bind_all(export_id));
    auto rows = TRY(collect_unresolved(st));
    return correlate_metric_rows(conn, rows);
}

Status db::telemetry_store::correlate_metric_rows(db::Connection& conn, const std::vector<UnresolvedMetricRow>& rows) {
    // Candidates come from log rows alone, so a metric that was itself attributed does not vouch
    // for another. An absent source or model on either side matches, but the originator must be
    // equal. julianday counts days, so the factor 86400 gives seconds: for a metric at 12:00:00 a
    // log at 11:56:00 (240 s) is near enough and one at 12:06:00 (360 s) is not. LIMIT 2 is enough
    // to tell one session from several.
    auto candidates = TRY(conn.prepare(R"sql(
SELECT DISTINCT session_id
FROM otel_decoded_events
WHERE signal_type = 'logs' AND session_id IS NOT NULL AND originator = ?1
  AND (?2 IS NULL OR session_source IS NULL OR session_source = ?2)
  AND (?3 IS NULL OR model IS NULL OR model = ?3)
  AND abs((julianday(occurred_at) - julianday(?4)) * 86400.0) <= 300
LIMIT 2
)sql"));
    // The correlation source is rewritten with the session id, so an inferred session can be told
    // from one the event carried.
    auto attribute = TRY(conn.prepare(
        "UPDATE otel_decoded_events SET session_id = ?1, correlation_source = 'nearby-log-window' WHERE id = ?2"));
    for (const auto& row : rows) {
        // Without an originator the query's equality could match nothing useful, so the row stays
        // unresolved and the next one is tried.
        if (!row.originator || trim(*row.originator).empty()) continue;
        TRY_STATUS(candidates.reset());
        TRY_STATUS(candidates.bind_all(*row.originator, unless_blank(row.session_source), row.model, row.occurred_at));
        std::vector<std::string> sessions;
        while (TRY(candidates.step())) sessions.push_back(candidates.text(0));
        // Two sessions in the window are ambiguous: nothing tells them apart, so neither is taken.
        if (sessions.size() != 1) continue;
        // Reached with exactly one session; both none and two leave the row as it was, and a later
        // call can select it again.
        TRY_STATUS(attribute.reset());
        TRY_STATUS(attribute.bind_all(sessions.front(), row.id));
        TRY_STATUS(attribute.run());
    }
    return ok_status();
}

Result<std::vector<std::int64_t>> db::telemetry_store::list_unprojected_otel_export_ids(const Database& store) {
    auto conn = TRY(store.connect());
    // Either sign of unfinished work is enough: no projection time, or a status other than the two
    // final ones. Id order decodes older exports first.
    auto st = TRY(conn.prepare(
        "SELECT id FROM otel_exports WHERE projected_at IS NULL OR projection_status NOT IN ('success', 'error') "
        "ORDER BY id"));
    std::vector<std::int64_t> ids;
    while (TRY(st.step())) ids.push_back(st.int64(0));
    return ids;
}

Status db::telemetry_store::correlate_unresolved_metric_events(const Database& store) {
    auto conn = TRY(store.connect());
    // The per-export query without the export filter. It reaches metrics whose log rows were
    // stored only after their own export had been correlated.
    auto st = TRY(conn.prepare(R"sql(
SELECT id, occurred_at, originator, session_source, model
FROM otel_decoded_events
WHERE signal_type = 'metrics' AND session_id IS NULL
ORDER BY occurred_at ASC, id ASC
)sql"));
    auto rows = TRY(collect_unresolved(st));
    return correlate_metric_rows(conn, rows);
}

}  // namespace quorvane
