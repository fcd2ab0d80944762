#include "cloud_sync/cloud_records.h"

#include <fmt/format.h>

#include <limits>
#include <vector>

namespace quorvane::cloud_sync {
namespace {

struct Shape;
enum class Kind { Text, OptText, Integer, Boolean, TextList, ShapeList, Nested };

struct Member {
    std::string_view name;
    Kind kind;
    const Shape* shape = nullptr;
};

struct Shape {
    std::string_view name;
    std::vector<Member> members;
};

std::string invalid_type(const Json& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected);
}

std::optional<std::string> read_shape(const Json& value, const Shape& shape, OrderedJson& out);

std::optional<std::string> read_member(const Json& v, const Member& m, OrderedJson& out) {
    switch (m.kind) {
        case Kind::Text:
            if (!v.is_string()) return invalid_type(v, "a string");
            out = v.get<std::string>();
            return std::nullopt;
        case Kind::OptText:
            if (v.is_null()) {
                out = nullptr;
                return std::nullopt;
            }
            if (!v.is_string()) return invalid_type(v, "a string");
            out = v.get<std::string>();
            return std::nullopt;
        case Kind::Integer:
            if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
                return fmt::format("invalid value: {}, expected i64", describe_json_value(v));
            if (!v.is_number_integer()) return invalid_type(v, "i64");
            out = v.get<std::int64_t>();
            return std::nullopt;
        case Kind::Boolean:
            if (!v.is_boolean()) return invalid_type(v, "a boolean");
            out = v.get<bool>();
            return std::nullopt;
        case Kind::TextList:
        case Kind::ShapeList: {
            if (!v.is_array()) return invalid_type(v, "a sequence");
            out = OrderedJson::array();
            for (const auto& element : v) {
                OrderedJson item;
                if (m.kind == Kind::TextList) {
                    if (!element.is_string()) return invalid_type(element, "a string");
                    item = element.get<std::string>();
                } else if (auto e = read_shape(element, *m.shape, item)) {
                    return e;
                }
                out.push_back(std::move(item));
            }
            return std::nullopt;
        }
        case Kind::Nested:
            return read_shape(v, *m.shape, out);
    }
    return std::nullopt;
}

std::optional<std::string> read_shape(const Json& value, const Shape& shape, OrderedJson& out) {
    const std::size_t count = shape.members.size();
    std::vector<OrderedJson> values(count);
    if (value.is_object()) {
        // Duplicates were refused by the strict parser already.
        std::vector<bool> seen(count, false);
        for (const auto& [name, member_value] : value.items()) {
            for (std::size_t i = 0; i < count; ++i) {
                if (shape.members[i].name != name) continue;
                seen[i] = true;
                if (auto e = read_member(member_value, shape.members[i], values[i])) return e;
            }
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (seen[i]) continue;
            if (shape.members[i].kind != Kind::OptText) return fmt::format("missing field `{}`", shape.members[i].name);
            values[i] = nullptr;
        }
    } else if (value.is_array()) {
        if (value.size() < count)
            return fmt::format("invalid length {}, expected struct {} with {} elements", value.size(), shape.name, count);
        if (value.size() > count)
            return fmt::format("invalid length {}, expected fewer elements in array", value.size());
        for (std::size_t i = 0; i < count; ++i)
            if (auto e = read_member(value[i], shape.members[i], values[i])) return e;
    } else {
        return invalid_type(value, fmt::format("struct {}", shape.name));
    }
    out = OrderedJson::object();
    for (std::size_t i = 0; i < count; ++i) out[std::string(shape.members[i].name)] = std::move(values[i]);
    return std::nullopt;
}

const Shape kVocabulary{"CloudSyncVocabulary",
                        {{"uploadStates", Kind::TextList}, {"projectionStatuses", Kind::TextList},
                         {"outboxStatuses", Kind::TextList}}};

std::vector<Member> version_members() {
    return {{"cloudManifestId", Kind::Text}, {"sessionId", Kind::Text},     {"sessionVersionSha256", Kind::Text},
            {"startedAt", Kind::OptText},    {"updatedAt", Kind::OptText},  {"committedAt", Kind::Text},
            {"projectedAt", Kind::OptText},  {"projectionStatus", Kind::Text}, {"isCanonicalVersion", Kind::Boolean}};
}

const Shape& list_item() {
    static const Shape shape = [] {
        Shape s{"CloudSessionListItem", version_members()};
        s.members.push_back({"turnCount", Kind::Integer});
        s.members.push_back({"toolCallCount", Kind::Integer});
        return s;
    }();
    return shape;
}

const Shape& list_snapshot() {
    static const Shape shape{"CloudSessionListSnapshot",
                             {{"sessions", Kind::ShapeList, &list_item()},
                              {"totalCount", Kind::Integer},
                              {"vocabulary", Kind::Nested, &kVocabulary}}};
    return shape;
}

const Shape kTurnFact{"CloudSessionTurnFact",
                      {{"turnId", Kind::Text},
                       {"turnIndex", Kind::Integer},
                       {"role", Kind::Text},
                       {"startedAt", Kind::OptText},
                       {"completedAt", Kind::OptText},
                       {"inputTokens", Kind::Integer},
                       {"outputTokens", Kind::Integer},
                       {"reasoningTokens", Kind::Integer}}};

const Shape kToolCallFact{"CloudSessionToolCallFact",
                          {{"turnId", Kind::Text},
                           {"toolCallId", Kind::Text},
                           {"wrapperTool", Kind::Text},
                           {"operationIntent", Kind::OptText},
                           {"intentCategory", Kind::OptText},
                           {"status", Kind::Text},
                           {"durationMs", Kind::Integer},
                           {"outputBytes", Kind::Integer},
                           {"startedAt", Kind::OptText},
                           {"completedAt", Kind::OptText}}};

const Shape& detail_snapshot() {
    static const Shape shape = [] {
        Shape s{"CloudSessionDetailSnapshot", version_members()};
        s.members.push_back({"turns", Kind::ShapeList, &kTurnFact});
        s.members.push_back({"toolCalls", Kind::ShapeList, &kToolCallFact});
        s.members.push_back({"vocabulary", Kind::Nested, &kVocabulary});
        return s;
    }();
    return shape;
}

Result<OrderedJson> read_reply(std::string_view body, const Shape& shape) {
    auto parsed = parse_json(body);
    if (!parsed) return std::move(parsed).error();
    OrderedJson out;
    if (auto e = read_shape(*parsed, shape, out)) return Error(*e);
    return out;
}

}  // namespace

Result<OrderedJson> read_cloud_session_list(std::string_view body) { return read_reply(body, list_snapshot()); }
Result<OrderedJson> read_cloud_session_detail(std::string_view body) { return read_reply(body, detail_snapshot()); }

OrderedJson empty_cloud_session_list() {
    OrderedJson out = OrderedJson::object();
    out["sessions"] = OrderedJson::array();
    out["totalCount"] = 0;
    out["vocabulary"] = sync_vocabulary();
    return out;
}

}  // namespace quorvane::cloud_sync
