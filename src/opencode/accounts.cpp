/*
 * Keeps named API keys in a JSON store under the application data directory and puts one of them
 * into OpenCode's auth.json as the live key. Add, rename, delete and switch share one path: lock
 * the store file, load it, change it in memory, replace the file, then return a snapshot built
 * afresh from disk. Add and switch also write the live key, after storing a live key that no
 * account holds yet. Keys are matched by their SHA-256, and the same hash is what the usage
 * functions hand out. No state lives in memory between calls, so the two files are the only
 * record.
 */
#include "opencode/accounts.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "core/file_read.h"
#include "core/hash.h"
#include "core/text.h"
#include "core/time.h"
#include "platform/replace_file.h"

namespace quorvane::opencode {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStoreFileName = "opencode-accounts.v1.json";
constexpr std::string_view kLiveKeyMember = "OPENCODE_API_KEY";
// 16 * 1024 * 1024 is 16,777,216 bytes, the limit passed for both the store and auth.json.
constexpr std::size_t kMaxFileBytes = 16u * 1024 * 1024;

std::string path_text(const fs::path& path) { return path.string(); }

// None when nothing is at the path; its bytes, or "failed to read {}".
Result<std::optional<std::string>> read_if_exists(const fs::path& path) {
    std::error_code ec;
    // The error code is not checked because the type tells enough: a status that fails for a
    // reason such as denied permission is not not_found, so it goes on to the read and is not
    // mistaken for an absent file. A dangling symbolic link also counts as present, since the link
    // itself is examined.
    const auto status = fs::symlink_status(path, ec);
    if (status.type() == fs::file_type::not_found) return std::optional<std::string>();
    auto bytes = read_regular_file(path, kMaxFileBytes);
    if (!bytes) return Error::format("failed to read {}", path_text(path));
    return bytes;
}

// Three outcomes, which callers treat differently: a successful empty optional for no file, the
// parsed document, or an error for a file that cannot be read or parsed.
Result<std::optional<Json>> read_auth_json_if_exists(const fs::path& path) {
    auto bytes = TRY(read_if_exists(path));
    if (!bytes) return std::optional<Json>();
    auto parsed = parse_json(*bytes);
    if (!parsed) return std::move(parsed).error().context(fmt::format("failed to parse {}", path_text(path)));
    return std::optional<Json>(std::move(*parsed));
}

// OpenCode keeps other logins in the same file: only the API key member changes, the rest stays
// as OpenCode wrote it. A file that is there but cannot be read as an object is not overwritten.
Status write_live_api_key(const fs::path& opencode_home, const std::string& api_key) {
    const fs::path path = auth_file_path(opencode_home);
    // Held until return, so the read, the edit and the replacement form one step for other holders
    // of this lock in the process. switch_account arrives here already holding the store's lock,
    // so the order is store first, then auth.json; code that took them the other way round could
    // deadlock.
    const auto held = platform::lock_file_in_process(path);
    // With no file yet, this empty object is what gets written, holding just the key. The ordered
    // type keeps the other members in the sequence they were read in.
    OrderedJson doc = OrderedJson::object();
    if (const auto bytes = TRY(read_if_exists(path))) {
        auto existing = parse_json_ordered(*bytes);
        if (!existing) return std::move(existing).error().context(fmt::format("failed to parse {}", path_text(path)));
        if (!existing->is_object()) return Error("OpenCode auth.json must be a JSON object");
        doc = std::move(*existing);
    }
    doc[std::string(kLiveKeyMember)] = api_key;
    return platform::replace_file(path, pretty_json(doc));
}

// Counts characters, not bytes, so a multi-byte character is never cut in half. For a key of 10
// characters the tail starts at character 6, giving "..." and the last four.
std::string masked_key(std::string_view key) {
    const std::size_t count = char_count(key);
    if (count <= 4) return std::string(key);
    return "..." + std::string(key.substr(byte_offset_of_char(key, count - 4)));
}

// The leading :: selects the shared template in the outer namespace; the bare name would find this
// function instead.
OpenCodeAccountSummary saved_account_summary(const SavedOpenCodeAccount& a, bool is_active) {
    return ::quorvane::saved_account_summary<OpenCodeAccountSummary>(a, is_active);
}

// Describes a live key that no saved account holds. Its fixed id does not have the
// "opencode-account-" form that new accounts get, and it is not added to the store.
OpenCodeAccountSummary unmanaged_current_summary(std::string_view live_key) {
    OpenCodeAccountSummary s;
    s.id = "current-live-auth";
    s.display_name = "OpenCode " + masked_key(live_key);
    s.auth_mode = "api_key";
    s.is_active = true;
    s.is_managed_match = false;
    return s;
}

// Returns the first match in store order, or none. Both sides are hashed, so equality is on the
// exact bytes passed in.
std::optional<std::size_t> find_matching_account_index(const std::vector<SavedOpenCodeAccount>& accounts,
                                                       std::string_view api_key) {
    const std::string wanted = derive_account_key(api_key);
    for (std::size_t i = 0; i < accounts.size(); ++i)
        if (derive_account_key(accounts[i].api_key) == wanted) return i;
    return std::nullopt;
}

// The pointer refers into the store's vector: appending or erasing an account can invalidate it,
// so look the account up again after such a change.
SavedOpenCodeAccount* find_by_id(SavedAccountsStore& store, std::string_view id) {
    const auto it = std::find_if(store.accounts.begin(), store.accounts.end(),
                                 [&](const SavedOpenCodeAccount& a) { return a.id == id; });
    return it == store.accounts.end() ? nullptr : &*it;
}

Error account_not_found(std::string_view id) { return Error::format("Saved OpenCode account not found: {}", id); }

// Two accounts made in one call (a kept live key and the new one) must not share an id.
std::string account_id_now(const SavedAccountsStore& store) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now().time_since_epoch()).count();
    // A clock set before 1970 gives a negative count; it becomes 0 so the id has no second minus
    // sign.
    if (ns < 0) ns = 0;
    auto taken = [&](const std::string& id) {
        return std::any_of(store.accounts.begin(), store.accounts.end(), [&](const auto& a) { return a.id == id; });
    };
    // On a clash the number goes up until it is free: if 500 and 501 are taken, the id ends in
    // 502. Only accounts already in the store are seen, so an account must be appended before the
    // next id is made.
    std::string id = fmt::format("opencode-account-{}", ns);
    while (taken(id)) id = fmt::format("opencode-account-{}", ++ns);
    return id;
}

