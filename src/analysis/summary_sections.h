// The analysis agent's summary Markdown cut at its first-level headings ("# " at the start of
// a line). Used when the analysis state is shown and when a finished analysis is stored; reading
// the file the agent wrote is the views' (views/analysis.h).
#pragma once

#include <string_view>
#include <vector>

#include "models/analysis.h"

namespace quorvane {

std::vector<AnalysisSummarySection> parse_summary_sections_from_markdown(std::string_view markdown);

}  // namespace quorvane
