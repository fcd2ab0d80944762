/*
 * Checks how decode_otlp_export turns protobuf bodies of logs and metrics into events. Bodies are
 * captured exports read as fixtures, requests built with the generated classes by logs_body and
 * metrics_body, or wire bytes put together by hand. Those meant to decode pass through decode_ok,
 * which reports an error and hands the events on; refusals call the decoder directly and look at
 * its error. The last test decodes in a child process, so that memory growth is measured for one
 * body at a time.
 */
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "observability/otlp_decode.h"
#include "otlp.pb.h"
#include "support/child_run.h"
#include "support/otlp_fixtures.h"

using namespace quorvane;
using namespace quorvane::observability;

namespace {

using quorvane::testing::otlp_fixture;

// The receipt time is fixed, so a record without a time of its own must come out with exactly this
// text. An error fails the test but does not stop it: the result is then empty, so callers assert
// the size before they index.
std::vector<DecodedOtelEvent> decode_ok(std::string_view signal, const std::string& body) {
    auto events = decode_otlp_export(signal, "2026-01-02T03:04:05+00:00", body);
    EXPECT_TRUE(events.ok()) << events.error().message();
    return events.ok() ? *events : std::vector<DecodedOtelEvent>{};
}

void set_string(otlp::KeyValue* kv, const std::string& key, const std::string& value) {
    kv->set_key(key);
    kv->mutable_value()->set_string_value(value);
}

// One log record under a resource, each attribute a string unless given as an AnyValue.
struct Attr {
    std::string key;
    otlp::AnyValue value;
};
Attr s(const std::string& key, const std::string& v) {
    Attr a{key, {}};
    a.value.set_string_value(v);
    return a;
}
Attr d(const std::string& key, double v) {
    Attr a{key, {}};
    a.value.set_double_value(v);
    return a;
}

// Holds one resource, one scope and one record, so a good decode gives one event. The defaults
// stand for a record without a name or times, which sends the decoder to its fallbacks.
std::string logs_body(const std::vector<Attr>& resource, const std::vector<Attr>& record,
                      const std::string& event_name = "", std::uint64_t time = 0, std::uint64_t observed = 0) {
    otlp::ExportLogsServiceRequest request;
    auto* rl = request.add_resource_logs();
    for (const auto& a : resource) {
        auto* kv = rl->mutable_resource()->add_attributes();
        kv->set_key(a.key);
        *kv->mutable_value() = a.value;
    }
    auto* r = rl->add_scope_logs()->add_log_records();
    for (const auto& a : record) {
        auto* kv = r->add_attributes();
        kv->set_key(a.key);
        *kv->mutable_value() = a.value;
    }
    r->set_event_name(event_name);
    r->set_time_unix_nano(time);
    r->set_observed_time_unix_nano(observed);
    return request.SerializeAsString();
}

// The sum flag picks the arm of the metric that receives the single data point. Passing nullopt
// for as_int leaves the point without a value, which is not the same as zero: the event still
// appears but has no metric_value.
std::string metrics_body(const std::string& name, bool sum, std::optional<std::int64_t> as_int,
                         const std::vector<Attr>& point_attrs = {}) {
    otlp::ExportMetricsServiceRequest request;
    auto* metric = request.add_resource_metrics()->add_scope_metrics()->add_metrics();
    metric->set_name(name);
    metric->set_unit(" ");
    auto* point = sum ? metric->mutable_sum()->add_data_points() : metric->mutable_gauge()->add_data_points();
    if (as_int) point->set_as_int(*as_int);
    point->set_time_unix_nano(1797363886139002698ull);
    for (const auto& a : point_attrs) {
        auto* kv = point->add_attributes();
        kv->set_key(a.key);
        *kv->mutable_value() = a.value;
    }
    return request.SerializeAsString();
}

}  // namespace

