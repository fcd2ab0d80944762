/*
 * Splits Markdown line by line into sections, each made of a "# " heading and the trimmed text up
 * to the next one.
 */
#include "analysis/summary_sections.h"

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
    // Does nothing until a heading has been seen, so text before the first one is dropped.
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
        // The space must follow the first #, so "## Details" stays in the body.
        if (line.size() >= 2 && line[0] == '#' && line[1] == ' ') {
            close();
            heading = std::string(trim(line.substr(2)));
            lines.clear();
        } else {
            lines.push_back(line);
        }
    }
    // The last section has no later heading to end it.
    close();
    return sections;
}

}  // namespace quorvane
