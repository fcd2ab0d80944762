// The local store: one SQLite file. Database holds only the file path; every operation opens
// its own connection. Repository files (session_repository.cpp, ...) add methods here, grouped
// by concern, and declare their free functions and records in a header of their own beside
// them; initialisation and migrations are in lifecycle_repository.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/time.h"
#include "db/connection.h"

namespace quorvane {

// The records the methods take and give; a caller includes the model header of what it uses.
struct ActiveWorkspaceSummary;
struct AnalysisInput;
struct AnalysisRecord;
struct AnalysisThreadEventRecord;
struct AnalysisWorkspaceSession;
struct CodexUsageHistorySnapshot;
struct CodexUsageSnapshot;
struct CommandAggregate;
struct ConversationTurnData;
struct BridgeSettings;
struct DashboardRows;
struct ExtensionUsageRecord;
struct ExtensionUsageUpdate;
struct DecodedOtelEvent;
struct LinkedWorktreeInfo;
struct LocalWorkspaceSummary;
struct ManagedProjectSummary;
struct ParsedSession;
struct PendingSentimentPromptRow;
struct ProcessSnapshot;
struct NewProjectThread;
struct ProjectManagerSettings;
struct ProjectThreadDefaults;
struct ProjectThreadDetail;
struct ProjectThreadStateUpdate;
struct ProjectThreadSummary;
struct ProjectThreadTimelineRow;
struct ProjectThreadTurnUpdate;
struct ProjectWorktreeRecord;
struct RelatedSessionRecord;
struct SessionAnalysisState;
struct SessionBrowserRows;
struct SessionConversationMessage;
struct SessionDetailRows;
struct SessionFileFingerprint;
struct SessionLinkCandidate;
struct SessionProjectLink;
struct SessionFileFailure;
struct SessionSentimentVote;
struct SessionTelemetryEvent;
struct SessionTelemetrySummary;
struct SessionThinkingBlock;
struct SessionToolRow;
struct SessionWriteReport;
struct TelemetryBootstrapState;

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
    // The stored shell calls, and the other calls whose category is blank or "other", each
    // handed to `reclassify`, which may change its two intent columns; the changed ones are
    // written back, all in one transaction with the stamp of `rules_version`. Nothing is read
    // when the store's stamp is that version already: the calls were classified under those
    // rules, at their capture or by an earlier refresh.
    struct StoredShellCall {
        std::string call_id;
        std::string tool_name;
        std::string arguments_json;
        std::optional<std::string> operation_intent;
        std::optional<std::string> intent_category;
        std::optional<std::string> extracted_command;
        std::optional<std::string> command_category;
    };
    using ShellCallReclassifier = std::function<void(StoredShellCall&)>;
    Status refresh_shell_call_intents(std::string_view rules_version, const ShellCallReclassifier& reclassify) const;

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
    // The working directory a captured session recorded; none for a session the store does not hold.
    Result<std::optional<std::string>> session_working_directory(std::string_view session_id) const;

    // fingerprint_repository.cpp: lets a full capture skip files that did not change.
    Status record_session_file_fingerprint(std::string_view source_path, std::string_view session_id,
                                           std::int64_t file_size, std::int64_t modified_ns,
                                           std::string_view inputs = {}) const;
    Result<std::optional<SessionFileFingerprint>> session_file_fingerprint(std::string_view source_path) const;
    // Every fingerprint whose session row still exists, by source path (one read per pass).
    Result<std::unordered_map<std::string, SessionFileFingerprint>> current_session_file_fingerprints() const;
    Status clear_session_file_fingerprints() const;
    // Files that failed to parse, by source path, with their size and modification time then.
    Result<std::unordered_map<std::string, SessionFileFailure>> session_file_failures() const;
    // Records the files of a pass that failed, and forgets those given as gone or stored since.
    Status update_session_file_failures(const std::vector<SessionFileFailure>& failed,
                                        const std::vector<std::string>& forgotten) const;

