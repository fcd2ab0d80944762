// Codex login documents (auth.json) for the account tests: unsigned tokens carrying the claims a
// ChatGPT sign-in has, and API-key logins; and writing them where Codex keeps its live login.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/hash.h"
#include "core/json.h"

namespace quorvane::testing {

// header.payload.signature with the payload's compact JSON, base64url without padding.
inline std::string jwt(const Json& payload) {
    return base64url_encode_nopad(R"({"alg":"none"})") + "." + base64url_encode_nopad(payload.dump()) + ".sig";
}

struct ChatGptLogin {
    std::optional<std::string> email = "dev@example.com";
    std::optional<std::string> account_id = "acct-1";
    std::optional<std::string> plan = "plus";
    std::optional<std::string> refresh_token = "rt-1";
    std::optional<std::string> name{};
    bool account_id_in_tokens = false;  // else only in the claim
};

inline Json chatgpt_claims(const ChatGptLogin& l) {
    Json claims = Json::object();
    if (l.email) claims["email"] = *l.email;
    if (l.name) claims["name"] = *l.name;
    Json auth = Json::object();
    if (l.account_id && !l.account_id_in_tokens) auth["chatgpt_account_id"] = *l.account_id;
    if (l.plan) auth["chatgpt_plan_type"] = *l.plan;
    claims["https://api.openai.com/auth"] = auth;
    return claims;
}

inline Json chatgpt_login(const ChatGptLogin& l = {}) {
    Json tokens = Json::object();
    tokens["id_token"] = jwt(chatgpt_claims(l));
    tokens["access_token"] = jwt(Json{{"scope", "openid"}});
    if (l.refresh_token) tokens["refresh_token"] = *l.refresh_token;
    if (l.account_id && l.account_id_in_tokens) tokens["account_id"] = *l.account_id;
    return Json{{"OPENAI_API_KEY", nullptr}, {"tokens", tokens}, {"last_refresh", "2026-01-01T00:00:00Z"}};
}

inline Json api_key_login(const std::string& key) { return Json{{"OPENAI_API_KEY", key}}; }

inline void write_json_file(const std::filesystem::path& path, const Json& value) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << value.dump();
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace quorvane::testing
