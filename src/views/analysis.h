// The waste analysis over stored rows: the analysis input (the store's rows with the Codex
// configuration signals of the given Codex home), the rule findings of a finished analysis, the
// sentiment of a session, and the analysis state with the sections of its summary file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.h"
#include "db/database.h"
#include "models/analysis.h"
#include "models/analysis_input.h"
#include "models/analysis_sentiment.h"

namespace quorvane {

// "Query returned no rows" for a session the active workspace does not hold.
Result<AnalysisInput> build_analysis_input(const Database& db, const std::string& session_id,
                                           const std::filesystem::path& codex_home);

// Stores the agent's summary with the findings the rules give the session as stored now (not
// what the agent wrote about it); the summary is the "Summary" section, else the whole text.
Result<AnalysisRecord> insert_analysis_from_summary(const Database& db, const std::string& session_id,
                                                    const std::string& summary_markdown,
                                                    const std::filesystem::path& codex_home);

// None for a session the active workspace does not hold.
Result<std::optional<SessionSentimentAnalysis>> build_session_sentiment_analysis(const Database& db,
                                                                                 const std::string& session_id);

// The agent writes its summary where it may put anything, so it is read as a regular file of its
// own, through its directory: never through a link or a second name, never a FIFO or a device
// (opened without waiting for a writer), at most kMaxSummaryBytes. None when there is no entry of
// that name.
inline constexpr std::size_t kMaxSummaryBytes = std::size_t{16} << 20;
Result<std::optional<std::string>> read_analysis_summary(const std::filesystem::path& file);

// The stored thread, turns and events with the sections of the summary file; a summary file
// that is gone (the next turn sets the workspace up again) gives no sections instead of failing,
// any other entry that cannot be read as above fails with "failed to read analysis summary at {}".
Result<SessionAnalysisState> build_session_analysis_state(const Database& db, const std::string& session_id);

}  // namespace quorvane