    // conversation_repository.cpp: a session's stored reasoning blocks and messages as they are
    // (read_session_conversation_rows hands out the rows its turns are made of).
    Result<std::vector<SessionThinkingBlock>> list_session_thinking_blocks(const std::string& session_id) const;
    Result<std::vector<SessionConversationMessage>> list_session_conversation_messages(
        const std::string& session_id) const;
    Result<std::optional<std::string>> get_session_source_path(const std::string& session_id) const;

    // process_snapshot_repository.cpp: one sample for the active workspace, which then keeps
    // only its newest 100 rows.
    Status insert_process_snapshots(const std::vector<ProcessSnapshot>& snapshots) const;

    // Session views (session_browser_repository.cpp, session_tools_repository.cpp): the rows of
    // the sessions page and a session's tools tab, always within the active workspace. The tool
    // rows come in time order (started_at, else event_time, else last), ties by call id, with
    // their intent columns as stored.
    Result<SessionBrowserRows> list_session_browser_rows() const;
    Result<std::vector<SessionToolRow>> list_session_tool_rows(const std::string& session_id) const;

    // dashboard_repository.cpp: the dashboard's rows.
    Result<DashboardRows> read_dashboard_rows() const;
    Result<std::vector<CommandAggregate>> build_top_commands_snapshot() const;

    // telemetry_status_repository.cpp: counts of stored telemetry exports with the collector's
    // runtime facts (the table has no workspace, so the counts span every workspace).
    Result<TelemetryBootstrapState> build_telemetry_bootstrap_state(std::string collector_status,
                                                                    std::string collector_endpoint,
                                                                    std::string config_path, bool config_enabled,
                                                                    std::string projection_status,
                                                                    std::optional<std::string> last_error) const;

    // telemetry_store_repository.cpp: received OTLP exports stored raw, their decoded events
    // (one BEGIN IMMEDIATE transaction per export), their projection state, metric rows
    // attributed to a session by nearby log rows, and the exports an earlier run left
    // unprojected. The collector decodes (observability/otlp_projection.h).
    struct StoredOtelExport {
        std::string signal_type;
        std::string received_at;
        std::string body;
    };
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
    // "Query returned no rows" for an id the table does not hold.
    Result<StoredOtelExport> read_otel_export(std::int64_t export_id) const;
    Status mark_otel_export_failed(std::int64_t export_id, std::string_view error) const;
    // Replaces the export's events; the model's streaming fragments are never stored. Rows that
    // would hold more than `max_stored_bytes` of text in all (attributes and typed columns) are
    // not stored: nothing changes and the error says so.
    Status replace_otel_export_events(std::int64_t export_id, const std::vector<DecodedOtelEvent>& events,
                                      std::size_t max_stored_bytes) const;
    Status mark_otel_export_projected(std::int64_t export_id) const;
    Status correlate_metric_events_for_export(std::int64_t export_id) const;
    static Status correlate_metric_rows(db::Connection& conn, const std::vector<UnresolvedMetricRow>& rows);
    // The same on a connection the caller holds across exports (the collector's).
    static Result<std::int64_t> insert_otel_export(db::Connection& conn, std::string_view signal_type,
                                                   std::string_view request_path,
                                                   const std::optional<std::string>& content_type,
                                                   const std::optional<std::string>& content_encoding,
                                                   std::string_view body);
    static Result<StoredOtelExport> read_otel_export(db::Connection& conn, std::int64_t export_id);
    static Status mark_otel_export_failed(db::Connection& conn, std::int64_t export_id, std::string_view error);
    static Status replace_otel_export_events(db::Connection& conn, std::int64_t export_id,
                                             const std::vector<DecodedOtelEvent>& events,
                                             std::size_t max_stored_bytes);
    static Status mark_otel_export_projected(db::Connection& conn, std::int64_t export_id);
    static Status correlate_metric_events_for_export(db::Connection& conn, std::int64_t export_id);
    // Never projected (a decode that failed is not retried), in id order.
    Result<std::vector<std::int64_t>> list_unprojected_otel_export_ids() const;
    Status correlate_unresolved_metric_events() const;

