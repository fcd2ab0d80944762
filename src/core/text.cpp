/*
 * Measures, cuts, trims, splits and re-cases UTF-8 text, and checks names and paths. Counting and
 * cutting only look for bytes that don't continue a character, so they need no decoding; trimming,
 * splitting and validation decode through ICU. Functions that return a string_view point into the
 * caller's text, which must outlive the result.
 */
#include "core/text.h"

#include <fmt/format.h>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace quorvane {
namespace {

// Decodes one scalar at i; returns -1 on an invalid sequence (i advances by one byte then).
UChar32 next_char(std::string_view s, std::size_t& i) {
    // ICU's macro works on int32_t offsets, so the text's length must fit in one. The position
    // must be below the size on entry.
    UChar32 c;
    int32_t pos = static_cast<int32_t>(i);
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
    i = static_cast<std::size_t>(pos);
    return c;
}

}  // namespace

// Continuation bytes have the form 10xxxxxx; counting the others counts characters, so the two
// bytes C3 A9 count as one.
std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Gives the offset where character `n`, counted from zero, begins, or the size if there are not
// that many. In "aéb" character 2 is at offset 3, because é takes two bytes.
std::size_t byte_offset_of_char(std::string_view text, std::size_t n) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == n) return i;
            ++seen;
        }
    }
    return text.size();
}

std::string cut_with_marker(std::string_view text, std::size_t max_chars) {
    std::size_t off = byte_offset_of_char(text, max_chars);
    // Text of exactly `max_chars` characters also lands here and is returned unmarked. When text
    // is cut, the marker comes on top of the limit.
    if (off >= text.size()) return std::string(text);
    // Sized once: appending the marker to an exact-size copy doubles its allocation, and a parsed
    // session keeps thousands of these.
    std::string out;
    out.reserve(off + kTruncatedMarker.size());
    out.append(text.substr(0, off));
    out += kTruncatedMarker;
    return out;
}

std::string preview_with_ellipsis(std::string_view text, std::size_t max_chars) {
    std::size_t off = byte_offset_of_char(text, max_chars);
    if (off >= text.size()) return std::string(text);
    std::string out;
    // The ellipsis is one character but three bytes in UTF-8.
    out.reserve(off + 3);
    out.append(text.substr(0, off));
    out += "\xE2\x80\xA6";
    return out;
}

std::string_view prefix_within_bytes(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // The byte at `end` is the first one dropped. If it continues a character, the cut moves back
    // to that character's start: "aé" within 2 bytes becomes "a", not "a" and half of é.
    std::size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string_view trim_start(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t j = i;
        UChar32 c = next_char(text, j);
        // Invalid bytes are not white space, so trimming stops at them and keeps them.
        if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
        i = j;
    }
    return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        // Steps back over continuation bytes to where the last character should begin, then
        // decodes forward from there.
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t j = start;
        UChar32 c = next_char(text, j);
        // The decoded character must reach exactly to `end`. With a space followed by a stray
        // continuation byte, the step back finds the space, but it ends one byte early; without
        // this test the stray byte would be cut off along with it.
        if (c < 0 || j != end || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::vector<std::string_view> split_whitespace(std::string_view text) {
    std::vector<std::string_view> pieces;
    // npos means no word is open; otherwise this is where the current one began.
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t j = i;
        const UChar32 c = next_char(text, j);
        // An invalid sequence counts as part of a word, so no bytes but white space are lost.
        const bool space = c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
        if (space && start != std::string_view::npos) {
            pieces.push_back(text.substr(start, i - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = i;
        }
        i = j;
    }
    // A word that runs to the end has no space after it to close it.
    if (start != std::string_view::npos) pieces.push_back(text.substr(start));
    return pieces;
}

std::string to_lower(std::string_view text) {
    bool ascii = true;
    for (unsigned char c : text)
        if (c >= 0x80) { ascii = false; break; }
    // Pure ASCII skips the conversion to UTF-16 and back.
    if (ascii) return ascii_lower(text);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result independent of the user's language; under Turkish rules "I"
    // would become a dotless ı. The byte length may change.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        // ASCII bytes are valid on their own and skip the decoder. Empty text is valid.
        if (static_cast<unsigned char>(bytes[i]) < 0x80) { ++i; continue; }
        if (next_char(bytes, i) < 0) return false;
    }
    return true;
}

// Judges only the first character; what follows it is not looked at. Zero means empty or
// malformed.
std::size_t utf8_sequence_length(std::string_view bytes) {
    if (bytes.empty()) return 0;
    std::size_t i = 0;
    return next_char(bytes, i) < 0 ? 0 : i;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string utf8_lossy(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t start = i;
        UChar32 c = next_char(bytes, i);
        // One U+FFFD for each failed decoding step; valid characters around it are copied byte for
        // byte.
        if (c < 0) out += "\xEF\xBF\xBD";
        else out.append(bytes.substr(start, i - start));
    }
    return out;
}

std::string debug_quoted(std::string_view text) {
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
    return out + "\"";
}

std::optional<std::string_view> last_path_component(std::string_view path) {
    std::optional<std::string_view> last;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view part = path.substr(i, j - i);
        // Empty parts and "." are passed over, so "a/b/" and "a/b/." both give "b".
        if (!part.empty() && part != ".") last = part;
        i = j + 1;
    }
    // A path that ends in ".." has no name of its own, so "a/.." gives nothing, as do "/" and the
    // empty path.
    if (!last || *last == "..") return std::nullopt;
    return last;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }
bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }
bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

// Accepts ASCII letters, digits, dot, underscore and hyphen only, so a separator can't pass. A
// leading dot and ".." anywhere are refused too: "v1.2" passes, ".v1" and "a..b" do not.
bool is_safe_path_component(std::string_view name) {
    if (name.empty() || name.front() == '.' || name.find("..") != std::string_view::npos) return false;
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace quorvane
