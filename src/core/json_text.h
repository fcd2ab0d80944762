// JSON kept as text. The store writes values with canonical_json; a value read back in that exact
// form can go into an answer as it is, skipping a parse and a second write that would give the
// same bytes. Everything here is byte-compatible with the writers of json.h (nlohmann's compact
// dump, invalid UTF-8 replaced by U+FFFD).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace quorvane {

// A JSON value held as its canonical text.
class CanonicalJsonText {
public:
    CanonicalJsonText() : text_("null") {}
    explicit CanonicalJsonText(const Json& value) : text_(canonical_json(value)) {}
    // Text the caller knows to be canonical (written by canonical_json, or accepted by
    // is_canonical_json), taken as it is.
    static CanonicalJsonText adopt(std::string text) {
        CanonicalJsonText v;
        v.text_ = std::move(text);
        return v;
    }

    const std::string& text() const { return text_; }
    // The value, parsed again (null if the text was not JSON after all).
    Json value() const;

    friend bool operator==(const CanonicalJsonText&, const CanonicalJsonText&) = default;

private:
    std::string text_;
};

// Members in byte order, as the text holds them.
void to_json(OrderedJson& j, const CanonicalJsonText& v);

// Whether `text` is exactly what canonical_json writes for the value it parses to: compact, object
// members strictly in byte order, strings with only the escapes the writer uses, numbers spelled
// as the writer spells them. When it is and the value is an object, each of its own members named
// in `wanted` whose value is a string is put into `*strings` (made an object if it is not one);
// without such members `*strings` is left as it is.
bool is_canonical_json(std::string_view text, std::span<const std::string_view> wanted = {}, Json* strings = nullptr);

// Appends `value` as a JSON string, exactly as the compact writers write it.
void append_json_string(std::string& out, std::string_view value);

// Compact JSON written straight into text, for answers too large to build as a tree first: the
// same bytes the compact writers give for the same members in the same order. Separators are
// placed by the writer; the caller opens and closes what it writes.
class JsonTextWriter {
public:
    explicit JsonTextWriter(std::string& out) : out_(out) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    // The name of the object member whose value is written next.
    void key(std::string_view name);

    void value(std::string_view text);
    void value(const char* text) { value(std::string_view(text)); }
    void value(const std::string& text) { value(std::string_view(text)); }
    void value(const std::optional<std::string>& text);
    void value(std::int64_t number);
    void value(const std::optional<std::int64_t>& number);
    void value(bool flag);
    void null();
    // A value already written as compact JSON.
    void raw(std::string_view json);
    void strings(const std::vector<std::string>& texts);

    template <typename T>
    void member(std::string_view name, const T& v) {
        key(name);
        value(v);
    }

private:
    void separate();
    void open(char bracket);
    void close(char bracket);

    std::string& out_;
    bool first_ = true;
    bool after_key_ = false;
};

}  // namespace quorvane
