/*
 * Turns an invocation's payload into typed argument values, or into an Error whose text names the
 * argument and the command. InvocationArgs holds either a JSON value or a byte body, and the
 * ArgBinder readers reach it through `lookup`, which tells three cases apart: an error for a byte
 * body, a null pointer for an absent member, and otherwise a pointer to the member. Required
 * readers turn the null pointer into `missing`; optional ones answer it, and a JSON null, with an
 * empty optional. The binder keeps a reference to the InvocationArgs, which must therefore outlive
 * it.
 */
#include "commands/arg_binder.h"
#include "core/text.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace quorvane::commands {
namespace records {

namespace {

// Floats are shown the way the page's error texts have always shown them: whole values keep a
// ".0" and no exponent is used for them.
std::string float_text(double d) {
    // 4.0 passes the floor test and prints as `4.0`; 2.5 fails it and prints as `2.5` below.
    // Infinities, NaN and whole values from 1e300 up also take the general form, which keeps the
    // fixed form from writing out hundreds of digits for them.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e300) return fmt::format("{:.1f}", d);
    return fmt::format("{}", d);
}

}  // namespace

std::string describe_unexpected(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        // The JSON parser stores non-negative integers as unsigned, so values above the signed
        // 64-bit maximum can arrive here. Reading them as signed would print a wrong number.
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
        case Json::value_t::string: return "string " + debug_quoted(value.get_ref<const std::string&>());
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "a value";
    }
}

}  // namespace records

namespace {

}  // namespace

Result<InvocationArgs> InvocationArgs::parse(std::string_view json_text) {
    // One value per name: a member written twice keeps its last value, as the page's own
    // JSON reader would see it.
    InvocationArgs args;
    try {
        args.value_ = Json::parse(json_text.begin(), json_text.end());
    } catch (const Json::exception& ex) {
        std::string what = ex.what();
        // The JSON library starts its messages with a bracketed tag, as in
        // "[json.exception.parse_error.101] parse error ...". The text after the first "] " is
        // kept, or the whole message when there is no such mark.
        auto pos = what.find("] ");
        return Error(pos == std::string::npos ? what : what.substr(pos + 2));
    }
    return args;
}

// The value's kind is not checked here. Anything but an object makes `lookup` report every member
// as absent, so required readers fail and optional ones answer empty.
InvocationArgs InvocationArgs::from_json(Json value) {
    InvocationArgs args;
    args.value_ = std::move(value);
    return args;
}

InvocationArgs InvocationArgs::bytes(std::vector<std::uint8_t> body) {
    InvocationArgs args;
    args.is_bytes_ = true;
    // Replaces the empty object of the default constructor with JSON null, so a byte body carries
    // no argument value.
    args.value_ = nullptr;
    args.body_ = std::move(body);
    return args;
}


Error ArgBinder::failure(std::string_view key, std::string reason) const {
    return Error(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason));
}

Error ArgBinder::missing(std::string_view key) const {
    // For key `path` of command `c` the full text is "invalid args `path` for command `c`: command
    // c missing required key path".
    return failure(key, fmt::format("command {} missing required key {}", command_, key));
}

Result<const Json*> ArgBinder::lookup(std::string_view key) const {
    // Must come before the object test: a byte body's value is JSON null and would otherwise pass
    // as an absent member, which optional readers accept.
    if (args_.is_bytes())
        return failure(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                        command_, key));
    const Json& v = args_.value();
    if (!v.is_object()) return static_cast<const Json*>(nullptr);
    auto it = v.find(key);
    if (it == v.end()) return static_cast<const Json*>(nullptr);
    // Points into the InvocationArgs, with no copy made, so it is valid only as long as that value
    // is.
    return &*it;
}

namespace {

using records::describe_unexpected;
using records::invalid_type;

std::string invalid_value(const Json& v, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", describe_unexpected(v), expected);
}

// Integer reading by range; nullopt with `reason` set on failure.
std::optional<std::int64_t> read_signed(const Json& v, std::string_view expected, std::string& reason) {
    // `is_number_integer` is also true for unsigned values, so they are excluded here and get the
    // range test below.
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        // 9223372036854775807 still fits; 9223372036854775808 fails with "invalid value: integer
        // `9223372036854775808`, expected i64".
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(u);
        reason = invalid_value(v, expected);
        return std::nullopt;
    }
    // Floats end here too, whole ones included: 3.0 is a wrong type, not the integer 3.
    reason = invalid_type(v, expected);
    return std::nullopt;
}

