/*
 * Turns a Codex login document into the values that tell one login from another.
 * parse_auth_document settles the auth mode and, for token logins, takes the claims out of a JWT
 * payload. Its result feeds derive_account_key, which hashes one identifying value, and
 * same_identity, which compares two logins value by value; auth_context_of chains parsing and key
 * into one context. No state is kept between calls and no file is read.
 */
#include "accounts/codex_auth.h"

#include "core/hash.h"
#include "core/text.h"

namespace quorvane::accounts {
namespace {

std::optional<std::string> string_member(const Json& object, std::string_view name) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A blank value counts as absent, so an empty OPENAI_API_KEY left beside tokens does not make the
// document an API key login.
std::optional<std::string> trimmed_non_empty(const Json& object, std::string_view name) {
    auto value = string_member(object, name);
    if (!value) return std::nullopt;
    std::string trimmed(trim(*value));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// The pointer leads into `object`, which must outlive it.
const Json* object_member(const Json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    if (it == object.end() || !it->is_object()) return nullptr;
    return &*it;
}

}  // namespace

std::optional<Json> decode_jwt_payload(std::string_view token) {
    const auto first_dot = token.find('.');
    if (first_dot == std::string_view::npos) return std::nullopt;
    // The payload ends at the second dot; without one, find gives npos and substr takes the whole
    // rest, so "a.b" yields "b".
    std::string_view rest = token.substr(first_dot + 1);
    const std::string_view payload = rest.substr(0, rest.find('.'));
    auto bytes = base64url_decode_nopad(payload);
    if (!bytes) return std::nullopt;
    auto parsed = parse_json(*bytes);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

Result<ParsedAuthDocument> parse_auth_document(const Json& document) {
    if (!document.is_object()) return Error("Codex auth.json must be a JSON object");
    ParsedAuthDocument parsed;
    // An API key wins over tokens in the same document, and e-mail, plan and name then stay unset.
    if (auto key = trimmed_non_empty(document, "OPENAI_API_KEY")) {
        parsed.auth_mode = "api_key";
        parsed.identity.api_key = std::move(key);
        return parsed;
    }
    const Json* tokens = object_member(document, "tokens");
    if (!tokens) return Error("Codex auth.json does not contain OPENAI_API_KEY or tokens");
    const auto id_token = string_member(*tokens, "id_token");
    const auto access_token = string_member(*tokens, "access_token");
    auto refresh_token = trimmed_non_empty(*tokens, "refresh_token");
    if (!id_token && !access_token && !refresh_token)
        return Error("Codex auth.json tokens object does not contain token data");

    std::optional<Json> claims;
    if (id_token) claims = decode_jwt_payload(*id_token);
    // The access token is a fallback for a missing or undecodable ID token; claims of the two are
    // not merged.
    if (!claims && access_token) claims = decode_jwt_payload(*access_token);
    // A named local, because `c` refers to it and the claim pointers below lead into `c`.
    const Json no_claims = Json::object();
    const Json& c = claims ? *claims : no_claims;
    const Json* auth = object_member(c, kAuthClaim);
    const Json* profile = object_member(c, kProfileClaim);

    auto email = string_member(c, "email");
    if (!email && profile) email = string_member(*profile, "email");
    if (email) parsed.email = to_lower(*email);
    parsed.display_name = string_member(c, "name");
    if (auth) parsed.plan_type = string_member(*auth, "chatgpt_plan_type");

    auto account_id = trimmed_non_empty(*tokens, "account_id");
    if (!account_id && auth) account_id = string_member(*auth, "chatgpt_account_id");

    parsed.auth_mode = "chat_gpt";
    parsed.identity.account_id = std::move(account_id);
    parsed.identity.email = parsed.email;
    parsed.identity.refresh_token = std::move(refresh_token);
    return parsed;
}

Result<std::string> derive_account_key(const ParsedAuthDocument& parsed) {
    const auto& id = parsed.identity;
    // The order is part of the key: changing it would give existing logins new keys. An account id
    // "acc-1" with an e-mail hashes "acc-1" alone.
    for (const auto* value : {&id.api_key, &id.account_id, &id.email, &id.refresh_token})
        if (*value) return sha256_hex(**value);
    return Error("Unable to derive a stable account identity from Codex auth.json");
}

bool same_identity(const ParsedAuthIdentity& a, const ParsedAuthIdentity& b) {
    if (a.api_key || b.api_key) return a.api_key && b.api_key && *a.api_key == *b.api_key;
    for (auto member : {&ParsedAuthIdentity::account_id, &ParsedAuthIdentity::email, &ParsedAuthIdentity::refresh_token}) {
        const auto& x = a.*member;
        const auto& y = b.*member;
        // The first shared pair settles it even when it differs: account ids "A" and "B" with
        // equal e-mails are two logins, while an id on one side only passes the decision to the
        // e-mails.
        if (x && y) return *x == *y;
    }
    return false;
}

Result<ActiveAuthContext> auth_context_of(const Json& document, std::optional<std::filesystem::path> auth_file_path) {
    auto parsed = TRY(parse_auth_document(document));
    auto key = TRY(derive_account_key(parsed));
    return ActiveAuthContext{std::move(key), parsed.auth_mode, parsed.plan_type, document, std::move(auth_file_path)};
}

}  // namespace quorvane::accounts
