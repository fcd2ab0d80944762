// The rows of the session detail screen: one stored session of the active workspace with its
// totals, largest outputs, reasoning, instruction files, telemetry, vote and analyses.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "models/analysis_input.h"
#include "models/session_detail.h"

namespace quorvane {

struct SessionDetailRows {
    // Without the project name when no managed project claims the session, without the text of
    // an instruction file stored without it, and without the sentiment: views/session_detail
    // adds them.
    SessionDetailSnapshot snapshot;
    std::optional<std::string> managed_project_name;
    // What the sentiment reads, as the analysis input reads it.
    AnalysisInput sentiment_input;
};

}  // namespace quorvane