SavedOpenCodeAccount new_account(const SavedAccountsStore& store, std::string name, std::string api_key) {
    // Read once, so both timestamps of a new account are identical.
    const std::string created = now_stored_timestamp();
    return SavedOpenCodeAccount{{account_id_now(store), std::move(name), std::nullopt, std::string("go"), "api_key",
                                 created, created},
                                std::move(api_key)};
}

// The live key before `next_key` replaces it: a key no saved account holds is appended to `store`
// under a name of its own, so neither an add nor a switch destroys a key the user could not get
// back. A live file that cannot be read, or holds no key, has nothing to keep. True when appended.
bool keep_live_key(SavedAccountsStore& store, const fs::path& opencode_home, std::string_view next_key) {
    // Changes the store in memory only; the caller has to save it, and must do so before the live
    // file is overwritten.
    const auto live = read_auth_json_if_exists(auth_file_path(opencode_home));
    if (!live || !*live) return false;
    const auto key = parse_auth_document(**live);
    // The live key comes back trimmed, so the next key is trimmed as well before hashing;
    // otherwise stray spaces would make the same key look like a different one.
    if (!key || derive_account_key(*key) == derive_account_key(trim(next_key))) return false;
    if (find_matching_account_index(store.accounts, *key)) return false;
    store.accounts.push_back(new_account(store, "OpenCode " + masked_key(*key) + kKeptKeySuffix, *key));
    return true;
}

}  // namespace

fs::path store_file_path(const fs::path& app_data_dir) { return app_data_dir / kStoreFileName; }
fs::path auth_file_path(const fs::path& opencode_home) { return opencode_home / "auth.json"; }

std::string derive_account_key(std::string_view api_key) { return sha256_hex(api_key); }

