/*
 * Manages the saved Codex logins: keeps, saves, imports, renames and deletes them, writes renewed
 * tokens back, and builds the snapshot that shows them beside the live login. Logins are matched
 * by the identity parsed from their documents, while rename, delete and write-back find an account
 * by its id. Changes to the store load it, alter it in memory and save it whole under one hold of
 * lock_store. That lock must be gone before build_snapshot is called, since it may take the same
 * lock to bring a saved copy up to date.
 */
#include "accounts/codex_accounts.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "core/text.h"
#include "core/time.h"
#include "platform/replace_file.h"
#include "runtime_processes/runtime_processes.h"

namespace quorvane::accounts {
namespace fs = std::filesystem;

namespace {

bool can_inspect(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The id is unique only among the accounts passed in, so the caller must hold the store's lock
// from its load to its save. If the id ending in 1700000000000000000 is taken, the one ending in
// 1700000000000000001 is tried next. A clock set before the epoch counts from 0.
std::string new_account_id(const std::vector<SavedCodexAccount>& accounts) {
    using namespace std::chrono;
    const auto since_epoch = system_clock::now().time_since_epoch();
    long long nanos = since_epoch.count() < 0 ? 0 : duration_cast<nanoseconds>(since_epoch).count();
    // Two saves within one clock tick would otherwise share an id, and rename and delete would then
    // act on both.
    auto taken = [&](const std::string& id) {
        return std::any_of(accounts.begin(), accounts.end(), [&](const auto& a) { return a.id == id; });
    };
    std::string id = fmt::format("codex-account-{}", nanos);
    while (taken(id)) id = fmt::format("codex-account-{}", ++nanos);
    return id;
}

// The managed Codex homes of one account's threads: codex-runtime/projects/*/accounts/<id>/codex-home.
// Only real directories are entered, so a link planted among them cannot lead the removal elsewhere.
Status remove_managed_home_logins(const fs::path& data_dir, std::string_view account_id) {
    // The id becomes a directory name below, so one that could not be a single path component ends
    // the removal before any path is built from it.
    if (!is_safe_path_component(account_id)) return ok_status();
    const fs::path root = data_dir / "codex-runtime" / "projects";
    auto real_dir = [](const fs::path& p) {
        std::error_code ec;
        // symlink_status looks at the entry itself, so a link to a directory is not taken for a
        // directory; a missing entry fails the test too.
        return fs::symlink_status(p, ec).type() == fs::file_type::directory;
    };
    if (!real_dir(root)) return ok_status();
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path project = it->path();
        const fs::path accounts = project / "accounts";
        const fs::path account = accounts / std::string(account_id);
        const fs::path home = account / "codex-home";
        // Each level is tested separately, because a check of the last one alone would pass
        // through a link higher up. Projects this account was not used in drop out here as well.
        if (!real_dir(project) || !real_dir(accounts) || !real_dir(account) || !real_dir(home)) continue;
        TRY_STATUS(platform::remove_file_if_exists(home / "auth.json"));
    }
    return ok_status();
}

// The saved copy of the live login follows what Codex wrote there since (renewed tokens, a changed
// plan); its name and times stay. True when anything changed.
bool follow_live_login(SavedCodexAccount& account, const Json& live, const ParsedAuthDocument& parsed) {
    // The derived fields are compared along with the document, so a record whose email, plan or
    // mode no longer agrees with what the document parses to is corrected even when the document
    // is unchanged. False lets the caller skip the save.
    if (account.auth_json == live && account.email == parsed.email && account.plan_type == parsed.plan_type &&
        account.auth_mode == parsed.auth_mode)
        return false;
    account.auth_json = live;
    account.email = parsed.email;
    account.plan_type = parsed.plan_type;
    account.auth_mode = parsed.auth_mode;
    return true;
}

// Builds the record only; the caller appends it and saves the store under the same lock hold that
// gave it `accounts`. `last_used_at` stays empty for a login not known to have been in use.
SavedCodexAccount new_account(const std::vector<SavedCodexAccount>& accounts, std::string name,
                              const ParsedAuthDocument& parsed, const Json& document,
                              const std::optional<std::string>& last_used_at) {
    SavedCodexAccount account;
    account.id = new_account_id(accounts);
    account.display_name = std::move(name);
    account.email = parsed.email;
    account.plan_type = parsed.plan_type;
    account.auth_mode = parsed.auth_mode;
    account.created_at = now_stored_timestamp();
    account.last_used_at = last_used_at;
    account.auth_json = document;
    return account;
}

}  // namespace

std::string unsaved_login_name(const ParsedAuthDocument& parsed) {
    // The name falls back from the login's own display name to its email, then to a fixed text
    // chosen by mode.
    if (parsed.display_name) return *parsed.display_name;
    if (parsed.email) return *parsed.email;
    return parsed.auth_mode == "api_key" ? "API key account" : "ChatGPT account";
}

Result<std::optional<std::string>> keep_live_login(const CodexAccountsScope& scope) {
    // Only a login can be kept: a file that is missing, unreadable or no login holds nothing to lose.
    auto live = read_auth_json_if_exists(live_auth_path(scope.codex_home));
    if (!live || !*live) return std::optional<std::string>{};
    auto parsed = parse_auth_document(**live);
    // A login without an account key is treated like no login: nothing is stored and no id is
    // returned.
    if (!parsed || !derive_account_key(*parsed)) return std::optional<std::string>{};

    auto held = lock_store(scope.data_dir);
    auto store = TRY(load_store(scope.data_dir));
    if (auto match = TRY(find_matching_account_index(store.accounts, *parsed))) {
        // A login already saved is brought up to date in place, so keeping it twice adds no second
        // account. The store is rewritten only when something differs.
        if (follow_live_login(store.accounts[*match], **live, *parsed)) TRY_STATUS(save_store(scope.data_dir, store));
        return std::optional<std::string>(store.accounts[*match].id);
    }
    auto kept = new_account(store.accounts, unsaved_login_name(*parsed) + kKeptLoginSuffix, *parsed, **live,
                            now_stored_timestamp());
    // Copied before the record is moved into the list, as `kept` no longer holds its id
    // afterwards.
    const std::string id = kept.id;
    store.accounts.push_back(std::move(kept));
    TRY_STATUS(save_store(scope.data_dir, store));
    return std::optional<std::string>(id);
}

Error account_not_found(std::string_view account_id) {
    return Error(fmt::format("Saved Codex account not found: {}", account_id));
}

// Returns the first account with the same identity, or none. A saved document that does not parse
// ends the search with its error, unless a match came before it; callers therefore do not add an
// account on the strength of a partial search.
Result<std::optional<std::size_t>> find_matching_account_index(const std::vector<SavedCodexAccount>& accounts,
                                                               const ParsedAuthDocument& login) {
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        auto stored = TRY(parse_auth_document(accounts[i].auth_json));
        // An API key login matches by equal key alone, and the two kinds are never matched with
        // each other: a ChatGPT login passes over saved API keys, and an API key passes over saved
        // ChatGPT logins.
        if (login.identity.api_key) {
            if (stored.identity.api_key == login.identity.api_key) return std::optional<std::size_t>(i);
            continue;
        }
        if (stored.identity.api_key) continue;
        if (same_identity(stored.identity, login.identity)) return std::optional<std::size_t>(i);
    }
    return std::optional<std::size_t>{};
}

