// Telemetry views of one session (totals and newest events) and the bounded storage
// maintenance of the telemetry tables. Telemetry rows carry no workspace: both views answer
// only for a session of the active workspace, checked against `sessions`.
#include <algorithm>
#include <set>

#include "core/json.h"
#include "core/text.h"
#include "core/time.h"
#include "db/database.h"
#include "db/telemetry_views_repository.h"
#include "db/settings_repository.h"
#include "db/workspace_repository.h"
#include "models/session_telemetry.h"

namespace quorvane {
namespace {

Result<bool> session_in_active_workspace(db::Connection& conn, const std::string& session_id) {
    std::string workspace = TRY(active_workspace_id(conn));
    auto st = TRY(conn.prepare("SELECT COUNT(*) FROM sessions WHERE workspace_id = ?1 AND id = ?2"));
    TRY_STATUS(st.bind_all(workspace, session_id));
    TRY(st.step());
    return st.int64(0) > 0;
}

constexpr const char* kSummarySql = R"sql(
WITH tool_runtime AS (
    SELECT call_id, MAX(duration_ms) AS longest FROM otel_decoded_events
    WHERE session_id = ?1 AND call_id IS NOT NULL AND TRIM(call_id) <> '' AND tool_name IS NOT NULL AND duration_ms IS NOT NULL
      AND event_name IN ('codex.tool_result', 'codex.tool.call.duration_ms', 'codex.tool.call')
    GROUP BY call_id
)
SELECT
    MIN(occurred_at),
    MAX(occurred_at),
    COUNT(*),
    COALESCE(SUM(CASE WHEN signal_type = 'logs' THEN 1 ELSE 0 END), 0),
    COALESCE(SUM(CASE WHEN signal_type = 'metrics' THEN 1 ELSE 0 END), 0),
    COUNT(DISTINCT CASE WHEN tool_name IS NOT NULL AND call_id IS NOT NULL THEN call_id END),
    (SELECT COALESCE(SUM(longest), 0.0) FROM tool_runtime),
    COUNT(DISTINCT CASE WHEN mcp_server IS NOT NULL AND call_id IS NOT NULL THEN call_id END),
    COALESCE(SUM(CASE WHEN event_name LIKE 'codex.mcp.tools.%' AND event_name LIKE '%.duration_ms'
                      THEN duration_ms END), 0.0),
    COUNT(DISTINCT CASE WHEN event_name = 'codex.tool_decision' AND decision = 'approved' AND call_id IS NOT NULL
                        THEN call_id END),
    COALESCE(SUM(CASE WHEN event_name = 'codex.websocket_event' AND event_kind = 'response.created'
                      THEN 1 ELSE 0 END), 0),
    COALESCE(SUM(CASE WHEN event_name = 'codex.websocket.request.duration_ms' THEN duration_ms END), 0.0)
FROM otel_decoded_events WHERE session_id = ?1
)sql";

// Byte-ordered, and looked up by view so that a value already listed costs no copy.
using DistinctTexts = std::set<std::string, std::less<>>;

std::vector<std::string> sorted_distinct(const DistinctTexts& values) {
    return std::vector<std::string>(values.begin(), values.end());
}

}  // namespace

Result<std::optional<SessionTelemetrySummary>> read_session_telemetry_summary(db::Connection& conn,
                                                                           const std::string& session_id) {
    using Out = std::optional<SessionTelemetrySummary>;
    SessionTelemetrySummary s;
    {
        auto st = TRY(conn.prepare(kSummarySql));
        TRY_STATUS(st.bind_all(session_id));
        TRY(st.step());
        s.total_events = TRY(st.get_int64(2));
        if (s.total_events == 0) return Out();
        s.first_event_at = TRY(st.get_opt_text(0));
        s.last_event_at = TRY(st.get_opt_text(1));
        s.log_events = TRY(st.get_int64(3));
        s.metric_events = TRY(st.get_int64(4));
        s.tool_call_count = TRY(st.get_int64(5));
        s.total_tool_duration_ms = TRY(st.get_real(6));
        s.mcp_call_count = TRY(st.get_int64(7));
        s.total_mcp_duration_ms = TRY(st.get_real(8));
        s.approval_count = TRY(st.get_int64(9));
        s.turn_count = TRY(st.get_int64(10));
        s.total_turn_duration_ms = TRY(st.get_real(11));
    }
    // Distinct triples hold every stored value the rows hold (a value of the wrong type included),
    // without reading one row per event.
    auto st = TRY(conn.prepare(
        "SELECT DISTINCT model, originator, session_source FROM otel_decoded_events WHERE session_id = ?1"));
    TRY_STATUS(st.bind_all(session_id));
    DistinctTexts models, originators, sources;
    auto add = [](DistinctTexts& into, const std::optional<std::string>& v) {
        if (!v) return;
        auto t = trim(*v);
        if (!t.empty() && into.find(t) == into.end()) into.emplace(t);
    };
    while (TRY(st.step())) {
        add(models, TRY(st.get_opt_text(0)));
        add(originators, TRY(st.get_opt_text(1)));
        add(sources, TRY(st.get_opt_text(2)));
    }
    s.models = sorted_distinct(models);
    s.originators = sorted_distinct(originators);
    s.session_sources = sorted_distinct(sources);
    return Out(std::move(s));
}