TEST(OtlpDecode, RealCodexLogExportsDecodeToTheirEvents) {
    auto first = decode_ok("logs", otlp_fixture("01-v1-logs.pb"));
    ASSERT_EQ(first.size(), 13u);
    const auto& starts = first.front();
    EXPECT_EQ(starts.signal_type, "logs");
    EXPECT_EQ(starts.event_name, "codex.conversation_starts");
    EXPECT_EQ(starts.session_id, "01a27b3c-53f2-7eb3-89d8-d77854fdb9e9");
    EXPECT_EQ(starts.conversation_id, starts.session_id);
    EXPECT_EQ(starts.correlation_source, "conversation.id");
    EXPECT_EQ(starts.occurred_at, "2026-12-15T19:44:40.962Z");  // the exporter's own timestamp text
    EXPECT_EQ(starts.model, "gpt-5.1-codex");
    EXPECT_EQ(starts.originator, "format_devel");
    EXPECT_EQ(starts.app_version, "0.177.3");
    EXPECT_EQ(starts.sandbox_policy, "danger-full-access");
    EXPECT_EQ(starts.attributes.merged().at("service.name"), "codex-app-server");  // resource attribute merged in
    EXPECT_EQ(starts.attributes.merged().at("auth.env_provider_key_present"), true);

    // The usage record of a completed response: counts arrive as strings and as integers.
    const auto completed = std::find_if(first.begin(), first.end(), [](const DecodedOtelEvent& e) {
        // Asks whether a count is present, not whether it is nonzero, because the checks below
        // need a completed event that carries usage.
        return e.event_kind == "response.completed" && e.input_token_count;
    });
    ASSERT_NE(completed, first.end());
    EXPECT_EQ(completed->event_name, "codex.sse_event");
    EXPECT_EQ(completed->input_token_count, 5000);
    EXPECT_EQ(completed->output_token_count, 120);
    EXPECT_EQ(completed->cached_token_count, 1024);
    EXPECT_EQ(completed->reasoning_token_count, 64);
    EXPECT_EQ(completed->tool_token_count, 5120);

    auto second = decode_ok("logs", otlp_fixture("02-v1-logs.pb"));
    ASSERT_EQ(second.size(), 21u);
    EXPECT_EQ(second[0].event_name, "codex.tool_result");
    EXPECT_EQ(second[0].tool_name, "exec_command");
    EXPECT_EQ(second[0].call_id, "call_mock_1");
    EXPECT_EQ(second[0].success, true);
    EXPECT_EQ(second[0].duration_ms, 1575.0);

    EXPECT_EQ(decode_ok("logs", otlp_fixture("03-v1-logs.pb")).size(), 3u);

    // Codex's own flush notice: no attributes, so its record's event name and observed time.
    auto flush = decode_ok("logs", otlp_fixture("05-v1-logs.pb"));
    ASSERT_EQ(flush.size(), 1u);
    EXPECT_EQ(flush[0].event_name, "event otel/src/metrics/client.rs:337");
    EXPECT_EQ(flush[0].occurred_at, "2026-12-15T19:44:46.138Z");
    EXPECT_EQ(flush[0].session_id, std::nullopt);
    EXPECT_EQ(flush[0].correlation_source, "unresolved");
}

TEST(OtlpDecode, RealCodexMetricExportGivesOneEventPerSumPoint) {
    auto events = decode_ok("metrics", otlp_fixture("04-v1-metrics.pb"));
    // Events follow data points and not metrics: a sum with several points gives several events,
    // which is how 29 sums become 52.
    ASSERT_EQ(events.size(), 52u);  // 29 sums; the 30 histograms give nothing
    const auto& e = events.front();
    EXPECT_EQ(e.signal_type, "metrics");
    EXPECT_EQ(e.event_name, "codex.remote_models.lookup.outcome");
    EXPECT_EQ(e.metric_type, "sum");
    EXPECT_EQ(e.metric_value, 13.0);
    EXPECT_EQ(e.occurred_at, "2026-12-15T19:44:46.139Z");
    EXPECT_EQ(e.correlation_source, "unresolved");
    EXPECT_EQ(e.attributes.merged().at("os"), "Debian");
    EXPECT_EQ(e.attributes.merged().at("outcome"), "bypass");
}

