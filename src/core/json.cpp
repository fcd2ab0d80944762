/*
 * Parses JSON strictly, writes it in compact, canonical or indented form, and reads typed members
 * without throwing on a missing or mistyped one. Both parse functions run one template, in which
 * nlohmann's SAX parser drives a builder that fills the root value in place and stops at a
 * repeated key. Text goes out through dump calls that replace invalid UTF-8. The member readers
 * rest on one lookup that gives null for anything not found.
 */
#include "core/json.h"

#include <cmath>
#include <vector>

#include <fmt/format.h>

namespace quorvane {
namespace {

// SAX builder that keeps nlohmann's value semantics but refuses duplicate members.
template <typename J>
class StrictBuilder {
public:
    using number_integer_t = typename J::number_integer_t;
    using number_unsigned_t = typename J::number_unsigned_t;
    using number_float_t = typename J::number_float_t;
    using string_t = typename J::string_t;
    using binary_t = typename J::binary_t;

    explicit StrictBuilder(J& root) : root_(root) {}

    bool null() { return put(J(nullptr)); }
    bool boolean(bool v) { return put(J(v)); }
    bool number_integer(number_integer_t v) { return put(J(v)); }
    bool number_unsigned(number_unsigned_t v) { return put(J(v)); }
    bool number_float(number_float_t v, const string_t&) { return put(J(v)); }
    bool string(string_t& v) { return put(J(std::move(v))); }
    bool binary(binary_t& v) { return put(J::binary(std::move(v))); }

    bool start_object(std::size_t) {
        // The empty container is put into its parent first and then filled through the pointer, so
        // a finished child never has to be moved into place.
        J* slot = place(J(nlohmann::json::value_t::object));
        if (!slot) return false;
        stack_.push_back(slot);
        return true;
    }
    bool key(string_t& k) {
        J* obj = stack_.back();
        // Checked here because inserting later would not report the repeat. Returning false ends
        // the parse, and parse_strict then shows error_.
        if (obj->contains(k)) {
            error_ = fmt::format("duplicate field `{}`", k);
            return false;
        }
        pending_key_ = std::move(k);
        return true;
    }
    bool end_object() { stack_.pop_back(); return true; }
    bool start_array(std::size_t) {
        J* slot = place(J(nlohmann::json::value_t::array));
        if (!slot) return false;
        stack_.push_back(slot);
        return true;
    }
    bool end_array() { stack_.pop_back(); return true; }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
        // The first error is kept, so a more exact message already set is not overwritten.
        if (error_.empty()) error_ = clean_message(ex.what(), position);
        return false;
    }

    const std::string& error() const { return error_; }

private:
    static std::string clean_message(std::string what, std::size_t) {
        // nlohmann prefixes "[json.exception.parse_error.101] "; keep the reason.
        auto pos = what.find("] ");
        if (pos != std::string::npos) what = what.substr(pos + 2);
        return what;
    }

    J* place(J value) {
        // An empty stack means this is the outermost value, which becomes the root whether it is a
        // container or a plain scalar.
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        J* top = stack_.back();
        if (top->is_array()) {
            top->push_back(std::move(value));
            return &top->back();
        }
        // A nested object overwrites pending_key_ with its own keys, which does no harm: its slot
        // under the outer key was made before its first key arrived.
        auto [it, inserted] = top->emplace(pending_key_, std::move(value));
        (void)inserted;
        return &*it;
    }
    bool put(J value) { return place(std::move(value)) != nullptr; }

    J& root_;
    // The open containers, outermost first. The pointers stay valid because a parent gains a new
    // element, and may move its elements, only after the child on top of it has been closed and
    // popped.
    std::vector<J*> stack_;
    string_t pending_key_;
    std::string error_;
};

template <typename J>
Result<J> parse_strict(std::string_view text) {
    J root;
    StrictBuilder<J> builder(root);
    bool ok = false;
    try {
        // The last argument makes anything but whitespace after the value an error, so "1 2" is
        // refused. Syntax errors come back as false through parse_error; the catch is for
        // exceptions thrown on the way.
        ok = J::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
    } catch (const std::exception& ex) {
        return Error(ex.what());
    }
    if (!ok) return Error(builder.error().empty() ? std::string("invalid JSON") : builder.error());
    return root;
}

template <typename J>
std::string dump_compact(const J& value) {
    // An indent of -1 puts everything on one line, and non-ASCII text stays unescaped. With
    // `replace`, invalid UTF-8 becomes U+FFFD, where the default handler would throw.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Result<Json> parse_json(std::string_view text) { return parse_strict<Json>(text); }
Result<OrderedJson> parse_json_ordered(std::string_view text) { return parse_strict<OrderedJson>(text); }

std::string canonical_json(const Json& value) { return dump_compact(value); }
// Nested objects are sorted as well, since the whole text is parsed again:
// {"b":1,"a":{"d":2,"c":3}} becomes {"a":{"c":3,"d":2},"b":1}.
std::string canonical_json(const OrderedJson& value) {
    // Re-key into a byte-ordered value; nlohmann's std::map orders keys by byte value.
    return dump_compact(Json::parse(dump_compact(value), nullptr, false));
}
std::string compact_json(const OrderedJson& value) { return dump_compact(value); }
std::string compact_json(const Json& value) { return dump_compact(value); }
std::string pretty_json(const OrderedJson& value) {
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_value_as_text(const Json& value) {
    // A string comes back without quotes or escapes, so the string "5" and the number 5 give the
    // same text.
    if (value.is_string()) return value.get_ref<const std::string&>();
    return canonical_json(value);
}

std::string describe_json_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        // Kept apart from the signed case because a value above INT64_MAX would come out wrong if
        // read as int64.
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_float: {
            double d = value.get<double>();
            // Rust-style float display: integral values keep no fraction ("2" is shown as "2").
            std::string text = fmt::format("{}", d);
            return fmt::format("floating point `{}`", text);
        }
        case Json::value_t::string: return fmt::format("string \"{}\"", value.get_ref<const std::string&>());
        case Json::value_t::array: return "a sequence";
        case Json::value_t::object: return "a map";
        default: return "a value";
    }
}

// The pointer leads into obj, so it must not outlive obj or a change to it. A member that is
// present but null gives a pointer to a null value, not nullptr.
const Json* json_member(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    if (it == obj.end()) return nullptr;
    return &*it;
}

std::optional<std::string> json_string(const Json& obj, std::string_view key) {
    const Json* m = json_member(obj, key);
    if (!m || !m->is_string()) return std::nullopt;
    return m->get<std::string>();
}

std::optional<std::int64_t> json_int(const Json& obj, std::string_view key) {
    const Json* m = json_member(obj, key);
    if (!m) return std::nullopt;
    // is_number_integer is true for unsigned values too, so they are excluded here and get the
    // range check below.
    if (m->is_number_integer() && !m->is_number_unsigned()) return m->get<std::int64_t>();
    if (m->is_number_unsigned()) {
        auto u = m->get<std::uint64_t>();
        // 9223372036854775807 still fits; one more gives nothing instead of wrapping to a negative
        // number. A float such as 2.0 also gives nothing.
        if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
    }
    return std::nullopt;
}

}  // namespace quorvane
