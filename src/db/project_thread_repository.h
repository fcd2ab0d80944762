// Ids and built-in defaults of project threads, shared by the store and the rooms above it, and
// the one turn write that depends on what the turn reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "models/project_thread_records.h"

namespace quorvane {

// "thread-" + 20 hex digits of SHA-256 over "{workspace}:{project}:{random 64-bit number}".
Result<std::string> build_project_thread_id(std::string_view workspace_id, std::string_view project_id);
// The defaults of a project that never saved any, stamped now.
ProjectThreadDefaults default_project_thread_defaults(std::string_view project_id);

class Database;
// Marks the turn interrupted, now, with `error_text`, only while it still reads "running": a run's
// own start written over an interrupt is put back, and a turn that has settled is left as it is.
Status interrupt_running_project_thread_turn(const Database& db, std::string_view thread_id,
                                             std::int64_t turn_index, std::string_view error_text);

}  // namespace quorvane