// Damaged, foreign or too deeply nested bodies and an unknown signal must come back as errors. The
// closing checks show the other side: a body of no bytes is a valid message with no fields, so it
// decodes to no events.
TEST(OtlpDecode, BodiesThatAreNotProtobufOfTheTypeFail) {
    const std::string logs = otlp_fixture("01-v1-logs.pb");
    std::string deep;
    // An attribute value nested far beyond any real export: kvlist { kv { value { kvlist ... } } }.
    otlp::AnyValue innermost;
    innermost.set_string_value("x");
    std::string value = innermost.SerializeAsString();
    // The break ends the loop after 21 passes, i from 0 to 20. A pass puts three messages round
    // the value (AnyValue, key-value list, KeyValue), so the innermost AnyValue ends up beneath 63
    // of them. That stays under protobuf's default nesting limit of 100, so ParseFromString can
    // still read the value back in.
    for (int i = 0; i < 200; ++i) {
        otlp::AnyValue wrap;
        auto* kv = wrap.mutable_kvlist_value()->add_values();
        kv->set_key("k");
        kv->mutable_value()->ParseFromString(value);
        value = wrap.SerializeAsString();
        if (i == 20) break;  // deep enough to cross the limit, small enough to build quickly
    }
    {
        otlp::ExportLogsServiceRequest request;
        auto* kv = request.add_resource_logs()->add_scope_logs()->add_log_records()->add_attributes();
        kv->set_key("deep");
        kv->mutable_value()->ParseFromString(value);
        deep = request.SerializeAsString();
    }
    // The gzip case gives its length of 8 because a string made from the bare literal would stop
    // at the first zero byte. 0x0f is field 1 with wire type 7, which protobuf does not define.
    // 0x0a 0x7f announces 127 bytes for field 1, but one byte follows.
    const struct {
        const char* id;
        std::string signal;
        std::string body;
    } cases[] = {
        {"json logs", "logs", otlp_fixture("exec-01-v1-logs.json")},
        {"json metrics", "metrics", otlp_fixture("exec-02-v1-metrics.json")},
        {"json logs 2", "logs", otlp_fixture("exec-03-v1-logs.json")},
        {"truncated", "logs", logs.substr(0, logs.size() - 7)},
        {"gzip magic", "logs", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8) + logs},
        {"invalid wire type", "logs", std::string("\x0f\x01", 2)},
        {"length beyond the body", "logs", std::string("\x0a\x7f\x01", 3)},
        {"nesting bomb", "logs", deep},
        {"unsupported signal", "traces", logs},
    };
    for (const auto& c : cases) {
        auto decoded = decode_otlp_export(c.signal, "2026-01-02T03:04:05+00:00", c.body);
        EXPECT_FALSE(decoded.ok()) << c.id;
    }
    EXPECT_EQ(decode_otlp_export("traces", "", "").error().message(), "unsupported OTLP signal type: traces");
    EXPECT_TRUE(decode_ok("logs", "").empty());
    // A known field sent with another wire type is skipped as an unknown field, as the reader does.
    EXPECT_TRUE(decode_ok("logs", std::string("\x0d\x01\x02\x03\x04", 5)).empty());
    EXPECT_TRUE(decode_ok("metrics", "").empty());
}

