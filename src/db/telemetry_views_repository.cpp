// Telemetry views of one session (totals and newest events) and the bounded storage
// maintenance of the telemetry tables. Telemetry rows carry no workspace: both views answer
// only for a session of the active workspace, checked against `sessions`.
#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/json.h"
#include "core/text.h"
#include "core/time.h"
#include "db/database.h"
#include "db/settings_repository.h"
#include "db/telemetry_views_repository.h"
#include "db/workspace_repository.h"
#include "models/session_telemetry.h"

namespace quorvane {
namespace {

// Reads a session's decoded events in one newest-first walk into totals, lists its newest events,
// and shrinks old telemetry in limited batches. The entry points taking a Database first check the
// session against the active workspace and read in the same deferred transaction, so check and
// data come from one snapshot; the read functions taking a Connection make no such check. The JSON
// helpers turn loosely typed attributes into text and integers, which the maintenance uses to fill
// empty columns before it cuts the attributes down. The maintenance keeps its last run in
// app_settings to space its runs.
Result<bool> session_in_active_workspace(db::Connection& conn, const std::string& session_id) {
    std::string workspace = TRY(active_workspace_id(conn));
    auto st = TRY(conn.prepare("SELECT COUNT(*) FROM sessions WHERE workspace_id = ?1 AND id = ?2"));
    TRY_STATUS(st.bind_all(workspace, session_id));
    // COUNT(*) gives a row even when nothing matches, so the answer of the step is not needed.
    TRY(st.step());
    return st.int64(0) > 0;
}

// Byte-ordered, and looked up by view so that a value already listed costs no copy.
using DistinctTexts = std::set<std::string, std::less<>>;

std::vector<std::string> sorted_distinct(const DistinctTexts& values) {
    return std::vector<std::string>(values.begin(), values.end());
}

// A text with something besides spaces, as SQL's TRIM(x) <> '' tells.
bool has_non_space(std::string_view text) { return text.find_first_not_of(' ') != std::string_view::npos; }

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only A to Z are folded, independent of the locale, so other bytes must be equal as they
        // stand.
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// An MCP tool's duration metric: a name LIKE 'codex.mcp.tools.%' and LIKE '%.duration_ms', as SQL
// reads those patterns (ASCII letters in either case, the "_" any one character).
bool is_mcp_duration_metric(std::string_view name) {
    constexpr std::string_view prefix = "codex.mcp.tools.";
    constexpr std::string_view head = ".duration";
    if (name.size() < prefix.size() || !ascii_iequals(name.substr(0, prefix.size()), prefix)) return false;
    // At least ".duration", one character and "ms", so 9 + 3 = 12 bytes; the subtractions below
    // rely on this.
    if (name.size() < head.size() + 3 || !ascii_iequals(name.substr(name.size() - 2), "ms")) return false;
    // The wildcard stands for a character, not a byte, so the loop steps back over UTF-8
    // continuation bytes to its first one. In "codex.mcp.tools.call.duration_ms" (32 bytes) this
    // is 29, the "_", with ".duration" at 20 to 28.
    std::size_t any = name.size() - 3;  // the first byte of the one character before "ms"
    while (any > 0 && (static_cast<unsigned char>(name[any]) & 0xC0) == 0x80) --any;
    // Stepping back may have left fewer than 9 bytes, so that is tested before the subtraction.
    // The prefix and the ending may share a dot: "codex.mcp.tools.duration_ms" passes, as it fits
    // both patterns.
    return any >= head.size() && ascii_iequals(name.substr(any - head.size(), head.size()), head);
}

db::telemetry_views::TokenCount count_at(sqlite3_stmt* row, int col) {
    db::telemetry_views::TokenCount c;
    // An integer is kept exactly, with a double beside it for comparing; large integers can lose
    // digits in that double. Anything else is flagged as real. A NULL would come out as 0.0, so
    // callers test for it first.
    if (sqlite3_column_type(row, col) == SQLITE_INTEGER) {
        c.integer = sqlite3_column_int64(row, col);
        c.approx = static_cast<double>(c.integer);
    } else {
        c.real = true;
        c.approx = sqlite3_column_double(row, col);
    }
    return c;
}

// What one event (its output and tool token counts in columns 12 and 13) adds to the counts the
// calls are attributed. `key` is the caller's buffer for the look-up, so that a call id already
// seen costs no copy.
void gather_call_tokens(sqlite3_stmt* row, std::string_view occurred_at, std::string_view name,
                        std::optional<std::string_view> kind, std::optional<std::string_view> call_id,
                        std::string& key, db::telemetry_views::CallTokenRows& into) {
    // The output count wins and the tool count is used only when the output is NULL; the two are
    // not added.
    const bool has_output = sqlite3_column_type(row, 12) != SQLITE_NULL;
    if (call_id && has_non_space(*call_id) && (has_output || sqlite3_column_type(row, 13) != SQLITE_NULL)) {
        // SQL's MAX: the first of equal counts stays.
        const auto count = count_at(row, has_output ? 12 : 13);
        // The largest count per call is kept, not the sum: 120, 300 and 300 give 300. As the rows
        // come newest first, of equal counts the newest stays.
        key.assign(*call_id);
        if (auto it = into.largest_by_call.find(key); it == into.largest_by_call.end())
            into.largest_by_call.emplace(key, count);
        else if (count.approx > it->second.approx)
            it->second = count;
    }
    // Not tied to a call id, so it stands outside the block above. The response is stored with its
    // time, which is why that column must really be text.
    if (has_output && name == "codex.sse_event" && kind == "response.completed" &&
        sqlite3_column_type(row, 3) == SQLITE_TEXT)
        into.completed_responses.push_back({std::string(occurred_at), count_at(row, 12)});
}

}  // namespace

// The columns are read by number both here and in gather_call_tokens, so a change to the select
// list must be carried to both. call_tokens may be null when the caller wants totals alone. Its
// responses are appended and then the whole list is reversed, so it should be passed in empty.
Result<std::optional<SessionTelemetrySummary>> db::telemetry_views::read_session_telemetry_summary(
    db::Connection& conn, const std::string& session_id, CallTokenRows* call_tokens) {
    // One walk over the session's events, newest first (the order of its time index, in which the
    // durations have always been added up).
    auto st = TRY(conn.prepare(
        "SELECT model, originator, session_source, occurred_at, signal_type, event_name, event_kind, call_id, "
        "tool_name, mcp_server, decision, duration_ms, output_token_count, tool_token_count "
        "FROM otel_decoded_events WHERE session_id = ?1 ORDER BY occurred_at DESC, id DESC"));
    TRY_STATUS(st.bind_all(session_id));
    SessionTelemetrySummary s;
    // Distinct call ids are only counted; `key` holds the id looked up, so that one already seen
    // costs no copy.
    std::unordered_set<std::string> tool_calls, mcp_calls, approved_calls;
    std::string key;
    // Assigning to the shared buffer reuses its memory; a new string is allocated in the set only
    // for an id not yet there.
    auto insert_id = [&key](std::unordered_set<std::string>& into, std::string_view id) {
        key.assign(id);
        if (into.find(key) == into.end()) into.insert(key);
    };
    // The longest run of each tool call; summed by call id in byte order.
    std::unordered_map<std::string, double> longest_run;
    // Each list with the value it last saw as stored: the events of a session mostly repeat it.
    struct Listed {
        DistinctTexts values;
        std::string last;
        bool seen = false;
    } models, originators, sources;
    // The raw value is compared with the last one before any trimming, so for "a", "a", "b", "a"
    // the second stops at that test and the fourth at the set. Blank values are remembered but not
    // listed.
    auto add = [](Listed& into, std::optional<std::string_view> v) {
        if (!v) return;
        if (into.seen && *v == into.last) return;
        into.seen = true;
        into.last.assign(*v);
        auto t = trim(*v);
        if (!t.empty() && into.values.find(t) == into.values.end()) into.values.emplace(t);
    };
    // One handle for the whole walk. Texts read through it are views into SQLite's memory and end
    // with the next step, so whatever outlives the row has to be copied.
    sqlite3_stmt* row = st.raw();
    auto text_at = [row](int col) -> std::optional<std::string_view> {
        if (sqlite3_column_type(row, col) == SQLITE_NULL) return std::nullopt;
        // The text is asked for before its length: the first call may convert the value, and the
        // length must be that of the converted text.
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(row, col));
        return std::string_view(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(row, col)));
    };
    // The listed values must be text, as every strict read of a text column.
    auto strict_text = [&](int col) -> Result<std::optional<std::string_view>> {
        // The type is looked at before the text is read, because reading can convert the value and
        // its type is then no longer reliable.
        const int type = sqlite3_column_type(row, col);
        if (type != SQLITE_NULL && type != SQLITE_TEXT) return std::move(st.get_opt_text(col)).error();
        return text_at(col);
    };
    while (TRY(st.step())) {
        add(models, TRY(strict_text(0)));
        add(originators, TRY(strict_text(1)));
        add(sources, TRY(strict_text(2)));
        const std::string_view occurred_at = *text_at(3);
        // Compared as text, which is time order as long as the timestamps share one format. Both
        // ends are tested on each row and do not lean on the walk's order.
        if (!s.first_event_at || occurred_at < *s.first_event_at) s.first_event_at = std::string(occurred_at);
        if (!s.last_event_at || occurred_at > *s.last_event_at) s.last_event_at = std::string(occurred_at);
        ++s.total_events;
        const std::string_view signal = *text_at(4);
        // A signal that is neither logs nor metrics counts in total_events alone, so the two need
        // not add up to it.
        if (signal == "logs") ++s.log_events;
        else if (signal == "metrics") ++s.metric_events;
        const std::string_view name = *text_at(5);
        const auto kind = text_at(6);
        const auto call_id = text_at(7);
        const bool has_tool = sqlite3_column_type(row, 8) != SQLITE_NULL;
        const bool has_mcp_server = sqlite3_column_type(row, 9) != SQLITE_NULL;
        const auto decision = text_at(10);
        const bool has_duration = sqlite3_column_type(row, 11) != SQLITE_NULL;
        const double duration = has_duration ? sqlite3_column_double(row, 11) : 0.0;
        // The counts are of distinct calls: three events with one call id count once, and events
        // without an id are not counted here.
        if (call_id) {
            // An event with both a tool and an MCP server enters both sets, so the two counts can
            // overlap and are not to be added.
            if (has_tool) insert_id(tool_calls, *call_id);
            if (has_mcp_server) insert_id(mcp_calls, *call_id);
            if (name == "codex.tool_decision" && decision == "approved") insert_id(approved_calls, *call_id);
            // Several events can report the same run, as a result and as a metric. Keeping the
            // longest avoids counting it twice: 900 and 950 ms for one call id add 950, not 1850.
            if (has_tool && has_duration && has_non_space(*call_id) &&
                (name == "codex.tool_result" || name == "codex.tool.call.duration_ms" || name == "codex.tool.call")) {
                key.assign(*call_id);
                auto it = longest_run.find(key);
                if (it == longest_run.end()) longest_run.emplace(key, duration);
                else if (duration > it->second) it->second = duration;
            }
        }
        if (call_tokens) gather_call_tokens(row, occurred_at, name, kind, call_id, key, *call_tokens);
        // Added up event by event, outside the call id test: unlike the tool total, events without
        // a call id count and repeated ones are not merged.
        if (has_duration && is_mcp_duration_metric(name)) s.total_mcp_duration_ms += duration;
        // Turns are counted from one kind of event and their duration, below, is summed from
        // another, so one can be zero while the other is not.
        if (name == "codex.websocket_event" && kind == "response.created") ++s.turn_count;
        if (has_duration && name == "codex.websocket.request.duration_ms") s.total_turn_duration_ms += duration;
    }
    // Walked newest first; the responses are wanted oldest first.
    if (call_tokens) std::reverse(call_tokens->completed_responses.begin(), call_tokens->completed_responses.end());
    // A session without events gives no summary at all, which keeps it apart from one whose totals
    // are zero.
    if (s.total_events == 0) return std::optional<SessionTelemetrySummary>();
    s.tool_call_count = static_cast<std::int64_t>(tool_calls.size());
    s.mcp_call_count = static_cast<std::int64_t>(mcp_calls.size());
    s.approval_count = static_cast<std::int64_t>(approved_calls.size());
    // An unordered map has no fixed order, and a sum of doubles can change in its last digits with
    // the order of adding. Sorting by call id gives the same total for the same rows; pointers
    // spare copying the ids.
    std::vector<const std::pair<const std::string, double>*> runs;
    runs.reserve(longest_run.size());
    for (const auto& run : longest_run) runs.push_back(&run);
    std::sort(runs.begin(), runs.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* run : runs) s.total_tool_duration_ms += run->second;
    s.models = sorted_distinct(models.values);
    s.originators = sorted_distinct(originators.values);
    s.session_sources = sorted_distinct(sources.values);
    return std::optional<SessionTelemetrySummary>(std::move(s));
}

