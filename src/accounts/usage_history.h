// The Codex usage history of the live login, as the dashboard carries it. The accounts subsystem
// owns the login files and the stored usage samples; until it lands there is no live login to
// read, so the history is none. A live login file that cannot be read or parsed must also give
// none (logged), never a failed dashboard.
#pragma once

#include <filesystem>
#include <optional>

#include "core/error.h"
#include "core/json.h"
#include "core/time.h"
#include "db/database.h"

namespace quorvane::accounts {

// The usage history record (last 24 hours in 60-minute buckets, oldest first) as its JSON.
Result<std::optional<OrderedJson>> current_usage_history(const std::filesystem::path& codex_home,
                                                         const Database& database, SysTime now);

}  // namespace quorvane::accounts
