// The stored Codex usage of the live login, as the start-up record and the dashboard carry it. The
// accounts subsystem owns the login files and the stored usage samples; until it lands there is no
// live login to read, so both are none. A live login file that cannot be read or parsed must give
// the error to the caller, which decides whether the page sees it.
#pragma once

#include <filesystem>
#include <optional>

#include "core/error.h"
#include "core/json.h"
#include "core/time.h"
#include "db/database.h"

namespace quorvane::accounts {

// The newest stored usage sample of the live login (an unsupported-usage record for an API-key
// login), as its JSON; none without a live login. Makes no network request.
Result<std::optional<OrderedJson>> current_usage_snapshot(const std::filesystem::path& codex_home,
                                                          const Database& database);

// The usage history record (last 24 hours in 60-minute buckets, oldest first) as its JSON.
Result<std::optional<OrderedJson>> current_usage_history(const std::filesystem::path& codex_home,
                                                         const Database& database, SysTime now);

}  // namespace quorvane::accounts
