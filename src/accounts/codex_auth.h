// What a Codex login document (auth.json) says about its login: API key or ChatGPT sign-in, the
// e-mail, plan and account id from its token claims, the account key that names the login in
// usage samples, and whether two documents are the same login. Pure functions over JSON values.
//
// The claims are read only under the two names Codex itself reads; a token may carry namespaced
// claims of other origins, and those must not decide whose login a document is.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

namespace quorvane::accounts {

inline constexpr std::string_view kAuthClaim = "https://api.openai.com/auth";
inline constexpr std::string_view kProfileClaim = "https://api.openai.com/profile";

// The values that identify a login, in the order the account key takes them.
struct ParsedAuthIdentity {
    std::optional<std::string> api_key;  // trimmed
    std::optional<std::string> account_id;
    std::optional<std::string> email;  // lower case
    std::optional<std::string> refresh_token;  // trimmed
};

struct ParsedAuthDocument {
    std::string auth_mode;  // "api_key" or "chat_gpt"
    std::optional<std::string> display_name;
    std::optional<std::string> email;
    std::optional<std::string> plan_type;
    ParsedAuthIdentity identity;
};

// One login as the usage queries and project threads receive it.
struct ActiveAuthContext {
    std::string account_key;
    std::string auth_mode;
    std::optional<std::string> plan_type;
    Json auth_json;
    // The login file it was read from; none for a saved account's stored copy.
    std::optional<std::filesystem::path> auth_file_path;
};

// The JSON payload (second part) of a token; none without one, for padded or invalid base64url
// and for bytes that are not JSON.
std::optional<Json> decode_jwt_payload(std::string_view token);

// "Codex auth.json must be a JSON object", "Codex auth.json does not contain OPENAI_API_KEY or
// tokens", "Codex auth.json tokens object does not contain token data".
Result<ParsedAuthDocument> parse_auth_document(const Json& document);

// 64 lower-case hex digits of SHA-256 over the first present of API key, account id, e-mail and
// refresh token; "Unable to derive a stable account identity from Codex auth.json" with none.
Result<std::string> derive_account_key(const ParsedAuthDocument& parsed);

// An API key matches only an equal API key; otherwise the first pair present on both sides
// (account ids, e-mails, refresh tokens) decides, and with none the logins differ.
bool same_identity(const ParsedAuthIdentity& a, const ParsedAuthIdentity& b);

// The context of a document: parsed, with its account key.
Result<ActiveAuthContext> auth_context_of(const Json& document, std::optional<std::filesystem::path> auth_file_path);

}  // namespace quorvane::accounts