Result<std::optional<ActiveAuthContext>> current_auth_context(const fs::path& codex_home) {
    const fs::path path = live_auth_path(codex_home);
    // No file is an ordinary signed-out state and gives none; a file that is there but cannot be
    // read or is no login gives an error.
    if (!can_inspect(path)) return std::optional<ActiveAuthContext>{};
    auto document = TRY(read_auth_json(path));
    return std::optional<ActiveAuthContext>(TRY(auth_context_of(document, path)));
}

Result<std::optional<std::string>> current_auth_usage_key(const fs::path& codex_home) {
    auto context = TRY(current_auth_context(codex_home));
    if (!context) return std::optional<std::string>{};
    return std::optional<std::string>(std::move(context->account_key));
}

Result<std::vector<std::pair<std::string, ActiveAuthContext>>> saved_account_contexts(const fs::path& data_dir) {
    auto store = TRY(load_store(data_dir));
    std::vector<std::pair<std::string, ActiveAuthContext>> out;
    // The contexts come out in store order. One account whose document yields no context fails the
    // whole call, so a caller does not mistake a partial list for the full one.
    for (const auto& account : store.accounts) out.emplace_back(account.id, TRY(auth_context_of(account.auth_json, std::nullopt)));
    return out;
}

Result<std::vector<std::pair<std::string, std::string>>> saved_account_usage_keys(const fs::path& data_dir) {
    auto contexts = TRY(saved_account_contexts(data_dir));
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& [id, context] : contexts) out.emplace_back(id, std::move(context.account_key));
    return out;
}

