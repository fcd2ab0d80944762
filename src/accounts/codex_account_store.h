// The saved Codex logins (codex-accounts.v1.json in the data directory) and the live login file
// Codex reads (auth.json in the Codex home). Both are written whole through a temporary file and
// a rename, pretty-printed with two spaces and no final newline, mode 0600: records with their
// members in declared order, objects copied from a login document with theirs in byte order.
// auth.json is changed only under Codex's own sidecar lock (auth.json.lock), and every
// read-modify-write of the store holds the store's one mutex (lock_store).
//
// The store file is models/saved_accounts.h's, each account's credential its login document
// ("auth_json", any JSON value, required). A file that does not read that way fails with
// "failed to parse {path}" and is never written over.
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
#include "models/saved_accounts.h"

namespace quorvane::accounts {

inline constexpr const char* kCodexAccountStoreFile = "codex-accounts.v1.json";

struct SavedCodexAccount : SavedAccountFields {
    Json auth_json;

    static Status decode_credential(const Json& item, SavedCodexAccount& into);
    static void encode_credential(const SavedCodexAccount& account, OrderedJson& into);
};

using SavedAccountsStore = SavedAccountStore<SavedCodexAccount>;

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
