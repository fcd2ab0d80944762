#include "commands/arg_binder.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace quorvane::commands {
namespace records {

namespace {

// Debug-style quoting of a text: quotes, backslashes and control characters escaped.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
                else out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

// Floats are shown the way the page's error texts have always shown them: whole values keep a
// ".0" and no exponent is used for them.
std::string float_text(double d) {
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e300) return fmt::format("{:.1f}", d);
    return fmt::format("{}", d);
}

}  // namespace

std::string describe_unexpected(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
        case Json::value_t::string: return "string " + quoted(value.get_ref<const std::string&>());
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "a value";
    }
}

}  // namespace records

namespace {

// Builds the argument value like the strict reader does, but records member names written twice
// (per top-level member) instead of refusing the whole text, so that only a command that reads the
// affected member fails, and with a text naming that member.
class ArgsBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    ArgsBuilder(Json& root, std::vector<std::pair<std::string, std::string>>& duplicates)
        : root_(root), duplicates_(duplicates) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(number_integer_t v) { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
    bool string(string_t& v) { return put(Json(std::move(v))); }
    bool binary(binary_t& v) { return put(Json::binary(std::move(v))); }

    bool start_object(std::size_t) { return open(Json(Json::value_t::object)); }
    bool start_array(std::size_t) { return open(Json(Json::value_t::array)); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& k) {
        if (skipping()) return true;
        Frame& top = stack_.back();
        if (stack_.size() == 1) top_key_ = k;
        if (top.value->contains(k)) {
            note_duplicate(k);
            top.skip_next = true;  // the first value stands; the repeat is only remembered
        }
        pending_key_ = std::move(k);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        std::string what = ex.what();
        auto pos = what.find("] ");
        error_ = pos == std::string::npos ? what : what.substr(pos + 2);
        return false;
    }

    const std::string& error() const { return error_; }

private:
    struct Frame {
        Json* value;
        bool skip_next = false;
    };

    void note_duplicate(const std::string& name) {
        std::string owner = stack_.size() == 1 ? name : top_key_;
        for (const auto& d : duplicates_)
            if (d.first == owner) return;
        duplicates_.emplace_back(owner, name);
    }

    // Values under a repeated member are parsed but not kept; `sink_` absorbs them.
    bool skipping() const { return skip_depth_ > 0; }

    Json* place(Json value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Frame& top = stack_.back();
        if (top.value->is_array()) {
            top.value->push_back(std::move(value));
            return &top.value->back();
        }
        if (top.skip_next) {
            top.skip_next = false;
            sink_ = std::move(value);
            return nullptr;
        }
        auto [it, inserted] = top.value->emplace(pending_key_, std::move(value));
        (void)inserted;
        return &*it;
    }

    bool put(Json value) {
        if (skipping()) return true;
        place(std::move(value));
        return true;
    }
    bool open(Json value) {
        if (skipping()) {
            ++skip_depth_;
            return true;
        }
        Json* slot = place(std::move(value));
        if (!slot) {
            skip_depth_ = 1;
            return true;
        }
        stack_.push_back(Frame{slot});
        return true;
    }
    bool close() {
        if (skipping()) {
            --skip_depth_;
            return true;
        }
        stack_.pop_back();
        return true;
    }

    Json& root_;
    std::vector<std::pair<std::string, std::string>>& duplicates_;
    std::vector<Frame> stack_;
    string_t pending_key_;
    std::string top_key_;
    Json sink_;
    int skip_depth_ = 0;
    std::string error_;
};

}  // namespace

Result<InvocationArgs> InvocationArgs::parse(std::string_view json_text) {
    InvocationArgs args;
    ArgsBuilder builder(args.value_, args.duplicates_);
    bool ok = false;
    try {
        ok = Json::sax_parse(json_text.begin(), json_text.end(), &builder, nlohmann::json::input_format_t::json,
                             true);
    } catch (const std::exception& ex) {
        return Error(ex.what());
    }
    if (!ok) return Error(builder.error().empty() ? std::string("invalid JSON") : builder.error());
    return args;
}

InvocationArgs InvocationArgs::from_json(Json value) {
    InvocationArgs args;
    args.value_ = std::move(value);
    return args;
}

InvocationArgs InvocationArgs::bytes(std::vector<std::uint8_t> body) {
    InvocationArgs args;
    args.is_bytes_ = true;
    args.value_ = nullptr;
    args.body_ = std::move(body);
    return args;
}

const std::string* InvocationArgs::duplicate_under(std::string_view key) const {
    for (const auto& d : duplicates_)
        if (d.first == key) return &d.second;
    return nullptr;
}

Error ArgBinder::failure(std::string_view key, std::string reason) const {
    return Error(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason));
}

Error ArgBinder::missing(std::string_view key) const {
    return failure(key, fmt::format("command {} missing required key {}", command_, key));
}

Result<const Json*> ArgBinder::lookup(std::string_view key) const {
    if (args_.is_bytes())
        return failure(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                        command_, key));
    if (const std::string* dup = args_.duplicate_under(key))
        return failure(key, fmt::format("duplicate field `{}`", *dup));
    const Json& v = args_.value();
    if (!v.is_object()) return static_cast<const Json*>(nullptr);
    auto it = v.find(key);
    if (it == v.end()) return static_cast<const Json*>(nullptr);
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
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(u);
        reason = invalid_value(v, expected);
        return std::nullopt;
    }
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
        reason = invalid_value(v, expected);
        return std::nullopt;
    }
    reason = invalid_type(v, expected);
    return std::nullopt;
}

}  // namespace

Result<std::string> ArgBinder::text(std::string_view key) {
    const Json* v = TRY(lookup(key));
    if (!v) return missing(key);
    if (!v->is_string()) return failure(key, invalid_type(*v, "a string"));
    return v->get_ref<const std::string&>();
}

Result<std::optional<std::string>> ArgBinder::optional_text(std::string_view key) {
    const Json* v = TRY(lookup(key));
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
    auto n = read_signed(*v, "i64", reason);
    if (!n) return failure(key, std::move(reason));
    return *n;
}

Result<std::uint16_t> ArgBinder::port(std::string_view key) {
    const Json* v = TRY(lookup(key));
    if (!v) return missing(key);
    std::string reason;
    auto n = read_unsigned(*v, 65535, "u16", reason);
    if (!n) return failure(key, std::move(reason));
    return static_cast<std::uint16_t>(*n);
}

Result<std::optional<std::uint64_t>> ArgBinder::optional_count(std::string_view key) {
    const Json* v = TRY(lookup(key));
    if (!v || v->is_null()) return std::optional<std::uint64_t>{};
    std::string reason;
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