    // sentiment_repository.cpp: the user's votes and the prompts that ask for them.
    Result<SessionSentimentVote> set_session_sentiment_vote(const std::string& session_id,
                                                            const std::string& sentiment) const;
    Status clear_session_sentiment_vote(const std::string& session_id) const;
    Status dismiss_session_sentiment_prompt(const std::string& session_id, const std::string& reason) const;
    Result<std::vector<PendingSentimentPromptRow>> list_pending_session_sentiment_prompt_rows(
        std::int64_t limit) const;

    // telemetry_views_repository.cpp: one session's telemetry totals and newest events (active
    // workspace only), and the bounded maintenance of the telemetry tables.
    Result<std::optional<SessionTelemetrySummary>> build_session_telemetry_summary(const std::string& session_id) const;
    Result<std::vector<SessionTelemetryEvent>> list_session_telemetry_events(const std::string& session_id,
                                                                             std::int64_t limit) const;
    Status maybe_run_otel_storage_maintenance() const;

    // session_detail_repository.cpp: the rows of everything the session detail screen shows of
    // one session of the active workspace ("Query returned no rows" for any other id), read on
    // one connection from one snapshot; it writes nothing.
    Result<SessionDetailRows> read_session_detail_rows(const std::string& session_id) const;

    // analysis_input_repository.cpp: the stored part of what the waste rules look at for one
    // session of the active workspace, read in one transaction; and the part the sentiment
    // reads (none for a session the active workspace does not hold).
    Result<AnalysisInput> read_analysis_input(const std::string& session_id) const;
    Result<std::optional<AnalysisInput>> read_session_sentiment_input(const std::string& session_id) const;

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
    // Stores the record (session, summary, findings, recommendations) with the agent's whole
    // answer in the active workspace; the record comes back with its id and creation time.
    Result<AnalysisRecord> insert_analysis(AnalysisRecord record, const std::string& raw_response) const;
    // The thread, its turns and events as stored; the summary sections are left to the reader.
    Result<SessionAnalysisState> read_session_analysis_state(const std::string& session_id) const;
    Result<AnalysisWorkspaceSession> build_analysis_workspace_session(const std::string& session_id) const;
    // At start-up: threads and turns an earlier process left "running" become "interrupted",
    // with the settling time as their completion time.
    Status settle_interrupted_analysis_runs() const;

    // project_repository.cpp: managed projects and their worktree rows, the sessions linked to
    // them and the project-manager settings, in the active workspace. Multi-statement writes take
    // the write lock at their start; reads after a write use a new connection.
    Result<std::vector<ManagedProjectSummary>> list_managed_projects() const;
    Result<std::optional<ManagedProjectSummary>> get_managed_project(std::string_view project_id) const;
    // Upserted by common dir: a known one keeps its id and creation time, and its scan time unless
    // one is given.
    Result<ManagedProjectSummary> upsert_managed_project(std::string_view display_name,
                                                         std::string_view canonical_repo_root,
                                                         std::string_view canonical_git_common_dir,
                                                         const std::optional<std::string>& last_scanned_at) const;
    // Unlinks its sessions, deletes its worktree rows and the project row; an unknown id succeeds.
    Status remove_managed_project(std::string_view project_id) const;
    // The sessions linked to the project directly or through one of its worktrees, newest first;
    // `project_name` holds the first of the own project's name, the worktree project's name and
    // the cwd (the caller names a cwd from git).
    Result<std::vector<RelatedSessionRecord>> list_related_sessions(std::string_view project_id) const;