Result<std::vector<SessionTelemetryEvent>> read_session_telemetry_events(db::Connection& conn,
                                                                        const std::string& session_id,
                                                                        std::int64_t limit) {
    std::vector<SessionTelemetryEvent> out;
    auto st = TRY(conn.prepare(
        "SELECT id, signal_type, occurred_at, event_name, event_kind, duration_ms, metric_value, metric_unit, "
        "metric_type, tool_name, call_id, decision, decision_source, mcp_server, mcp_server_origin, model, "
        "originator, session_source, success FROM otel_decoded_events WHERE session_id = ?1 "
        "ORDER BY occurred_at DESC, id DESC LIMIT ?2"));
    TRY_STATUS(st.bind_all(session_id, limit));
    while (TRY(st.step())) {
        SessionTelemetryEvent e;
        e.id = TRY(st.get_int64(0));
        e.signal_type = TRY(st.get_text(1));
        e.occurred_at = TRY(st.get_text(2));
        e.event_name = TRY(st.get_text(3));
        e.event_kind = TRY(st.get_opt_text(4));
        e.duration_ms = TRY(st.get_opt_real(5));
        e.metric_value = TRY(st.get_opt_real(6));
        e.metric_unit = TRY(st.get_opt_text(7));
        e.metric_type = TRY(st.get_opt_text(8));
        e.tool_name = TRY(st.get_opt_text(9));
        e.call_id = TRY(st.get_opt_text(10));
        e.decision = TRY(st.get_opt_text(11));
        e.decision_source = TRY(st.get_opt_text(12));
        e.mcp_server = TRY(st.get_opt_text(13));
        e.mcp_server_origin = TRY(st.get_opt_text(14));
        e.model = TRY(st.get_opt_text(15));
        e.originator = TRY(st.get_opt_text(16));
        e.session_source = TRY(st.get_opt_text(17));
        auto success = TRY(st.get_opt_int64(18));
        if (success) e.success = *success != 0;
        out.push_back(std::move(e));
    }
    return out;
}

Result<std::optional<SessionTelemetrySummary>> Database::build_session_telemetry_summary(
    const std::string& session_id) const {
    auto conn = TRY(connect());
    return conn.deferred_transaction([&]() -> Result<std::optional<SessionTelemetrySummary>> {
        if (!TRY(session_in_active_workspace(conn, session_id))) return std::optional<SessionTelemetrySummary>();
        return read_session_telemetry_summary(conn, session_id);
    });
}

Result<std::vector<SessionTelemetryEvent>> Database::list_session_telemetry_events(const std::string& session_id,
                                                                                   std::int64_t limit) const {
    auto conn = TRY(connect());
    return conn.deferred_transaction([&]() -> Result<std::vector<SessionTelemetryEvent>> {
        if (!TRY(session_in_active_workspace(conn, session_id))) return std::vector<SessionTelemetryEvent>();
        return read_session_telemetry_events(conn, session_id, limit);
    });
}

std::optional<std::string> json_object_string(const Json* attributes, std::string_view key) {
    if (!attributes || !attributes->is_object()) return std::nullopt;
    return json_value_string(json_member(*attributes, key));
}

std::optional<std::string> json_value_string(const Json* v) {
    if (!v) return std::nullopt;
    if (v->is_string()) {
        const auto& s = v->get_ref<const std::string&>();
        if (trim(s).empty()) return std::nullopt;
        return s;
    }
    if (v->is_boolean()) return std::string(v->get<bool>() ? "true" : "false");
    if (v->is_number()) return compact_json(*v);
    return std::nullopt;
}

std::optional<std::int64_t> json_i64(const Json* attributes, std::string_view key) {
    if (!attributes || !attributes->is_object()) return std::nullopt;
    return json_value_i64(json_member(*attributes, key));
}

std::optional<std::int64_t> json_value_i64(const Json* v) {
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<std::int64_t>();
    if (!v->is_string()) return std::nullopt;
    const auto& s = v->get_ref<const std::string&>();
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i == s.size()) return std::nullopt;
    // Accumulate toward the sign so INT64_MIN parses without overflow.
    std::int64_t value = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c < '0' || c > '9') return std::nullopt;
        int d = c - '0';
        if (negative) {
            if (value < (INT64_MIN + d) / 10) return std::nullopt;
            value = value * 10 - d;
        } else {
            if (value > (INT64_MAX - d) / 10) return std::nullopt;
            value = value * 10 + d;
        }
    }
    return value;
}

