// Saved OpenCode API keys as named accounts, and the live key OpenCode itself reads from its
// auth.json. Every operation takes the application data directory (where the store lives) and
// the OpenCode home, and keeps nothing between calls. An account is known by its account key,
// the SHA-256 of its API key, so usage can be filed under it without the key itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "models/opencode_records.h"

namespace quorvane::opencode {

// An add or a switch replaces the live key; a live key no saved account holds is saved first,
// named "OpenCode {masked key}" followed by this.
inline constexpr const char* kKeptKeySuffix = " (previous live login)";

struct SavedOpenCodeAccount {
    std::string id;
    std::string display_name;
    std::optional<std::string> email;
    std::optional<std::string> plan_type;
    std::string auth_mode;
    std::string created_at;
    std::optional<std::string> last_used_at;
    std::string api_key;
};

struct SavedAccountsStore {
    std::uint32_t version = 1;
    std::vector<SavedOpenCodeAccount> accounts;
};

std::filesystem::path store_file_path(const std::filesystem::path& app_data_dir);
std::filesystem::path auth_file_path(const std::filesystem::path& opencode_home);

// The lowercase hex SHA-256 of the key's bytes.
std::string derive_account_key(std::string_view api_key);

// No store file: the empty store, nothing written.
Result<SavedAccountsStore> load_store(const std::filesystem::path& app_data_dir);
Status save_store(const std::filesystem::path& app_data_dir, const SavedAccountsStore& store);

Result<OpenCodeAccountsSnapshot> add_account(const std::filesystem::path& app_data_dir,
                                             const std::filesystem::path& opencode_home,
                                             std::string_view display_name, std::string_view api_key);
Result<OpenCodeAccountsSnapshot> rename_account(const std::filesystem::path& app_data_dir,
                                                const std::filesystem::path& opencode_home,
                                                std::string_view account_id, std::string_view display_name);
Result<OpenCodeAccountsSnapshot> delete_account(const std::filesystem::path& app_data_dir,
                                                const std::filesystem::path& opencode_home,
                                                std::string_view account_id);
Result<OpenCodeAccountsSnapshot> switch_account(const std::filesystem::path& app_data_dir,
                                                const std::filesystem::path& opencode_home,
                                                std::string_view account_id);
Result<OpenCodeAccountsSnapshot> build_snapshot(const std::filesystem::path& app_data_dir,
                                                const std::filesystem::path& opencode_home);

// (account id, account key) for every saved account, in store order.
Result<std::vector<std::pair<std::string, std::string>>> saved_account_usage_keys(
    const std::filesystem::path& app_data_dir);
// The live key's account key; none without a live login file.
Result<std::optional<std::string>> current_auth_usage_key(const std::filesystem::path& opencode_home);

// The live key, trimmed, from a parsed auth.json.
Result<std::string> parse_auth_document(const Json& document);

}  // namespace quorvane::opencode