Result<std::vector<SessionTelemetryEvent>> db::telemetry_views::read_session_telemetry_events(db::Connection& conn,
                                                                        const std::string& session_id,
                                                                        std::int64_t limit) {
    std::vector<SessionTelemetryEvent> out;
    // The id breaks ties between equal times, so the list keeps a stable order. The limit reaches
    // SQL as it is given: 0 returns nothing, and SQLite takes a negative one as no limit.
    auto st = TRY(conn.prepare(
        "SELECT id, signal_type, occurred_at, event_name, event_kind, duration_ms, metric_value, metric_unit, "
        "metric_type, tool_name, call_id, decision, decision_source, mcp_server, mcp_server_origin, model, "
        "originator, session_source, success FROM otel_decoded_events WHERE session_id = ?1 "
        "ORDER BY occurred_at DESC, id DESC LIMIT ?2"));
    TRY_STATUS(st.bind_all(session_id, limit));
    // A column that cannot be read as asked ends the call with its error, so the caller gets the
    // full list or none of it.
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
        // NULL leaves the field unset; any stored number other than 0 is read as true.
        if (success) e.success = *success != 0;
        out.push_back(std::move(e));
    }
    return out;
}

Result<std::optional<SessionTelemetrySummary>> db::telemetry_views::build_session_telemetry_summary(
    const Database& store, const std::string& session_id) {
    auto conn = TRY(store.connect());
    return conn.deferred_transaction([&]() -> Result<std::optional<SessionTelemetrySummary>> {
        // A session outside the active workspace gets the same empty answer as one without events,
        // so the caller cannot tell the two apart.
        if (!TRY(session_in_active_workspace(conn, session_id))) return std::optional<SessionTelemetrySummary>();
        return db::telemetry_views::read_session_telemetry_summary(conn, session_id);
    });
}

