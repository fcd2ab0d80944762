/*
 * Reads the text of a session list or session detail reply into typed records, with one set of
 * templates driven by each record's own field table. read_reply parses the text, read_record
 * matches a record's members by name or by position, and read_value converts one member by its C++
 * type, calling read_record again for nested records. Between the templates a failure travels as
 * an optional string, where nullopt means success; read_reply turns it into an Error.
 */
#include "cloud_sync/cloud_records.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>

#include "core/json.h"

namespace quorvane::cloud_sync {
namespace {

using records::for_each_field;
using records::is_optional;
using records::is_vector;
using records::Record;

// The cloud names a list entry by its own word.
template <Record T>
constexpr std::string_view reply_name() {
    // Used only in the error texts of read_record.
    if constexpr (std::is_same_v<T, CloudSessionSummary>)
        return "CloudSessionListItem";
    else
        return T::record_name;
}

// How many of a record's members the cloud's reply holds: a listed version's last two, its title
// and project on this device, are filled in here and never read from the cloud.
template <Record T>
constexpr std::size_t cloud_member_count() {
    // Subtracting two works only while the members filled in here stand last in record_fields();
    // filled_here names the same two, so the places must change together.
    constexpr std::size_t count = std::tuple_size_v<decltype(T::record_fields())>;
    if constexpr (std::is_same_v<T, CloudSessionSummary>)
        return count - 2;
    else
        return count;
}

// Compares addresses because the visitor receives a bare reference to a member, without its name;
// the void pointer lets members of different types share one check.
template <Record T>
bool filled_here(const T& out, const void* member) {
    if constexpr (std::is_same_v<T, CloudSessionSummary>)
        return member == &out.local_title || member == &out.local_project_name;
    else
        return false;
}

std::string invalid_type(const Json& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected);
}

// Declared ahead because read_value and read_record call each other.
template <Record T>
std::optional<std::string> read_record(const Json& value, T& out);

template <typename M>
std::optional<std::string> read_value(const Json& v, M& out) {
    if constexpr (std::is_same_v<M, std::string>) {
        if (!v.is_string()) return invalid_type(v, "a string");
        out = v.get<std::string>();
    } else if constexpr (std::is_same_v<M, bool>) {
        if (!v.is_boolean()) return invalid_type(v, "a boolean");
        out = v.get<bool>();
    } else if constexpr (std::is_same_v<M, std::int64_t>) {
        // Must come before the integer check, which also accepts unsigned numbers:
        // 9223372036854775808 is one above the int64 maximum and would otherwise be converted to a
        // wrong value.
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return fmt::format("invalid value: {}, expected i64", describe_json_value(v));
        if (!v.is_number_integer()) return invalid_type(v, "i64");
        out = v.get<std::int64_t>();
    } else if constexpr (is_optional<M>::value) {
        if (v.is_null()) {
            out.reset();
            return std::nullopt;
        }
        // Read into a temporary, so a failure leaves the optional as it was.
        typename M::value_type inner{};
        if (auto e = read_value(v, inner)) return e;
        out = std::move(inner);
    } else if constexpr (is_vector<M>::value) {
        if (!v.is_array()) return invalid_type(v, "a sequence");
        out.clear();
        for (const auto& element : v) {
            typename M::value_type item{};
            // Stops at the first bad element with the earlier ones already in out; read_reply
            // discards the unfinished record on failure.
            if (auto e = read_value(element, item)) return e;
            out.push_back(std::move(item));
        }
    } else {
        return read_record(v, out);
    }
    return std::nullopt;
}

template <Record T>
std::optional<std::string> read_record(const Json& value, T& out) {
    constexpr auto fields = T::record_fields();
    constexpr std::size_t count = cloud_member_count<T>();
    std::optional<std::string> failure;
    if (value.is_object()) {
        // Duplicates were refused by the strict parser already.
        // A member of the name of one filled in here is passed over, as any the record lacks.
        return records::read_object_fields(value, out, [&out](const Json& v, auto& member) -> std::optional<std::string> {
            if (filled_here(out, &member)) return std::nullopt;
            return read_value(v, member);
        });
    }
    // The array form carries no names, so the elements must follow the order of record_fields().
    // The length has to match count exactly: with a count of 5, both 4 and 6 elements are refused,
    // each with its own message.
    if (value.is_array()) {
        if (value.size() < count)
            return fmt::format("invalid length {}, expected struct {} with {} elements", value.size(), reply_name<T>(),
                               count);
        if (value.size() > count) return fmt::format("invalid length {}, expected fewer elements in array", value.size());
        for_each_field(fields, [&](std::size_t i, const auto& f) {
            // The callback can't end the walk, so the failure test skips the remaining fields and
            // keeps the first message. The bound on i keeps value[i] inside the array and leaves
            // the members filled in here untouched.
            if (!failure && i < count) failure = read_value(value[i], out.*(f.member));
        });
        return failure;
    }
    return invalid_type(value, fmt::format("struct {}", reply_name<T>()));
}

template <Record T>
Result<T> read_reply(std::string_view body) {
    auto parsed = parse_json(body);
    if (!parsed) return std::move(parsed).error();
    // Leaves this function only after read_record has succeeded, so callers don't see a
    // half-filled record.
    T out;
    if (auto e = read_record(*parsed, out)) return Error(*e);
    return out;
}

}  // namespace

Result<CloudSessionListSnapshot> read_cloud_session_list(std::string_view body) {
    return read_reply<CloudSessionListSnapshot>(body);
}

Result<CloudSessionDetailSnapshot> read_cloud_session_detail(std::string_view body) {
    return read_reply<CloudSessionDetailSnapshot>(body);
}

// Initialized by position, so this line depends on the member order of CloudSessionListSnapshot.
CloudSessionListSnapshot empty_cloud_session_list() { return {{}, 0, sync_vocabulary()}; }

}  // namespace quorvane::cloud_sync
