// The stored Codex usage of the live login, as the start-up record, the menu-bar title and the
// dashboard carry it. Stored readings only: no request is made to the usage service. A live login
// file that cannot be read or parsed gives its error to the caller, which decides whether the page
// sees it. The usage history is still to come (none for now).
#pragma once

#include <filesystem>
#include <optional>

#include "core/error.h"
#include "core/json.h"
#include "core/time.h"
#include "db/database.h"
#include "models/account_records.h"

namespace quorvane::accounts {

inline constexpr const char* kApiKeyUsageUnsupported = "Usage info not available for API key accounts";

// The newest stored usage sample of the live login (an unsupported-usage record for an API-key
// login); none without a live login or without a sample.
Result<std::optional<CodexUsageSnapshot>> current_usage_snapshot(const std::filesystem::path& codex_home,
                                                                 const Database& database);

// The usage history record (last 24 hours in 60-minute buckets, oldest first) as its JSON.
Result<std::optional<OrderedJson>> current_usage_history(const std::filesystem::path& codex_home,
                                                         const Database& database, SysTime now);

}  // namespace quorvane::accounts