namespace {

// The tokens a login document holds, when it holds a refresh token among them.
std::optional<Json> renewable_tokens_of(const Json& document) {
    const Json* tokens = json_member(document, "tokens");
    const Json* token = tokens ? json_member(*tokens, "refresh_token") : nullptr;
    // A missing, non-string or blank refresh token all count as nothing to renew with. Otherwise
    // the whole tokens object is returned, so comparing two results compares every token in them,
    // not just the refresh token.
    if (!token || !token->is_string() || trim(token->get_ref<const std::string&>()).empty()) return std::nullopt;
    return std::optional<Json>(std::in_place, *tokens);
}

std::optional<SysTime> last_refresh_of(const Json& document) {
    const Json* member = json_member(document, "last_refresh");
    if (!member || !member->is_string()) return std::nullopt;
    return parse_rfc3339_instant(member->get<std::string>());
}

// Everything in the target but its tokens and refresh time is kept, and the tokens object is
// replaced whole rather than merged. `refreshed` must have a `last_refresh` member, since a const
// lookup cannot add one; callers make sure of it by asking is_later_refresh_of first.
Json with_renewed_tokens(const Json& target, const Json& refreshed) {
    Json out = target;
    if (const Json* tokens = json_member(refreshed, "tokens")) out["tokens"] = *tokens;
    out["last_refresh"] = refreshed["last_refresh"];
    return out;
}

}  // namespace

bool is_later_refresh_of(const Json& refreshed, const Json& target, const Json* renewed_from) {
    // Without a refresh time of its own the renewed document cannot be shown to be newer, so it is
    // turned down.
    const auto after = last_refresh_of(refreshed);
    if (!after) return false;
    // The time must be strictly later: against a target refreshed at 10:00:00, a renewal stamped
    // 10:00:00 is refused and one stamped 10:00:01 goes on to the login check. A target with no
    // refresh time does not block it.
    if (const auto before = last_refresh_of(target); before && !(*after > *before)) return false;
    // The renewal may change what the account key is made of (a new ID token naming another
    // account id); a target that still holds the very tokens it renewed is the same login.
    if (renewed_from)
        if (const auto spent = renewable_tokens_of(*renewed_from); spent && renewable_tokens_of(target) == spent) return true;
    auto refreshed_context = auth_context_of(refreshed, std::nullopt);
    auto target_context = auth_context_of(target, std::nullopt);
    // Without matching spent tokens, both documents must give a context with the same account key.
    // This keeps one login's tokens from being written over another login that has taken its place
    // meanwhile.
    return refreshed_context && target_context && refreshed_context->account_key == target_context->account_key;
}

Result<bool> write_back_refreshed_login(const fs::path& data_dir, const fs::path& codex_home,
                                        std::string_view account_id, const Json& refreshed, const Json* renewed_from) {
    // The live id sends the renewal to auth.json and then to saved copies; any other id names one
    // saved account, and the live file is left alone.
    if (account_id == kCurrentLiveAuthId) {
        const bool written = TRY(change_live_auth_json(codex_home, [&](const std::optional<Json>& current) -> std::optional<Json> {
            // The test runs inside the callback, against the file as it is under the lock. If
            // Codex has renewed the login itself or another login was put there, nothing is
            // written and the result is false.
            if (!current || !is_later_refresh_of(refreshed, *current, renewed_from)) return std::nullopt;
            return with_renewed_tokens(*current, refreshed);
        }));
        // A saved copy of the live login that still holds the spent refresh token would hand it to
        // Codex again on a switch back; it takes the renewed tokens too.
        const auto spent = renewed_from ? renewable_tokens_of(*renewed_from) : std::nullopt;
        // The live file's locks were released when change_live_auth_json returned, so they are not
        // held together with the store's. Without `renewed_from` there are no spent tokens to look
        // for, and the saved copies stay as they are.
        if (written && spent && !data_dir.empty()) {
            auto held = lock_store(data_dir);
            auto store = TRY(load_store(data_dir));
            bool changed = false;
            // Goes through every account instead of stopping at the first hit, and saves once at
            // the end if any copy was changed.
            for (auto& account : store.accounts)
                if (renewable_tokens_of(account.auth_json) == spent && is_later_refresh_of(refreshed, account.auth_json, renewed_from)) {
                    account.auth_json = with_renewed_tokens(account.auth_json, refreshed);
                    changed = true;
                }
            if (changed) TRY_STATUS(save_store(data_dir, store));
        }
        // Tells whether the live file was written; whether a saved copy changed too is not
        // reported.
        return written;
    }
    auto held = lock_store(data_dir);
    auto store = TRY(load_store(data_dir));
    auto it = std::find_if(store.accounts.begin(), store.accounts.end(),
                           [&](const SavedCodexAccount& a) { return a.id == account_id; });
    if (it == store.accounts.end()) return account_not_found(account_id);
    // False is an ordinary outcome, not an error: the saved login is already as new, or is now a
    // different login.
    if (!is_later_refresh_of(refreshed, it->auth_json, renewed_from)) return false;
    it->auth_json = with_renewed_tokens(it->auth_json, refreshed);
    TRY_STATUS(save_store(data_dir, store));
    return true;
}