TEST(OtlpDecode, LogFieldRules) {
    // Decodes a request of one record and returns its event. If decoding fails it returns a blank
    // event, so later checks still run and report instead of reading from an empty vector.
    const auto one = [](const std::vector<Attr>& resource, const std::vector<Attr>& record,
                        const std::string& event_name = "", std::uint64_t time = 0, std::uint64_t observed = 0) {
        auto events = decode_ok("logs", logs_body(resource, record, event_name, time, observed));
        EXPECT_EQ(events.size(), 1u);
        return events.empty() ? DecodedOtelEvent{} : events.front();
    };
    // A name made of spaces counts as missing: the event.name attribute gives way to the record's
    // own event name, and if that is blank too, the fixed name log.record is used.
    EXPECT_EQ(one({}, {s("event.name", "   ")}, "own.name").event_name, "own.name");
    EXPECT_EQ(one({}, {}, "  ").event_name, "log.record");
    EXPECT_EQ(one({}, {}).occurred_at, "2026-01-02T03:04:05+00:00");  // both times zero: receipt time
    // The record's time wins over the observed time, which steps in when the first is zero.
    // Nanoseconds are cut, not rounded: .123456789 gives .123, and .999999999 stays .999 within
    // the same second.
    EXPECT_EQ(one({}, {}, "", 1740824130123456789ull, 1).occurred_at, "2025-03-01T10:15:30.123Z");
    EXPECT_EQ(one({}, {}, "", 0, 1740824130999999999ull).occurred_at, "2025-03-01T10:15:30.999Z");

    auto merged = one({s("model", "resource-model"), s("host.name", "vm")}, {s("model", "record-model")});
    EXPECT_EQ(merged.model, "record-model");
    EXPECT_EQ(merged.attributes.merged().at("host.name"), "vm");

    // For logs tool_name comes before tool; for metrics the order is the reverse, see
    // MetricFieldRules.
    EXPECT_EQ(one({}, {s("tool_name", "a"), s("tool", "b")}).tool_name, "a");
    EXPECT_EQ(one({}, {s("tool", "b")}).tool_name, "b");

    // A count must be a whole signed 64-bit number. 9223372036854775808 is one more than the
    // largest of these, so the count is dropped, not wrapped or clamped. A trailing space or a
    // fraction drops it too, but the event remains.
    const struct {
        const char* id;
        Attr attr;
        std::optional<std::int64_t> tokens;
    } token_cases[] = {
        {"digits", s("input_token_count", "42"), 42},
        {"signed", s("input_token_count", "-7"), -7},
        {"trailing space", s("input_token_count", "42 "), std::nullopt},
        {"fraction", d("input_token_count", 42.5), std::nullopt},
        {"overflow", s("input_token_count", "9223372036854775808"), std::nullopt},
    };
    for (const auto& c : token_cases) EXPECT_EQ(one({}, {c.attr}).input_token_count, c.tokens) << c.id;

    // Unlike a token count, success is trimmed and read without regard to letter case, so " TRUE "
    // is true. A word such as yes leaves it unset instead of false.
    const struct {
        const char* id;
        std::string text;
        std::optional<bool> success;
    } success_cases[] = {{"upper with spaces", " TRUE ", true}, {"false", "false", false}, {"other word", "yes", std::nullopt}};
    for (const auto& c : success_cases) EXPECT_EQ(one({}, {s("success", c.text)}).success, c.success) << c.id;

    EXPECT_EQ(one({}, {s("duration_ms", "12.5")}).duration_ms, 12.5);
    EXPECT_EQ(one({}, {d("duration_ms", 3.25)}).duration_ms, 3.25);
    EXPECT_EQ(one({}, {s("duration_ms", "soon")}).duration_ms, std::nullopt);
    EXPECT_EQ(one({}, {s("event.timestamp", "yesterday")}).occurred_at, "yesterday");
    EXPECT_EQ(one({}, {d("model", 2.5)}).model, "2.5");  // numbers read as text
}

TEST(OtlpDecode, AttributeValuesBecomeJson) {
    otlp::ExportLogsServiceRequest request;
    auto* r = request.add_resource_logs()->add_scope_logs()->add_log_records();
    auto add = [&](const std::string& key) {
        auto* kv = r->add_attributes();
        kv->set_key(key);
        return kv;
    };
    // The length 2 keeps the leading zero byte, at which a plain literal would end. Bytes become
    // base64: 00 ff gives AP8=.
    add("bytes")->mutable_value()->set_bytes_value(std::string("\x00\xff", 2));
    add("nan")->mutable_value()->set_double_value(std::nan(""));
    add("int")->mutable_value()->set_int_value(-5);
    // Here the value message exists but no kind is chosen; the next attribute has no value message
    // at all. Both must give null, and neither may lose its key.
    add("unset")->mutable_value();
    add("missing");
    auto* list = add("list")->mutable_value()->mutable_array_value();
    list->add_values()->set_bool_value(true);
    list->add_values()->set_string_value("x");
    auto* kvlist = add("map")->mutable_value()->mutable_kvlist_value();
    set_string(kvlist->add_values(), "k", "first");
    set_string(kvlist->add_values(), "k", "last");
    // For a repeated key the last one wins, among the attributes as in a nested map.
    set_string(add("dup"), "dup", "first");
    set_string(add("dup"), "dup", "last");

    auto events = decode_ok("logs", request.SerializeAsString());
    ASSERT_EQ(events.size(), 1u);
    // The keys stand in sorted order and not in the order they were added, so one fixed text can
    // be compared.
    EXPECT_EQ(canonical_json(events[0].attributes.merged()),
              R"({"bytes":"AP8=","dup":"last","int":-5,"list":[true,"x"],"map":{"k":"last"},"missing":null,"nan":null,"unset":null})");
}

