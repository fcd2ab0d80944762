// The rows of the session detail screen: one stored session of the active workspace with its
// totals, largest outputs, reasoning, instruction files, telemetry, vote and analyses.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "db/database.h"
#include "models/analysis_input.h"
#include "models/session_detail.h"

namespace quorvane {

// The stored texts of one largest-output call, cut to what its previews can show.
struct StoredCallTexts {
    std::string arguments;
    std::string output;
};

// One stored analysis's recommendations and findings as the store holds them, JSON text.
struct StoredAnalysisJson {
    std::string recommendations;
    std::string findings;
};

struct SessionDetailRows {
    // Without the project name when no managed project claims the session, without the text of
    // an instruction file stored without it, without the sentiment, the session's durations, the
    // command averages, the largest outputs' previews and the analyses' recommendations and
    // findings: views/session_detail adds them.
    SessionDetailSnapshot snapshot;
    std::optional<std::string> managed_project_name;
    // Beside each of snapshot.noisy_tool_calls and snapshot.analyses.
    std::vector<StoredCallTexts> noisy_call_texts;
    std::vector<StoredAnalysisJson> analysis_json;
    // What the sentiment reads, as the analysis input reads it.
    AnalysisInput sentiment_input;
};

namespace db::session_detail {

// "Query returned no rows" for a session the active workspace does not hold; read on one
// connection from one snapshot, writing nothing.
Result<SessionDetailRows> read_session_detail_rows(const Database& store, const std::string& session_id);

}  // namespace db::session_detail

}  // namespace quorvane
