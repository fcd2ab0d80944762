// Codex usage limits: asking the ChatGPT backend for a login's usage windows and credits, renewing
// the login's OAuth tokens at the Codex issuer when they are due or refused, and every reading kept
// as a usage sample. The stored side (start-up record, menu-bar title, dashboard) makes no request.
//
// Tokens are renewed one account at a time: two renewals of one login at once would each spend the
// same refresh token, and the issuer honours only the first. A renewed login is written back where
// it came from (the live auth.json, or the saved account), but only while that still holds the
// same login, so a switch made meanwhile is never overwritten.
//
// The two origins come from the environment only (QUORVANE_CODEX_OAUTH_ISSUER_URL,
// QUORVANE_CHATGPT_BACKEND_URL): they receive tokens, so nothing the page can write may move them.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/codex_auth.h"
#include "core/error.h"
#include "core/json.h"
#include "core/time.h"
#include "db/database.h"
#include "models/account_records.h"
#include "net/http_client.h"

namespace quorvane::accounts {

inline constexpr const char* kApiKeyUsageUnsupported = "Usage info not available for API key accounts";
inline constexpr const char* kCodexOAuthClientId = "app_Qt7LwRk2Vn8ZpXc4HyBdJ0sm";

std::string codex_oauth_issuer_url();
std::string chatgpt_backend_url();

// The HTTP settings every usage query uses: 10 s to connect, 30 s for the whole exchange, replies
// read up to 1 MiB.
net::HttpClientOptions usage_client_options();

struct AuthTokens {
    std::string access_token;
    std::string refresh_token;
    std::optional<std::string> account_id;
};

// Where a login renewed during a query goes back to.
struct UsageWriteBack {
    std::optional<std::filesystem::path> codex_home;  // the live login (and, with data_dir, its saved copy)
    std::optional<std::filesystem::path> data_dir;    // without codex_home, with account_id: a saved account
    std::string account_id;
};

// The ChatGPT account id in an ID token's claims.
std::optional<std::string> parse_id_token_claims(std::string_view id_token);

// Any status is a response.
Result<net::HttpResponse> send_chatgpt_usage_request(const net::HttpClient& client, const std::string& access_token,
                                                     const std::optional<std::string>& account_id);

// Renews the tokens at the issuer and puts them into `document` (its other members unchanged).
Result<AuthTokens> refresh_auth_json_tokens(const net::HttpClient& client, Json& document,
                                            const std::string& refresh_token);

CodexUsageSnapshot unsupported_snapshot(const ActiveAuthContext& context);

// The clock an access token's expiry is compared with (the system clock unless a caller gives one).
using UsageClock = std::function<SysTime()>;

// Queries one login and stores the reading. A failed query is an "error" reading; only a failed
// write-back or a sample that cannot be stored fail the call.
Result<CodexUsageSnapshot> refresh_usage_for_context(const Database& database, const ActiveAuthContext& context,
                                                     const UsageWriteBack& write_back, const UsageClock& clock = now);

// The live login's reading ("missing_auth", not stored, without a live login file). Renewed tokens
// go back into the live file and, given the data directory, into its saved copy.
Result<CodexUsageSnapshot> refresh_current_usage(const std::filesystem::path& codex_home, const Database& database,
                                                 const std::optional<std::filesystem::path>& data_dir = std::nullopt,
                                                 const UsageClock& clock = now);

// The newest stored usage sample of the live login (an unsupported-usage record for an API-key
// login); none without a live login or without a sample.
Result<std::optional<CodexUsageSnapshot>> current_usage_snapshot(const std::filesystem::path& codex_home,
                                                                 const Database& database);

// The live login's usage history (last 24 hours in 60-minute buckets, oldest first), "unsupported"
// for an API-key login; none without a live login.
Result<std::optional<CodexUsageHistorySnapshot>> current_usage_history(const std::filesystem::path& codex_home,
                                                                      const Database& database, SysTime now);

}  // namespace quorvane::accounts