TEST(OtlpDecode, MetricFieldRules) {
    // For this sum, whose name ends in .duration_ms, the point's value also fills duration_ms. The
    // gauge named plainly duration_ms below gets no duration, and a point without a value leaves
    // both fields empty.
    auto sum = decode_ok("metrics", metrics_body("codex.tool.call.duration_ms", true, 250,
                                                 {s("tool_name", "a"), s("tool", "b"), s("kind", "k")}));
    ASSERT_EQ(sum.size(), 1u);
    EXPECT_EQ(sum[0].metric_value, 250.0);
    EXPECT_EQ(sum[0].duration_ms, 250.0);
    EXPECT_EQ(sum[0].metric_unit, std::nullopt);  // a blank unit
    EXPECT_EQ(sum[0].tool_name, "b");              // metrics prefer "tool"
    EXPECT_EQ(sum[0].event_kind, "k");

    auto bare = decode_ok("metrics", metrics_body("duration_ms", false, 250));
    ASSERT_EQ(bare.size(), 1u);
    EXPECT_EQ(bare[0].metric_type, "gauge");
    EXPECT_EQ(bare[0].duration_ms, std::nullopt);

    auto no_value = decode_ok("metrics", metrics_body("x.duration_ms", true, std::nullopt));
    ASSERT_EQ(no_value.size(), 1u);
    EXPECT_EQ(no_value[0].metric_value, std::nullopt);
    EXPECT_EQ(no_value[0].duration_ms, std::nullopt);

    // A histogram (field 9 of Metric) produces no event.
    otlp::ExportMetricsServiceRequest request;
    auto* metric = request.add_resource_metrics()->add_scope_metrics()->add_metrics();
    // 0x0a 0x01 h is the name h, and 0x4a is 9 << 3 | 2, the tag of field 9, followed by length
    // zero: an empty histogram. The explicit length 2 keeps that zero byte in the string.
    std::string with_histogram = "\x0a\x01h" + std::string("\x4a\x00", 2);
    ASSERT_TRUE(metric->ParseFromString(with_histogram));
    EXPECT_TRUE(decode_ok("metrics", request.SerializeAsString()).empty());
}