Result<std::vector<SessionTelemetryEvent>> db::telemetry_views::list_session_telemetry_events(
    const Database& store, const std::string& session_id, std::int64_t limit) {
    auto conn = TRY(store.connect());
    return conn.deferred_transaction([&]() -> Result<std::vector<SessionTelemetryEvent>> {
        // An empty list and not an error, as for a session that has no events.
        if (!TRY(session_in_active_workspace(conn, session_id))) return std::vector<SessionTelemetryEvent>();
        return db::telemetry_views::read_session_telemetry_events(conn, session_id, limit);
    });
}

std::optional<std::string> json_object_string(const Json* attributes, std::string_view key) {
    // Attributes that are null, an array or a plain value have no members to look up, so they give
    // nothing instead of an error.
    if (!attributes || !attributes->is_object()) return std::nullopt;
    return json_value_string(json_member(*attributes, key));
}

std::optional<std::string> json_value_string(const Json* v) {
    if (!v) return std::nullopt;
    if (v->is_string()) {
        const auto& s = v->get_ref<const std::string&>();
        // A blank string counts as absent. Otherwise the text is returned untrimmed, so " a "
        // keeps its spaces.
        if (trim(s).empty()) return std::nullopt;
        return s;
    }
    if (v->is_boolean()) return std::string(v->get<bool>() ? "true" : "false");
    // A number becomes its JSON text, so 42 gives "42". Null, arrays and objects fall through to
    // nothing.
    if (v->is_number()) return compact_json(*v);
    return std::nullopt;
}

