/*
 * Looks up header fields by linear scan over the stored entries, with one ASCII case-folding
 * comparison behind both lookups, and parses Content-Length strictly.
 */
#include "net/http_headers.h"

#include <charconv>

namespace quorvane::net {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::optional<std::uint64_t> content_length_value(std::string_view value) {
    if (value.empty()) return std::nullopt;
    // Without this check "12x" would fail the end test below and come back as UINT64_MAX instead
    // of none.
    for (const char c : value)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // With digits only, overflow alone fails here: 18446744073709551616 gives UINT64_MAX.
    return ec == std::errc() && end == value.data() + value.size() ? n : UINT64_MAX;
}

// The view points into the stored entry, so a later add() may leave it dangling.
std::optional<std::string_view> HttpHeaders::find(std::string_view name) const {
    for (const auto& [n, v] : entries_)
        if (ascii_iequal(n, name)) return std::string_view(v);
    return std::nullopt;
}

std::size_t HttpHeaders::count(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& entry : entries_)
        if (ascii_iequal(entry.first, name)) ++n;
    return n;
}

}  // namespace quorvane::net
