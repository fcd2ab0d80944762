// Layout of quorvane.sqlite.
//
// General rules: SQLite types only; timestamps are RFC 3339 text (UTC, +00:00) except the
// `datetime('now')` defaults of the two OpenCode bridge tables; flags are INTEGER 0/1; no foreign
// keys (rows link by id and deleting a parent never cascades); no unique index — uniqueness comes
// only from primary keys and UNIQUE constraints. Every statement is IF NOT EXISTS, so the batch is
// run at every start; there is no version number.
//
// Migrations are additive: a column a later version introduced is appended to its table by
// `late_columns()` (in an upgraded file it sits at the end; queries always name columns), and the
// indexes over such columns are created only afterwards by `late_indexes()`, so an old file
// upgrades instead of failing on an index over a column it does not have yet. Upgraded files give
// their `workspace_id` columns the default 'workspace-personal-default', so rows written before
// workspaces existed belong to the local personal workspace. Nothing is ever dropped but indexes
// no query reads any more (dashboard_totals_repository.cpp names them).
//
// Views come last, over the upgraded columns: `stored_views()` gives each its defining SELECT, and a
// stored view whose text differs is replaced, so a changed definition reaches old files too.
//
// Tables, by group:
//  capture (one session file = one `sessions` row plus child rows; written only by the session
//  write path, which replaces the children wholesale):
//   sessions                  one captured Codex session; `project_id`/`worktree_id` are set by
//                             project matching and survive re-imports
//   tool_calls                one tool call; `call_id` is unique across the whole table
//   thinking_blocks           one reasoning text of a session
//   conversation_messages     one content item of a message; "output_text" items cut to the cap
//   conversation_turn_events  model changes, aborted turns, user messages
//   memory_artifacts          an always-loaded instruction file (AGENTS.md) a session saw
//   session_file_fingerprints size and mtime of a session file when it was last stored, and
//                             the other inputs of its rows (index name, output cap, instruction
//                             files); lets a full capture skip files whose rows would not change
//   directory_project_names   the display name of a session's working directory, as the
//                             capture found it, so that views run no git
//   directory_repository_identities  what git said a directory is (repository root, common dir,
//                             display name; all NULL outside a repository), asked once per
//                             directory by the capture, a rescan or the project candidates
//   session_file_failures     size and mtime of a session file when it last failed to parse, so
//                             a broken file is read again only once it changed
//   dashboard_call_totals     derived: calls, output bytes and durations of `tool_calls` per
//                             workspace, tool name and command key, kept by triggers on `tool_calls`
//                             (created, and the totals refilled, by initialisation when missing)
//   session_output_totals     derived: calls and output bytes of `tool_calls` per workspace and
//                             session, kept the same way
//  settings and scope:
//   app_settings              key/value settings; workspace- or person-scoped keys are "key:id"
//   people, workspaces, workspace_memberships   the local person, personal workspace, membership
//  analysis (waste analysis and its session-analysis agent):
//   analyses                  one stored analysis result of a session
//   analysis_threads          the agent thread of a session (one per session)
//   analysis_thread_turns     one turn of such a thread
//   analysis_thread_events    one streamed event of a turn; bounded per workspace by a budget
//  sentiment:
//   session_sentiment_votes              one vote per (workspace, session)
//   session_sentiment_prompt_dismissals  one dismissed prompt per (workspace, session)
//  usage and bridge (no workspace column):
//   codex_usage_samples       history of fetched usage of saved Codex accounts
//   opencode_extension_usage  latest usage pushed by the OpenCode browser extension
//   bridge_settings           key/value settings of the extension bridge, seeded with defaults
//  telemetry:
//   otel_exports              one received OTLP export with its raw body until maintenance
//   otel_decoded_events       one decoded log record or metric point
//   process_snapshots         sampled agent processes, newest 100 per workspace
//  projects and threads:
//   managed_projects, project_scan_roots, project_worktrees, project_thread_defaults,
//   project_threads, project_thread_turns, project_thread_items, project_thread_runtime_events,
//   project_thread_imports
//  cloud sync:
//   cloud_sync_session_manifests, cloud_sync_upload_outbox, cloud_sync_restore_requests,
//   cloud_sync_unqueued_sessions (changed session files the next upload pass queues)
//
// Views:
//   session_projects          one row per session: the project it belongs to, its own or that of
//                             its worktree, with the project's name and the worktree's
#include "db/schema.h"

#include <array>