    Result<std::vector<ProjectWorktreeRecord>> list_project_worktrees() const;
    Result<std::vector<ProjectWorktreeRecord>> list_project_worktrees_for_project(std::string_view project_id) const;
    Result<std::optional<ProjectWorktreeRecord>> get_project_worktree(std::string_view worktree_id) const;
    // One active row per scanned path (upserted by path), then the project's active rows git no
    // longer lists are deleted; archived rows stay. Answers the project's rows afterwards.
    Result<std::vector<ProjectWorktreeRecord>> replace_active_project_worktrees(
        std::string_view project_id, const std::vector<LinkedWorktreeInfo>& scanned) const;
    Result<ProjectWorktreeRecord> mark_project_worktree_archived(std::string_view worktree_id,
                                                                 std::string_view snapshot_path,
                                                                 std::string_view archived_at) const;
    Result<ProjectWorktreeRecord> restore_project_worktree(std::string_view worktree_id, std::string_view path,
                                                           const std::optional<std::string>& head_commit,
                                                           std::string_view restored_at, bool is_dirty) const;
    // An archived row for a snapshot no row names (one kept when its project was removed), so it
    // can be restored like any archived worktree.
    Result<ProjectWorktreeRecord> insert_archived_project_worktree(std::string_view project_id, std::string_view name,
                                                                   std::string_view branch_name,
                                                                   const std::optional<std::string>& head_commit,
                                                                   std::string_view snapshot_path,
                                                                   std::string_view archived_at) const;
    Status delete_project_worktree(std::string_view worktree_id) const;
    // The archive roots snapshots were written under in the active workspace, in the order they
    // were first used; remembering one twice keeps one entry.
    Status remember_archive_root(std::string_view root) const;
    Result<std::vector<std::string>> list_archive_roots() const;
    Status touch_project_worktree_last_opened_by_path(std::string_view path) const;

    // Every session of the workspace with its links, newest first, ties by id.
    Result<std::vector<SessionLinkCandidate>> list_project_session_candidates() const;
    Status relink_session_project(const SessionProjectLink& link) const;
    // Several re-links under one write lock; a failing one ends the call with its error and the
    // ones before it stay written.
    Status relink_session_projects(const std::vector<SessionProjectLink>& links) const;

    Result<ProjectManagerSettings> get_project_manager_settings() const;
    Result<ProjectManagerSettings> set_project_manager_settings(const ProjectManagerSettings& settings) const;

    // codex_usage_repository.cpp: the newest stored usage reading of one account key (by fetch
    // time, then row id).
    Result<std::optional<CodexUsageSnapshot>> latest_codex_usage_sample(std::string_view account_key) const;
    // One row per reading; the reading's status is not kept.
    Status insert_codex_usage_sample(const CodexUsageSnapshot& sample) const;
    // The 24 hours up to `now` (UTC hours), each with the tokens every session reported in it and
    // the account's samples fetched in it.
    Result<CodexUsageHistorySnapshot> build_codex_usage_history_snapshot(std::string_view account_key,
                                                                         SysTime now) const;

    // opencode_repository.cpp: the last usage reading pushed for each OpenCode account key, and
    // the bridge's key/value settings.
    Status upsert_opencode_extension_usage(std::string_view account_key, const ExtensionUsageUpdate& update) const;
    Result<std::optional<ExtensionUsageRecord>> get_latest_opencode_extension_usage(std::string_view account_key) const;
    Result<std::optional<std::string>> get_bridge_setting(std::string_view key) const;
    Status set_bridge_setting(std::string_view key, std::string_view value) const;
    Result<BridgeSettings> get_bridge_settings() const;
    Status record_extension_push(SysTime at) const;
    // One push as the bridge stores it: the reading, then the push time, on one connection. A
    // failed push time leaves the reading stored.
    Status store_extension_push(std::string_view account_key, const ExtensionUsageUpdate& update, SysTime at) const;
    Result<std::optional<SysTime>> get_last_extension_push() const;

