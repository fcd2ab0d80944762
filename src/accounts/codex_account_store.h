// The saved Codex logins (codex-accounts.v1.json in the data directory) and the live login file
// Codex reads (auth.json in the Codex home). Both are written whole through a temporary file and
// a rename, pretty-printed with two spaces and no final newline, mode 0600: records with their
// members in declared order, objects copied from a login document with theirs in byte order.
// auth.json is changed only under Codex's own sidecar lock (auth.json.lock), and every
// read-modify-write of the store holds the store's one mutex (lock_store).
//
// The store file, as this module reads it:
//   {"version": <u32>, "accounts": [{"id", "display_name", "email"?, "plan_type"?, "auth_mode",
//    "created_at", "last_used_at"?, "auth_json"}, ...]}
// version and accounts are required; of an account, the members marked ? may be missing or null
// and the others must be there with their types; members of other names are ignored. A file that
// does not read this way fails with "failed to parse {path}" and is never written over.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace quorvane::accounts {

inline constexpr const char* kCodexAccountStoreFile = "codex-accounts.v1.json";

struct SavedCodexAccount {
    std::string id;
    std::string display_name;
    std::optional<std::string> email;
    std::optional<std::string> plan_type;
    std::string auth_mode;
    std::string created_at;
    std::optional<std::string> last_used_at;
    Json auth_json;
};

struct SavedAccountsStore {
    std::uint32_t version = 1;
    std::vector<SavedCodexAccount> accounts;
};

std::filesystem::path store_path(const std::filesystem::path& data_dir);
std::filesystem::path live_auth_path(const std::filesystem::path& codex_home);

// Held across a load, change and save of the store of `data_dir`.
std::unique_lock<std::mutex> lock_store(const std::filesystem::path& data_dir);

// A store that cannot be inspected (missing) is empty: version 1, no accounts; nothing is written.
Result<SavedAccountsStore> load_store(const std::filesystem::path& data_dir);
Status save_store(const std::filesystem::path& data_dir, const SavedAccountsStore& store);
// The exact text save_store writes.
std::string serialize_store(const SavedAccountsStore& store);

// Any JSON value of a regular file of at most 1 MiB, links followed: "failed to read {path}" for
// anything else, "failed to parse {path}" for text that is not JSON.
Result<Json> read_auth_json(const std::filesystem::path& path);
// None when the path cannot be inspected; else as read_auth_json.
Result<std::optional<Json>> read_auth_json_if_exists(const std::filesystem::path& path);

// Replaces the Codex home's auth.json (never through a link: that is refused).
Status write_live_auth_json(const std::filesystem::path& codex_home, const Json& document);
// A read-modify-write of the live file under its lock: `change` sees the document there now (none
// without a file) and returns what to write, or none to leave the file as it is. Returns whether it
// wrote. A file that cannot be read or parsed fails before `change` runs.
Result<bool> change_live_auth_json(const std::filesystem::path& codex_home,
                                   const std::function<std::optional<Json>(const std::optional<Json>&)>& change);
// Writes the previous document back, or removes the live file when there was none.
Status restore_live_auth_state(const std::filesystem::path& codex_home, const std::optional<Json>& previous);

// A login document as pretty text, its objects' members in byte order.
std::string serialize_login_document(const Json& document);

}  // namespace quorvane::accounts