Status Database::maybe_run_otel_storage_maintenance() const {
    constexpr std::int64_t kMinIntervalSeconds = 600;
    constexpr std::int64_t kAgeSeconds = 86400;
    constexpr const char* kLastRunKey = "otel_storage_maintenance_last_run_at";
    const SysTime start = now();
    {
        auto conn = TRY(connect());
        auto last = TRY(app_setting_value(conn, kLastRunKey));
        if (last) {
            if (auto t = parse_rfc3339_instant(*last)) {
                auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(start - *t).count();
                // A stored time in the future does not throttle: the run proceeds and overwrites it.
                if (elapsed >= 0 && elapsed < kMinIntervalSeconds) return {};
            }
        }
    }
    const std::string cutoff = format_stored_timestamp(start - std::chrono::seconds{kAgeSeconds});
    {
        auto conn = TRY(connect());
        TRY_STATUS(conn.execute(
            "UPDATE otel_exports SET body = X'', body_size_bytes = 0 WHERE id IN ("
            " SELECT id FROM otel_exports WHERE projection_status IN ('success', 'error') AND projected_at IS NOT NULL"
            " AND projected_at < ?1 AND length(body) > 0 ORDER BY id ASC LIMIT 500)",
            cutoff));
    }
    {
        struct Row {
            std::int64_t id;
            std::string event_name;
            std::optional<std::string> event_kind, conversation_id, event_timestamp;
            std::optional<std::int64_t> tokens[5];
            std::string attributes_json;
        };
        static constexpr const char* kTokenColumns[5] = {"input_token_count", "output_token_count",
                                                         "cached_token_count", "reasoning_token_count",
                                                         "tool_token_count"};
        auto conn = TRY(connect());
        std::vector<Row> rows;
        {
            auto st = TRY(conn.prepare(
                "SELECT id, event_name, event_kind, conversation_id, event_timestamp, input_token_count, "
                "output_token_count, cached_token_count, reasoning_token_count, tool_token_count, attributes_json "
                "FROM otel_decoded_events WHERE occurred_at < ?1 AND (attributes_compacted_at IS NULL OR "
                "TRIM(attributes_compacted_at) = '') ORDER BY id ASC LIMIT 2000"));
            TRY_STATUS(st.bind_all(cutoff));
            while (TRY(st.step())) {
                Row r;
                r.id = TRY(st.get_int64(0));
                r.event_name = TRY(st.get_text(1));
                r.event_kind = TRY(st.get_opt_text(2));
                r.conversation_id = TRY(st.get_opt_text(3));
                r.event_timestamp = TRY(st.get_opt_text(4));
                for (int k = 0; k < 5; ++k) r.tokens[k] = TRY(st.get_opt_int64(5 + k));
                r.attributes_json = TRY(st.get_text(10));
                rows.push_back(std::move(r));
            }
        }
        if (!rows.empty()) {
            const std::string compacted_at = now_stored_timestamp();
            TRY_STATUS(conn.deferred_transaction([&]() -> Status {
                auto up = TRY(conn.prepare(
                    "UPDATE otel_decoded_events SET attributes_json = ?1, attributes_compacted_at = ?2, "
                    "conversation_id = ?3, event_timestamp = ?4, input_token_count = ?5, output_token_count = ?6, "
                    "cached_token_count = ?7, reasoning_token_count = ?8, tool_token_count = ?9 WHERE id = ?10"));
                for (auto& r : rows) {
                    auto parsed = parse_json(r.attributes_json);
                    Json attributes = (parsed.ok() && parsed->is_object()) ? std::move(*parsed) : Json::object();
                    auto conversation_id = r.conversation_id ? r.conversation_id
                                                             : json_object_string(&attributes, "conversation.id");
                    auto event_timestamp = r.event_timestamp ? r.event_timestamp
                                                             : json_object_string(&attributes, "event.timestamp");
                    Json compact = Json::object();  // byte-ordered members
                    compact["event.name"] = r.event_name;
                    if (r.event_kind && !trim(*r.event_kind).empty()) compact["event.kind"] = *r.event_kind;
                    for (int k = 0; k < 5; ++k) {
                        if (!r.tokens[k]) r.tokens[k] = json_i64(&attributes, kTokenColumns[k]);
                        if (r.tokens[k]) compact[kTokenColumns[k]] = *r.tokens[k];
                    }
                    if (conversation_id) compact["conversation.id"] = *conversation_id;
                    if (event_timestamp) compact["event.timestamp"] = *event_timestamp;
                    TRY_STATUS(up.reset());
                    TRY_STATUS(up.bind_all(canonical_json(compact), compacted_at, conversation_id, event_timestamp,
                                           r.tokens[0], r.tokens[1], r.tokens[2], r.tokens[3], r.tokens[4], r.id));
                    TRY_STATUS(up.run());
                }
                return {};
            }));
        }
    }
    auto conn = TRY(connect());
    return set_app_setting(conn, kLastRunKey, format_stored_timestamp(start));
}

}  // namespace quorvane
