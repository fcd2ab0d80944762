// Decoding of records passed whole to a command, by the record's field table (models/record_fields.h):
// its name and its members in declaration order:
//
//   struct RenameProjectThreadInput {
//       std::string thread_id;
//       std::string title;
//       static constexpr std::string_view record_name = "RenameProjectThreadInput";
//       static constexpr auto record_fields() {
//           return std::make_tuple(records::field("threadId", &RenameProjectThreadInput::thread_id),
//                                  records::field("title", &RenameProjectThreadInput::title));
//       }
//   };
//
// Accepted forms: an object (members visited in byte order of their names, unknown members skipped
// unread, then the first missing required member in declaration order reported) or an array holding
// every member in declaration order. std::optional members are optional (missing or null is none);
// every other member is required. Failures are the reason texts the page reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/json.h"
#include "models/record_fields.h"

namespace quorvane::commands::records {

using quorvane::records::Field;
using quorvane::records::field;
using quorvane::records::for_each_field;
using quorvane::records::is_optional;
using quorvane::records::is_vector;
using quorvane::records::Record;

// How a JSON value is named in decoding failures: "null", "boolean `true`", "integer `5`",
// "floating point `2.5`", "string \"x\"", "sequence", "map".
std::string describe_unexpected(const Json& value);

inline std::string invalid_type(const Json& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_unexpected(found), expected);
}

template <typename T>
std::optional<std::string> decode_record(const Json& value, T& out);

// One member value; nullopt on success, else the failure reason.
template <typename M>
std::optional<std::string> decode_member(const Json& v, M& out) {
    if constexpr (std::is_same_v<M, std::string>) {
        if (!v.is_string()) return invalid_type(v, "a string");
        out = v.get_ref<const std::string&>();
        return std::nullopt;
    } else if constexpr (std::is_same_v<M, bool>) {
        if (!v.is_boolean()) return invalid_type(v, "a boolean");
        out = v.get<bool>();
        return std::nullopt;
    } else if constexpr (is_optional<M>::value) {
        if (v.is_null()) {
            out.reset();
            return std::nullopt;
        }
        typename M::value_type inner{};
        if (auto e = decode_member(v, inner)) return e;
        out = std::move(inner);
        return std::nullopt;
    } else if constexpr (is_vector<M>::value) {
        if (!v.is_array()) return invalid_type(v, "a sequence");
        out.clear();
        out.reserve(v.size());
        for (const auto& element : v) {
            typename M::value_type item{};
            if (auto e = decode_member(element, item)) return e;
            out.push_back(std::move(item));
        }
        return std::nullopt;
    } else {
        static_assert(Record<M>, "unsupported record member type");
        return decode_record(v, out);
    }
}

template <typename T>
std::optional<std::string> decode_record(const Json& value, T& out) {
    static_assert(Record<T>, "a record declares record_name and record_fields()");
    constexpr auto fields = T::record_fields();
    constexpr std::size_t count = std::tuple_size_v<decltype(fields)>;
    std::optional<std::string> failure;

    if (value.is_object())
        return quorvane::records::read_object_fields(value, out,
                                                     [](const Json& v, auto& member) { return decode_member(v, member); });

    if (value.is_array()) {
        const std::size_t size = value.size();
        for_each_field(fields, [&](std::size_t i, const auto& f) {
            if (failure) return;
            if (i >= size) {
                failure = fmt::format("invalid length {}, expected struct {} with {} element{}", size,
                                      T::record_name, count, count == 1 ? "" : "s");
                return;
            }
            failure = decode_member(value[i], out.*(f.member));
        });
        if (failure) return failure;
        if (size > count) return fmt::format("invalid length {}, expected fewer elements in array", size);
        return std::nullopt;
    }

    return invalid_type(value, fmt::format("struct {}", T::record_name));
}

}  // namespace quorvane::commands::records
