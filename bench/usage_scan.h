// The anchor of the capture figures: what the leanest reader of the same session files must do,
// on one thread. It reads each file, runs simdjson over every line and keeps what a token-usage
// report keeps: each session's meta (id, start, working directory, provider) and its token_count
// events (the running totals, the last request, the context window). Nothing is stored.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

namespace quorvane::bench {

struct UsageScan {
    std::size_t files = 0;
    std::size_t lines = 0;
    std::size_t sessions = 0;
    std::size_t token_events = 0;
    std::int64_t total_tokens = 0;  // the last running total of each session, summed
    std::uint64_t bytes = 0;
    std::uint64_t meta_bytes = 0;  // of the start times, working directories and providers read
};

namespace usage_scan_detail {

// The whole file, with simdjson's padding after it so each line parses in place.
inline bool read_padded(const std::filesystem::path& file, std::vector<char>& buffer, std::size_t& size) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size = 0;
    for (;;) {
        if (buffer.size() < size + (1 << 20) + simdjson::SIMDJSON_PADDING)
            buffer.resize(2 * buffer.size() + (1 << 20) + simdjson::SIMDJSON_PADDING);
        const ssize_t n = ::read(fd, buffer.data() + size, buffer.size() - size - simdjson::SIMDJSON_PADDING);
        if (n <= 0) break;
        size += static_cast<std::size_t>(n);
    }
    ::close(fd);
    std::memset(buffer.data() + size, 0, simdjson::SIMDJSON_PADDING);
    return true;
}

inline std::string_view text_at(simdjson::ondemand::object object, std::string_view key) {
    std::string_view value;
    if (object.find_field_unordered(key).get_string().get(value) != simdjson::SUCCESS) return {};
    return value;
}

inline std::int64_t integer_at(simdjson::ondemand::object object, std::string_view key) {
    std::int64_t value = 0;
    if (object.find_field_unordered(key).get_int64().get(value) != simdjson::SUCCESS) return 0;
    return value;
}

}  // namespace usage_scan_detail

inline UsageScan scan_usage(const std::vector<std::filesystem::path>& files) {
    using namespace usage_scan_detail;
    UsageScan out;
    simdjson::ondemand::parser parser;
    std::vector<char> buffer;
    for (const auto& file : files) {
        std::size_t size = 0;
        if (!read_padded(file, buffer, size)) continue;
        ++out.files;
        out.bytes += size;
        std::int64_t session_total = 0;
        std::string_view rest(buffer.data(), size);
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            const std::string_view line = rest.substr(0, end);
            const std::size_t capacity = static_cast<std::size_t>(buffer.data() + buffer.size() - line.data());
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
            if (line.empty()) continue;
            ++out.lines;
            simdjson::ondemand::document doc;
            if (parser.iterate(line.data(), line.size(), capacity).get(doc) != simdjson::SUCCESS) continue;
            simdjson::ondemand::object root;
            if (doc.get_object().get(root) != simdjson::SUCCESS) continue;
            std::string_view type;
            if (root.find_field_unordered("type").get_string().get(type) != simdjson::SUCCESS) continue;
            simdjson::ondemand::object payload;
            if (root.find_field_unordered("payload").get_object().get(payload) != simdjson::SUCCESS) continue;
            if (type == "session_meta") {
                const std::string_view id = text_at(payload, "id");
                const std::string_view started = text_at(payload, "timestamp");
                const std::string_view cwd = text_at(payload, "cwd");
                const std::string_view provider = text_at(payload, "model_provider");
                if (!id.empty()) ++out.sessions;
                out.meta_bytes += started.size() + cwd.size() + provider.size();
            } else if (type == "event_msg") {
                std::string_view kind;
                if (payload.find_field_unordered("type").get_string().get(kind) != simdjson::SUCCESS ||
                    kind != "token_count")
                    continue;
                simdjson::ondemand::object info;
                if (payload.find_field_unordered("info").get_object().get(info) != simdjson::SUCCESS) continue;
                ++out.token_events;
                simdjson::ondemand::object total, last;
                if (info.find_field_unordered("total_token_usage").get_object().get(total) == simdjson::SUCCESS)
                    session_total = integer_at(total, "total_tokens");
                if (info.find_field_unordered("last_token_usage").get_object().get(last) == simdjson::SUCCESS)
                    (void)integer_at(last, "total_tokens");
                (void)integer_at(info, "model_context_window");
            }
        }
        out.total_tokens += session_total;
    }
    return out;
}

}  // namespace quorvane::bench
