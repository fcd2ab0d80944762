/*
 * Turns a protobuf export body into a flat list of events, one for each log record or number data
 * point. Logs and metrics take the same stages: a count of nested messages on the raw bytes, the
 * library's parse, a total of the attributes the events would carry, and then the walk that builds
 * them. The order matters, because each limit is checked before the objects it bounds are built.
 * Events under one resource entry share a single read-only map of its attributes and hold their
 * own attributes apart.
 */
#include "observability/otlp_decode.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <mutex>
#include <new>

#include <date/date.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/wire_format_lite.h>

#include "core/hash.h"
#include "core/text.h"
#include "db/telemetry_views_repository.h"
#include "otlp.pb.h"

namespace quorvane::observability {
namespace {

// The protobuf library reports some parse failures (invalid UTF-8 in a string field) only through
// its log handler. While a decode runs on this thread, those lines become the error's detail;
// otherwise they are dropped, so an untrusted body cannot write to standard error.
thread_local std::string* parse_log = nullptr;

// Keeps the first message of a parse and drops the later ones. The handler is process-wide but
// parse_log belongs to the thread, so decodes on different threads do not mix their details.
void capture_protobuf_log(google::protobuf::LogLevel, const char*, int, const std::string& message) {
    if (parse_log && parse_log->empty()) *parse_log = message;
}

// The messages of the subset the decoder reads, as a body nests them. The protobuf library
// builds an object of about a hundred bytes for every one of them, also for an empty record of
// two bytes, so a body within the size cap could become gigabytes: the body's messages are
// counted from the wire format first, and an export past the limits is refused before any is
// built. Fields outside the subset stay bytes in the library and cost no more than the body.
enum class Node : std::uint8_t {
    None, LogsRequest, ResourceLogs, ScopeLogs, LogRecord, MetricsRequest, ResourceMetrics, ScopeMetrics, Metric,
    Points, NumberDataPoint, Resource, KeyValue, AnyValue, ArrayValue, KeyValueList,
};

// Maps a field number inside a message to the kind of message it holds; None means the field is
// skipped uncounted. Gauge (5) and sum (7) both become Points, since each holds its data points in
// field 1. The table has to keep step with the generated classes: a message field they build but
// this table lacks would escape the limits.
Node child_of(Node node, std::uint32_t field) {
    switch (node) {
    case Node::LogsRequest: return field == 1 ? Node::ResourceLogs : Node::None;
    case Node::ResourceLogs: return field == 1 ? Node::Resource : field == 2 ? Node::ScopeLogs : Node::None;
    case Node::ScopeLogs: return field == 2 ? Node::LogRecord : Node::None;
    case Node::LogRecord: return field == 6 ? Node::KeyValue : Node::None;
    case Node::MetricsRequest: return field == 1 ? Node::ResourceMetrics : Node::None;
    case Node::ResourceMetrics: return field == 1 ? Node::Resource : field == 2 ? Node::ScopeMetrics : Node::None;
    case Node::ScopeMetrics: return field == 2 ? Node::Metric : Node::None;
    case Node::Metric: return field == 5 || field == 7 ? Node::Points : Node::None;
    case Node::Points: return field == 1 ? Node::NumberDataPoint : Node::None;
    case Node::NumberDataPoint: return field == 7 ? Node::KeyValue : Node::None;
    case Node::Resource: return field == 1 ? Node::KeyValue : Node::None;
    case Node::KeyValue: return field == 2 ? Node::AnyValue : Node::None;
    case Node::AnyValue: return field == 5 ? Node::ArrayValue : field == 6 ? Node::KeyValueList : Node::None;
    case Node::ArrayValue: return field == 1 ? Node::AnyValue : Node::None;
    case Node::KeyValueList: return field == 1 ? Node::KeyValue : Node::None;
    case Node::None: break;
    }
    return Node::None;
}

// Running totals shared by the whole recursion; the root message itself is not counted. refused is
// set just when a limit is passed, which tells that case apart from a broken wire format.
struct Census {
    std::size_t messages = 0;
    std::size_t events = 0;
    std::optional<Error> refused;
};

// False when the wire format is broken (the library's parse then says how) or a limit is passed
// (`refused` says which).
bool count_messages(google::protobuf::io::CodedInputStream& in, Node node, int depth, Census& census) {
    using google::protobuf::internal::WireFormatLite;
    while (true) {
        const std::uint32_t tag = in.ReadTag();
        // A zero tag means either the end of the current limit or malformed input;
        // ConsumedEntireMessage is true for the first alone.
        if (tag == 0) return in.ConsumedEntireMessage();
        const Node child = child_of(node, WireFormatLite::GetTagFieldNumber(tag));
        // A known field number with another wire type is skipped too, because it does not hold a
        // nested message to descend into.
        if (child == Node::None ||
            WireFormatLite::GetTagWireType(tag) != WireFormatLite::WIRETYPE_LENGTH_DELIMITED) {
            if (!WireFormatLite::SkipField(&in, tag)) return false;
            continue;
        }
        std::uint32_t length = 0;
        if (!in.ReadVarint32(&length)) return false;
        // The root is at depth 0, so a message at depth 32 passes and one at 33 is refused.
        // Testing before the recursive call also bounds this function's own stack use.
        if (depth + 1 > kMaxOtlpMessageDepth) {
            census.refused = Error::format("OTLP export nests more than {} messages deep", kMaxOtlpMessageDepth);
            return false;
        }
        // The increment comes first, so message 1,000,000 is accepted and the next one is refused.
        if (++census.messages > kMaxOtlpMessages) {
            census.refused = Error::format("OTLP export holds more than {} messages", kMaxOtlpMessages);
            return false;
        }
        // The && raises events for log records and data points alone; other messages count towards
        // the message total only.
        if ((child == Node::LogRecord || child == Node::NumberDataPoint) && ++census.events > kMaxOtlpEvents) {
            census.refused =
                Error::format("OTLP export holds more than {} log records and data points", kMaxOtlpEvents);
            return false;
        }
        // The limit makes ReadTag return 0 at the end of the nested message. PopLimit then
        // restores the parent's limit, without which the parent's loop would stop where its first
        // child ends.
        const auto limit = in.PushLimit(static_cast<int>(length));
        if (!count_messages(in, child, depth + 1, census)) return false;
        in.PopLimit(limit);
    }
}

// Gives the limit that was passed, if there was one. A false result from the count is ignored on
// purpose: broken bytes leave refused empty, and parse_bounded then reports them with the
// library's detail.
std::optional<Error> refusal_of(std::string_view body, Node root) {
    google::protobuf::io::CodedInputStream input(reinterpret_cast<const std::uint8_t*>(body.data()),
                                                 static_cast<int>(body.size()));
    Census census;
    (void)count_messages(input, root, 0, census);
    return std::move(census.refused);
}

Error too_many_attributes() {
    return Error::format("OTLP export carries more than {} attributes over its events", kMaxOtlpMergedAttributes);
}

// Parses the body into message, with whatever the library logs on this thread caught in detail.
// The once_flag exists per Message type, so the handler may be set once for each type, which has
// the same effect as setting it once.
template <typename Message>
Status parse_bounded(Message& message, std::string_view body, const char* type_name) {
    static std::once_flag installed;
    std::call_once(installed, [] { google::protobuf::SetLogHandler(&capture_protobuf_log); });
    std::string detail;
    parse_log = &detail;
    google::protobuf::io::CodedInputStream input(reinterpret_cast<const std::uint8_t*>(body.data()),
                                                 static_cast<int>(body.size()));
    // The same bound as in count_messages, applied to the library's own recursion.
    input.SetRecursionLimit(kMaxOtlpMessageDepth);
    // A parse can stop early at an end tag and still succeed, so the stream must also report that
    // the message ended where the input did.
    const bool ok = message.ParseFromCodedStream(&input) && input.ConsumedEntireMessage();
    parse_log = nullptr;
    if (ok) return ok_status();
    // Many failures, such as a truncated field, log nothing, so the error needs a text of its own.
    if (detail.empty()) detail = "the body is not a valid protobuf message of this type, or nests too deeply";
    return Error::format("failed to decode {}: {}", type_name, detail);
}

// Converts one attribute value, calling itself for arrays and key-value lists; the depth limits
// applied before and during the parse bound that recursion. An unset value becomes null.
Json any_value_to_json(const otlp::AnyValue& value) {
    switch (value.value_case()) {
    case otlp::AnyValue::kStringValue: return value.string_value();
    case otlp::AnyValue::kBoolValue: return value.bool_value();
    case otlp::AnyValue::kIntValue: return value.int_value();
    case otlp::AnyValue::kDoubleValue:
        // JSON has no NaN or infinity, so those values become null.
        if (!std::isfinite(value.double_value())) return nullptr;
        return value.double_value();
    case otlp::AnyValue::kArrayValue: {
        Json out = Json::array();
        for (const auto& element : value.array_value().values()) out.push_back(any_value_to_json(element));
        return out;
    }
    case otlp::AnyValue::kKvlistValue: {
        Json out = Json::object();
        for (const auto& kv : value.kvlist_value().values())
            out[kv.key()] = kv.has_value() ? any_value_to_json(kv.value()) : Json(nullptr);
        return out;
    }
    // Bytes need not be valid UTF-8, which a JSON string requires, so they are stored as base64
    // text.
    case otlp::AnyValue::kBytesValue: return base64_encode(value.bytes_value());
    case otlp::AnyValue::VALUE_NOT_SET: break;
    }
    return nullptr;
}

// A repeated key keeps its last value, and a key without a value is kept as null rather than
// dropped.
template <typename KeyValues>
void merge_attributes(Json& into, const KeyValues& attributes) {
    for (const auto& kv : attributes)
        into[kv.key()] = kv.has_value() ? any_value_to_json(kv.value()) : Json(nullptr);
}

std::optional<std::string> text(const OtelAttributes& attributes, std::string_view key) {
    return json_value_string(attributes.find(key));
}

std::optional<std::int64_t> integer(const OtelAttributes& attributes, std::string_view key) {
    return json_value_i64(attributes.find(key));
}

// Reads a whole string as a decimal number. from_chars takes no leading plus, so one is removed
// first: "+1.5" gives 1.5. "+-5" is refused by the check for a minus after it, and "12ms" because
// characters are left over.
std::optional<double> parse_decimal(std::string_view s) {
    const bool plus = !s.empty() && s.front() == '+';
    if (plus) s.remove_prefix(1);
    if (s.empty() || (plus && s.front() == '-')) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// Accepts the duration as a JSON number or as text, so 12.5 and "12.5" give the same result; other
// kinds count as absent.
std::optional<double> log_duration_ms(const OtelAttributes& attributes) {
    const Json* v = attributes.find("duration_ms");
    if (!v) return std::nullopt;
    if (v->is_number()) return v->get<double>();
    if (v->is_string()) return parse_decimal(v->get_ref<const std::string&>());
    return std::nullopt;
}

// The columns both signals read from the same attributes.
void fill_common(DecodedOtelEvent& e) {
    const OtelAttributes& a = e.attributes;
    e.conversation_id = text(a, "conversation.id");
    e.session_id = e.conversation_id;
    // Records how the session was found. An event without a conversation id is marked "unresolved"
    // and leaves here with no session.
    e.correlation_source = e.session_id ? "conversation.id" : "unresolved";
    e.event_timestamp = text(a, "event.timestamp");
    e.input_token_count = integer(a, "input_token_count");
    e.output_token_count = integer(a, "output_token_count");
    e.cached_token_count = integer(a, "cached_token_count");
    e.reasoning_token_count = integer(a, "reasoning_token_count");
    e.tool_token_count = integer(a, "tool_token_count");
    e.call_id = text(a, "call_id");
    e.decision = text(a, "decision");
    e.decision_source = text(a, "source");
    e.mcp_server = text(a, "mcp_server");
    e.mcp_server_origin = text(a, "mcp_server_origin");
    e.model = text(a, "model");
    e.originator = text(a, "originator");
    e.session_source = text(a, "session_source");
    e.auth_mode = text(a, "auth_mode");
    e.sandbox = text(a, "sandbox");
    e.sandbox_policy = text(a, "sandbox_policy");
    e.app_version = text(a, "app.version");
    e.success = attribute_bool(a.find("success"));
}

// Adds up the attributes the events would carry, with own_attributes giving the total for one
// entry. A resource's attributes count once per event: 10,000 records with 5 of their own under a
// resource with 120 make 10,000 * 125 = 1,250,000 and are refused. A resource without events adds
// nothing. The total is tested after each entry, so later entries are not walked once it is
// passed.
template <typename ResourceEntries, typename Count>
Status check_merged_attributes(const ResourceEntries& entries, Count own_attributes) {
    std::size_t total = 0;
    for (const auto& entry : entries) {
        const std::size_t resource = entry.has_resource() ? static_cast<std::size_t>(entry.resource().attributes_size()) : 0;
        total += own_attributes(entry, resource);
        if (total > kMaxOtlpMergedAttributes) return too_many_attributes();
    }
    return ok_status();
}

// Builds the map once per resource entry for its events to share. An entry without a resource gets
// an empty object, so the pointer is not null.
std::shared_ptr<const Json> resource_map(bool present, const otlp::Resource& resource) {
    Json map = Json::object();
    if (present) merge_attributes(map, resource.attributes());
    return std::make_shared<const Json>(std::move(map));
}

// Each early return gives up the whole export: either the events of every record come back or an
// error does, with no partial list.
Result<std::vector<DecodedOtelEvent>> decode_logs(std::string_view received_at, std::string_view body) {
    if (auto refused = refusal_of(body, Node::LogsRequest)) return std::move(*refused);
    otlp::ExportLogsServiceRequest request;
    TRY_STATUS(parse_bounded(request, body, "ExportLogsServiceRequest"));
    std::size_t records = 0;
    TRY_STATUS(check_merged_attributes(request.resource_logs(), [&](const otlp::ResourceLogs& r, std::size_t shared) {
        std::size_t total = 0;
        for (const auto& scope_logs : r.scope_logs())
            for (const auto& record : scope_logs.log_records()) {
                total += shared + static_cast<std::size_t>(record.attributes_size());
                // Counted during the attribute check to size the vector below. The count is
                // complete there, because a check that stops early returns its error first.
                ++records;
            }
        return total;
    }));
    std::vector<DecodedOtelEvent> events;
    events.reserve(records);
    for (const auto& resource_logs : request.resource_logs()) {
        const auto resource = resource_map(resource_logs.has_resource(), resource_logs.resource());
        for (const auto& scope_logs : resource_logs.scope_logs()) {
            for (const auto& record : scope_logs.log_records()) {
                DecodedOtelEvent e;
                e.signal_type = "logs";
                e.attributes.resource = resource;
                merge_attributes(e.attributes.own, record.attributes());
                fill_common(e);
                // The attribute wins over the record's own field, and "log.record" stands in when
                // neither gives a name. The trim only tests for a blank field; the name is stored
                // untrimmed.
                if (auto name = text(e.attributes, "event.name"))
                    e.event_name = std::move(*name);
                else if (!trim(record.event_name()).empty())
                    e.event_name = record.event_name();
                else
                    e.event_name = "log.record";
                // The first time present wins: the event's attribute as text, the record's time,
                // the time it was observed, then the receipt time. OTLP uses 0 for an unknown
                // time, so 0 falls through instead of becoming 1970.
                if (e.event_timestamp)
                    e.occurred_at = *e.event_timestamp;
                else if (record.time_unix_nano() != 0)
                    e.occurred_at = format_unix_nanos(record.time_unix_nano());
                else if (record.observed_time_unix_nano() != 0)
                    e.occurred_at = format_unix_nanos(record.observed_time_unix_nano());
                else
                    e.occurred_at = std::string(received_at);
                e.event_kind = text(e.attributes, "event.kind");
                e.duration_ms = log_duration_ms(e.attributes);
                e.tool_name = text(e.attributes, "tool_name");
                // Log records prefer "tool_name" and fall back to "tool"; data points look in the
                // opposite order.
                if (!e.tool_name) e.tool_name = text(e.attributes, "tool");
                events.push_back(std::move(e));
            }
        }
    }
    return events;
}

// Appends one event for a single data point. Name and unit come from the metric, so its points
// repeat them, while attributes, value and time are the point's own.
void decode_number_data_point(std::vector<DecodedOtelEvent>& events, const std::shared_ptr<const Json>& resource,
                              const otlp::Metric& metric,
                              const otlp::NumberDataPoint& point, const char* metric_type,
                              std::string_view received_at) {
    DecodedOtelEvent e;
    e.signal_type = "metrics";
    e.attributes.resource = resource;
    merge_attributes(e.attributes.own, point.attributes());
    fill_common(e);
    e.event_name = metric.name();
    if (!trim(metric.unit()).empty()) e.metric_unit = metric.unit();
    e.metric_type = metric_type;
    // Integers are converted to double, which is exact up to 2^53. A point with neither kind of
    // value still becomes an event, with metric_value left empty.
    if (point.value_case() == otlp::NumberDataPoint::kAsDouble)
        e.metric_value = point.as_double();
    else if (point.value_case() == otlp::NumberDataPoint::kAsInt)
        e.metric_value = static_cast<double>(point.as_int());
    // The metric's name decides whether its value is also a duration: 40 under a name ending in
    // ".duration_ms" sets duration_ms to 40 as well.
    if (e.metric_value && ends_with(metric.name(), ".duration_ms")) e.duration_ms = e.metric_value;
    if (e.event_timestamp)
        e.occurred_at = *e.event_timestamp;
    else if (point.time_unix_nano() != 0)
        e.occurred_at = format_unix_nanos(point.time_unix_nano());
    else
        e.occurred_at = std::string(received_at);
    // Data points carry their kind under "kind", where log records use "event.kind".
    e.event_kind = text(e.attributes, "kind");
    e.tool_name = text(e.attributes, "tool");
    if (!e.tool_name) e.tool_name = text(e.attributes, "tool_name");
    events.push_back(std::move(e));
}

Result<std::vector<DecodedOtelEvent>> decode_metrics(std::string_view received_at, std::string_view body) {
    if (auto refused = refusal_of(body, Node::MetricsRequest)) return std::move(*refused);
    otlp::ExportMetricsServiceRequest request;
    TRY_STATUS(parse_bounded(request, body, "ExportMetricsServiceRequest"));
    // Finds a metric's points, or null for a metric that is neither gauge nor sum. The kinds it
    // covers must match the branches of the event loop below, or the attribute limit would count
    // other points than those turned into events.
    const auto points_of = [](const otlp::Metric& m) -> const google::protobuf::RepeatedPtrField<otlp::NumberDataPoint>* {
        if (m.has_gauge()) return &m.gauge().data_points();
        if (m.has_sum()) return &m.sum().data_points();
        return nullptr;
    };
    TRY_STATUS(check_merged_attributes(request.resource_metrics(), [&](const otlp::ResourceMetrics& r, std::size_t shared) {
        std::size_t total = 0;
        for (const auto& scope_metrics : r.scope_metrics())
            for (const auto& metric : scope_metrics.metrics())
                if (const auto* points = points_of(metric))
                    for (const auto& point : *points) total += shared + static_cast<std::size_t>(point.attributes_size());
        return total;
    }));
    std::vector<DecodedOtelEvent> events;
    for (const auto& resource_metrics : request.resource_metrics()) {
        const auto resource = resource_map(resource_metrics.has_resource(), resource_metrics.resource());
        for (const auto& scope_metrics : resource_metrics.scope_metrics()) {
            for (const auto& metric : scope_metrics.metrics()) {
                // Metrics of other kinds match neither branch and are passed over without an
                // error.
                if (metric.has_gauge())
                    for (const auto& point : metric.gauge().data_points())
                        decode_number_data_point(events, resource, metric, point, "gauge", received_at);
                else if (metric.has_sum())
                    for (const auto& point : metric.sum().data_points())
                        decode_number_data_point(events, resource, metric, point, "sum", received_at);
            }
        }
    }
    return events;
}

}  // namespace

// Numbers are not read as booleans, so 1 gives no value, while " TRUE " gives true.
std::optional<bool> attribute_bool(const Json* v) {
    if (!v) return std::nullopt;
    if (v->is_boolean()) return v->get<bool>();
    if (!v->is_string()) return std::nullopt;
    const std::string word = ascii_lower(trim(v->get_ref<const std::string&>()));
    if (word == "true") return true;
    if (word == "false") return false;
    return std::nullopt;
}

std::string format_unix_nanos(std::uint64_t nanos) {
    using namespace std::chrono;
    // The clamp keeps values above INT64_MAX from turning negative in the cast and landing before
    // 1970. The cast to milliseconds cuts rather than rounds: 1,999,999 ns prints as
    // 1970-01-01T00:00:00.001Z. The millisecond type is also what makes %S print three fraction
    // digits.
    const sys_time<milliseconds> t{duration_cast<milliseconds>(nanoseconds(static_cast<std::int64_t>(
        std::min<std::uint64_t>(nanos, static_cast<std::uint64_t>(INT64_MAX)))))};
    return date::format("%Y-%m-%dT%H:%M:%SZ", t);
}

Result<std::vector<DecodedOtelEvent>> decode_otlp_export(std::string_view signal_type, std::string_view received_at,
                                                         std::string_view body) {
    // Running out of memory while parsing or building events becomes an ordinary error, and the
    // events built so far are discarded. Other exceptions pass through to the caller.
    try {
        if (signal_type == "logs") return decode_logs(received_at, body);
        if (signal_type == "metrics") return decode_metrics(received_at, body);
    } catch (const std::bad_alloc&) {
        return Error("not enough memory to decode the OTLP export");
    }
    // Reached only for a signal type other than the two above, before the body has been looked at.
    return Error::format("unsupported OTLP signal type: {}", signal_type);
}

}  // namespace quorvane::observability
