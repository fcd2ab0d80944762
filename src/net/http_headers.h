// The header block of one HTTP message as it travelled: names and values in their order, spelling
// kept, a name that occurs twice listed twice. Lookups compare names without regard to ASCII case,
// as HTTP does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::net {

bool ascii_iequal(std::string_view a, std::string_view b);

// A Content-Length value: decimal digits only, none for anything else; a length too long for
// 64 bits is as good as infinite (UINT64_MAX).
std::optional<std::uint64_t> content_length_value(std::string_view value);

class HttpHeaders {
public:
    using Entry = std::pair<std::string, std::string>;

    HttpHeaders() = default;
    HttpHeaders(std::initializer_list<Entry> entries) : entries_(entries) {}

    void add(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }

    // The value of the first header of that name.
    std::optional<std::string_view> find(std::string_view name) const;
    std::size_t count(std::string_view name) const;

    const std::vector<Entry>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }

private:
    std::vector<Entry> entries_;
};

}  // namespace quorvane::net
