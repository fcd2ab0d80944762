/*
 * Checks whether JSON text is already in canonical form, and writes compact JSON straight into a
 * string. The scanner makes one pass with a single cursor: each method starts at its value's first
 * byte, leaves the cursor just past the last one, and returns false at the first departure from
 * canonical spelling. Scanner and string writer share the same test for bytes that need no escape
 * and the same UTF-8 check, which keeps reading and writing in step. The streaming writer keeps
 * only two flags, so callers must pair opens with closes and follow each key with one value.
 */
#include "core/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/text.h"

namespace quorvane {
namespace {

// Length of the well-formed UTF-8 sequence at the start of [p, end), or 0.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
    return utf8_sequence_length(std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)));
}

// Bytes copied as they stand inside a string. 0x7f counts as plain; bytes from 0x80 up do not,
// because they need the UTF-8 check first.
bool plain_byte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// The writer spells \u escapes in lower case only.
int hex_digit(unsigned char c) { return c >= 'A' && c <= 'F' ? -1 : hex_value(static_cast<char>(c)); }

// Walks one value; every check is against what the writer would have produced.
class CanonicalScanner {
public:
    // With a null `strings` nothing is collected and `wanted` is never consulted. The text and the
    // names are borrowed, so both must outlive the scan.
    CanonicalScanner(std::string_view text, std::span<const std::string_view> wanted, Json* strings)
        : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()), wanted_(wanted),
          strings_(strings) {}

    // The cursor must end exactly at the end of the text, so a trailing space or newline makes the
    // text non-canonical.
    bool whole() { return value(0) && p_ == end_; }

