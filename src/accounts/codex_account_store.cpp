#include "accounts/codex_account_store.h"

#include <sys/stat.h>

#include <limits>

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
    if (auto at = reason.find("; last read"); at != std::string::npos) reason.erase(at);
    return Error(std::move(reason)).context(fmt::format("failed to parse {}", path.string()));
}

bool can_inspect(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

Result<std::string> required_text(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end()) return Error(fmt::format("missing field `{}`", name));
    if (!it->is_string()) return Error(fmt::format("invalid type: {}, expected a string for `{}`", describe_json_value(*it), name));
    return it->get<std::string>();
}

Result<std::optional<std::string>> optional_text(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return Error(fmt::format("invalid type: {}, expected a string for `{}`", describe_json_value(*it), name));
    return std::optional<std::string>(it->get<std::string>());
}

Result<SavedCodexAccount> parse_account(const Json& value) {
    if (!value.is_object()) return Error(fmt::format("invalid type: {}, expected an account", describe_json_value(value)));
    SavedCodexAccount account;
    account.id = TRY(required_text(value, "id"));
    account.display_name = TRY(required_text(value, "display_name"));
    account.email = TRY(optional_text(value, "email"));
    account.plan_type = TRY(optional_text(value, "plan_type"));
    account.auth_mode = TRY(required_text(value, "auth_mode"));
    account.created_at = TRY(required_text(value, "created_at"));
    account.last_used_at = TRY(optional_text(value, "last_used_at"));
    auto doc = value.find("auth_json");
    if (doc == value.end()) return Error("missing field `auth_json`");
    account.auth_json = *doc;
    return account;
}

Result<SavedAccountsStore> parse_store(const Json& value) {
    if (!value.is_object()) return Error(fmt::format("invalid type: {}, expected the account store", describe_json_value(value)));
    SavedAccountsStore store;
    auto version = value.find("version");
    if (version == value.end()) return Error("missing field `version`");
    if (!version->is_number_integer() || (!version->is_number_unsigned() && version->get<std::int64_t>() < 0) ||
        version->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
        return Error(fmt::format("invalid value: {}, expected u32 for `version`", describe_json_value(*version)));
    store.version = static_cast<std::uint32_t>(version->get<std::uint64_t>());
    auto accounts = value.find("accounts");
    if (accounts == value.end()) return Error("missing field `accounts`");
    if (!accounts->is_array()) return Error(fmt::format("invalid type: {}, expected a sequence for `accounts`", describe_json_value(*accounts)));
    for (const Json& element : *accounts) store.accounts.push_back(TRY(parse_account(element)));
    return store;
}

// The live file changes only while Codex's own writers are kept out, and while no other thread of
// this process is between its read and its write of it.
Status change_live_file(const fs::path& codex_home, const std::function<Status(const fs::path&)>& change) {
    const fs::path path = live_auth_path(codex_home);
    auto in_process = platform::lock_file_in_process(path);
    auto lock = platform::FileLock::acquire(platform::sidecar_lock_path(path), kAuthLockTimeout);
    if (!lock) return std::move(lock).error().context(fmt::format("failed to write {}", path.string()));
    return change(path);
}

}  // namespace

fs::path store_path(const fs::path& data_dir) { return data_dir / kCodexAccountStoreFile; }

fs::path live_auth_path(const fs::path& codex_home) { return codex_home / "auth.json"; }

std::unique_lock<std::mutex> lock_store(const fs::path& data_dir) {
    return platform::lock_file_in_process(store_path(data_dir));
}

Result<SavedAccountsStore> load_store(const fs::path& data_dir) {
    const fs::path path = store_path(data_dir);
    if (!can_inspect(path)) return SavedAccountsStore{};
    auto text = read_regular_file(path, kMaxStoreBytes);
    if (!text) return Error(fmt::format("failed to read {}", path.string()));
    auto value = parse_json(*text);
    if (!value) return parse_failure(value.error(), path);
    auto store = parse_store(*value);
    if (!store) return std::move(store).error().context(fmt::format("failed to parse {}", path.string()));
    return store;
}

std::string serialize_login_document(const Json& document) { return pretty_json(ordered(document)); }

std::string serialize_store(const SavedAccountsStore& store) {
    OrderedJson accounts = OrderedJson::array();
    for (const auto& a : store.accounts) {
        OrderedJson j = OrderedJson::object();
        j["id"] = a.id;
        j["display_name"] = a.display_name;
        j["email"] = a.email;
        j["plan_type"] = a.plan_type;
        j["auth_mode"] = a.auth_mode;
        j["created_at"] = a.created_at;
        j["last_used_at"] = a.last_used_at;
        j["auth_json"] = ordered(a.auth_json);
        accounts.push_back(std::move(j));
    }
    OrderedJson root = OrderedJson::object();
    root["version"] = store.version;
    root["accounts"] = std::move(accounts);
    return pretty_json(root);
}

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
    return std::optional<Json>(TRY(read_auth_json(path)));
}

Status write_live_auth_json(const fs::path& codex_home, const Json& document) {
    const std::string text = serialize_login_document(document);
    return change_live_file(codex_home, [&](const fs::path& path) { return platform::replace_file(path, text); });
}

Result<bool> change_live_auth_json(const fs::path& codex_home,
                                   const std::function<std::optional<Json>(const std::optional<Json>&)>& change) {
    bool wrote = false;
    TRY_STATUS(change_live_file(codex_home, [&](const fs::path& path) -> Status {
        auto current = TRY(read_auth_json_if_exists(path));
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
