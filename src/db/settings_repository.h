// The application settings: one-key rows of app_settings, the two user-editable limits and the
// keys the cloud account writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "db/connection.h"
#include "db/database.h"

namespace quorvane {

// Bounds of the two user-editable limits.
inline constexpr std::int64_t kConversationOutputCharCapDefault = 8000;
inline constexpr std::int64_t kConversationOutputCharCapMin = 1024;
inline constexpr std::int64_t kConversationOutputCharCapMax = 64000;
inline constexpr std::int64_t kAnalysisEventBudgetMbDefault = 1024;
inline constexpr std::int64_t kAnalysisEventBudgetMbMin = 128;
inline constexpr std::int64_t kAnalysisEventBudgetMbMax = 8192;

// --- settings primitives, on the caller's connection (so they can join its transaction) ---
Result<std::optional<std::string>> app_setting_value(db::Connection& conn, std::string_view key);
Status set_app_setting(db::Connection& conn, std::string_view key, std::string_view value);
Status clear_app_setting(db::Connection& conn, std::string_view key);

// A stored limit's text as a signed decimal integer: optional sign, digits, nothing else.
std::optional<std::int64_t> parse_setting_integer(std::string_view text);

// The one-key settings the cloud account writes, each on its own connection.
class SettingsRepository {
public:
    explicit SettingsRepository(const Database& db) : db_(db) {}
    Result<std::optional<std::string>> desktop_cloud_auth_person_id() const;
    Result<std::optional<std::string>> desktop_cloud_auth_api_base_url() const;
    Status set_desktop_cloud_auth_person_id(std::string_view person_id) const;
    Status clear_desktop_cloud_auth_person_id() const;
    Status set_desktop_cloud_auth_api_base_url(std::string_view url) const;

private:
    const Database& db_;
};

namespace db::settings {

// The two limits, parsed and clamped.
Result<std::int64_t> conversation_output_char_cap(const Database& store);
Result<std::int64_t> set_conversation_output_char_cap(const Database& store, std::int64_t value);
Result<std::int64_t> analysis_event_budget_mb(const Database& store);
Result<std::int64_t> set_analysis_event_budget_mb(const Database& store, std::int64_t value);

}  // namespace db::settings

}  // namespace quorvane
