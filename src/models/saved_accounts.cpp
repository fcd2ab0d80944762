/*
 * Reads and writes the parts of the saved-account file that do not depend on the credential type.
 * The store template in the header decodes the version, then finds the accounts array, then
 * decodes the shared members of each item before its credential. An Error is passed up by the
 * first TRY that meets it, so a decode gives either a whole store or an error. Encoding makes no
 * checks.
 */
#include "models/saved_accounts.h"

#include <limits>

#include <fmt/format.h>

namespace quorvane {

Result<std::string> saved_account_text(const Json& object, std::string_view name) {
    const Json* value = json_member(object, name);
    if (value == nullptr) return Error::format("missing field `{}`", name);
    if (!value->is_string())
        return Error::format("invalid type: {}, expected a string for `{}`", describe_json_value(*value), name);
    return value->get<std::string>();
}

Result<std::optional<std::string>> saved_account_optional_text(const Json& object, std::string_view name) {
    const Json* value = json_member(object, name);
    // Missing and null both give an empty optional; a number or an array is still an error.
    if (value == nullptr || value->is_null()) return std::optional<std::string>();
    if (!value->is_string())
        return Error::format("invalid type: {}, expected a string for `{}`", describe_json_value(*value), name);
    return std::optional<std::string>(value->get<std::string>());
}

Result<SavedAccountFields> decode_saved_account_fields(const Json& item) {
    if (!item.is_object()) return Error::format("invalid type: {}, expected an account", describe_json_value(item));
    SavedAccountFields a;
    a.id = TRY(saved_account_text(item, "id"));
    a.display_name = TRY(saved_account_text(item, "display_name"));
    a.email = TRY(saved_account_optional_text(item, "email"));
    a.plan_type = TRY(saved_account_optional_text(item, "plan_type"));
    a.auth_mode = TRY(saved_account_text(item, "auth_mode"));
    a.created_at = TRY(saved_account_text(item, "created_at"));
    a.last_used_at = TRY(saved_account_optional_text(item, "last_used_at"));
    return a;
}

void encode_saved_account_fields(const SavedAccountFields& a, OrderedJson& j) {
    // OrderedJson keeps insertion order, so these assignments set the order of the keys in the
    // file. The credential is added after them.
    j["id"] = a.id;
    j["display_name"] = a.display_name;
    j["email"] = a.email;
    j["plan_type"] = a.plan_type;
    j["auth_mode"] = a.auth_mode;
    j["created_at"] = a.created_at;
    j["last_used_at"] = a.last_used_at;
}

Result<std::uint32_t> decode_saved_store_version(const Json& document) {
    // saved_store_accounts makes no such check; the store decoder calls this function first.
    if (!document.is_object())
        return Error::format("invalid type: {}, expected the account store", describe_json_value(document));
    const Json* version = json_member(document, "version");
    if (version == nullptr) return Error("missing field `version`");
    // The range is tested on 64 bits before the cast: 4294967295 passes, while 4294967296 is
    // refused instead of wrapping to 0.
    if (!version->is_number_unsigned() || version->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
        return Error::format("invalid value: {}, expected u32 for `version`", describe_json_value(*version));
    return static_cast<std::uint32_t>(version->get<std::uint64_t>());
}

// The pointer leads into `document`, which must outlive its use.
Result<const Json*> saved_store_accounts(const Json& document) {
    const Json* accounts = json_member(document, "accounts");
    if (accounts == nullptr) return Error("missing field `accounts`");
    if (!accounts->is_array())
        return Error::format("invalid type: {}, expected a sequence for `accounts`", describe_json_value(*accounts));
    return accounts;
}

}  // namespace quorvane
