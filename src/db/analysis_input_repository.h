// The stored part of the analysis input: what the waste rules and the sentiment look at of one
// session, as rows.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "db/connection.h"
#include "db/database.h"
#include "models/analysis_input.h"
#include "models/session_telemetry.h"

namespace quorvane {

namespace db::analysis_input {

// Steps a statement selecting call_id, tool_name and arguments_json (in the analysis input's
// order) into the calls as the sentiment reads them.
Result<std::vector<AnalysisToolCall>> collect_call_keys(db::Statement& st);

// The part of the analysis input the sentiment reads: the calls' repetition keys (given), the
// conversation and turn events (read here on the caller's connection) and the first 12 of the
// telemetry events given newest first. The caller has checked that the session exists.
Result<AnalysisInput> read_session_sentiment_input(db::Connection& conn, const std::string& session_id,
                                                   std::vector<AnalysisToolCall> calls,
                                                   std::span<const SessionTelemetryEvent> newest_events);

// The stored part of what the waste rules look at for one session of the active workspace, read
// in one transaction; and the part the sentiment reads (none for a session the active workspace
// does not hold).
Result<AnalysisInput> read_analysis_input(const Database& store, const std::string& session_id);
Result<std::optional<AnalysisInput>> read_session_sentiment_input(const Database& store, const std::string& session_id);

}  // namespace db::analysis_input

}  // namespace quorvane
