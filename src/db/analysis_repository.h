// The AI analysis of a session (thread, turns, events within the workspace's event budget) and
// the analyses stored with their rule findings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/json.h"
#include "db/database.h"

namespace quorvane {

struct AnalysisRecord;
struct AnalysisThreadEventRecord;
struct AnalysisWorkspaceSession;
struct SessionAnalysisState;

namespace db::analysis {

Status upsert_analysis_thread(const Database& store, const std::string& session_id, const std::string& thread_id,
                              const std::string& workspace_path, const std::string& repo_copy_path,
                              const std::string& summary_file_path, const std::string& status);
Result<std::int64_t> next_analysis_turn_index(const Database& store, const std::string& session_id);
Result<std::int64_t> insert_analysis_thread_turn(const Database& store, const std::string& session_id,
                                                 const std::string& thread_id, std::int64_t turn_index,
                                                 const std::string& prompt_role, const std::string& prompt_text,
                                                 const std::string& status);
Status update_analysis_thread_status(const Database& store, const std::string& session_id, const std::string& status,
                                     const std::optional<std::string>& last_error,
                                     const std::optional<std::string>& turn_started_at,
                                     const std::optional<std::string>& turn_completed_at);
Status replace_analysis_thread_id(const Database& store, const std::string& session_id,
                                  const std::string& old_thread_id, const std::string& new_thread_id);
Result<AnalysisThreadEventRecord> insert_analysis_thread_event(const Database& store, const std::string& session_id,
                                                               const std::string& thread_id, std::int64_t turn_index,
                                                               std::int64_t sequence, const std::string& event_type,
                                                               const std::optional<std::string>& item_type,
                                                               const std::optional<std::string>& item_id,
                                                               const OrderedJson& payload);
Status complete_analysis_thread_turn(const Database& store, const std::string& session_id, std::int64_t turn_index,
                                     const std::string& status, std::optional<std::int64_t> input_tokens,
                                     std::optional<std::int64_t> cached_input_tokens,
                                     std::optional<std::int64_t> output_tokens);
// Stores the record (session, summary, findings, recommendations) with the agent's whole
// answer in the active workspace; the record comes back with its id and creation time.
Result<AnalysisRecord> insert_analysis(const Database& store, AnalysisRecord record, const std::string& raw_response);
// The thread, its turns and events as stored; the summary sections are left to the reader.
Result<SessionAnalysisState> read_session_analysis_state(const Database& store, const std::string& session_id);
Result<AnalysisWorkspaceSession> build_analysis_workspace_session(const Database& store, const std::string& session_id);
// At start-up: threads and turns an earlier process left "running" become "interrupted",
// with the settling time as their completion time.
Status settle_interrupted_analysis_runs(const Database& store);

}  // namespace db::analysis

}  // namespace quorvane