std::optional<std::int64_t> json_i64(const Json* attributes, std::string_view key) {
    if (!attributes || !attributes->is_object()) return std::nullopt;
    return json_value_i64(json_member(*attributes, key));
}

std::optional<std::int64_t> json_value_i64(const Json* v) {
    if (!v) return std::nullopt;
    // Tested first because the JSON library also reports unsigned numbers as integers; one above
    // INT64_MAX would otherwise wrap to a negative value.
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<std::int64_t>();
    // A floating number such as 12.0 is not an integer to the JSON library and is no string, so it
    // ends here with nothing.
    if (!v->is_string()) return std::nullopt;
    const auto& s = v->get_ref<const std::string&>();
    std::size_t i = 0;
    bool negative = false;
    // One sign at most is taken. Neither "" nor "-" alone is a number, and the loop refuses
    // spaces, dots and a second sign.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i == s.size()) return std::nullopt;
    // Accumulate toward the sign so INT64_MIN parses without overflow.
    std::int64_t value = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c < '0' || c > '9') return std::nullopt;
        int d = c - '0';
        if (negative) {
            // Tested before multiplying, as signed overflow is undefined. The division rounds
            // toward zero: with -922337203685477580 so far, a digit 8 passes and gives INT64_MIN,
            // while a 9 has the bound -922337203685477579 and is refused.
            if (value < (INT64_MIN + d) / 10) return std::nullopt;
            value = value * 10 - d;
        } else {
            // The mirror of the test above: after 922337203685477580 a digit 7 gives INT64_MAX and
            // an 8 is refused.
            if (value > (INT64_MAX - d) / 10) return std::nullopt;
            value = value * 10 + d;
        }
    }
    return value;
}

