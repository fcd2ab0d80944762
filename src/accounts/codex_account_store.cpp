/*
 * Loads and saves the store of saved logins, and reads, replaces or removes the live login file.
 * Store access is split into lock, load and save, so a caller takes lock_store first and keeps it
 * until its save is done; load_store and save_store take no lock themselves. Writes of the live
 * file all pass through change_live_file, which holds two locks around the callback it is given.
 * Reads refuse oversized files, and parse errors lose any quoted file text before they leave.
 */
#include "accounts/codex_account_store.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/file_read.h"
#include "platform/replace_file.h"

namespace quorvane::accounts {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxLoginDocumentBytes = 1024 * 1024;
// Each saved login is a few KB; this leaves room for thousands while keeping a planted file from
// being loaded without bound.
constexpr std::size_t kMaxStoreBytes = 64 * 1024 * 1024;
constexpr auto kAuthLockTimeout = std::chrono::seconds(5);

// The value with its object members in byte order, as the sorted map holds them.
OrderedJson ordered(const Json& value) {
    // Json iterates its members sorted by key and OrderedJson keeps insertion order, so copying in
    // iteration order fixes the order at every depth: {"b":1,"a":{"d":2,"c":3}} becomes
    // {"a":{"c":3,"d":2},"b":1}.
    if (value.is_object()) {
        OrderedJson out = OrderedJson::object();
        for (const auto& [key, member] : value.items()) out[key] = ordered(member);
        return out;
    }
    if (value.is_array()) {
        OrderedJson out = OrderedJson::array();
        for (const auto& element : value) out.push_back(ordered(element));
        return out;
    }
    // Each number keeps its stored kind, so an unsigned value above the signed 64-bit range, such
    // as 18446744073709551615, is not forced through a signed one.
    switch (value.type()) {
        case Json::value_t::string: return value.get<std::string>();
        case Json::value_t::boolean: return value.get<bool>();
        case Json::value_t::number_integer: return value.get<std::int64_t>();
        case Json::value_t::number_unsigned: return value.get<std::uint64_t>();
        case Json::value_t::number_float: return value.get<double>();
        default: return nullptr;
    }
}

// The JSON reader quotes the text it last read; in these files that may be part of a token, and
// the error's chain is logged.
Error parse_failure(const Error& error, const fs::path& path) {
    std::string reason = error.message();
    // Everything from the marker on is dropped: "invalid literal; last read: 'abc" becomes
    // "invalid literal". A message without the marker stays whole.
    if (auto at = reason.find("; last read"); at != std::string::npos) reason.erase(at);
    return Error(std::move(reason)).context(fmt::format("failed to parse {}", path.string()));
}

// stat follows links, so a dangling link counts as missing, as does a path whose parent may not be
// searched. A file that exists but cannot be opened passes here and fails at the read.
bool can_inspect(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The live file changes only while Codex's own writers are kept out, and while no other thread of
// this process is between its read and its write of it.
Status change_live_file(const fs::path& codex_home, const std::function<Status(const fs::path&)>& change) {
    const fs::path path = live_auth_path(codex_home);
    // Both locks are locals, so they last until `change` has returned and are then released in
    // reverse order. If the file lock is not had in time, `change` does not run and the file stays
    // as it was.
    auto in_process = platform::lock_file_in_process(path);
    auto lock = platform::FileLock::acquire(platform::sidecar_lock_path(path), kAuthLockTimeout);
    if (!lock) return std::move(lock).error().context(fmt::format("failed to write {}", path.string()));
    return change(path);
}

}  // namespace

fs::path store_path(const fs::path& data_dir) { return data_dir / kCodexAccountStoreFile; }

fs::path live_auth_path(const fs::path& codex_home) { return codex_home / "auth.json"; }

std::unique_lock<std::mutex> lock_store(const fs::path& data_dir) {
    // The caller owns the returned lock and must keep it in a named variable; a discarded result
    // unlocks at once. The mutex is not recursive, so a thread holding it must not call anything
    // that takes it again.
    return platform::lock_file_in_process(store_path(data_dir));
}

Result<SavedAccountsStore> load_store(const fs::path& data_dir) {
    const fs::path path = store_path(data_dir);
    if (!can_inspect(path)) return SavedAccountsStore{};
    auto text = read_regular_file(path, kMaxStoreBytes);
    if (!text) return Error(fmt::format("failed to read {}", path.string()));
    auto value = parse_json(*text);
    if (!value) return parse_failure(value.error(), path);
    auto store = decode_saved_account_store<SavedCodexAccount>(*value);
    if (!store) return std::move(store).error().context(fmt::format("failed to parse {}", path.string()));
    return store;
}

std::string serialize_login_document(const Json& document) { return pretty_json(ordered(document)); }

Status SavedCodexAccount::decode_credential(const Json& item, SavedCodexAccount& into) {
    const Json* document = json_member(item, "auth_json");
    if (document == nullptr) return Error("missing field `auth_json`");
    into.auth_json = *document;
    return ok_status();
}

void SavedCodexAccount::encode_credential(const SavedCodexAccount& account, OrderedJson& into) {
    into["auth_json"] = ordered(account.auth_json);
}

std::string serialize_store(const SavedAccountsStore& store) { return pretty_json(encode_saved_account_store(store)); }

Status save_store(const fs::path& data_dir, const SavedAccountsStore& store) {
    return platform::replace_file(store_path(data_dir), serialize_store(store));
}

Result<Json> read_auth_json(const fs::path& path) {
    auto text = read_regular_file(path, kMaxLoginDocumentBytes);
    if (!text) return Error(fmt::format("failed to read {}", path.string()));
    auto value = parse_json(*text);
    if (!value) return parse_failure(value.error(), path);
    return std::move(*value);
}

Result<std::optional<Json>> read_auth_json_if_exists(const fs::path& path) {
    if (!can_inspect(path)) return std::optional<Json>{};
    // An empty optional means no file; a file whose text is `null` gives an optional that holds a
    // JSON null.
    return std::optional<Json>(TRY(read_auth_json(path)));
}

Status write_live_auth_json(const fs::path& codex_home, const Json& document) {
    // Serialized before the locks are taken, which keeps the time Codex's writers are shut out
    // short.
    const std::string text = serialize_login_document(document);
    return change_live_file(codex_home, [&](const fs::path& path) { return platform::replace_file(path, text); });
}

Result<bool> change_live_auth_json(const fs::path& codex_home,
                                   const std::function<std::optional<Json>(const std::optional<Json>&)>& change) {
    bool wrote = false;
    TRY_STATUS(change_live_file(codex_home, [&](const fs::path& path) -> Status {
        auto current = TRY(read_auth_json_if_exists(path));
        // `change` runs with both locks held, so it must not itself call a function that writes
        // the live file: it would wait on the lock its own caller holds.
        auto next = change(current);
        if (!next) return ok_status();
        TRY_STATUS(platform::replace_file(path, serialize_login_document(*next)));
        wrote = true;
        return ok_status();
    }));
    return wrote;
}

Status restore_live_auth_state(const fs::path& codex_home, const std::optional<Json>& previous) {
    if (previous) return write_live_auth_json(codex_home, *previous);
    return change_live_file(codex_home, [](const fs::path& path) { return platform::remove_file_if_exists(path); });
}

}  // namespace quorvane::accounts