Status save_account_from_auth_json(const fs::path& data_dir, std::string_view name, const Json& document,
                                   const std::optional<std::string>& last_used_at) {
    // Parsed before the lock is taken, so a document that is no login is refused without touching
    // the store.
    auto parsed = TRY(parse_auth_document(document));
    auto held = lock_store(data_dir);
    auto store = TRY(load_store(data_dir));
    // Checked under the lock that also covers the save, so two saves of one login in this process
    // cannot both get through. It comes before the name check: a duplicate with a blank name is
    // reported as a duplicate.
    if (auto match = TRY(find_matching_account_index(store.accounts, parsed)))
        return Error(fmt::format("This Codex account is already saved as \"{}\".", store.accounts[*match].display_name));
    const std::string trimmed(trim(name));
    if (trimmed.empty()) return Error("Account name is required.");
    store.accounts.push_back(new_account(store.accounts, trimmed, parsed, document, last_used_at));
    return save_store(data_dir, store);
}

Result<CodexAccountsSnapshot> capture_current_auth_as_account(const CodexAccountsScope& scope, std::string_view name) {
    const fs::path path = live_auth_path(scope.codex_home);
    if (!can_inspect(path)) return Error(fmt::format("No Codex auth.json was found at {}", path.string()));
    auto document = TRY(read_auth_json(path));
    // The lock is taken and released within this call, which leaves it free for the snapshot
    // below.
    TRY_STATUS(save_account_from_auth_json(scope.data_dir, name, document, now_stored_timestamp()));
    return build_snapshot(scope);
}

Result<CodexAccountsSnapshot> import_account_from_auth_file(const CodexAccountsScope& scope, const fs::path& file,
                                                            std::string_view name) {
    auto document = TRY(read_auth_json(file));
    auto imported = TRY(parse_auth_document(document));
    // Stays empty unless the imported login is the one Codex is using now; only then does the
    // account start out as used.
    std::optional<std::string> last_used_at;
    const fs::path live = live_auth_path(scope.codex_home);
    if (can_inspect(live)) {
        auto live_document = TRY(read_auth_json(live));
        // A live file that is no login counts as another login, not as a failure of the import.
        if (auto live_login = parse_auth_document(live_document);
            live_login && same_identity(live_login->identity, imported.identity))
            last_used_at = now_stored_timestamp();
    }
    TRY_STATUS(save_account_from_auth_json(scope.data_dir, name, document, last_used_at));
    return build_snapshot(scope);
}

Result<CodexAccountsSnapshot> rename_account(const CodexAccountsScope& scope, std::string_view account_id,
                                             std::string_view name) {
    const std::string trimmed(trim(name));
    if (trimmed.empty()) return Error("Account name is required.");
    {
        // The inner block ends the lock before build_snapshot runs; holding it longer could make
        // this thread wait on itself there.
        auto held = lock_store(scope.data_dir);
        auto store = TRY(load_store(scope.data_dir));
        auto it = std::find_if(store.accounts.begin(), store.accounts.end(),
                               [&](const auto& a) { return a.id == account_id; });
        if (it == store.accounts.end()) return account_not_found(account_id);
        it->display_name = trimmed;
        TRY_STATUS(save_store(scope.data_dir, store));
    }
    return build_snapshot(scope);
}

