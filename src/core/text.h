// Text helpers: cutting by Unicode scalar values, previews, Unicode trim and lower-case,
// and UTF-8 repair. All counts are in scalar values ("characters") unless named bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

inline constexpr std::string_view kTruncatedMarker = "...[truncated]";

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t char_count(std::string_view text);

// Byte offset just past the first n characters (text.size() when shorter).
std::size_t byte_offset_of_char(std::string_view text, std::size_t n);

// The first max_chars characters followed by "...[truncated]" when the text is longer;
// otherwise the text unchanged.
std::string cut_with_marker(std::string_view text, std::size_t max_chars);

// Same rule with the preview ellipsis "…".
std::string preview_with_ellipsis(std::string_view text, std::size_t max_chars);

// The longest prefix of at most max_bytes bytes that ends on a character boundary.
std::string_view prefix_within_bytes(std::string_view text, std::size_t max_bytes);

// Removes leading and trailing Unicode White_Space.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// The pieces between runs of Unicode White_Space; no empty piece.
std::vector<std::string_view> split_whitespace(std::string_view text);

// Full Unicode lower-case mapping (root locale).
std::string to_lower(std::string_view text);
// ASCII-only lower-case, for protocol words.
std::string ascii_lower(std::string_view text);

// Valid UTF-8 from arbitrary bytes: each invalid sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// Bytes of the well-formed UTF-8 sequence the text starts with, or 0 (empty text, a stray
// continuation byte, an overlong form, a surrogate, a code point past U+10FFFF).
std::size_t utf8_sequence_length(std::string_view bytes);

// The value of one hexadecimal digit of either case, or -1.
int hex_value(char c);

// A text quoted for diagnostics: quotes, backslashes and control characters escaped
// ("a\"b\n" for a"b and a line break).
std::string debug_quoted(std::string_view text);

// The last normal component of a slash-separated path, as a path library names it: trailing
// separators and "." steps do not count; none when the path ends in ".." or has no such step.
std::optional<std::string_view> last_path_component(std::string_view path);

// A name that may become one step of a path: [A-Za-z0-9._-]+, no leading dot, no "..".
bool is_safe_path_component(std::string_view name);

bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);
bool contains(std::string_view text, std::string_view needle);

}  // namespace quorvane
