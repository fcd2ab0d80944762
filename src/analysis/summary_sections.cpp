#include "analysis/summary_sections.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "core/text.h"

namespace quorvane {

namespace {

std::string join_trimmed(const std::vector<std::string_view>& lines) {
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) joined += '\n';
        joined.append(lines[i]);
    }
    return std::string(trim(joined));
}

}  // namespace

std::vector<AnalysisSummarySection> parse_summary_sections_from_markdown(std::string_view markdown) {
    std::vector<AnalysisSummarySection> sections;
    std::optional<std::string> heading;
    std::vector<std::string_view> lines;
    auto close = [&] {
        if (heading) sections.push_back({std::move(*heading), join_trimmed(lines)});
    };
    std::size_t start = 0;
    while (start < markdown.size()) {
        auto end = markdown.find('\n', start);
        std::string_view line =
            markdown.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? markdown.size() : end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() >= 2 && line[0] == '#' && line[1] == ' ') {
            close();
            heading = std::string(trim(line.substr(2)));
            lines.clear();
        } else {
            lines.push_back(line);
        }
    }
    close();
    return sections;
}

Result<std::vector<AnalysisSummarySection>> parse_summary_sections(const std::filesystem::path& path) {
    const std::string message = "failed to read analysis summary at " + path.string();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return os_error("open", errno).context(message);
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return os_error("read", err).context(message);
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!is_valid_utf8(text)) return Error("stream did not contain valid UTF-8").context(message);
    return parse_summary_sections_from_markdown(text);
}

}  // namespace quorvane