// Checks the time of the last run, empties old export bodies, compacts old events and then records
// the run. Each step takes its own connection, and an error returns at once, before the run is
// recorded.
Status db::telemetry_views::maybe_run_otel_storage_maintenance(const Database& store) {
    constexpr std::int64_t kMinIntervalSeconds = 600;
    constexpr std::int64_t kAgeSeconds = 86400;
    constexpr const char* kLastRunKey = "otel_storage_maintenance_last_run_at";
    // Read once, so the throttle, the cutoff and the recorded time share one instant however long
    // the work takes.
    const SysTime start = now();
    {
        auto conn = TRY(store.connect());
        auto last = TRY(app_setting_value(conn, kLastRunKey));
        if (last) {
            // A stored time that cannot be parsed does not hold the run back either. With a
            // readable one, 599 seconds ago returns here and 600 goes on.
            if (auto t = parse_rfc3339_instant(*last)) {
                auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(start - *t).count();
                // A stored time in the future does not throttle: the run proceeds and overwrites it.
                if (elapsed >= 0 && elapsed < kMinIntervalSeconds) return {};
            }
        }
    }
    // Written in the stored format because the queries compare it with the columns as text.
    const std::string cutoff = format_stored_timestamp(start - std::chrono::seconds{kAgeSeconds});
    {
        auto conn = TRY(store.connect());
        // Unfinished exports are left out, as their body is still to be decoded. The length test
        // skips bodies already emptied, so successive runs move on: 1200 old exports take runs of
        // 500, 500 and 200. The row itself stays, so the export counts do not change.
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
        // The order is shared by three places: Row::tokens, columns 5 to 9 of the select and
        // parameters ?5 to ?9 of the update. The names also serve as the attribute keys.
        static constexpr const char* kTokenColumns[5] = {"input_token_count", "output_token_count",
                                                         "cached_token_count", "reasoning_token_count",
                                                         "tool_token_count"};
        auto conn = TRY(store.connect());
        std::vector<Row> rows;
        {
            // A row whose compaction time is set is not chosen again, so each run takes up to 2000
            // further rows, lowest ids first.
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
        // Nothing to compact opens no transaction, but the run is still recorded below.
        if (!rows.empty()) {
            const std::string compacted_at = now_stored_timestamp();
            // One transaction for the batch spares a commit per row. The rows were read before it
            // began.
            TRY_STATUS(conn.deferred_transaction([&]() -> Status {
                auto up = TRY(conn.prepare(
                    "UPDATE otel_decoded_events SET attributes_json = ?1, attributes_compacted_at = ?2, "
                    "conversation_id = ?3, event_timestamp = ?4, input_token_count = ?5, output_token_count = ?6, "
                    "cached_token_count = ?7, reasoning_token_count = ?8, tool_token_count = ?9 WHERE id = ?10"));
                for (auto& r : rows) {
                    auto parsed = parse_json(r.attributes_json);
                    // Attributes that do not parse, or are not an object, count as empty. The row
                    // is then still rewritten and marked; failing here would bring the same row
                    // back on each run and hold up those after it.
                    Json attributes = (parsed.ok() && parsed->is_object()) ? std::move(*parsed) : Json::object();
                    // The column has precedence and the attribute only fills a gap. This has to
                    // happen before the attributes are replaced, since the value may exist nowhere
                    // else.
                    auto conversation_id = r.conversation_id ? r.conversation_id
                                                             : json_object_string(&attributes, "conversation.id");
                    auto event_timestamp = r.event_timestamp ? r.event_timestamp
                                                             : json_object_string(&attributes, "event.timestamp");
                    // A new object, so an attribute not copied below is dropped for good.
                    Json compact = Json::object();  // byte-ordered members
                    compact["event.name"] = r.event_name;
                    if (r.event_kind && !trim(*r.event_kind).empty()) compact["event.kind"] = *r.event_kind;
                    for (int k = 0; k < 5; ++k) {
                        // With the column NULL and the attribute "120", both the column and the
                        // compact object get 120. With neither, the column stays NULL and the
                        // member is left out.
                        if (!r.tokens[k]) r.tokens[k] = json_i64(&attributes, kTokenColumns[k]);
                        if (r.tokens[k]) compact[kTokenColumns[k]] = *r.tokens[k];
                    }
                    if (conversation_id) compact["conversation.id"] = *conversation_id;
                    if (event_timestamp) compact["event.timestamp"] = *event_timestamp;
                    TRY_STATUS(up.reset());
                    // Bound after the filling above, so values found in the attributes reach their
                    // columns in the same update that shortens the attributes.
                    TRY_STATUS(up.bind_all(canonical_json(compact), compacted_at, conversation_id, event_timestamp,
                                           r.tokens[0], r.tokens[1], r.tokens[2], r.tokens[3], r.tokens[4], r.id));
                    TRY_STATUS(up.run());
                }
                return {};
            }));
        }
    }
    auto conn = TRY(store.connect());
    // Recorded last, so after an error the old time stands and the next call may try again at
    // once. It is the start of the run, so the interval counts from there.
    return set_app_setting(conn, kLastRunKey, format_stored_timestamp(start));
}

}  // namespace quorvane