private:
    // Bounds the recursion, and so the stack used on deeply nested input: 512 nested containers
    // pass, a 513th is refused.
    static constexpr int kMaxDepth = 512;

    // No whitespace is skipped here or anywhere else, which is what enforces compactness: a blank
    // falls through to number() and fails there for want of a digit.
    bool value(int depth) {
        if (p_ == end_) return false;
        switch (*p_) {
            case '{': return object(depth);
            case '[': return array(depth);
            case '"': return string(nullptr);
            case 't': return literal("true");
            case 'f': return literal("false");
            case 'n': return literal("null");
            default: return number();
        }
    }

    bool literal(std::string_view word) {
        // The remaining length is tested first so that memcmp never reads past the end.
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
            return false;
        p_ += word.size();
        return true;
    }

    bool object(int depth) {
        if (depth >= kMaxDepth) return false;
        ++p_;
        if (p_ != end_ && *p_ == '}') return ++p_, true;
        std::string previous, key;
        for (bool first = true;; first = false) {
            if (p_ == end_ || *p_ != '"') return false;
            key.clear();
            if (!string(&key)) return false;
            // Strictly less, so equal names fail as well as misplaced ones: "a" then "b" passes,
            // "b" then "a" and "a" then "a" do not. The comparison is on decoded names, not on
            // their escaped spelling.
            if (!first && !(previous < key)) return false;
            if (p_ == end_ || *p_ != ':') return false;
            ++p_;
            // Only string members of the outermost object are collected. A wanted member with
            // another kind of value is just checked by value(), and a nested object's members are
            // never matched.
            if (depth == 0 && strings_ && p_ != end_ && *p_ == '"' &&
                std::find(wanted_.begin(), wanted_.end(), key) != wanted_.end()) {
                std::string text;
                if (!string(&text)) return false;
                found_.emplace_back(key, std::move(text));
            } else if (!value(depth + 1)) {
                return false;
            }
            if (p_ == end_) return false;
            if (*p_ == '}') break;
            if (*p_ != ',') return false;
            ++p_;
            // The name just read becomes the one to compare against; swapping lets both strings
            // reuse their buffers from member to member.
            previous.swap(key);
        }
        ++p_;
        // Matches wait in found_ until the closing brace, so an object refused part way through
        // leaves `*strings` untouched. With no matches it isn't even turned into an object.
        if (depth == 0 && strings_ && !found_.empty()) {
            if (!strings_->is_object()) *strings_ = Json::object();
            for (auto& [k, v] : found_) (*strings_)[k] = std::move(v);
        }
        return true;
    }

    bool array(int depth) {
        if (depth >= kMaxDepth) return false;
        ++p_;
        if (p_ != end_ && *p_ == ']') return ++p_, true;
        for (;;) {
            // After a comma another value must follow, so "[1,]" fails here when number() meets
            // the bracket.
            if (!value(depth + 1)) return false;
            if (p_ == end_) return false;
            if (*p_ == ']') return ++p_, true;
            if (*p_ != ',') return false;
            ++p_;
        }
    }

    // At the opening quote; the decoded text goes to `out` when given.
    bool string(std::string* out) {
        ++p_;
        for (;;) {
            const unsigned char* run = p_;
            while (p_ != end_ && plain_byte(*p_)) ++p_;
            // Runs of plain bytes are appended in one go; the loop then deals with the single byte
            // that stopped the run.
            if (out) out->append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
            if (p_ == end_) return false;
            const unsigned char c = *p_;
            if (c == '"') return ++p_, true;
            // A raw control character is refused because the writer always escapes it.
            if (c < 0x20) return false;
            if (c >= 0x80) {
                const std::size_t n = utf8_sequence(p_, end_);
                // Malformed UTF-8 can't be canonical, since the writer would have replaced it.
                if (n == 0) return false;
                if (out) out->append(reinterpret_cast<const char*>(p_), n);
                p_ += n;
                continue;
            }
            // A backslash.
            if (end_ - p_ < 2) return false;
            char decoded = 0;
            switch (p_[1]) {
                case '"': decoded = '"'; break;
                case '\\': decoded = '\\'; break;
                case 'b': decoded = '\b'; break;
                case 'f': decoded = '\f'; break;
                case 'n': decoded = '\n'; break;
                case 'r': decoded = '\r'; break;
                case 't': decoded = '\t'; break;
                case 'u': {
                    // Only control characters without a short escape are written as \u00xx.
                    if (end_ - p_ < 6 || p_[2] != '0' || p_[3] != '0') return false;
                    const int hi = hex_digit(p_[4]), lo = hex_digit(p_[5]);
                    if (hi < 0 || lo < 0) return false;
                    const int code = hi * 16 + lo;
                    if (code >= 0x20 || code == '\b' || code == '\f' || code == '\n' || code == '\r' || code == '\t')
                        return false;
                    if (out) out->push_back(static_cast<char>(code));
                    p_ += 6;
                    continue;
                }
                // Also refuses "\/", which is valid JSON but never written that way.
                default: return false;
            }
            if (out) out->push_back(decoded);
            p_ += 2;
        }
    }

    // Takes the longest token that fits the JSON number grammar, then checks that it would be
    // printed the same way.
    bool number() {
        const unsigned char* start = p_;
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        auto digits = [&] {
            const unsigned char* from = p_;
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
            return p_ - from;
        };
        if (p_ == end_) return false;
        // A leading zero ends the integer part. For "01" the token is "0", and the caller then
        // refuses the 1 left behind.
        if (*p_ == '0') ++p_;
        else if (digits() == 0) return false;
        bool real = false;
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            if (digits() == 0) return false;
            real = true;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (digits() == 0) return false;
            real = true;
        }
        const char* first = reinterpret_cast<const char*>(start);
        const char* last = reinterpret_cast<const char*>(p_);
        const std::string_view token(first, static_cast<std::size_t>(last - first));
        if (!real) {
            // Integers read back as 64-bit ones print the same; "-0" prints as "0", and one out
            // of range is read as a real.
            if (token == "-0") return false;
            // Signed and unsigned are parsed apart so that the whole range from the lowest int64
            // to the highest uint64 is accepted.
            if (negative) {
                std::int64_t v = 0;
                auto [at, ec] = std::from_chars(first, last, v);
                return ec == std::errc() && at == last;
            }
            std::uint64_t v = 0;
            auto [at, ec] = std::from_chars(first, last, v);
            return ec == std::errc() && at == last;
        }
        double v = 0;
        auto [at, ec] = std::from_chars(first, last, v);
        if (ec != std::errc() || at != last || !std::isfinite(v)) return false;
        // A real passes only if printing it gives back the same characters: "1.5" does, while
        // "1.50" prints as 1.5 and "1E5" prints as 100000.0, so both fail.
        return Json(v).dump() == token;
    }

    const unsigned char* p_;
    const unsigned char* end_;
    std::span<const std::string_view> wanted_;
    Json* strings_;
    // Name and decoded text of each match in the outermost object, held until that object closes.
    std::vector<std::pair<std::string, std::string>> found_;
};

}  // namespace

