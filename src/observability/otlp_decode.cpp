#include "observability/otlp_decode.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <mutex>

#include <date/date.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/stubs/logging.h>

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

void capture_protobuf_log(google::protobuf::LogLevel, const char*, int, const std::string& message) {
    if (parse_log && parse_log->empty()) *parse_log = message;
}

template <typename Message>
Status parse_bounded(Message& message, std::string_view body, const char* type_name) {
    static std::once_flag installed;
    std::call_once(installed, [] { google::protobuf::SetLogHandler(&capture_protobuf_log); });
    std::string detail;
    parse_log = &detail;
    google::protobuf::io::CodedInputStream input(reinterpret_cast<const std::uint8_t*>(body.data()),
                                                 static_cast<int>(body.size()));
    input.SetRecursionLimit(kMaxOtlpMessageDepth);
    const bool ok = message.ParseFromCodedStream(&input) && input.ConsumedEntireMessage();
    parse_log = nullptr;
    if (ok) return ok_status();
    if (detail.empty()) detail = "the body is not a valid protobuf message of this type, or nests too deeply";
    return Error::format("failed to decode {}: {}", type_name, detail);
}

Json any_value_to_json(const otlp::AnyValue& value) {
    switch (value.value_case()) {
    case otlp::AnyValue::kStringValue: return value.string_value();
    case otlp::AnyValue::kBoolValue: return value.bool_value();
    case otlp::AnyValue::kIntValue: return value.int_value();
    case otlp::AnyValue::kDoubleValue:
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
    case otlp::AnyValue::kBytesValue: return base64_encode(value.bytes_value());
    case otlp::AnyValue::VALUE_NOT_SET: break;
    }
    return nullptr;
}

template <typename KeyValues>
void merge_attributes(Json& into, const KeyValues& attributes) {
    for (const auto& kv : attributes)
        into[kv.key()] = kv.has_value() ? any_value_to_json(kv.value()) : Json(nullptr);
}

std::optional<std::string> text(const Json& attributes, std::string_view key) {
    return json_object_string(&attributes, key);
}

std::optional<std::int64_t> integer(const Json& attributes, std::string_view key) { return json_i64(&attributes, key); }

std::optional<double> parse_decimal(std::string_view s) {
    const bool plus = !s.empty() && s.front() == '+';
    if (plus) s.remove_prefix(1);
    if (s.empty() || (plus && s.front() == '-')) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

std::optional<double> log_duration_ms(const Json& attributes) {
    const Json* v = json_member(attributes, "duration_ms");
    if (!v) return std::nullopt;
    if (v->is_number()) return v->get<double>();
    if (v->is_string()) return parse_decimal(v->get_ref<const std::string&>());
    return std::nullopt;
}

// The columns both signals read from the same attributes.
void fill_common(DecodedOtelEvent& e) {
    const Json& a = e.attributes;
    e.conversation_id = text(a, "conversation.id");
    e.session_id = e.conversation_id;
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
    e.success = attribute_bool(a, "success");
}

Result<std::vector<DecodedOtelEvent>> decode_logs(std::string_view received_at, std::string_view body) {
    otlp::ExportLogsServiceRequest request;
    TRY_STATUS(parse_bounded(request, body, "ExportLogsServiceRequest"));
    std::vector<DecodedOtelEvent> events;
    std::size_t records = 0;
    for (const auto& resource_logs : request.resource_logs())
        for (const auto& scope_logs : resource_logs.scope_logs()) records += static_cast<std::size_t>(scope_logs.log_records_size());
    events.reserve(records);
    for (const auto& resource_logs : request.resource_logs()) {
        Json resource = Json::object();
        if (resource_logs.has_resource()) merge_attributes(resource, resource_logs.resource().attributes());
        for (const auto& scope_logs : resource_logs.scope_logs()) {
            for (const auto& record : scope_logs.log_records()) {
                DecodedOtelEvent e;
                e.signal_type = "logs";
                e.attributes = resource;
                merge_attributes(e.attributes, record.attributes());
                fill_common(e);
                if (auto name = text(e.attributes, "event.name"))
                    e.event_name = std::move(*name);
                else if (!trim(record.event_name()).empty())
                    e.event_name = record.event_name();
                else
                    e.event_name = "log.record";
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
                if (!e.tool_name) e.tool_name = text(e.attributes, "tool");
                events.push_back(std::move(e));
            }
        }
    }
    return events;
}

void decode_number_data_point(std::vector<DecodedOtelEvent>& events, const Json& resource, const otlp::Metric& metric,
                              const otlp::NumberDataPoint& point, const char* metric_type,
                              std::string_view received_at) {
    DecodedOtelEvent e;
    e.signal_type = "metrics";
    e.attributes = resource;
    merge_attributes(e.attributes, point.attributes());
    fill_common(e);
    e.event_name = metric.name();
    if (!trim(metric.unit()).empty()) e.metric_unit = metric.unit();
    e.metric_type = metric_type;
    if (point.value_case() == otlp::NumberDataPoint::kAsDouble)
        e.metric_value = point.as_double();
    else if (point.value_case() == otlp::NumberDataPoint::kAsInt)
        e.metric_value = static_cast<double>(point.as_int());
    if (e.metric_value && ends_with(metric.name(), ".duration_ms")) e.duration_ms = e.metric_value;
    if (e.event_timestamp)
        e.occurred_at = *e.event_timestamp;
    else if (point.time_unix_nano() != 0)
        e.occurred_at = format_unix_nanos(point.time_unix_nano());
    else
        e.occurred_at = std::string(received_at);
    e.event_kind = text(e.attributes, "kind");
    e.tool_name = text(e.attributes, "tool");
    if (!e.tool_name) e.tool_name = text(e.attributes, "tool_name");
    events.push_back(std::move(e));
}

Result<std::vector<DecodedOtelEvent>> decode_metrics(std::string_view received_at, std::string_view body) {
    otlp::ExportMetricsServiceRequest request;
    TRY_STATUS(parse_bounded(request, body, "ExportMetricsServiceRequest"));
    std::vector<DecodedOtelEvent> events;
    for (const auto& resource_metrics : request.resource_metrics()) {
        Json resource = Json::object();
        if (resource_metrics.has_resource()) merge_attributes(resource, resource_metrics.resource().attributes());
        for (const auto& scope_metrics : resource_metrics.scope_metrics()) {
            for (const auto& metric : scope_metrics.metrics()) {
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

std::optional<bool> attribute_bool(const Json& attributes, std::string_view key) {
    const Json* v = json_member(attributes, key);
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
    const sys_time<milliseconds> t{duration_cast<milliseconds>(nanoseconds(static_cast<std::int64_t>(
        std::min<std::uint64_t>(nanos, static_cast<std::uint64_t>(INT64_MAX)))))};
    return date::format("%Y-%m-%dT%H:%M:%SZ", t);
}

Result<std::vector<DecodedOtelEvent>> decode_otlp_export(std::string_view signal_type, std::string_view received_at,
                                                         std::string_view body) {
    if (signal_type == "logs") return decode_logs(received_at, body);
    if (signal_type == "metrics") return decode_metrics(received_at, body);
    return Error::format("unsupported OTLP signal type: {}", signal_type);
}

}  // namespace quorvane::observability
