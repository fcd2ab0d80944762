// The local store: one SQLite file. Database holds only the file path; every operation opens
// its own connection. Repository files (session_repository.cpp, ...) add methods here, grouped
// by concern; initialisation and migrations are in lifecycle_repository.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "db/connection.h"
#include "models/dashboard.h"
#include "models/session_views.h"
#include "models/store_status.h"
#include "models/conversation.h"
#include "models/session_detail.h"
#include "models/session_telemetry.h"
#include "models/parsed_session.h"
#include "models/process_snapshot.h"
#include "models/workspace.h"
#include "analysis/analysis_input.h"
#include "models/analysis.h"
#include "models/analysis_sentiment.h"

namespace quorvane {

// A telemetry attribute as text (strings that are not blank, booleans, numbers) or as a signed
// 64-bit integer (JSON integers in range, or strings that are exactly a decimal integer).
std::optional<std::string> json_object_string(const Json* attributes, std::string_view key);
std::optional<std::int64_t> json_i64(const Json* attributes, std::string_view key);

// Every stored reasoning block of a session, in sequence then id order, on the caller's connection.
Result<std::vector<SessionThinkingBlock>> read_session_thinking_blocks(db::Connection& conn,
                                                                      const std::string& session_id);

// The rule-based sentiment of a stored session from only what it looks at: the session's calls
// (id, tool name and arguments, in the analysis input's order), its conversation and turn events
// (read here on the caller's connection) and its telemetry events newest first, of which the
// first 12 count. The caller has checked that the session exists.
Result<SessionSentimentAnalysis> read_session_sentiment_analysis(db::Connection& conn, const std::string& session_id,
                                                                 std::vector<AnalysisToolCall> calls,
                                                                 std::span<const SessionTelemetryEvent> newest_events);
// Steps a statement selecting call_id, tool_name and arguments_json (in the analysis input's
// order) into the calls as the sentiment reads them.
Result<std::vector<AnalysisToolCall>> collect_call_keys(db::Statement& st);

// The text of an instruction file stored without it, read from the file now and written back
// (best effort); none when the file cannot be read as UTF-8.
std::optional<std::string> persist_memory_artifact_content_if_missing(db::Connection& conn, std::int64_t row_id,
                                                                      const std::string& path,
                                                                      const std::optional<std::string>& stored);

// Fixed identities of the local scope.
inline constexpr std::string_view kLocalPersonId = "person-local-default";
inline constexpr std::string_view kPersonalWorkspaceId = "workspace-personal-default";

// Bounds of the two user-editable limits.
inline constexpr std::int64_t kConversationOutputCharCapDefault = 8000;
inline constexpr std::int64_t kConversationOutputCharCapMin = 1024;
inline constexpr std::int64_t kConversationOutputCharCapMax = 64000;
inline constexpr std::int64_t kAnalysisEventBudgetMbDefault = 1024;
inline constexpr std::int64_t kAnalysisEventBudgetMbMin = 128;
inline constexpr std::int64_t kAnalysisEventBudgetMbMax = 8192;

// --- settings primitives, on the caller's connection (so they can join its transaction) ---
Result<std::optional<std::string>> app_setting_value(db::Connection& conn, std::string_view key);
Status set_app_setting(db::Connection& conn, std::string_view key, std::string_view value);
Status clear_app_setting(db::Connection& conn, std::string_view key);

// A stored limit's text as a signed decimal integer: optional sign, digits, nothing else.
std::optional<std::int64_t> parse_setting_integer(std::string_view text);

// --- workspace scope, on the caller's connection ---
Status ensure_local_workspace_foundation(db::Connection& conn);
// The stored active workspace id, exactly as stored; the personal workspace when absent.
Result<std::string> active_workspace_id(db::Connection& conn);
// The display name of the local person from QUORVANE_PERSON_NAME, USER or USERNAME.
std::string local_person_display_name();

// Cuts an "output_text" conversation item to `cap` characters plus the marker.
struct TruncatedText {
    std::string text;
    bool truncated = false;
};
TruncatedText truncate_conversation_output(std::string_view text, std::int64_t cap);

// What a session store left out (calls whose id another session already holds), and the
// output cap the stored texts were cut to.
struct SessionWriteReport {
    std::vector<std::string> skipped_call_ids;
    std::int64_t output_cap = 0;
};

// Size and modification time of a session file when it was last stored successfully, the other
// inputs its rows were made from (as the capture words them), and the stored session's `cwd`.
struct SessionFileFingerprint {
    std::string session_id;
    std::int64_t file_size = 0;
    std::int64_t modified_ns = 0;
    std::string inputs;
    std::string cwd;
};

// The session write path and the fingerprint on the caller's connection, so that a full capture
// stores every changed file through one connection (see Database::connect_capture_writer).
Result<SessionWriteReport> upsert_session(db::Connection& conn, const ParsedSession& session);
Status record_session_file_fingerprint(db::Connection& conn, std::string_view source_path,
                                       std::string_view session_id, std::int64_t file_size,
                                       std::int64_t modified_ns, std::string_view inputs);

// The stored vote of one session on the caller's connection; none when it has no vote.
Result<std::optional<SessionSentimentVote>> load_session_sentiment_vote(db::Connection& conn,
                                                                        std::string_view workspace_id,
                                                                        std::string_view session_id);

class Database {
public:
    Database() = default;
    explicit Database(std::filesystem::path path) : path_(std::move(path)) {}