Json CanonicalJsonText::value() const {
    auto parsed = parse_json(text_);
    return parsed ? std::move(parsed).value() : Json();
}

// Text that fails to parse becomes null, as in value().
void to_json(OrderedJson& j, const CanonicalJsonText& v) {
    auto parsed = parse_json_ordered(v.text());
    j = parsed ? std::move(parsed).value() : OrderedJson();
}

bool is_canonical_json(std::string_view text, std::span<const std::string_view> wanted, Json* strings) {
    return CanonicalScanner(text, wanted, strings).whole();
}

void append_json_string(std::string& out, std::string_view value) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto* p = reinterpret_cast<const unsigned char*>(value.data());
    const auto* end = p + value.size();
    // Where this string starts in `out`, so a partly written one can be taken back without
    // touching what came before.
    const std::size_t mark = out.size();
    out.push_back('"');
    while (p != end) {
        const unsigned char* run = p;
        while (p != end && plain_byte(*p)) ++p;
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        if (p == end) break;
        // Only a quote, a backslash, a control character or a byte from 0x80 up can stop the run.
        const unsigned char c = *p;
        if (c >= 0x80) {
            const std::size_t n = utf8_sequence(p, end);
            if (n == 0) {
                // The writer's own replacement of invalid bytes, rather than a second copy of it.
                out.resize(mark);
                out += OrderedJson(std::string(value)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
                return;
            }
            out.append(reinterpret_cast<const char*>(p), n);
            p += n;
            continue;
        }
        out.push_back('\\');
        switch (c) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '\b': out.push_back('b'); break;
            case '\f': out.push_back('f'); break;
            case '\n': out.push_back('n'); break;
            case '\r': out.push_back('r'); break;
            case '\t': out.push_back('t'); break;
            default:
                out += "u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
        }
        ++p;
    }
    out.push_back('"');
}

// Called before each key, value and opening bracket, never before a closing one. After a key it
// only clears the flag, as the colon already separates. In {"a":1,"b":2} the key "a" finds first_
// set and gets no comma, 1 follows its key, and "b" gets the comma.
void JsonTextWriter::separate() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!first_) out_.push_back(',');
    first_ = false;
}

void JsonTextWriter::open(char bracket) {
    separate();
    out_.push_back(bracket);
    first_ = true;
}

// The closed container is itself an element of its parent, so whatever comes next there needs a
// comma. This is why one flag serves every depth: in [[],1] the inner close clears first_, and the
// 1 gets its comma.
void JsonTextWriter::close(char bracket) {
    out_.push_back(bracket);
    first_ = false;
}

void JsonTextWriter::key(std::string_view name) {
    separate();
    append_json_string(out_, name);
    out_.push_back(':');
    after_key_ = true;
}

void JsonTextWriter::value(std::string_view text) {
    separate();
    append_json_string(out_, text);
}

// Hands over to another overload without calling separate() itself; a second call would add a
// stray comma. An absent text is written as null, so a key already written still gets its value.
void JsonTextWriter::value(const std::optional<std::string>& text) {
    if (text) value(std::string_view(*text));
    else null();
}

void JsonTextWriter::value(std::int64_t number) {
    separate();
    // The longest int64 takes 20 characters with its sign, so the conversion can't run out of room
    // and its error code can be ignored.
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
    (void)ec;
    out_.append(buffer, end);
}

void JsonTextWriter::value(const std::optional<std::int64_t>& number) {
    if (number) value(*number);
    else null();
}

void JsonTextWriter::value(bool flag) {
    separate();
    out_ += flag ? "true" : "false";
}

void JsonTextWriter::null() {
    separate();
    out_ += "null";
}

// The text is not checked. It must be exactly one complete value, or the separators around it come
// out wrong.
void JsonTextWriter::raw(std::string_view json) {
    separate();
    out_ += json;
}

void JsonTextWriter::strings(const std::vector<std::string>& texts) {
    begin_array();
    for (const auto& text : texts) value(std::string_view(text));
    end_array();
}

}  // namespace quorvane
