// JSON reading and writing shared by every module.
// Reading is strict: duplicate object members are refused. Two writers: record order
// (ordered_json, members as the record declares them) and canonical (compact, object members
// in byte order) for JSON values copied out as text. Invalid UTF-8 never throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace quorvane {

using Json = nlohmann::json;                // object members kept in byte order
using OrderedJson = nlohmann::ordered_json; // object members kept in insertion (record) order

// Parses one JSON text. Duplicate members are an error ("duplicate field `name`");
// trailing content and invalid UTF-8 are errors. Never throws.
Result<Json> parse_json(std::string_view text);
Result<OrderedJson> parse_json_ordered(std::string_view text);

// Compact text of a value, object members in byte order; non-finite reals become null;
// invalid UTF-8 is replaced by U+FFFD.
std::string canonical_json(const Json& value);
std::string canonical_json(const OrderedJson& value);

// Compact text in the value's own member order (records). Same replacement rules.
std::string compact_json(const OrderedJson& value);
std::string compact_json(const Json& value);

// Pretty text with two-space indentation (files people read: account stores).
std::string pretty_json(const OrderedJson& value);

// A string value as its own text; any other value as canonical compact JSON.
std::string json_value_as_text(const Json& value);

// How a value is described in decoding failures: "null", "boolean `true`", "integer `5`",
// "floating point `2.5`", "string \"x\"", "a sequence", "a map".
std::string describe_json_value(const Json& value);

// Typed member access that never throws; absent or mistyped members give nullopt.
std::optional<std::string> json_string(const Json& obj, std::string_view key);
std::optional<std::int64_t> json_int(const Json& obj, std::string_view key);
const Json* json_member(const Json& obj, std::string_view key);

}  // namespace quorvane

// std::optional as JSON: absent is null.
namespace nlohmann {
template <typename T>
struct adl_serializer<std::optional<T>> {
    template <typename J>
    static void to_json(J& j, const std::optional<T>& v) {
        if (v) j = *v;
        else j = nullptr;
    }
    template <typename J>
    static void from_json(const J& j, std::optional<T>& v) {
        if (j.is_null()) v.reset();
        else v = j.template get<T>();
    }
};
}  // namespace nlohmann
