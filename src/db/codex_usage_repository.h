// Every Codex usage reading, one row each, and the usage history of a day.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/time.h"
#include "db/database.h"

namespace quorvane {

struct CodexUsageHistorySnapshot;
struct CodexUsageSnapshot;

namespace db::codex_usage {

// The newest stored usage reading of one account key (by fetch time, then row id).
Result<std::optional<CodexUsageSnapshot>> latest_codex_usage_sample(const Database& store,
                                                                    std::string_view account_key);
// One row per reading; the reading's status is not kept.
Status insert_codex_usage_sample(const Database& store, const CodexUsageSnapshot& sample);
// The 24 hours up to `now` (UTC hours), each with the tokens every session reported in it and
// the account's samples fetched in it.
Result<CodexUsageHistorySnapshot> build_codex_usage_history_snapshot(const Database& store,
                                                                     std::string_view account_key, SysTime now);

}  // namespace db::codex_usage

}  // namespace quorvane