std::optional<std::uint64_t> read_unsigned(const Json& v, std::uint64_t max, std::string_view expected,
                                           std::string& reason) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u <= max) return u;
        reason = invalid_value(v, expected);
        return std::nullopt;
    }
    if (v.is_number_integer()) {  // negative
        // A negative number has the right kind but lies outside the range, so -1 for a port reads
        // "invalid value: integer `-1`, expected u16" and not as a type error.
        reason = invalid_value(v, expected);
        return std::nullopt;
    }
    reason = invalid_type(v, expected);
    return std::nullopt;
}

}  // namespace

Result<std::string> ArgBinder::text(std::string_view key) {
    const Json* v = TRY(lookup(key));
    // Only an absent member counts as missing. A JSON null is present and fails the string test
    // below as a wrong type.
    if (!v) return missing(key);
    if (!v->is_string()) return failure(key, invalid_type(*v, "a string"));
    return v->get_ref<const std::string&>();
}

Result<std::optional<std::string>> ArgBinder::optional_text(std::string_view key) {
    const Json* v = TRY(lookup(key));
    // Absent and null mean the same to the caller, but a present value of another kind is still an
    // error and is not dropped.
    if (!v || v->is_null()) return std::optional<std::string>{};
    if (!v->is_string()) return failure(key, invalid_type(*v, "a string"));
    return std::optional<std::string>(v->get_ref<const std::string&>());
}

Result<bool> ArgBinder::boolean(std::string_view key) {
    const Json* v = TRY(lookup(key));
    if (!v) return missing(key);
    if (!v->is_boolean()) return failure(key, invalid_type(*v, "a boolean"));
    return v->get<bool>();
}

Result<std::optional<bool>> ArgBinder::optional_boolean(std::string_view key) {
    const Json* v = TRY(lookup(key));
    if (!v || v->is_null()) return std::optional<bool>{};
    if (!v->is_boolean()) return failure(key, invalid_type(*v, "a boolean"));
    return std::optional<bool>(v->get<bool>());
}

Result<std::int64_t> ArgBinder::integer(std::string_view key) {
    const Json* v = TRY(lookup(key));
    if (!v) return missing(key);
    std::string reason;
    // `read_signed` fills `reason` whenever it answers nullopt, so the failure below always has a
    // text.
    auto n = read_signed(*v, "i64", reason);
    if (!n) return failure(key, std::move(reason));
    return *n;
}

Result<std::uint16_t> ArgBinder::port(std::string_view key) {
    const Json* v = TRY(lookup(key));
    if (!v) return missing(key);
    std::string reason;
    // Accepts 0 to 65535, so the narrowing cast below loses nothing; 70000 fails with "invalid
    // value: integer `70000`, expected u16".
    auto n = read_unsigned(*v, 65535, "u16", reason);
    if (!n) return failure(key, std::move(reason));
    return static_cast<std::uint16_t>(*n);
}

Result<std::optional<std::uint64_t>> ArgBinder::optional_count(std::string_view key) {
    const Json* v = TRY(lookup(key));
    if (!v || v->is_null()) return std::optional<std::uint64_t>{};
    std::string reason;
    // The limit is the type's own maximum, so the upper bound rejects nothing; negative numbers
    // and non-integers are what fail.
    auto n = read_unsigned(*v, std::numeric_limits<std::uint64_t>::max(), "usize", reason);
    if (!n) return failure(key, std::move(reason));
    return std::optional<std::uint64_t>(*n);
}

Result<std::optional<std::int64_t>> ArgBinder::optional_integer(std::string_view key) {
    const Json* v = TRY(lookup(key));
    if (!v || v->is_null()) return std::optional<std::int64_t>{};
    std::string reason;
    auto n = read_signed(*v, "i64", reason);
    if (!n) return failure(key, std::move(reason));
    return std::optional<std::int64_t>(*n);
}

}  // namespace quorvane::commands
