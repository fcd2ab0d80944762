// OpenCode usage as the page shows it, from the readings the browser extension pushed. Nothing
// here asks OpenCode: a refresh reads the store again.
#pragma once

#include <filesystem>
#include <string>

#include "core/error.h"
#include "db/database.h"
#include "models/opencode_records.h"

namespace quorvane::opencode {

OpenCodeUsageSnapshot extension_usage_to_snapshot(const ExtensionUsageRecord& record, std::string account_key);

// The reading filed under the live key, else the "unavailable" snapshot. A reading filed under
// another key (another account's, or the bridge's fallback key) is never shown as this one's.
Result<OpenCodeUsageSnapshot> refresh_current_usage(const std::filesystem::path& opencode_home,
                                                    const Database& database);

}  // namespace quorvane::opencode