namespace {

// Protobuf wire bytes written by hand: a body the library's own writer would take gigabytes to build.
std::string varint(std::uint64_t v) {
    std::string out;
    // Seven bits go into a byte, lowest first, and the high bit says that another byte follows.
    // 300 becomes 0xac 0x02: its low seven bits are 0x2c, marked with 0x80, and 300 >> 7 is 2. A
    // do loop is needed so that zero still takes its one byte.
    do {
        out += static_cast<char>((v & 0x7f) | (v > 0x7f ? 0x80 : 0));
        v >>= 7;
    } while (v);
    return out;
}
// Writes tag, length and bytes. Strings and nested messages share this form on the wire, so calls
// can be nested from the inside out; field(1, "x") is 0x0a 0x01 x.
std::string field(int number, const std::string& bytes) {
    return varint(static_cast<std::uint64_t>(number) << 3 | 2) + varint(bytes.size()) + bytes;
}
std::string times(const std::string& piece, std::size_t n) {
    std::string out;
    out.reserve(piece.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}
// The keys k0, k1 and so on are distinct, so merging cannot fold them together, and they carry no
// value. The outer field 1 is an attribute of the resource, the inner one its key.
std::string key_values(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += field(1, field(1, "k" + std::to_string(i)));
    return out;
}

}  // namespace

// Bodies within the size cap built so that the messages they become, or the attributes their
// events carry, multiply: each is answered, within bounded memory, by an error naming the limit,
// or (at the limits) by its events.
TEST(OtlpDecode, ExportsPastItsLimitsAreRefusedInBoundedMemory) {
    constexpr std::size_t kBound = 128u << 20;
    // Two bytes on the wire, a tag and a zero length, yet a whole message once decoded.
    const std::string empty_record = field(2, "");
    auto logs = [](const std::string& resource, const std::string& records) {
        return field(1, (resource.empty() ? "" : field(1, resource)) + field(2, records));
    };
    // A pass puts the value into an array (field 1) and that array into an AnyValue (field 5).
    // Forty passes round the first value give 41 AnyValues and 40 arrays, one inside the other.
    const std::string deep_value = [] {
        std::string v = field(1, "x");  // an AnyValue holding a string
        for (int i = 0; i < 40; ++i) v = field(5, field(1, v));  // arrays in arrays
        return v;
    }();
    struct Case {
        const char* id;
        const char* signal;
        std::string body;
        std::string expected;  // the error, or "N events"
    };
    // The first body is under 250 KB yet asks for 20000 x 20000, or 400 million, merged
    // attributes. 8u << 20 empty fields of two bytes make the 16 MiB bodies. The minus 10 leaves
    // room for the messages that enclose the map's entries. The last case needs 41 attributes on
    // each of kMaxOtlpEvents events to fit in kMaxOtlpMergedAttributes, so changing either
    // constant can turn it into a refusal.
    const Case cases[] = {
        {"20000 resource attributes x 20000 records", "logs", logs(key_values(20'000), times(empty_record, 20'000)),
         fmt::format("OTLP export carries more than {} attributes over its events", kMaxOtlpMergedAttributes)},
        {"16 MiB of empty records", "logs", logs("", times(empty_record, 8u << 20)),
         fmt::format("OTLP export holds more than {} log records and data points", kMaxOtlpEvents)},
        {"16 MiB of empty metrics", "metrics", field(1, field(2, times(field(2, ""), 8u << 20))),
         fmt::format("OTLP export holds more than {} messages", kMaxOtlpMessages)},
        {"a map of two million entries", "logs",
         logs("", field(2, field(6, field(1, "m") + field(2, field(6, times(field(1, ""), 2'000'000)))))),
         fmt::format("OTLP export holds more than {} messages", kMaxOtlpMessages)},
        {"a map just within the messages", "logs",
         logs("", field(2, field(6, field(1, "m") + field(2, field(6, times(field(1, ""), kMaxOtlpMessages - 10)))))),
         "1 events"},
        {"values nested 41 deep", "logs", logs("", field(2, field(6, field(1, "d") + field(2, deep_value)))),
         fmt::format("OTLP export nests more than {} messages deep", kMaxOtlpMessageDepth)},
        {"at the limits", "logs",
         logs(key_values(40), times(field(2, field(6, field(1, "own"))), kMaxOtlpEvents)),
         fmt::format("{} events", kMaxOtlpEvents)},
    };
    for (const auto& c : cases) {
        // A child for each case keeps the memory of one decode out of the figure for the next, and
        // the body is built before the child starts. The callback gives back plain text, the error
        // or the number of events, to compare with expected.
        const auto run = quorvane::testing::in_child([&] {
            auto events = decode_otlp_export(c.signal, "2026-01-02T03:04:05+00:00", c.body);
            if (!events) return events.error().message();
            return fmt::format("{} events", events->size());
        });
        EXPECT_EQ(run.text, c.expected) << c.id;
        EXPECT_LT(run.peak_growth, kBound) << c.id << ": " << c.body.size() << " bytes";
    }
}
