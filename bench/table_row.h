// One row of the performance table on a line of its own, for bench/run.sh to collect:
//   table-row<TAB>figure<TAB>value<TAB>anchor<TAB>ratio
// The value and the anchor are written with their units; the anchor is what was measured beside
// the figure in the same run ("—" when nothing is) and the ratio the value over the anchor.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace quorvane::bench {

inline void table_row(std::string_view figure, std::string_view value, std::string_view anchor = "—",
                      std::optional<double> ratio = std::nullopt) {
    const std::string ratio_text = ratio ? fmt::format("{:.2f}x", *ratio) : std::string("—");
    std::fputs(fmt::format("table-row\t{}\t{}\t{}\t{}\n", figure, value, anchor, ratio_text).c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace quorvane::bench
