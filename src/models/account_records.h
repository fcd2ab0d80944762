// The Codex account records the page receives: one usage reading, the summary of a saved or live
// login, a running Codex process that blocks a switch, the editor bridge's state and the accounts
// snapshot that carries them all. Members in the order the page's records declare them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "models/record_fields.h"

namespace quorvane {

// One usage reading. The optional members keep "not reported" apart from real values: an absent
// percentage is not the same as 0. It is defined before the types that hold it by value, which
// need it complete.
struct CodexUsageSnapshot {
    std::string account_key;
    std::string fetched_at;
    std::string auth_mode;
    std::optional<std::string> plan_type;
    std::string status;
    std::optional<double> primary_used_percent;
    // Length of the window in minutes, so 300 stands for five hours.
    std::optional<std::int64_t> primary_window_minutes;
    std::optional<std::string> primary_resets_at;
    std::optional<double> secondary_used_percent;
    std::optional<std::int64_t> secondary_window_minutes;
    std::optional<std::string> secondary_resets_at;
    // Has three states: true, false and absent. Testing the optional itself asks only whether a
    // value is present, so a stored false would pass; compare with true or use value_or(false).
    std::optional<bool> has_credits;
    std::optional<bool> unlimited_credits;
    // Held as text, so equality is textual: "5" and "5.0" are different balances.
    std::optional<std::string> credits_balance;
    std::optional<std::string> error_message;

    // Compares every member, including fetched_at, so two readings with the same usage taken at
    // different times are unequal. A NaN percentage makes a reading unequal even to its own copy.
    bool operator==(const CodexUsageSnapshot&) const = default;

    static constexpr std::string_view record_name = "CodexUsageSnapshot";
    // Pairs each JSON key with a pointer to its member, in declaration order. It is static, so the
    // list can be had without an instance. A member added above but not here still compiles and is
    // simply missing from the list, whereas a renamed member fails to compile until its pointer is
    // changed.
    static constexpr auto record_fields() {
        using T = CodexUsageSnapshot;
        using records::field;
        // JSON has no notation for NaN or infinity, which a double can hold, so the two
        // percentages carry finite_or_null; the other members cannot hold such values and go
        // without it.
        return std::make_tuple(
            field("accountKey", &T::account_key), field("fetchedAt", &T::fetched_at), field("authMode", &T::auth_mode),
            field("planType", &T::plan_type), field("status", &T::status),
            field("primaryUsedPercent", &T::primary_used_percent, records::finite_or_null),
            field("primaryWindowMinutes", &T::primary_window_minutes), field("primaryResetsAt", &T::primary_resets_at),
            field("secondaryUsedPercent", &T::secondary_used_percent, records::finite_or_null),
            field("secondaryWindowMinutes", &T::secondary_window_minutes),
            field("secondaryResetsAt", &T::secondary_resets_at), field("hasCredits", &T::has_credits),
            field("unlimitedCredits", &T::unlimited_credits), field("creditsBalance", &T::credits_balance),
            field("errorMessage", &T::error_message));
    }
};

// Describes one login and embeds its latest usage reading by value, so a copy of the summary owns
// its own copy of the reading.
struct CodexAccountSummary {
    std::string id;
    std::string display_name;
    std::optional<std::string> email;
    // Separate from the plan_type inside latest_usage; nothing in this type keeps the two equal.
    std::optional<std::string> plan_type;
    std::optional<CodexUsageSnapshot> latest_usage;
    std::string auth_mode;
    bool is_active = false;
    bool is_managed_match = false;
    std::string created_at;
    std::optional<std::string> last_used_at;

    // Includes latest_usage, so a newly fetched reading makes the summary unequal even if nothing
    // else changed. The defaulted comparison relies on CodexUsageSnapshot having its own; without
    // that one it would be deleted.
    bool operator==(const CodexAccountSummary&) const = default;

