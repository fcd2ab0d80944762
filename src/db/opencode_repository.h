// The last usage reading pushed for each OpenCode account key, and the bridge's key/value
// settings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/time.h"
#include "db/database.h"

namespace quorvane {

struct BridgeSettings;
struct ExtensionUsageRecord;
struct ExtensionUsageUpdate;

namespace db::opencode {

Status upsert_opencode_extension_usage(const Database& store, std::string_view account_key,
                                       const ExtensionUsageUpdate& update);
Result<std::optional<ExtensionUsageRecord>> get_latest_opencode_extension_usage(const Database& store,
                                                                                std::string_view account_key);
Result<std::optional<std::string>> get_bridge_setting(const Database& store, std::string_view key);
Status set_bridge_setting(const Database& store, std::string_view key, std::string_view value);
Result<BridgeSettings> get_bridge_settings(const Database& store);
Status record_extension_push(const Database& store, SysTime at);
// One push as the bridge stores it: the reading, then the push time, on one connection. A
// failed push time leaves the reading stored.
Status store_extension_push(const Database& store, std::string_view account_key, const ExtensionUsageUpdate& update,
                            SysTime at);
Result<std::optional<SysTime>> get_last_extension_push(const Database& store);

}  // namespace db::opencode

}  // namespace quorvane