namespace quorvane::db {

namespace {

constexpr std::string_view kSchemaBatch = R"SQL(
PRAGMA synchronous = NORMAL;

CREATE TABLE IF NOT EXISTS sessions (
    id TEXT PRIMARY KEY,
    workspace_id TEXT NOT NULL,
    title TEXT NOT NULL,
    source_path TEXT NOT NULL UNIQUE,
    started_at TEXT NULL,
    updated_at TEXT NULL,
    cwd TEXT NOT NULL,
    originator TEXT NOT NULL,
    cli_version TEXT NOT NULL,
    source TEXT NOT NULL,
    model_provider TEXT NOT NULL,
    total_input_tokens INTEGER NOT NULL DEFAULT 0,
    cached_input_tokens INTEGER NOT NULL DEFAULT 0,
    total_output_tokens INTEGER NOT NULL DEFAULT 0,
    total_reasoning_tokens INTEGER NOT NULL DEFAULT 0,
    total_tokens INTEGER NOT NULL DEFAULT 0,
    context_window INTEGER NOT NULL DEFAULT 0,
    plan_type TEXT NOT NULL DEFAULT '',
    rate_limit_id TEXT NULL,
    rate_limit_name TEXT NULL,
    tool_call_count INTEGER NOT NULL DEFAULT 0,
    imported_at TEXT NOT NULL,
    peak_context_tokens INTEGER NOT NULL DEFAULT 0,
    forked_from_id TEXT NULL,
    model_provider_stated INTEGER NOT NULL DEFAULT 1,
    models_json TEXT NULL
);

CREATE TABLE IF NOT EXISTS tool_calls (
    call_id TEXT PRIMARY KEY,
    workspace_id TEXT NOT NULL,
    session_id TEXT NOT NULL,
    turn_id TEXT NULL,
    event_time TEXT NULL,
    tool_name TEXT NOT NULL,
    arguments_json TEXT NOT NULL,
    output_text TEXT NOT NULL,
    output_bytes INTEGER NOT NULL DEFAULT 0,
    extracted_command TEXT NULL,
    command_category TEXT NULL,
    operation_intent TEXT NULL,
    intent_category TEXT NULL,
    command_signature TEXT NULL,
    duration_ms INTEGER NULL,
    started_at TEXT NULL,
    completed_at TEXT NULL,
    exit_code INTEGER NULL
);
CREATE INDEX IF NOT EXISTS idx_tool_calls_session_output_bytes
    ON tool_calls (session_id, output_bytes DESC, tool_name, call_id);
CREATE INDEX IF NOT EXISTS idx_tool_calls_session_event_time_call_id
    ON tool_calls (session_id, event_time, call_id);

CREATE TABLE IF NOT EXISTS session_output_totals (
    workspace_id TEXT NOT NULL,
    session_id TEXT NOT NULL,
    calls INTEGER NOT NULL,
    output_bytes INTEGER NOT NULL,
    PRIMARY KEY (workspace_id, session_id)
) WITHOUT ROWID;

-- `counted` is 0 for bare shell calls (no intent, no extracted command), which the dashboard's
-- top commands leave out; `duration_ms` sums over the `timed_calls` that have a duration.
CREATE TABLE IF NOT EXISTS dashboard_call_totals (
    workspace_id TEXT NOT NULL,
    tool_name TEXT NOT NULL,
    command_key TEXT NOT NULL,
    counted INTEGER NOT NULL,
    calls INTEGER NOT NULL,
    output_bytes INTEGER NOT NULL,
    duration_ms INTEGER NOT NULL,
    timed_calls INTEGER NOT NULL,
    PRIMARY KEY (workspace_id, tool_name, command_key, counted)
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS thinking_blocks (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id TEXT NOT NULL,
    turn_id TEXT NULL,
    sequence INTEGER NOT NULL,
    event_time TEXT NULL,
    content TEXT NOT NULL,
    content_length INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_thinking_blocks_session_sequence ON thinking_blocks (session_id, sequence);
CREATE INDEX IF NOT EXISTS idx_thinking_blocks_turn_id ON thinking_blocks (turn_id);

CREATE TABLE IF NOT EXISTS conversation_messages (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id TEXT NOT NULL,
    turn_id TEXT NULL,
    sequence INTEGER NOT NULL,
    event_time TEXT NULL,
    role TEXT NOT NULL,
    content_type TEXT NOT NULL,
    content TEXT NOT NULL,
    content_length INTEGER NOT NULL DEFAULT 0,
    is_truncated INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_conversation_messages_session_sequence
    ON conversation_messages (session_id, sequence);
CREATE INDEX IF NOT EXISTS idx_conversation_messages_turn_id ON conversation_messages (turn_id);

CREATE TABLE IF NOT EXISTS conversation_turn_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id TEXT NOT NULL,
    turn_id TEXT NULL,
    sequence INTEGER NOT NULL,
    event_time TEXT NULL,
    event_type TEXT NOT NULL,
    message TEXT NULL,
    reason TEXT NULL,
    from_model TEXT NULL,
    to_model TEXT NULL,
    source TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_conversation_turn_events_session_sequence
    ON conversation_turn_events (session_id, sequence);
CREATE INDEX IF NOT EXISTS idx_conversation_turn_events_turn_id ON conversation_turn_events (turn_id);

CREATE TABLE IF NOT EXISTS memory_artifacts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    workspace_id TEXT NOT NULL,
    session_id TEXT NOT NULL,
    scope TEXT NOT NULL,
    path TEXT NOT NULL,
    byte_count INTEGER NOT NULL,
    line_count INTEGER NOT NULL,
    content TEXT NULL
);
CREATE INDEX IF NOT EXISTS idx_memory_artifacts_session_byte_count
    ON memory_artifacts (session_id, byte_count DESC, line_count DESC);

CREATE TABLE IF NOT EXISTS session_file_fingerprints (
    source_path TEXT PRIMARY KEY,
    session_id TEXT NOT NULL,
    file_size INTEGER NOT NULL,
    modified_ns INTEGER NOT NULL,
    recorded_at TEXT NOT NULL,
    inputs TEXT NULL
);

CREATE TABLE IF NOT EXISTS directory_project_names (
    cwd TEXT PRIMARY KEY,
    project_name TEXT NOT NULL
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS directory_repository_identities (
    cwd TEXT PRIMARY KEY,
    canonical_repo_root TEXT NULL,
    canonical_git_common_dir TEXT NULL,
    display_name TEXT NULL
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS session_file_failures (
    source_path TEXT PRIMARY KEY,
    file_size INTEGER NOT NULL,
    modified_ns INTEGER NOT NULL,
    recorded_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS app_settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS people (
    id TEXT PRIMARY KEY,
    display_name TEXT NOT NULL,
    email TEXT NULL,
    source TEXT NOT NULL DEFAULT 'local',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS workspaces (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    kind TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS workspace_memberships (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    workspace_id TEXT NOT NULL,
    person_id TEXT NOT NULL,
    role TEXT NOT NULL,
    status TEXT NOT NULL,
    joined_at TEXT NOT NULL,
    UNIQUE (workspace_id, person_id)
);
CREATE INDEX IF NOT EXISTS idx_workspace_memberships_workspace_id_person_id
    ON workspace_memberships (workspace_id, person_id);
CREATE INDEX IF NOT EXISTS idx_workspace_memberships_person_id_workspace_id
    ON workspace_memberships (person_id, workspace_id);

CREATE TABLE IF NOT EXISTS analyses (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    workspace_id TEXT NOT NULL,
    session_id TEXT NOT NULL,
    created_at TEXT NOT NULL,
    summary TEXT NOT NULL,
    raw_response TEXT NOT NULL,
    recommendations_json TEXT NOT NULL,
    findings_json TEXT NOT NULL DEFAULT '[]'
);
CREATE INDEX IF NOT EXISTS idx_analyses_session_created_at ON analyses (session_id, created_at DESC);

CREATE TABLE IF NOT EXISTS analysis_threads (
    session_id TEXT PRIMARY KEY,
    workspace_id TEXT NOT NULL,
    thread_id TEXT NOT NULL,
    workspace_path TEXT NOT NULL,
    repo_copy_path TEXT NOT NULL,
    summary_file_path TEXT NOT NULL,
    status TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    last_turn_started_at TEXT NULL,
    last_turn_completed_at TEXT NULL,
    last_error TEXT NULL
);

CREATE TABLE IF NOT EXISTS analysis_thread_turns (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id TEXT NOT NULL,
    workspace_id TEXT NOT NULL,
    thread_id TEXT NOT NULL,
    turn_index INTEGER NOT NULL,
    prompt_role TEXT NOT NULL,
    prompt_text TEXT NOT NULL,
    status TEXT NOT NULL,
    input_tokens INTEGER NULL,
    cached_input_tokens INTEGER NULL,
    output_tokens INTEGER NULL,
    created_at TEXT NOT NULL,
    completed_at TEXT NULL
);

CREATE TABLE IF NOT EXISTS analysis_thread_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id TEXT NOT NULL,
    workspace_id TEXT NOT NULL,
    thread_id TEXT NOT NULL,
    turn_index INTEGER NOT NULL,
    sequence INTEGER NOT NULL,
    event_type TEXT NOT NULL,
    item_type TEXT NULL,
    item_id TEXT NULL,
    payload_json TEXT NOT NULL,
    payload_bytes INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS session_sentiment_votes (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    workspace_id TEXT NOT NULL,
    session_id TEXT NOT NULL,
    sentiment TEXT NOT NULL,
    voted_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE (workspace_id, session_id)
);
CREATE INDEX IF NOT EXISTS idx_session_sentiment_votes_workspace_session
    ON session_sentiment_votes (workspace_id, session_id);
CREATE INDEX IF NOT EXISTS idx_session_sentiment_votes_workspace_updated
    ON session_sentiment_votes (workspace_id, updated_at DESC);

CREATE TABLE IF NOT EXISTS session_sentiment_prompt_dismissals (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    workspace_id TEXT NOT NULL,
    session_id TEXT NOT NULL,
    dismissed_at TEXT NOT NULL,
    reason TEXT NOT NULL,
    UNIQUE (workspace_id, session_id)
);
CREATE INDEX IF NOT EXISTS idx_session_sentiment_prompt_dismissals_workspace_session
    ON session_sentiment_prompt_dismissals (workspace_id, session_id);

CREATE TABLE IF NOT EXISTS codex_usage_samples (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    account_key TEXT NOT NULL,
    fetched_at TEXT NOT NULL,
    auth_mode TEXT NOT NULL,
    plan_type TEXT NULL,
    primary_used_percent REAL NULL,
    primary_window_minutes INTEGER NULL,
    primary_resets_at TEXT NULL,
    secondary_used_percent REAL NULL,
    secondary_window_minutes INTEGER NULL,
    secondary_resets_at TEXT NULL,
    has_credits INTEGER NULL,
    unlimited_credits INTEGER NULL,
    credits_balance TEXT NULL,
    error_message TEXT NULL
);
CREATE INDEX IF NOT EXISTS idx_codex_usage_samples_account_key_fetched_at
    ON codex_usage_samples (account_key, fetched_at DESC, id DESC);

CREATE TABLE IF NOT EXISTS opencode_extension_usage (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    account_key TEXT NOT NULL,
    fetched_at TEXT NOT NULL,
    rolling_usage_percent REAL NOT NULL,
    weekly_usage_percent REAL NOT NULL,
    monthly_usage_percent REAL NOT NULL,
    rolling_resets_at TEXT NOT NULL,
    weekly_resets_at TEXT NOT NULL,
    monthly_resets_at TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    UNIQUE (account_key)
);
CREATE INDEX IF NOT EXISTS idx_opencode_ext_usage_account ON opencode_extension_usage (account_key);
CREATE INDEX IF NOT EXISTS idx_opencode_ext_usage_fetched ON opencode_extension_usage (fetched_at);

CREATE TABLE IF NOT EXISTS bridge_settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS otel_exports (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    received_at TEXT NOT NULL,
    signal_type TEXT NOT NULL,
    request_path TEXT NOT NULL,
    content_type TEXT NULL,
    content_encoding TEXT NULL,
    body_size_bytes INTEGER NOT NULL,
    body BLOB NOT NULL,
    projected_at TEXT NULL,
    projection_status TEXT NOT NULL DEFAULT 'pending',
    projection_error TEXT NULL
);

CREATE TABLE IF NOT EXISTS otel_decoded_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    export_id INTEGER NOT NULL,
    session_id TEXT NULL,
    signal_type TEXT NOT NULL,
    occurred_at TEXT NOT NULL,
    event_name TEXT NOT NULL,
    event_kind TEXT NULL,
    conversation_id TEXT NULL,
    event_timestamp TEXT NULL,
    input_token_count INTEGER NULL,
    output_token_count INTEGER NULL,
    cached_token_count INTEGER NULL,
    reasoning_token_count INTEGER NULL,
    tool_token_count INTEGER NULL,
    duration_ms REAL NULL,
    metric_value REAL NULL,
    metric_unit TEXT NULL,
    metric_type TEXT NULL,
    tool_name TEXT NULL,
    call_id TEXT NULL,
    decision TEXT NULL,
    decision_source TEXT NULL,
    mcp_server TEXT NULL,
    mcp_server_origin TEXT NULL,
    model TEXT NULL,
    originator TEXT NULL,
    session_source TEXT NULL,
    auth_mode TEXT NULL,
    sandbox TEXT NULL,
    sandbox_policy TEXT NULL,
    app_version TEXT NULL,
    success INTEGER NULL,
    correlation_source TEXT NOT NULL,
    attributes_json TEXT NOT NULL,
    attributes_compacted_at TEXT NULL
);
CREATE INDEX IF NOT EXISTS idx_otel_decoded_events_export_id ON otel_decoded_events (export_id);
CREATE INDEX IF NOT EXISTS idx_otel_decoded_events_metrics_unresolved
    ON otel_decoded_events (export_id, occurred_at, id, originator, session_source, model)
    WHERE signal_type = 'metrics' AND session_id IS NULL;
CREATE INDEX IF NOT EXISTS idx_otel_decoded_events_logs_correlation
    ON otel_decoded_events (originator, session_source, model, occurred_at, session_id)
    WHERE signal_type = 'logs' AND session_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_otel_decoded_events_session_id ON otel_decoded_events (session_id);
CREATE INDEX IF NOT EXISTS idx_otel_decoded_events_session_occurred_id
    ON otel_decoded_events (session_id, occurred_at DESC, id DESC);

CREATE TABLE IF NOT EXISTS process_snapshots (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    workspace_id TEXT NOT NULL,
    captured_at TEXT NOT NULL,
    pid INTEGER NOT NULL,
    command TEXT NOT NULL,
    memory_bytes INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS managed_projects (
    id TEXT PRIMARY KEY,
    workspace_id TEXT NOT NULL,
    display_name TEXT NOT NULL,
    canonical_repo_root TEXT NOT NULL,
    canonical_git_common_dir TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    last_scanned_at TEXT NULL,
    UNIQUE (workspace_id, canonical_git_common_dir)
);
CREATE INDEX IF NOT EXISTS idx_managed_projects_workspace_name
    ON managed_projects (workspace_id, display_name, updated_at DESC);
CREATE INDEX IF NOT EXISTS idx_managed_projects_workspace_git_common_dir
    ON managed_projects (workspace_id, canonical_git_common_dir);

CREATE TABLE IF NOT EXISTS project_scan_roots (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    workspace_id TEXT NOT NULL,
    path TEXT NOT NULL,
    created_at TEXT NOT NULL,
    UNIQUE (workspace_id, path)
);
CREATE INDEX IF NOT EXISTS idx_project_scan_roots_workspace_path ON project_scan_roots (workspace_id, path);

CREATE TABLE IF NOT EXISTS project_worktrees (
    id TEXT PRIMARY KEY,
    workspace_id TEXT NOT NULL,
    project_id TEXT NOT NULL,
    name TEXT NOT NULL,
    branch_name TEXT NOT NULL,
    head_commit TEXT NULL,
    path TEXT NOT NULL,
    snapshot_path TEXT NULL,
    is_archived INTEGER NOT NULL DEFAULT 0,
    archived_at TEXT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    last_seen_at TEXT NULL,
    last_opened_at TEXT NULL,
    is_dirty INTEGER NOT NULL DEFAULT 0,
    UNIQUE (workspace_id, path)
);
CREATE INDEX IF NOT EXISTS idx_project_worktrees_workspace_project_archived
    ON project_worktrees (workspace_id, project_id, is_archived, name);
CREATE INDEX IF NOT EXISTS idx_project_worktrees_workspace_last_seen
    ON project_worktrees (workspace_id, last_seen_at DESC, last_opened_at DESC);

CREATE TABLE IF NOT EXISTS project_thread_defaults (
    project_id TEXT PRIMARY KEY,
    workspace_id TEXT NOT NULL,
    account_id TEXT NULL,
    model TEXT NULL,
    approval_policy TEXT NOT NULL DEFAULT 'never',
    sandbox_mode TEXT NOT NULL DEFAULT 'workspace-write',
    web_search_mode TEXT NOT NULL DEFAULT 'auto',
    reasoning_effort TEXT NULL,
    repo_target_mode TEXT NOT NULL DEFAULT 'project',
    additional_directories_json TEXT NOT NULL DEFAULT '[]',
    instructions_text TEXT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_project_thread_defaults_workspace_project
    ON project_thread_defaults (workspace_id, project_id);

CREATE TABLE IF NOT EXISTS project_threads (
    id TEXT PRIMARY KEY,
    workspace_id TEXT NOT NULL,
    project_id TEXT NOT NULL,
    worktree_id TEXT NULL,
    account_id TEXT NULL,
    codex_thread_id TEXT NULL,
    title TEXT NULL,
    status TEXT NOT NULL,
    repo_target_mode TEXT NOT NULL,
    cwd TEXT NOT NULL,
    codex_home_path TEXT NOT NULL,
    model TEXT NULL,
    model_provider TEXT NULL,
    approval_policy TEXT NULL,
    sandbox_mode TEXT NULL,
    web_search_mode TEXT NULL,
    reasoning_effort TEXT NULL,
    source_kind TEXT NOT NULL,
    is_imported INTEGER NOT NULL DEFAULT 0,
    is_archived INTEGER NOT NULL DEFAULT 0,
    archived_at TEXT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    last_turn_started_at TEXT NULL,
    last_turn_completed_at TEXT NULL,
    last_error TEXT NULL,
    preview TEXT NULL
);
CREATE INDEX IF NOT EXISTS idx_project_threads_workspace_project_archived
    ON project_threads (workspace_id, project_id, is_archived, updated_at DESC);
CREATE INDEX IF NOT EXISTS idx_project_threads_workspace_codex_thread
    ON project_threads (workspace_id, codex_thread_id);

CREATE TABLE IF NOT EXISTS project_thread_turns (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    thread_id TEXT NOT NULL,
    workspace_id TEXT NOT NULL,
    project_id TEXT NOT NULL,
    turn_id TEXT NULL,
    turn_index INTEGER NOT NULL,
    input_text TEXT NOT NULL,
    status TEXT NOT NULL,
    started_at TEXT NULL,
    completed_at TEXT NULL,
    usage_json TEXT NULL,
    error_text TEXT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE (workspace_id, thread_id, turn_index)
);
CREATE INDEX IF NOT EXISTS idx_project_thread_turns_workspace_thread_turn
    ON project_thread_turns (workspace_id, thread_id, turn_index);

CREATE TABLE IF NOT EXISTS project_thread_items (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    thread_id TEXT NOT NULL,
    workspace_id TEXT NOT NULL,
    project_id TEXT NOT NULL,
    turn_index INTEGER NULL,
    sequence INTEGER NOT NULL,
    item_kind TEXT NOT NULL,
    item_id TEXT NULL,
    payload_json TEXT NOT NULL,
    summary_text TEXT NULL,
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_project_thread_items_workspace_thread_sequence
    ON project_thread_items (workspace_id, thread_id, sequence);

CREATE TABLE IF NOT EXISTS project_thread_runtime_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    thread_id TEXT NOT NULL,
    workspace_id TEXT NOT NULL,
    project_id TEXT NOT NULL,
    turn_index INTEGER NULL,
    sequence INTEGER NOT NULL,
    event_type TEXT NOT NULL,
    payload_json TEXT NOT NULL,
    payload_bytes INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_project_thread_runtime_events_workspace_thread_sequence
    ON project_thread_runtime_events (workspace_id, thread_id, sequence);

CREATE TABLE IF NOT EXISTS project_thread_imports (
    thread_id TEXT PRIMARY KEY,
    workspace_id TEXT NOT NULL,
    project_id TEXT NOT NULL,
    source_codex_home TEXT NOT NULL,
    source_thread_id TEXT NOT NULL,
    source_path TEXT NULL,
    imported_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_project_thread_imports_workspace_project
    ON project_thread_imports (workspace_id, project_id, imported_at DESC);

CREATE TABLE IF NOT EXISTS cloud_sync_session_manifests (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    workspace_id TEXT NOT NULL,
    session_id TEXT NOT NULL,
    session_version_sha256 TEXT NOT NULL,
    source_path TEXT NOT NULL,
    source_path_fingerprint TEXT NULL,
    parsed_started_at TEXT NULL,
    parsed_updated_at TEXT NULL,
    uncompressed_bytes INTEGER NOT NULL DEFAULT 0,
    compressed_bytes INTEGER NULL,
    archive_object_key TEXT NULL,
    cloud_manifest_id TEXT NULL,
    workspace_device_id TEXT NULL,
    projection_status TEXT NULL,
    is_canonical_version INTEGER NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE (workspace_id, session_id, session_version_sha256)
);
CREATE INDEX IF NOT EXISTS idx_cloud_sync_session_manifests_workspace_updated
    ON cloud_sync_session_manifests (workspace_id, parsed_updated_at DESC, updated_at DESC, id DESC);

CREATE TABLE IF NOT EXISTS cloud_sync_upload_outbox (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    workspace_id TEXT NOT NULL,
    session_manifest_id INTEGER NOT NULL,
    outbox_status TEXT NOT NULL,
    retry_count INTEGER NOT NULL DEFAULT 0,
    next_retry_at TEXT NULL,
    last_attempted_at TEXT NULL,
    last_succeeded_at TEXT NULL,
    last_error TEXT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE (workspace_id, session_manifest_id)
);
CREATE INDEX IF NOT EXISTS idx_cloud_sync_upload_outbox_workspace_status
    ON cloud_sync_upload_outbox (workspace_id, outbox_status, next_retry_at, updated_at DESC);

-- A session whose file changed while Codex appended to it, noted without reading the file: the
-- next upload pass queues its content then, once however many changes were noted (`changes`).
CREATE TABLE IF NOT EXISTS cloud_sync_unqueued_sessions (
    workspace_id TEXT NOT NULL,
    session_id TEXT NOT NULL,
    source_path TEXT NOT NULL,
    started_at TEXT NULL,
    updated_at TEXT NULL,
    changes INTEGER NOT NULL,
    PRIMARY KEY (workspace_id, session_id)
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS cloud_sync_restore_requests (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    workspace_id TEXT NOT NULL,
    cloud_manifest_id TEXT NOT NULL,
    session_id TEXT NOT NULL,
    session_version_sha256 TEXT NOT NULL,
    restore_status TEXT NOT NULL,
    requested_at TEXT NOT NULL,
    completed_at TEXT NULL,
    local_source_path TEXT NULL,
    error_message TEXT NULL,
    UNIQUE (workspace_id, cloud_manifest_id)
);
CREATE INDEX IF NOT EXISTS idx_cloud_sync_restore_requests_workspace_status
    ON cloud_sync_restore_requests (workspace_id, restore_status, requested_at DESC);

INSERT OR IGNORE INTO bridge_settings (key, value, updated_at) VALUES
    ('enabled', 'true', datetime('now')),
    ('port', '43123', datetime('now')),
    ('auto_start', 'true', datetime('now')),
    ('refresh_requested', 'false', datetime('now'));
)SQL";

constexpr std::string_view kWorkspaceDefault = "TEXT NOT NULL DEFAULT 'workspace-personal-default'";

constexpr std::array<LateColumn, 42> kLateColumns{{
    {"session_file_fingerprints", "inputs", "TEXT NULL"},
    {"memory_artifacts", "content", "TEXT NULL"},
    {"otel_exports", "projected_at", "TEXT NULL"},
    {"otel_exports", "projection_status", "TEXT NOT NULL DEFAULT 'pending'"},
    {"otel_exports", "projection_error", "TEXT NULL"},
    {"otel_decoded_events", "conversation_id", "TEXT NULL"},
    {"otel_decoded_events", "event_timestamp", "TEXT NULL"},
    {"otel_decoded_events", "input_token_count", "INTEGER NULL"},
    {"otel_decoded_events", "output_token_count", "INTEGER NULL"},
    {"otel_decoded_events", "cached_token_count", "INTEGER NULL"},
    {"otel_decoded_events", "reasoning_token_count", "INTEGER NULL"},
    {"otel_decoded_events", "tool_token_count", "INTEGER NULL"},
    {"otel_decoded_events", "attributes_compacted_at", "TEXT NULL"},
    {"analyses", "findings_json", "TEXT NOT NULL DEFAULT '[]'"},
    {"sessions", "rate_limit_id", "TEXT NULL"},
    {"sessions", "rate_limit_name", "TEXT NULL"},
    {"sessions", "project_id", "TEXT NULL"},
    {"sessions", "worktree_id", "TEXT NULL"},
    {"analysis_thread_events", "payload_bytes", "INTEGER NOT NULL DEFAULT 0"},
    {"tool_calls", "extracted_command", "TEXT NULL"},
    {"tool_calls", "command_category", "TEXT NULL"},
    {"tool_calls", "operation_intent", "TEXT NULL"},
    {"tool_calls", "intent_category", "TEXT NULL"},
    {"tool_calls", "command_signature", "TEXT NULL"},
    {"tool_calls", "duration_ms", "INTEGER NULL"},
    {"tool_calls", "started_at", "TEXT NULL"},
    {"tool_calls", "completed_at", "TEXT NULL"},
    {"sessions", "workspace_id", kWorkspaceDefault},
    {"tool_calls", "workspace_id", kWorkspaceDefault},
    {"memory_artifacts", "workspace_id", kWorkspaceDefault},
    {"process_snapshots", "workspace_id", kWorkspaceDefault},
    {"analyses", "workspace_id", kWorkspaceDefault},
    {"analysis_threads", "workspace_id", kWorkspaceDefault},
    {"analysis_thread_turns", "workspace_id", kWorkspaceDefault},
    {"analysis_thread_events", "workspace_id", kWorkspaceDefault},
    // Largest single request of the session, for context-window pressure.
    {"sessions", "peak_context_tokens", "INTEGER NOT NULL DEFAULT 0"},
    // The exit code a call's output states; the status is read from it before the output's words.
    {"tool_calls", "exit_code", "INTEGER NULL"},
    // The file's size and modification time when this version was last queued: a file that shows
    // both unchanged again is not read or hashed once more.
    {"cloud_sync_session_manifests", "source_file_size", "INTEGER NULL"},
    {"cloud_sync_session_manifests", "source_file_modified_ns", "INTEGER NULL"},
    // The thread a forked session came from, as its header names it.
    {"sessions", "forked_from_id", "TEXT NULL"},
    // Whether the file names its model provider (rows of older stores keep theirs as stated), and
    // the models its turns name, as a JSON array of texts.
    {"sessions", "model_provider_stated", "INTEGER NOT NULL DEFAULT 1"},
    {"sessions", "models_json", "TEXT NULL"},
}};

constexpr std::array<std::string_view, 15> kLateIndexes{{
    // The session detail attributes output tokens from the completed responses of a call's window
    // and from the events that carry the call's own id.
    "CREATE INDEX IF NOT EXISTS idx_otel_decoded_events_session_completed ON otel_decoded_events "
    "(session_id, occurred_at) WHERE event_name = 'codex.sse_event' AND event_kind = 'response.completed'",
    "CREATE INDEX IF NOT EXISTS idx_otel_decoded_events_session_call ON otel_decoded_events "
    "(session_id, call_id) WHERE call_id IS NOT NULL",
    // The repository recurrence of the waste analysis counts sessions by workspace and cwd.
    "CREATE INDEX IF NOT EXISTS idx_sessions_workspace_cwd ON sessions (workspace_id, cwd)",
    "CREATE INDEX IF NOT EXISTS idx_sessions_workspace_updated ON sessions "
    "(workspace_id, updated_at DESC, started_at DESC, imported_at DESC, id)",
    "CREATE INDEX IF NOT EXISTS idx_sessions_workspace_detected_at ON sessions "
    "(workspace_id, COALESCE(updated_at, started_at, imported_at), id)",
    "CREATE INDEX IF NOT EXISTS idx_tool_calls_workspace_session ON tool_calls "
    "(workspace_id, session_id, output_bytes DESC, tool_name, call_id)",
    "CREATE INDEX IF NOT EXISTS idx_tool_calls_workspace_session_intent ON tool_calls "
    "(workspace_id, session_id, intent_category, operation_intent, event_time)",
    "CREATE INDEX IF NOT EXISTS idx_memory_artifacts_workspace_session ON memory_artifacts "
    "(workspace_id, session_id, byte_count DESC, line_count DESC)",
    "CREATE INDEX IF NOT EXISTS idx_analyses_workspace_session_created ON analyses "
    "(workspace_id, session_id, created_at DESC)",
    "CREATE INDEX IF NOT EXISTS idx_sessions_workspace_project_id ON sessions "
    "(workspace_id, project_id, updated_at DESC, id)",
    "CREATE INDEX IF NOT EXISTS idx_sessions_workspace_worktree_id ON sessions "
    "(workspace_id, worktree_id, updated_at DESC, id)",
    // Over a column older files gain late; creating it in the batch broke their upgrade.
    "CREATE INDEX IF NOT EXISTS idx_otel_exports_projection_status ON otel_exports "
    "(projection_status, projected_at, id)",
    // The dashboard's sample signature of a command: the greatest signature-else-arguments among
    // the command's calls, and among equal ones the first in the order of the other columns.
    "CREATE INDEX IF NOT EXISTS idx_tool_calls_command_sample ON tool_calls "
    "(COALESCE(operation_intent, extracted_command, tool_name), COALESCE(command_signature, arguments_json) DESC, "
    "operation_intent, extracted_command, tool_name, intent_category, command_category)",
    // The analysis's repository recurrence looks only at the workspace's large outputs; a range
    // over this index spares reading every call row of the workspace.
    "CREATE INDEX IF NOT EXISTS idx_tool_calls_workspace_output_bytes ON tool_calls (workspace_id, output_bytes)",
    // The dashboard's usage history reads the last day's completed responses of every session.
    "CREATE INDEX IF NOT EXISTS idx_otel_decoded_events_completed_occurred ON otel_decoded_events (occurred_at) "
    "WHERE event_name = 'codex.sse_event' AND event_kind = 'response.completed'",
}};

constexpr std::array<StoredView, 1> kViews{{
    {"session_projects", R"sql(SELECT s.workspace_id AS workspace_id, s.id AS session_id,
       COALESCE(own_project.display_name, worktree_project.display_name) AS project_name,
       COALESCE(s.project_id, worktree.project_id) AS project_id,
       worktree.name AS worktree_name, worktree.project_id AS worktree_project_id
FROM sessions s
LEFT JOIN managed_projects own_project
       ON own_project.workspace_id = s.workspace_id AND own_project.id = s.project_id
LEFT JOIN project_worktrees worktree
       ON worktree.workspace_id = s.workspace_id AND worktree.id = s.worktree_id
LEFT JOIN managed_projects worktree_project
       ON worktree_project.workspace_id = s.workspace_id AND worktree_project.id = worktree.project_id)sql"},
}};

}  // namespace

std::string_view schema_batch() { return kSchemaBatch; }
std::span<const LateColumn> late_columns() { return kLateColumns; }
std::span<const std::string_view> late_indexes() { return kLateIndexes; }
std::span<const StoredView> stored_views() { return kViews; }

bool is_capture_table(std::string_view table) {
    return table == "sessions" || table == "tool_calls" || table == "memory_artifacts" ||
           table == "thinking_blocks" || table == "conversation_messages" ||
           table == "conversation_turn_events";
}

}  // namespace quorvane::db
