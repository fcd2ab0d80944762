// The analysis agent's summary Markdown cut at its first-level headings ("# " at the start of
// a line). Used when the analysis state is shown and when a finished analysis is stored.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "models/analysis.h"

namespace quorvane {

std::vector<AnalysisSummarySection> parse_summary_sections_from_markdown(std::string_view markdown);

// Fails with "failed to read analysis summary at {path}" over the file-system error.
Result<std::vector<AnalysisSummarySection>> parse_summary_sections(const std::filesystem::path& path);

}  // namespace quorvane
