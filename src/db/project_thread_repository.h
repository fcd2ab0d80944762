// Project threads, their turns, timeline and defaults, in the active workspace: the ids and
// built-in defaults the store shares with the rooms above it, and the reads and writes of the rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "db/connection.h"
#include "db/database.h"
#include "models/project_thread_records.h"

namespace quorvane {

// "thread-" + 20 hex digits of SHA-256 over "{workspace}:{project}:{random 64-bit number}".
Result<std::string> build_project_thread_id(std::string_view workspace_id, std::string_view project_id);
// The defaults of a project that never saved any, stamped now.
ProjectThreadDefaults default_project_thread_defaults(std::string_view project_id);

namespace db::project_threads {

// Marks the turn interrupted, now, with `error_text`, only while it still reads "running": a run's
// own start written over an interrupt is put back, and a turn that has settled is left as it is.
Status interrupt_running_project_thread_turn(const Database& store, std::string_view thread_id,
                                             std::int64_t turn_index, std::string_view error_text);

// Project threads, their turns, timeline and defaults, in the active workspace; each statement
// commits on its own.
Result<std::vector<ProjectThreadSummary>> list_project_threads(const Database& store,
                                                               const std::optional<std::string>& project_id,
                                                               bool include_archived);
Result<std::optional<ProjectThreadSummary>> get_project_thread_summary(const Database& store,
                                                                       std::string_view thread_id);
Result<ProjectThreadSummary> create_project_thread(const Database& store, const NewProjectThread& thread);
Status update_project_thread_state(const Database& store, std::string_view thread_id,
                                   const ProjectThreadStateUpdate& update);
// The Codex thread a run started or resumed, kept the moment Codex names it; nothing else moves.
Status set_project_thread_codex_thread_id(const Database& store, std::string_view thread_id,
                                          std::string_view codex_thread_id);
Result<std::int64_t> next_project_thread_turn_index(const Database& store, std::string_view thread_id);
Result<std::int64_t> next_project_thread_turn_index(db::Connection& conn, std::string_view thread_id);
Status insert_project_thread_turn(const Database& store, std::string_view thread_id, std::int64_t turn_index,
                                  std::string_view input_text, std::string_view status);
Status insert_project_thread_turn(db::Connection& conn, std::string_view thread_id, std::int64_t turn_index,
                                  std::string_view input_text, std::string_view status);
Status update_project_thread_turn(const Database& store, std::string_view thread_id, std::int64_t turn_index,
                                  const ProjectThreadTurnUpdate& update);
Result<std::int64_t> next_project_thread_sequence(const Database& store, std::string_view thread_id);
Result<std::int64_t> next_project_thread_sequence(db::Connection& conn, std::string_view thread_id);
Result<ProjectThreadTimelineRow> insert_project_thread_item(const Database& store, std::string_view thread_id,
                                                            std::optional<std::int64_t> turn_index,
                                                            std::int64_t sequence, std::string_view item_kind,
                                                            const std::optional<std::string>& item_id,
                                                            const Json& payload,
                                                            const std::optional<std::string>& summary_text);
Result<ProjectThreadTimelineRow> insert_project_thread_runtime_event(const Database& store, std::string_view thread_id,
                                                                     std::optional<std::int64_t> turn_index,
                                                                     std::int64_t sequence, std::string_view event_type,
                                                                     const Json& payload);
// One connection for the many small writes of a running turn: each commits to the WAL without
// waiting for the disk, as the capture writer does.
Result<db::Connection> connect_project_thread_writer(const Database& store);
Result<ProjectThreadTimelineRow> insert_project_thread_item(db::Connection& conn, std::string_view thread_id,
                                                            std::optional<std::int64_t> turn_index,
                                                            std::int64_t sequence, std::string_view item_kind,
                                                            const std::optional<std::string>& item_id,
                                                            const Json& payload,
                                                            const std::optional<std::string>& summary_text);
Result<ProjectThreadTimelineRow> insert_project_thread_runtime_event(db::Connection& conn, std::string_view thread_id,
                                                                     std::optional<std::int64_t> turn_index,
                                                                     std::int64_t sequence, std::string_view event_type,
                                                                     const Json& payload);
// With an empty list of pending approvals; the application state adds its own.
Result<ProjectThreadDetail> get_project_thread_detail(const Database& store, std::string_view thread_id);
Result<ProjectThreadDefaults> get_project_thread_defaults(const Database& store, std::string_view project_id);
Result<ProjectThreadDefaults> set_project_thread_defaults(const Database& store, const ProjectThreadDefaults& defaults);
// The title trimmed (an all-blank one stored as the empty text); nothing matched is no error.
Status rename_project_thread(const Database& store, std::string_view thread_id, std::string_view title);
// Read back: "project thread not found after archive update" when the thread is not there.
Result<ProjectThreadSummary> set_project_thread_archived(const Database& store, std::string_view thread_id,
                                                         bool archived);
// A second import of the same thread replaces its source and time; workspace and project stay.
Status upsert_project_thread_import(const Database& store, std::string_view thread_id, std::string_view project_id,
                                    std::string_view source_codex_home, std::string_view source_thread_id,
                                    const std::optional<std::string>& source_path);
// A fork's copy of `source_id`'s turns, items and runtime events into `target_id`, sequences
// kept, in one transaction: the copied turns start now, the items lose their Codex item ids,
// and a stored payload that is not JSON arrives as {"raw": text}, as the detail shows it.
Status copy_project_thread_history(const Database& store, std::string_view source_id, std::string_view target_id);
// At start-up: threads and turns an earlier process left "running" become "interrupted" with
// `message` and the settling time as completion time, in every workspace.
Status settle_interrupted_project_threads(const Database& store, std::string_view message);

}  // namespace db::project_threads

}  // namespace quorvane
