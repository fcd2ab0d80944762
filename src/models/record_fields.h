// A record's field table: its name and, in declaration order, each member's JSON key and how the
// value is written. One table gives the record's JSON form, the commands' decoding of a record
// passed whole, and the page's TypeScript interface:
//
//   struct CodexUsageHistoryPoint {
//       std::string bucket_start_at;
//       std::optional<double> primary_used_percent_max;
//       static constexpr std::string_view record_name = "CodexUsageHistoryPoint";
//       static constexpr auto record_fields() {
//           using T = CodexUsageHistoryPoint;
//           return std::make_tuple(records::field("bucketStartAt", &T::bucket_start_at),
//                                  records::field("primaryUsedPercentMax", &T::primary_used_percent_max,
//                                                 records::finite_or_null));
//       }
//   };
//
// Every member is written, an absent optional one as null (the page's type: `T | null`), unless
// the field says the member is left out when absent (`key?: T`) or is withheld from the page
// (always null). A member type of its own table is written through its table and named by its
// record name. A `Tag<"text">` member is that text on the wire and its literal in the page's type,
// so that records sent on one channel are told apart by it (`typescript_union`).
#pragma once

#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/diagnostics.h"
#include "core/json.h"
#include "core/json_text.h"

namespace quorvane::records {

// The text of a tag, held in its type.
template <std::size_t N>
struct TagText {
    char text[N]{};
    constexpr TagText(const char (&given)[N]) {
        for (std::size_t i = 0; i < N; ++i) text[i] = given[i];
    }
};

struct TagBase {};

// A member that always holds one text: which of the records of one channel this is.
template <TagText Text>
struct Tag : TagBase {
    static constexpr std::string_view text{Text.text};
};

template <typename M>
concept TagMember = std::is_base_of_v<TagBase, M>;

template <typename T, typename M, bool Declared = false>
struct Field {
    std::string_view name;
    M T::*member;
    OrderedJson (*encode)(const M&) = nullptr;  // the written value when not the member as is
    bool left_out_when_absent = false;
    bool null_when_not_finite = false;  // a real the page may receive as null
    std::string_view page_type{};       // the page's name of the member's type when declared
    bool withheld = false;
    using type = M;
    static constexpr bool declared = Declared;
};

template <typename T, typename M>
constexpr Field<T, M> field(std::string_view name, M T::*member) {
    return {name, member};
}

template <typename T, typename M>
constexpr Field<T, M> field(std::string_view name, M T::*member, OrderedJson (*encode)(const M&)) {
    return {name, member, encode};
}

// An optional member the writer leaves out when it holds no value.
template <typename T, typename M>
constexpr Field<T, M> omittable_field(std::string_view name, M T::*member) {
    return {name, member, nullptr, true};
}

// A member the page is never given: written as null whatever it holds (the page's type: `null`).
template <typename T, typename M>
constexpr Field<T, M> withheld_field(std::string_view name, M T::*member) {
    return {name, member, nullptr, false, false, {}, true};
}

// A reading that is not a finite number is written as no reading.
inline OrderedJson finite_or_null(const std::optional<double>& value) {
    if (!value || !std::isfinite(*value)) return nullptr;
    return *value;
}

inline OrderedJson finite_real_or_null(const double& value) {
    if (!std::isfinite(value)) return nullptr;
    return value;
}

// A real written as null when it is not finite (an average over nothing).
template <typename T>
constexpr Field<T, double> finite_field(std::string_view name, double T::*member) {
    return {name, member, &finite_real_or_null, false, true};
}

// A member written by its own JSON writer and named `page_type` in the page's interface: a value
// passed through as JSON, or a record whose page type is still declared by hand.
template <typename T, typename M>
constexpr Field<T, M, true> declared_field(std::string_view name, M T::*member, std::string_view page_type) {
    return {name, member, nullptr, false, false, page_type};
}

template <typename T>
concept Record = requires {
    { T::record_name } -> std::convertible_to<std::string_view>;
    T::record_fields();
};

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

template <typename T>
struct is_vector : std::false_type {};
template <typename T>
struct is_vector<std::vector<T>> : std::true_type {};

template <typename T>
struct is_text_map : std::false_type {};
template <typename V>
struct is_text_map<std::map<std::string, V>> : std::true_type {};

// Calls fn(index, field) for every field in declaration order.
template <typename Tuple, typename Fn>
void for_each_field(const Tuple& fields, Fn&& fn) {
    std::size_t index = 0;
    std::apply([&](const auto&... f) { (fn(index++, f), ...); }, fields);
}

// Reads a JSON object into `out` member by member, `read(value, member)` judging each value by the
// caller's rules and in its words (the page's inputs and the cloud's replies word theirs apart).
// Members are judged in the map's order (by byte value); one the table does not name is passed
// over, and a member the table requires that the object lacks fails as "missing field `name`".
template <Record T, typename Read>
std::optional<std::string> read_object_fields(const Json& value, T& out, Read&& read) {
    constexpr auto fields = T::record_fields();
    bool seen[std::tuple_size_v<decltype(fields)>] = {};
    std::optional<std::string> failure;
    for (const auto& member : value.items()) {
        const std::string& name = member.key();
        const Json& member_value = member.value();
        for_each_field(fields, [&](std::size_t i, const auto& f) {
            if (failure || seen[i] || f.name != name) return;
            seen[i] = true;
            failure = read(member_value, out.*(f.member));
        });
        if (failure) return failure;
    }
    for_each_field(fields, [&](std::size_t i, const auto& f) {
        using M = typename std::decay_t<decltype(f)>::type;
        if (failure || seen[i] || is_optional<M>::value) return;
        failure = "missing field `" + std::string(f.name) + "`";
    });
    return failure;
}

template <Record T>
void write_record(OrderedJson& j, const T& value);

template <typename M>
OrderedJson member_json(const M& value) {
    if constexpr (TagMember<M>) {
        return std::string(M::text);
    } else if constexpr (Record<M>) {
        OrderedJson j;
        write_record(j, value);
        return j;
    } else if constexpr (is_optional<M>::value) {
        if (!value) return nullptr;
        return member_json(*value);
    } else if constexpr (is_vector<M>::value) {
        OrderedJson list = OrderedJson::array();
        for (const auto& item : value) list.push_back(member_json(item));
        return list;
    } else if constexpr (is_text_map<M>::value) {
        OrderedJson object = OrderedJson::object();
        for (const auto& [key, item] : value) object[key] = member_json(item);
        return object;
    } else {
        return OrderedJson(value);
    }
}

template <Record T>
void write_record(OrderedJson& j, const T& value) {
    j = OrderedJson::object();
    for_each_field(T::record_fields(), [&](std::size_t, const auto& f) {
        const auto& member = value.*(f.member);
        using M = typename std::decay_t<decltype(f)>::type;
        if constexpr (is_optional<M>::value) {
            if (f.left_out_when_absent && !member) return;
        }
        if (f.withheld) {
            j[std::string(f.name)] = nullptr;
            return;
        }
        j[std::string(f.name)] = f.encode ? f.encode(member) : member_json(member);
    });
}

template <Record T>
void write_record_text(JsonTextWriter& w, const T& value);

template <typename M>
void member_text(JsonTextWriter& w, const M& value) {
    if constexpr (TagMember<M>) {
        w.value(M::text);
    } else if constexpr (Record<M>) {
        write_record_text(w, value);
    } else if constexpr (is_optional<M>::value) {
        if (!value)
            w.null();
        else
            member_text(w, *value);
    } else if constexpr (is_vector<M>::value) {
        w.begin_array();
        for (const auto& item : value) member_text(w, item);
        w.end_array();
    } else if constexpr (std::is_same_v<M, bool>) {
        w.value(value);
    } else if constexpr (std::is_integral_v<M> && std::is_signed_v<M>) {
        w.value(static_cast<std::int64_t>(value));
    } else if constexpr (std::is_same_v<M, std::string>) {
        w.value(std::string_view(value));
    } else {
        w.raw(compact_json(member_json(value)));
    }
}

// The record written straight into text: the bytes compact_json gives for write_record's value,
// without building the tree first.
template <Record T>
void write_record_text(JsonTextWriter& w, const T& value) {
    w.begin_object();
    for_each_field(T::record_fields(), [&](std::size_t, const auto& f) {
        const auto& member = value.*(f.member);
        using M = typename std::decay_t<decltype(f)>::type;
        if constexpr (is_optional<M>::value) {
            if (f.left_out_when_absent && !member) return;
        }
        w.key(f.name);
        if (f.withheld) {
            w.raw("null");
            return;
        }
        if (f.encode)
            w.raw(compact_json(f.encode(member)));
        else
            member_text(w, member);
    });
    w.end_object();
}

// The TypeScript type of a member's value.
QV_GCC12_STRING_MOVE_BEGIN
template <typename M>
std::string typescript_type() {
    if constexpr (TagMember<M>) {
        return "'" + std::string(M::text) + "'";
    } else if constexpr (std::is_same_v<M, std::string>) {
        return "string";
    } else if constexpr (std::is_same_v<M, bool>) {
        return "boolean";
    } else if constexpr (std::is_arithmetic_v<M>) {
        return "number";
    } else if constexpr (is_optional<M>::value) {
        return typescript_type<typename M::value_type>() + " | null";
    } else if constexpr (is_vector<M>::value) {
        std::string item = typescript_type<typename M::value_type>();
        if (item.find(' ') != std::string::npos) item = "(" + item + ")";
        return item + "[]";
    } else if constexpr (is_text_map<M>::value) {
        return "Record<string, " + typescript_type<typename M::mapped_type>() + ">";
    } else if constexpr (std::is_same_v<M, OrderedJson> || std::is_same_v<M, Json> ||
                         std::is_same_v<M, CanonicalJsonText>) {
        return "unknown";
    } else {
        static_assert(Record<M>, "a member is a text, a flag, a number, a list, a map by text, an optional value or a record");
        return std::string(M::record_name);
    }
}
QV_GCC12_STRING_MOVE_END

// `export interface Name { ... }` with one line per member in declaration order. An input record
// (one the page sends) may leave out an optional member as well as send it as null.
template <Record T>
std::string typescript_interface(bool input = false) {
    std::string out = "export interface " + std::string(T::record_name) + " {\n";
    for_each_field(T::record_fields(), [&](std::size_t, const auto& f) {
        using M = typename std::decay_t<decltype(f)>::type;
        out += "  " + std::string(f.name);
        if (f.withheld) {
            out += ": null\n";
            return;
        }
        if constexpr (std::decay_t<decltype(f)>::declared) {
            out += ": " + std::string(f.page_type) + "\n";
        } else if constexpr (is_optional<M>::value) {
            if (f.left_out_when_absent)
                out += "?: " + typescript_type<typename M::value_type>() + "\n";
            else if (input)
                out += "?: " + typescript_type<M>() + "\n";
            else
                out += ": " + typescript_type<M>() + "\n";
        } else {
            out += ": " + typescript_type<M>() + (f.null_when_not_finite ? " | null" : "") + "\n";
        }
    });
    return out + "}\n";
}

// `export type Name = A | B` for records sent on one channel, told apart by a tag member.
template <Record... Ts>
std::string typescript_union(std::string_view name) {
    std::string out = "export type " + std::string(name) + " =";
    ((out += "\n  | " + std::string(Ts::record_name)), ...);
    return out + "\n";
}

}  // namespace quorvane::records