    const std::filesystem::path& path() const { return path_; }

    // Opens a connection: read-write, create, URI names, no-mutex; 5 s busy timeout.
    Result<db::Connection> connect() const;

    // --- repository methods are declared below by concern, implemented in their own files ---

    // lifecycle_repository.cpp: brings a file of any earlier version (or none) up to date.
    Status initialize() const;

    // settings_repository.cpp: the two limits, parsed and clamped.
    Result<std::int64_t> conversation_output_char_cap() const;
    Result<std::int64_t> set_conversation_output_char_cap(std::int64_t value) const;
    Result<std::int64_t> analysis_event_budget_mb() const;
    Result<std::int64_t> set_analysis_event_budget_mb(std::int64_t value) const;

    // workspace_repository.cpp
    Result<std::vector<LocalWorkspaceSummary>> list_local_workspaces() const;
    Status switch_active_workspace(std::string_view workspace_id) const;
    Result<ActiveWorkspaceSummary> active_workspace_summary() const;

    // session_repository.cpp: stores one parsed session in the active workspace, replacing
    // its rows, in one transaction.
    Result<SessionWriteReport> upsert_session(const ParsedSession& session) const;
    // A connection for the many writes of one full capture, at the store's safety level
    // (synchronous = NORMAL), with savepoint journals in memory and a larger page cache; opening
    // one per session costs a checkpoint and a sync each time.
    Result<db::Connection> connect_capture_writer() const;
    Result<bool> session_exists(std::string_view session_id) const;

    // fingerprint_repository.cpp: lets a full capture skip files that did not change.
    Status record_session_file_fingerprint(std::string_view source_path, std::string_view session_id,
                                           std::int64_t file_size, std::int64_t modified_ns,
                                           std::string_view inputs = {}) const;
    Result<std::optional<SessionFileFingerprint>> session_file_fingerprint(std::string_view source_path) const;
    // Every fingerprint whose session row still exists, by source path (one read per pass).
    Result<std::unordered_map<std::string, SessionFileFingerprint>> current_session_file_fingerprints() const;
    Status clear_session_file_fingerprints() const;

    // conversation_repository.cpp: the rebuilt turns of one session and its stored rows as they are.
    Result<std::vector<ConversationTurnData>> get_session_conversation(const std::string& session_id) const;
    Result<std::vector<SessionThinkingBlock>> list_session_thinking_blocks(const std::string& session_id) const;
    Result<std::vector<SessionConversationMessage>> list_session_conversation_messages(
        const std::string& session_id) const;
    Result<std::optional<std::string>> get_session_source_path(const std::string& session_id) const;

    // process_snapshot_repository.cpp: one sample for the active workspace, which then keeps
    // only its newest 100 rows.
    Status insert_process_snapshots(const std::vector<ProcessSnapshot>& snapshots) const;

    // Session views (session_browser_repository.cpp, session_tools_repository.cpp): read models of
    // the sessions page and a session's tools tab, always within the active workspace.
    Result<SessionBrowserSnapshot> build_session_browser_snapshot() const;
    Result<SessionToolsSnapshot> build_session_tools_snapshot(const std::string& session_id) const;
    Result<std::optional<SessionToolCallDetail>> build_session_tool_call_detail(const std::string& session_id,
                                                                               const std::string& call_id) const;

    // dashboard_repository.cpp: the dashboard's read model; the three values the application
    // state owns are passed in and handed back inside the result.
    Result<DashboardSnapshot> build_dashboard_snapshot(TelemetryBootstrapState telemetry,
                                                       std::vector<ProcessSnapshot> processes,
                                                       std::optional<OrderedJson> usage_history) const;
    Result<std::vector<CommandAggregate>> build_top_commands_snapshot() const;

    // telemetry_status_repository.cpp: counts of stored telemetry exports with the collector's
    // runtime facts (the table has no workspace, so the counts span every workspace).
    Result<TelemetryBootstrapState> build_telemetry_bootstrap_state(std::string collector_status,
                                                                    std::string collector_endpoint,
                                                                    std::string config_path, bool config_enabled,
                                                                    std::string projection_status,
                                                                    std::optional<std::string> last_error) const;

