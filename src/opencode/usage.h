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

// The live key's reading; without one, the reading captured last stands in for it (the extension
// may have filed it under its fallback key), and without any, the "unavailable" snapshot.
Result<OpenCodeUsageSnapshot> refresh_current_usage(const std::filesystem::path& opencode_home,
                                                    const Database& database);

}  // namespace quorvane::opencode
