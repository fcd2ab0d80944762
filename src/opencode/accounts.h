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
#include "models/saved_accounts.h"

namespace quorvane::opencode {

// An add or a switch replaces the live key; a live key no saved account holds is saved first,
// named "OpenCode {masked key}" followed by this.
inline constexpr const char* kKeptKeySuffix = " (previous live login)";

// A saved key in the store file of models/saved_accounts.h, its credential "api_key" (a string).
struct SavedOpenCodeAccount : SavedAccountFields {
    std::string api_key;

    static Status decode_credential(const Json& item, SavedOpenCodeAccount& into);
    static void encode_credential(const SavedOpenCodeAccount& account, OrderedJson& into);
};

using SavedAccountsStore = SavedAccountStore<SavedOpenCodeAccount>;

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