    static constexpr std::string_view record_name = "CodexAccountSummary";
    static constexpr auto record_fields() {
        using T = CodexAccountSummary;
        using records::field;
        return std::make_tuple(field("id", &T::id), field("displayName", &T::display_name),
                               field("email", &T::email), field("planType", &T::plan_type),
                               field("latestUsage", &T::latest_usage), field("authMode", &T::auth_mode),
                               field("isActive", &T::is_active), field("isManagedMatch", &T::is_managed_match),
                               field("createdAt", &T::created_at), field("lastUsedAt", &T::last_used_at));
    }
};

// One running process, identified by pid. The texts are separate members, and changing command
// does not update command_preview or display_label.
struct CodexBlockingProcess {
    std::uint32_t pid = 0;
    std::string command;  // secrets redacted and the home directory shortened; never the raw line
    std::string runtime_type;
    std::string display_label;
    std::string command_preview;
    // The directory it runs in, the home directory shortened; none when it cannot be read.
    std::optional<std::string> working_directory;

    // Compares the texts as well as the pid, so the same process with a different working
    // directory counts as changed.
    bool operator==(const CodexBlockingProcess&) const = default;

    static constexpr std::string_view record_name = "CodexBlockingProcess";
    static constexpr auto record_fields() {
        using T = CodexBlockingProcess;
        using records::field;
        return std::make_tuple(field("pid", &T::pid), field("command", &T::command),
                               field("runtimeType", &T::runtime_type), field("displayLabel", &T::display_label),
                               field("commandPreview", &T::command_preview),
                               field("workingDirectory", &T::working_directory));
    }
};

// State of one editor terminal. The flags start false, so a terminal filled in only partly is
// neither ready nor disposed.
struct VscodeBridgeTerminal {
    std::string terminal_id;
    std::string terminal_name;
    std::optional<std::string> workspace_folder;
    std::optional<std::string> last_known_cwd;
    // An integer, unlike the times in the account records above, which are text; the two kinds
    // cannot be compared directly.
    std::optional<std::int64_t> last_seen_codex_command_at;
    std::optional<std::string> last_seen_codex_session_id;
    bool shell_integration_ready = false;
    std::string state;
    bool is_disposed = false;

    bool operator==(const VscodeBridgeTerminal&) const = default;

    // Differs from the C++ type name. Code that looks records up by record_name must use this
    // text, and renaming the struct does not change it.
    static constexpr std::string_view record_name = "VscodeTrackedTerminal";
    static constexpr auto record_fields() {
        using T = VscodeBridgeTerminal;
        using records::field;
        return std::make_tuple(field("terminalId", &T::terminal_id), field("terminalName", &T::terminal_name),
                               field("workspaceFolder", &T::workspace_folder),
                               field("lastKnownCwd", &T::last_known_cwd),
                               field("lastSeenCodexCommandAt", &T::last_seen_codex_command_at),
                               field("lastSeenCodexSessionId", &T::last_seen_codex_session_id),
                               field("shellIntegrationReady", &T::shell_integration_ready),
                               field("state", &T::state), field("isDisposed", &T::is_disposed));
    }
};

// A default-constructed snapshot means not connected, with no file path and no terminals, which
// lets CodexAccountsSnapshot hold one by value instead of an optional.
struct VscodeBridgeSnapshot {
    bool connected = false;
    std::optional<std::string> connection_file_path;
    std::vector<VscodeBridgeTerminal> tracked_terminals;

    // The terminals are compared in sequence, so the same two terminals in the other order, [A, B]
    // against [B, A], make the snapshots unequal.
    bool operator==(const VscodeBridgeSnapshot&) const = default;

    static constexpr std::string_view record_name = "VscodeBridgeSnapshot";
    static constexpr auto record_fields() {
        using T = VscodeBridgeSnapshot;
        using records::field;
        return std::make_tuple(field("connected", &T::connected),
                               field("connectionFilePath", &T::connection_file_path),
                               field("trackedTerminals", &T::tracked_terminals));
    }
};

// Gathers the whole account state by value. It defines no equality operator, so code that looks
// for changes has to compare the parts, which do have one.
struct CodexAccountsSnapshot {
    std::string auth_file_path;
    std::string store_file_path;
    // Not tied to current_auth by the type: setting one leaves the other as it was, so code that
    // fills the snapshot must keep them consistent.
    bool has_current_auth = false;
    std::optional<CodexAccountSummary> current_auth;
    // Starts false, so a snapshot that is not filled in does not offer a switch. It is stored on
    // its own and does not follow from blocking_processes being empty.
    bool can_switch = false;
    std::vector<CodexBlockingProcess> blocking_processes;
    VscodeBridgeSnapshot vscode_bridge;
    std::vector<CodexAccountSummary> accounts;