Result<CodexAccountsSnapshot> delete_account(const CodexAccountsScope& scope, std::string_view account_id) {
    {
        auto held = lock_store(scope.data_dir);
        auto store = TRY(load_store(scope.data_dir));
        const auto before = store.accounts.size();
        std::erase_if(store.accounts, [&](const auto& a) { return a.id == account_id; });
        // erase_if does not say here whether it found anything, so the size tells: unchanged means
        // no account had this id, and nothing is saved.
        if (store.accounts.size() == before) return account_not_found(account_id);
        TRY_STATUS(save_store(scope.data_dir, store));
    }
    // Follows the save, so a store that could not be written leaves the account's managed logins
    // in place. The live auth.json is not touched, even when it holds the deleted login.
    TRY_STATUS(remove_managed_home_logins(scope.data_dir, account_id));
    return build_snapshot(scope);
}

CodexAccountSummary saved_account_summary(const SavedCodexAccount& account, bool is_active) {
    // The leading qualifier is needed: inside this namespace the plain name finds this function
    // first, which hides the template of the same name.
    return ::quorvane::saved_account_summary<CodexAccountSummary>(account, is_active);
}

Result<CodexAccountsSnapshot> build_snapshot(const CodexAccountsScope& scope) {
    // This first load is made without the lock, as most of the work only reads; the one branch
    // that writes loads again under it.
    auto store = TRY(load_store(scope.data_dir));
    const fs::path live_path = live_auth_path(scope.codex_home);
    std::optional<Json> live;
    if (can_inspect(live_path)) live = TRY(read_auth_json(live_path));

    CodexAccountsSnapshot snapshot;
    snapshot.blocking_processes = blocking_processes(scope.processes, scope.codex_home, scope.session_directory,
                                                     scope.process_directory);
    // The bridge is only shown and weighed here; an editor that is not running is no failure.
    auto status_read = projects::discover_bridge_status(scope.bridge_timeout);
    // A failed discovery and an absent editor both become no status, so neither fails the
    // snapshot.
    const std::optional<VscodeBridgeSnapshot> status = status_read ? std::move(*status_read) : std::nullopt;
    snapshot.can_switch = can_switch(dedupe_codex_blocking_processes(scope.processes), status);

    std::optional<std::size_t> active;
    if (live) {
        // A live file that is no login fails the whole snapshot here, unlike a missing one, which
        // leaves the current login empty.
        auto parsed = TRY(parse_auth_document(*live));
        active = TRY(find_matching_account_index(store.accounts, parsed));
        if (active) {
            // The update is tried on a copy first, so a snapshot with nothing to change takes no
            // lock and `store` still shows what is on disk.
            SavedCodexAccount probe = store.accounts[*active];
            if (follow_live_login(probe, *live, parsed)) {
                // Codex refreshed the live tokens: the saved copy follows, under the store's lock
                // and on the store as it is now.
                auto held = lock_store(scope.data_dir);
                store = TRY(load_store(scope.data_dir));
                // The earlier index belongs to the old load: if accounts 0 and 1 were saved and 0
                // has since been deleted, the match has moved from 1 to 0. The match may also be
                // gone, and then the live login is shown as unsaved below.
                active = TRY(find_matching_account_index(store.accounts, parsed));
                if (active && follow_live_login(store.accounts[*active], *live, parsed))
                    TRY_STATUS(save_store(scope.data_dir, store));
            }
        }
        if (active) {
            snapshot.current_auth = saved_account_summary(store.accounts[*active], true);
        } else {
            CodexAccountSummary s;
            // This id stands for the live login in place of a saved one, and
            // write_back_refreshed_login takes it to mean auth.json.
            s.id = kCurrentLiveAuthId;
            s.display_name = unsaved_login_name(parsed);
            s.email = parsed.email;
            s.plan_type = parsed.plan_type;
            s.auth_mode = parsed.auth_mode;
            s.is_active = true;
            s.is_managed_match = false;
            snapshot.current_auth = std::move(s);
        }
    }
    // Comparing by index marks at most one account active, and `store` is the reloaded one if a
    // reload took place, so the index fits the list.
    for (std::size_t i = 0; i < store.accounts.size(); ++i)
        snapshot.accounts.push_back(saved_account_summary(store.accounts[i], active && *active == i));
    snapshot.auth_file_path = live_path.string();
    snapshot.store_file_path = store_path(scope.data_dir).string();
    snapshot.has_current_auth = live.has_value();
    snapshot.vscode_bridge = bridge_snapshot(status);
    return snapshot;
}

}  // namespace quorvane::accounts
