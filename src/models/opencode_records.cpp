#include "models/opencode_records.h"

namespace quorvane {

void to_json(OrderedJson& j, const OpenCodeUsageSnapshot& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const OpenCodeAccountSummary& v) {
    j = OrderedJson::object();
    j["id"] = v.id;
    j["displayName"] = v.display_name;
    j["email"] = v.email;
    j["planType"] = v.plan_type;
    j["latestUsage"] = v.latest_usage;
    j["authMode"] = v.auth_mode;
    j["isActive"] = v.is_active;
    j["isManagedMatch"] = v.is_managed_match;
    j["createdAt"] = v.created_at;
    j["lastUsedAt"] = v.last_used_at;
}

void to_json(OrderedJson& j, const OpenCodeAccountsSnapshot& v) {
    j = OrderedJson::object();
    j["authFilePath"] = v.auth_file_path;
    j["storeFilePath"] = v.store_file_path;
    j["hasCurrentAuth"] = v.has_current_auth;
    j["currentAuth"] = v.current_auth;
    j["canSwitch"] = v.can_switch;
    j["accounts"] = v.accounts;
}

void to_json(OrderedJson& j, const BridgeStatus& v) {
    j = OrderedJson::object();
    j["enabled"] = v.enabled;
    j["endpoint"] = v.endpoint;
    j["lastPushAt"] = v.last_push_at;
    j["extensionConnected"] = v.extension_connected;
    j["refreshRequested"] = v.refresh_requested;
}

}  // namespace quorvane