// Callers that go on to save must hold the store's lock from before this call until after
// save_store, or a change made in between would be lost.
Result<SavedAccountsStore> load_store(const fs::path& app_data_dir) {
    const fs::path path = store_file_path(app_data_dir);
    auto bytes = TRY(read_if_exists(path));
    if (!bytes) return SavedAccountsStore{};
    // Text that is not valid UTF-8 is reported as a read failure, before any parsing.
    if (!is_valid_utf8(*bytes)) return Error::format("failed to read {}", path_text(path));
    auto parsed = parse_json(*bytes);
    // A syntax error and a decoding error end up in the same Result, so both get the "failed to
    // parse" context with the path below.
    auto store = parsed ? decode_saved_account_store<SavedOpenCodeAccount>(*parsed)
                        : Result<SavedAccountsStore>(std::move(parsed).error());
    if (!store) return std::move(store).error().context(fmt::format("failed to parse {}", path_text(path)));
    return store;
}

// Writes the complete store, so whatever the caller's copy lacks disappears from the file.
Status save_store(const fs::path& app_data_dir, const SavedAccountsStore& store) {
    return platform::replace_file(store_file_path(app_data_dir), pretty_json(encode_saved_account_store(store)));
}

// Must read the same member that encode_credential writes, or saved accounts would no longer load.
// A failure to get the text is passed up as the error.
Status SavedOpenCodeAccount::decode_credential(const Json& item, SavedOpenCodeAccount& into) {
    into.api_key = TRY(saved_account_text(item, "api_key"));
    return ok_status();
}

void SavedOpenCodeAccount::encode_credential(const SavedOpenCodeAccount& account, OrderedJson& into) {
    into["api_key"] = account.api_key;
}

