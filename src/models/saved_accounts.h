// The saved-account store both account rooms keep (saved Codex logins, saved OpenCode keys): one
// record of the members every saved login has, one file form, and the summary the page lists.
// The store file:
//   {"version": <u32>, "accounts": [{"id", "display_name", "email"?, "plan_type"?, "auth_mode",
//    "created_at", "last_used_at"?, <credential>}, ...]}
// version and accounts are required; of an account, the members marked ? may be missing or null
// and the others must be there with their types; members of other names are ignored.
// What differs is the credential: each format is an account type that derives from
// SavedAccountFields and says how its credential member reads and writes:
//   static Status decode_credential(const Json& item, Account& into);
//   static void encode_credential(const Account& account, OrderedJson& into);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace quorvane {

struct SavedAccountFields {
    std::string id;
    std::string display_name;
    std::optional<std::string> email;
    std::optional<std::string> plan_type;
    std::string auth_mode;
    std::string created_at;
    std::optional<std::string> last_used_at;
};

template <typename Account>
struct SavedAccountStore {
    std::uint32_t version = 1;
    std::vector<Account> accounts;
};

// A member that must be a string, or one that may be missing or null.
Result<std::string> saved_account_text(const Json& object, std::string_view name);
Result<std::optional<std::string>> saved_account_optional_text(const Json& object, std::string_view name);

Result<SavedAccountFields> decode_saved_account_fields(const Json& item);
void encode_saved_account_fields(const SavedAccountFields& account, OrderedJson& into);
// The store object's version; the accounts array, unread.
Result<std::uint32_t> decode_saved_store_version(const Json& document);
Result<const Json*> saved_store_accounts(const Json& document);

template <typename Account>
Result<SavedAccountStore<Account>> decode_saved_account_store(const Json& document) {
    SavedAccountStore<Account> store;
    store.version = TRY(decode_saved_store_version(document));
    for (const Json& item : *TRY(saved_store_accounts(document))) {
        Account account;
        static_cast<SavedAccountFields&>(account) = TRY(decode_saved_account_fields(item));
        TRY_STATUS(Account::decode_credential(item, account));
        store.accounts.push_back(std::move(account));
    }
    return store;
}

template <typename Account>
OrderedJson encode_saved_account_store(const SavedAccountStore<Account>& store) {
    OrderedJson accounts = OrderedJson::array();
    for (const auto& a : store.accounts) {
        OrderedJson j = OrderedJson::object();
        encode_saved_account_fields(a, j);
        Account::encode_credential(a, j);
        accounts.push_back(std::move(j));
    }
    OrderedJson root = OrderedJson::object();
    root["version"] = store.version;
    root["accounts"] = std::move(accounts);
    return root;
}

// The page's summary of a saved account (CodexAccountSummary, OpenCodeAccountSummary).
template <typename Summary>
Summary saved_account_summary(const SavedAccountFields& account, bool is_active) {
    Summary s;
    s.id = account.id;
    s.display_name = account.display_name;
    s.email = account.email;
    s.plan_type = account.plan_type;
    s.auth_mode = account.auth_mode;
    s.is_active = is_active;
    s.is_managed_match = true;
    s.created_at = account.created_at;
    s.last_used_at = account.last_used_at;
    return s;
}

}  // namespace quorvane
