// The OpenCode records: a pushed usage reading as stored and as the page shows it, the saved
// API-key accounts as the accounts screen lists them, and the bridge's status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "models/record_fields.h"

namespace quorvane {

// The values of one push from the browser extension.
struct ExtensionUsageUpdate {
    // A push carries no account key; ExtensionUsageRecord adds one when the values are stored.
    std::string rolling_resets_at;
    std::string weekly_resets_at;
    std::string monthly_resets_at;
    std::string fetched_at;  // the extension's capturedAt, as it sent it
    // A percentage nobody sets reads as 0, the same as a real reading of 0.
    double rolling_usage_percent = 0;
    double weekly_usage_percent = 0;
    double monthly_usage_percent = 0;
};

// One stored reading (the last push for its account key).
struct ExtensionUsageRecord {
    std::int64_t id = 0;
    std::string account_key;
    std::string fetched_at;
    // These values bear the same names as in ExtensionUsageUpdate but stand before the reset
    // times, so copy them by name, not by position.
    double rolling_usage_percent = 0;
    double weekly_usage_percent = 0;
    double monthly_usage_percent = 0;
    std::string rolling_resets_at;
    std::string weekly_resets_at;
    std::string monthly_resets_at;
    std::string created_at;
};

// One reading with three windows (primary, secondary, monthly), each with a used share, a length
// in minutes and a reset time. An empty optional means the value is not known.
struct OpenCodeUsageSnapshot {
    std::string account_key;
    std::string fetched_at;
    std::string auth_mode = "browser_extension";
    // Engaged from the start: a snapshot without a plan needs an explicit nullopt here, while
    // OpenCodeAccountSummary's plan starts empty.
    std::optional<std::string> plan_type = "go";
    std::string status;
    // Test for presence, not for zero: an optional holding 0.0 is a known reading of nothing used.
    std::optional<double> primary_used_percent;
    std::optional<std::int64_t> primary_window_minutes;
    std::optional<std::string> primary_resets_at;
    std::optional<double> secondary_used_percent;
    std::optional<std::int64_t> secondary_window_minutes;
    std::optional<std::string> secondary_resets_at;
    std::optional<double> monthly_used_percent;
    std::optional<std::int64_t> monthly_window_minutes;
    std::optional<std::string> monthly_resets_at;
    // Three states: testing the optional itself only asks whether the answer is known, so a stored
    // false passes that test too.
    std::optional<bool> has_credits;
    std::optional<bool> unlimited_credits;
    std::optional<std::string> credits_balance;
    std::optional<std::string> error_message;

    static constexpr std::string_view record_name = "OpenCodeUsageSnapshot";
    static constexpr auto record_fields() {
        using T = OpenCodeUsageSnapshot;
        using records::field;
        // The quoted names are the JSON keys, apart from the C++ names: renaming a member leaves
        // the page alone, changing a string does not. A new member reaches the JSON only with a
        // row here.
        return std::make_tuple(
            field("accountKey", &T::account_key), field("fetchedAt", &T::fetched_at), field("authMode", &T::auth_mode),
            field("planType", &T::plan_type), field("status", &T::status),
            field("primaryUsedPercent", &T::primary_used_percent), field("primaryWindowMinutes", &T::primary_window_minutes),
            field("primaryResetsAt", &T::primary_resets_at), field("secondaryUsedPercent", &T::secondary_used_percent),
            field("secondaryWindowMinutes", &T::secondary_window_minutes),
            field("secondaryResetsAt", &T::secondary_resets_at), field("monthlyUsedPercent", &T::monthly_used_percent),
            field("monthlyWindowMinutes", &T::monthly_window_minutes), field("monthlyResetsAt", &T::monthly_resets_at),
            field("hasCredits", &T::has_credits), field("unlimitedCredits", &T::unlimited_credits),
            field("creditsBalance", &T::credits_balance), field("errorMessage", &T::error_message));
    }
};

// Holds its usage by value, so OpenCodeUsageSnapshot must be defined above it.
struct OpenCodeAccountSummary {
    std::string id;
    std::string display_name;
    std::optional<std::string> email;
    std::optional<std::string> plan_type;
    // Empty means no reading at all, which differs from a reading whose percentages are absent.
    std::optional<OpenCodeUsageSnapshot> latest_usage;
    std::string auth_mode;
    bool is_active = false;
    bool is_managed_match = false;
    std::string created_at;
    std::optional<std::string> last_used_at;

