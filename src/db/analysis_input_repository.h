// The stored part of the analysis input: what the waste rules and the sentiment look at of one
// session, as rows.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "db/connection.h"
#include "models/analysis_input.h"
#include "models/session_telemetry.h"

namespace quorvane {

// Steps a statement selecting call_id, tool_name and arguments_json (in the analysis input's
// order) into the calls as the sentiment reads them.
Result<std::vector<AnalysisToolCall>> collect_call_keys(db::Statement& st);

// The part of the analysis input the sentiment reads: the calls' repetition keys (given), the
// conversation and turn events (read here on the caller's connection) and the first 12 of the
// telemetry events given newest first. The caller has checked that the session exists.
Result<AnalysisInput> read_session_sentiment_input(db::Connection& conn, const std::string& session_id,
                                                   std::vector<AnalysisToolCall> calls,
                                                   std::span<const SessionTelemetryEvent> newest_events);

}  // namespace quorvane
