#include "net/http_headers.h"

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