    static constexpr std::string_view record_name = "CodexAccountsSnapshot";
    static constexpr auto record_fields() {
        using T = CodexAccountsSnapshot;
        using records::field;
        // Lists nested records and vectors of records like plain members; each nested type
        // supplies its own keys through its own record_fields.
        return std::make_tuple(field("authFilePath", &T::auth_file_path),
                               field("storeFilePath", &T::store_file_path),
                               field("hasCurrentAuth", &T::has_current_auth), field("currentAuth", &T::current_auth),
                               field("canSwitch", &T::can_switch),
                               field("blockingProcesses", &T::blocking_processes),
                               field("vscodeBridge", &T::vscode_bridge), field("accounts", &T::accounts));
    }
};

// One hour of a login's usage history: the tokens Codex reported in it over all sessions, and the
// usage readings of the login fetched in it with their highest percentages.
struct CodexUsageHistoryPoint {
    std::string bucket_start_at;
    std::int64_t total_tokens = 0;
    std::int64_t session_count = 0;
    std::int64_t sample_count = 0;
    // Absent rather than 0 when there is no percentage to take a maximum of, so an hour without
    // readings is not mistaken for one with no usage.
    std::optional<double> primary_used_percent_max;
    std::optional<double> secondary_used_percent_max;

    static constexpr std::string_view record_name = "CodexUsageHistoryPoint";
    static constexpr auto record_fields() {
        using T = CodexUsageHistoryPoint;
        using records::field;
        return std::make_tuple(field("bucketStartAt", &T::bucket_start_at), field("totalTokens", &T::total_tokens),
                               field("sessionCount", &T::session_count), field("sampleCount", &T::sample_count),
                               field("primaryUsedPercentMax", &T::primary_used_percent_max, records::finite_or_null),
                               field("secondaryUsedPercentMax", &T::secondary_used_percent_max, records::finite_or_null));
    }
};

// The last day of one login, hour by hour, oldest first.
struct CodexUsageHistorySnapshot {
    std::string account_key;
    // The defaults describe 24 hours in buckets of 60 minutes: 24 * 60 / 60 = 24 buckets. Nothing
    // here ties the size of points to these numbers, so changing one means changing the code that
    // fills the points too.
    std::int64_t range_hours = 24;
    std::int64_t bucket_minutes = 60;
    std::string status = "available";
    // Optional because a history can exist without any reading, for instance when the hours hold
    // only token counts.
    std::optional<CodexUsageSnapshot> latest_sample;
    std::vector<CodexUsageHistoryPoint> points;

    static constexpr std::string_view record_name = "CodexUsageHistorySnapshot";
    static constexpr auto record_fields() {
        using T = CodexUsageHistorySnapshot;
        using records::field;
        return std::make_tuple(field("accountKey", &T::account_key), field("rangeHours", &T::range_hours),
                               field("bucketMinutes", &T::bucket_minutes), field("status", &T::status),
                               field("latestSample", &T::latest_sample), field("points", &T::points));
    }
};

// These overloads sit in the namespace of the records so that argument-dependent lookup finds them
// for an unqualified to_json call. A new record type needs a declaration here and a matching
// definition in account_records.cpp.
void to_json(OrderedJson& j, const CodexUsageSnapshot& v);
void to_json(OrderedJson& j, const CodexUsageHistoryPoint& v);
void to_json(OrderedJson& j, const CodexUsageHistorySnapshot& v);
void to_json(OrderedJson& j, const CodexAccountSummary& v);
void to_json(OrderedJson& j, const CodexBlockingProcess& v);
void to_json(OrderedJson& j, const VscodeBridgeTerminal& v);
void to_json(OrderedJson& j, const VscodeBridgeSnapshot& v);
void to_json(OrderedJson& j, const CodexAccountsSnapshot& v);

}  // namespace quorvane
