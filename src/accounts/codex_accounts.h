// The saved and live Codex logins. Until the accounts store lands there are no saved accounts and
// the live login is not read, so there is no current login.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "models/process_snapshot.h"

namespace quorvane::accounts {

// The current login's account summary (the live login: a saved account's summary, or an unmanaged
// one) as its JSON record, with members id, displayName, email, planType among others; none
// without a live login. Fails when the store or the live login cannot be read or parsed.
Result<std::optional<OrderedJson>> current_codex_account(const std::filesystem::path& data_dir,
                                                         const std::filesystem::path& codex_home,
                                                         const std::vector<ProcessSnapshot>& processes);

}  // namespace quorvane::accounts