    static constexpr std::string_view record_name = "OpenCodeAccountSummary";
    static constexpr auto record_fields() {
        using T = OpenCodeAccountSummary;
        using records::field;
        return std::make_tuple(field("id", &T::id), field("displayName", &T::display_name),
                               field("email", &T::email), field("planType", &T::plan_type),
                               field("latestUsage", &T::latest_usage), field("authMode", &T::auth_mode),
                               field("isActive", &T::is_active), field("isManagedMatch", &T::is_managed_match),
                               field("createdAt", &T::created_at), field("lastUsedAt", &T::last_used_at));
    }
};

// The current account and the list are separate copies, so a change to one does not show in the
// other.
struct OpenCodeAccountsSnapshot {
    std::string auth_file_path;
    std::string store_file_path;
    // Nothing ties this flag to current_auth; whoever fills the record must keep the two in step.
    bool has_current_auth = false;
    std::optional<OpenCodeAccountSummary> current_auth;
    // Starts true, so a caller that cannot switch accounts must clear it.
    bool can_switch = true;
    std::vector<OpenCodeAccountSummary> accounts;

    static constexpr std::string_view record_name = "OpenCodeAccountsSnapshot";
    static constexpr auto record_fields() {
        using T = OpenCodeAccountsSnapshot;
        using records::field;
        return std::make_tuple(field("authFilePath", &T::auth_file_path),
                               field("storeFilePath", &T::store_file_path),
                               field("hasCurrentAuth", &T::has_current_auth), field("currentAuth", &T::current_auth),
                               field("canSwitch", &T::can_switch), field("accounts", &T::accounts));
    }
};

// Needs the unsigned type: 43123 is above 32767, the top of a signed 16-bit integer.
inline constexpr std::uint16_t kDefaultBridgePort = 43123;

// The bridge settings read together; a missing or unreadable value keeps its default.
struct BridgeSettings {
    // Check the range of a wider integer before storing it here, as 65536 would wrap to 0.
    std::uint16_t port = kDefaultBridgePort;
    bool enabled = true;
    bool auto_start = true;
};

// Starts as a bridge that is off, although BridgeSettings starts enabled, so the status must be
// filled from the settings in force before it is shown.
struct BridgeStatus {
    bool enabled = false;
    std::string endpoint;
    std::optional<std::string> last_push_at;
    bool extension_connected = false;
    bool refresh_requested = false;

    static constexpr std::string_view record_name = "BridgeStatus";
    static constexpr auto record_fields() {
        using T = BridgeStatus;
        using records::field;
        return std::make_tuple(field("enabled", &T::enabled), field("endpoint", &T::endpoint),
                               field("lastPushAt", &T::last_push_at),
                               field("extensionConnected", &T::extension_connected),
                               field("refreshRequested", &T::refresh_requested));
    }
};

// The JSON library finds these by argument-dependent lookup, also for a record nested in an
// optional or a vector, so they stay in the records' own namespace. The pushed and stored usage
// structs and BridgeSettings have none.
void to_json(OrderedJson& j, const OpenCodeUsageSnapshot& v);
void to_json(OrderedJson& j, const OpenCodeAccountSummary& v);
void to_json(OrderedJson& j, const OpenCodeAccountsSnapshot& v);
void to_json(OrderedJson& j, const BridgeStatus& v);

}  // namespace quorvane
