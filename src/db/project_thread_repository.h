// Ids and built-in defaults of project threads, shared by the store and the rooms above it.
#pragma once

#include <string>
#include <string_view>

#include "models/project_thread_records.h"

namespace quorvane {

// "thread-" + 20 hex digits of SHA-256 over "{workspace}:{project}:{random 64-bit number}".
Result<std::string> build_project_thread_id(std::string_view workspace_id, std::string_view project_id);
// The defaults of a project that never saved any, stamped now.
ProjectThreadDefaults default_project_thread_defaults(std::string_view project_id);

}  // namespace quorvane