    // project_thread_repository.cpp: project threads, their turns, timeline and defaults, in the
    // active workspace; each statement commits on its own.
    Result<std::vector<ProjectThreadSummary>> list_project_threads(const std::optional<std::string>& project_id,
                                                                   bool include_archived) const;
    Result<std::optional<ProjectThreadSummary>> get_project_thread_summary(std::string_view thread_id) const;
    Result<ProjectThreadSummary> create_project_thread(const NewProjectThread& thread) const;
    Status update_project_thread_state(std::string_view thread_id, const ProjectThreadStateUpdate& update) const;
    // The Codex thread a run started or resumed, kept the moment Codex names it; nothing else moves.
    Status set_project_thread_codex_thread_id(std::string_view thread_id, std::string_view codex_thread_id) const;
    Result<std::int64_t> next_project_thread_turn_index(std::string_view thread_id) const;
    Status insert_project_thread_turn(std::string_view thread_id, std::int64_t turn_index, std::string_view input_text,
                                      std::string_view status) const;
    Status update_project_thread_turn(std::string_view thread_id, std::int64_t turn_index,
                                      const ProjectThreadTurnUpdate& update) const;
    Result<std::int64_t> next_project_thread_sequence(std::string_view thread_id) const;
    Result<ProjectThreadTimelineRow> insert_project_thread_item(std::string_view thread_id,
                                                                std::optional<std::int64_t> turn_index,
                                                                std::int64_t sequence, std::string_view item_kind,
                                                                const std::optional<std::string>& item_id,
                                                                const Json& payload,
                                                                const std::optional<std::string>& summary_text) const;
    Result<ProjectThreadTimelineRow> insert_project_thread_runtime_event(std::string_view thread_id,
                                                                         std::optional<std::int64_t> turn_index,
                                                                         std::int64_t sequence,
                                                                         std::string_view event_type,
                                                                         const Json& payload) const;
    // One connection for the many small writes of a running turn: each commits to the WAL without
    // waiting for the disk, as the capture writer does.
    Result<db::Connection> connect_project_thread_writer() const;
    static Result<ProjectThreadTimelineRow> insert_project_thread_item(
        db::Connection& conn, std::string_view thread_id, std::optional<std::int64_t> turn_index,
        std::int64_t sequence, std::string_view item_kind, const std::optional<std::string>& item_id,
        const Json& payload, const std::optional<std::string>& summary_text);
    static Result<ProjectThreadTimelineRow> insert_project_thread_runtime_event(db::Connection& conn,
                                                                                std::string_view thread_id,
                                                                                std::optional<std::int64_t> turn_index,
                                                                                std::int64_t sequence,
                                                                                std::string_view event_type,
                                                                                const Json& payload);
    // With an empty list of pending approvals; the application state adds its own.
    Result<ProjectThreadDetail> get_project_thread_detail(std::string_view thread_id) const;
    Result<ProjectThreadDefaults> get_project_thread_defaults(std::string_view project_id) const;
    Result<ProjectThreadDefaults> set_project_thread_defaults(const ProjectThreadDefaults& defaults) const;
    // The title trimmed (an all-blank one stored as the empty text); nothing matched is no error.
    Status rename_project_thread(std::string_view thread_id, std::string_view title) const;
    // Read back: "project thread not found after archive update" when the thread is not there.
    Result<ProjectThreadSummary> set_project_thread_archived(std::string_view thread_id, bool archived) const;
    // A second import of the same thread replaces its source and time; workspace and project stay.
    Status upsert_project_thread_import(std::string_view thread_id, std::string_view project_id,
                                        std::string_view source_codex_home, std::string_view source_thread_id,
                                        const std::optional<std::string>& source_path) const;
    // A fork's copy of `source_id`'s turns, items and runtime events into `target_id`, sequences
    // kept, in one transaction: the copied turns start now, the items lose their Codex item ids,
    // and a stored payload that is not JSON arrives as {"raw": text}, as the detail shows it.
    Status copy_project_thread_history(std::string_view source_id, std::string_view target_id) const;
    // At start-up: threads and turns an earlier process left "running" become "interrupted" with
    // `message` and the settling time as completion time, in every workspace.
    Status settle_interrupted_project_threads(std::string_view message) const;

private:
    std::filesystem::path path_;
};

}  // namespace quorvane