    // telemetry_store_repository.cpp: received OTLP exports stored raw, projected into decoded
    // events (one BEGIN IMMEDIATE transaction per export), metric rows attributed to a session by
    // nearby log rows, and the start-up pass over whatever an earlier run left unprojected.
    struct UnresolvedMetricRow {
        std::int64_t id = 0;
        std::string occurred_at;
        std::optional<std::string> originator;
        std::optional<std::string> session_source;
        std::optional<std::string> model;
    };
    Result<std::int64_t> insert_otel_export(std::string_view signal_type, std::string_view request_path,
                                            const std::optional<std::string>& content_type,
                                            const std::optional<std::string>& content_encoding,
                                            std::string_view body) const;
    Status project_otel_export(std::int64_t export_id) const;
    Status correlate_metric_events_for_export(std::int64_t export_id) const;
    static Status correlate_metric_rows(db::Connection& conn, const std::vector<UnresolvedMetricRow>& rows);
    Result<std::int64_t> backfill_otel_projections() const;

    // sentiment_repository.cpp: the user's votes and the prompts that ask for them.
    Result<SessionSentimentVote> set_session_sentiment_vote(const std::string& session_id,
                                                            const std::string& sentiment) const;
    Status clear_session_sentiment_vote(const std::string& session_id) const;
    Status dismiss_session_sentiment_prompt(const std::string& session_id, const std::string& reason) const;
    Result<std::vector<SessionSentimentPrompt>> list_pending_session_sentiment_prompts(std::int64_t limit) const;

    // telemetry_views_repository.cpp: one session's telemetry totals and newest events (active
    // workspace only), and the bounded maintenance of the telemetry tables.
    Result<std::optional<SessionTelemetrySummary>> build_session_telemetry_summary(const std::string& session_id) const;
    Result<std::vector<SessionTelemetryEvent>> list_session_telemetry_events(const std::string& session_id,
                                                                             std::int64_t limit) const;
    Status maybe_run_otel_storage_maintenance() const;

    // session_detail_repository.cpp: everything the session detail screen shows of one session
    // of the active workspace; "Query returned no rows" for any other id.
    Result<SessionDetailSnapshot> build_session_detail_snapshot(const std::string& session_id) const;

    // analysis_input_repository.cpp: everything the waste rules look at for one session of the
    // active workspace, read in one transaction; and the sentiment view of the session detail
    // (none for a session the active workspace does not hold).
    Result<AnalysisInput> build_analysis_input(const std::string& session_id) const;
    static Result<AnalysisRepoRecurrence> build_repo_recurrence(db::Connection& conn,
                                                                const std::string& workspace_id,
                                                                const std::string& cwd);
    Result<std::optional<SessionSentimentAnalysis>> build_session_sentiment_analysis(
        const std::string& session_id) const;

    // analysis_repository.cpp: the AI analysis of a session (thread, turns, events within the
    // workspace's event budget) and the analyses stored with their rule findings.
    Status upsert_analysis_thread(const std::string& session_id, const std::string& thread_id,
                                  const std::string& workspace_path, const std::string& repo_copy_path,
                                  const std::string& summary_file_path, const std::string& status) const;
    Result<std::int64_t> next_analysis_turn_index(const std::string& session_id) const;
    Result<std::int64_t> insert_analysis_thread_turn(const std::string& session_id, const std::string& thread_id,
                                                     std::int64_t turn_index, const std::string& prompt_role,
                                                     const std::string& prompt_text,
                                                     const std::string& status) const;
    Status update_analysis_thread_status(const std::string& session_id, const std::string& status,
                                         const std::optional<std::string>& last_error,
                                         const std::optional<std::string>& turn_started_at,
                                         const std::optional<std::string>& turn_completed_at) const;
    Status replace_analysis_thread_id(const std::string& session_id, const std::string& old_thread_id,
                                      const std::string& new_thread_id) const;
    Result<AnalysisThreadEventRecord> insert_analysis_thread_event(
        const std::string& session_id, const std::string& thread_id, std::int64_t turn_index,
        std::int64_t sequence, const std::string& event_type, const std::optional<std::string>& item_type,
        const std::optional<std::string>& item_id, const OrderedJson& payload) const;
    Status complete_analysis_thread_turn(const std::string& session_id, std::int64_t turn_index,
                                         const std::string& status, std::optional<std::int64_t> input_tokens,
                                         std::optional<std::int64_t> cached_input_tokens,
                                         std::optional<std::int64_t> output_tokens) const;
    Result<AnalysisRecord> insert_analysis_from_summary(const std::string& session_id,
                                                        const std::string& summary_markdown) const;
    Result<SessionAnalysisState> build_session_analysis_state(const std::string& session_id) const;
    Result<AnalysisWorkspaceSession> build_analysis_workspace_session(const std::string& session_id) const;
    // At start-up: threads and turns an earlier process left "running" become "interrupted",
    // with the settling time as their completion time.
    Status settle_interrupted_analysis_runs() const;

private:
    std::filesystem::path path_;
};

// The one-key settings the cloud account writes, each on its own connection.
class SettingsRepository {
public:
    explicit SettingsRepository(const Database& db) : db_(db) {}
    Status set_desktop_cloud_auth_person_id(std::string_view person_id) const;
    Status clear_desktop_cloud_auth_person_id() const;
    Status set_desktop_cloud_auth_api_base_url(std::string_view url) const;

private:
    const Database& db_;
};

}  // namespace quorvane