// A value of "  abc " yields "abc". A missing member, a value that is not a string and a blank
// string all give the same final error.
Result<std::string> parse_auth_document(const Json& document) {
    if (!document.is_object()) return Error("OpenCode auth.json must be a JSON object");
    const Json* key = json_member(document, kLiveKeyMember);
    if (key != nullptr && key->is_string()) {
        const auto trimmed = trim(key->get_ref<const std::string&>());
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return Error("OpenCode auth.json does not contain OPENCODE_API_KEY");
}

// The store is saved before the live key is written. If that second write fails, the call returns
// an error but the account stays saved and can be switched to later.
Result<OpenCodeAccountsSnapshot> add_account(const fs::path& app_data_dir, const fs::path& opencode_home,
                                             std::string_view display_name, std::string_view api_key) {
    if (trim(api_key).empty()) return Error("API key is required.");
    {
        const auto held = platform::lock_file_in_process(store_file_path(app_data_dir));
        auto store = TRY(load_store(app_data_dir));
        if (find_matching_account_index(store.accounts, api_key))
            return Error("This OpenCode account is already saved.");
        const auto name = trim(display_name);
        if (name.empty()) return Error("Account name is required.");
        // The result can be ignored because the store is saved below in either case. Appending the
        // kept key first lets the new account's id be checked against it.
        keep_live_key(store, opencode_home, api_key);
        store.accounts.push_back(new_account(store, std::string(name), std::string(api_key)));
        TRY_STATUS(save_store(app_data_dir, store));
    }
    TRY_STATUS(write_live_api_key(opencode_home, std::string(api_key)));
    return build_snapshot(app_data_dir, opencode_home);
}

// Touches the store alone, never the live key. The snapshot is built after the save, so an error
// from reading auth.json can be returned although the new name is already stored.
Result<OpenCodeAccountsSnapshot> rename_account(const fs::path& app_data_dir, const fs::path& opencode_home,
                                                std::string_view account_id, std::string_view display_name) {
    const auto name = trim(display_name);
    if (name.empty()) return Error("Account name is required.");
    {
        const auto held = platform::lock_file_in_process(store_file_path(app_data_dir));
        auto store = TRY(load_store(app_data_dir));
        SavedOpenCodeAccount* account = find_by_id(store, account_id);
        if (account == nullptr) return account_not_found(account_id);
        account->display_name = std::string(name);
        TRY_STATUS(save_store(app_data_dir, store));
    }
    return build_snapshot(app_data_dir, opencode_home);
}

// Leaves auth.json as it is. Deleting the active account therefore makes its key show up in the
// snapshot as an unmanaged current login, unless another saved account holds the same key.
Result<OpenCodeAccountsSnapshot> delete_account(const fs::path& app_data_dir, const fs::path& opencode_home,
                                                std::string_view account_id) {
    {
        const auto held = platform::lock_file_in_process(store_file_path(app_data_dir));
        auto store = TRY(load_store(app_data_dir));
        const auto removed = std::erase_if(store.accounts, [&](const SavedOpenCodeAccount& a) { return a.id == account_id; });
        if (removed == 0) return account_not_found(account_id);
        TRY_STATUS(save_store(app_data_dir, store));
    }
    return build_snapshot(app_data_dir, opencode_home);
}

Result<OpenCodeAccountsSnapshot> switch_account(const fs::path& app_data_dir, const fs::path& opencode_home,
                                                std::string_view account_id) {
    {
        const auto held = platform::lock_file_in_process(store_file_path(app_data_dir));
        auto store = TRY(load_store(app_data_dir));
        SavedOpenCodeAccount* account = find_by_id(store, account_id);
        if (account == nullptr) return account_not_found(account_id);
        // A copy, because keep_live_key may append to the vector and leave the account pointer
        // dangling. For the same reason the account is looked up again by id below.
        const std::string next_key = account->api_key;
        // The kept key is on disk before the live file changes.
        if (keep_live_key(store, opencode_home, next_key)) TRY_STATUS(save_store(app_data_dir, store));
        // A failure here returns before the timestamp is set, so last_used_at records only
        // switches whose live write succeeded.
        TRY_STATUS(write_live_api_key(opencode_home, next_key));
        find_by_id(store, account_id)->last_used_at = now_stored_timestamp();
        TRY_STATUS(save_store(app_data_dir, store));
    }
    return build_snapshot(app_data_dir, opencode_home);
}

// Reads both files without taking their locks, and does not write. No auth.json is a normal state
// with no current login, while one that is unreadable or has no usable key fails the whole
// snapshot.
Result<OpenCodeAccountsSnapshot> build_snapshot(const fs::path& app_data_dir, const fs::path& opencode_home) {
    const auto store = TRY(load_store(app_data_dir));
    const fs::path auth_path = auth_file_path(opencode_home);
    const auto live = TRY(read_auth_json_if_exists(auth_path));
    OpenCodeAccountsSnapshot snapshot;
    snapshot.auth_file_path = path_text(auth_path);
    snapshot.store_file_path = path_text(store_file_path(app_data_dir));
    snapshot.has_current_auth = live.has_value();
    std::optional<std::string> active_id;
    if (live) {
        const std::string live_key = TRY(parse_auth_document(*live));
        if (const auto index = find_matching_account_index(store.accounts, live_key)) {
            snapshot.current_auth = saved_account_summary(store.accounts[*index], true);
            active_id = store.accounts[*index].id;
        } else {
            snapshot.current_auth = unmanaged_current_summary(live_key);
        }
    }
    // An empty active_id equals no string, so without a managed live key every account is listed
    // as inactive.
    for (const auto& a : store.accounts) snapshot.accounts.push_back(saved_account_summary(a, active_id == a.id));
    return snapshot;
}

// Gives out hashes in place of the keys themselves. They are comparable with
// current_auth_usage_key, which hashes the live key the same way.
Result<std::vector<std::pair<std::string, std::string>>> saved_account_usage_keys(const fs::path& app_data_dir) {
    const auto store = TRY(load_store(app_data_dir));
    std::vector<std::pair<std::string, std::string>> keys;
    for (const auto& a : store.accounts) keys.emplace_back(a.id, derive_account_key(a.api_key));
    return keys;
}

Result<std::optional<std::string>> current_auth_usage_key(const fs::path& opencode_home) {
    const auto live = TRY(read_auth_json_if_exists(auth_file_path(opencode_home)));
    // No file means no login, which is a success; a file without a usable key is an error from the
    // line below.
    if (!live) return std::optional<std::string>();
    return std::optional<std::string>(derive_account_key(TRY(parse_auth_document(*live))));
}

}  // namespace quorvane::opencode
