/*
 * Turns one Codex login into a usage snapshot by sending its tokens to the ChatGPT backend and
 * parsing the reply. The centre is refresh_usage_for_context: under a per-account lock it rereads
 * the login, lets query_usage work on a copy of the document, writes that copy back if a renewal
 * changed it, and then stores the reading. A difference between copy and original is the only sign
 * of a renewal, so helpers must leave the document alone unless one succeeds. The current_*
 * readers at the end answer from the login file and the database.
 */
#include "accounts/usage.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "accounts/codex_account_store.h"
#include "accounts/codex_accounts.h"
#include "core/text.h"
#include "db/codex_usage_repository.h"
#include "net/reply_text.h"
#include "net/url.h"

namespace quorvane::accounts {
namespace {

constexpr std::size_t kMaxReplyBytes = 1024 * 1024;
// An access token with this many seconds or fewer left is renewed before it is used.
constexpr std::int64_t kRefreshLeadSeconds = 60;

std::string origin_from_environment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    // An unset or empty variable selects the fallback. Trailing slashes are stripped below because
    // callers append paths that begin with one. Nothing is cached, so each call reads the
    // environment again.
    std::string origin(value && *value ? trim(value) : std::string_view(fallback));
    while (!origin.empty() && origin.back() == '/') origin.pop_back();
    return origin;
}

// One mutex per account key for the whole process, held across a query so that its renewal and
// write-back finish before another query of the same login reads the tokens.
std::unique_lock<std::mutex> lock_account(const std::string& account_key) {
    static std::mutex guard;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    std::mutex* lock = nullptr;
    {
        // `guard` covers only the map and is released before the wait on the account's own mutex,
        // so a slow query of one account does not hold up the others. Entries are never erased,
        // which keeps the raw pointer valid after this block.
        std::lock_guard held(guard);
        auto& slot = locks[account_key];
        if (!slot) slot = std::make_unique<std::mutex>();
        lock = slot.get();
    }
    return std::unique_lock(*lock);
}

// Gives null for a missing name and also for a value that is not an object, so callers can chain
// lookups without checking types first. A JSON null still gives a pointer. The pointer refers into
// `object` and must not outlive it or a change to that member.
const Json* member(const Json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

std::string string_member(const Json& object, std::string_view name) {
    const Json* value = member(object, name);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// Present and not null: an optional member of the peer's records.
const Json* present(const Json& object, std::string_view name) {
    const Json* value = member(object, name);
    return value && !value->is_null() ? value : nullptr;
}

bool has_control_character(std::string_view value) {
    // The bytes are read as unsigned because a signed char would make UTF-8 bytes of 128 and above
    // negative, and they would count as below 32. Tab (9) is allowed.
    for (unsigned char c : value)
        if ((c < 32 && c != 9) || c == 127) return true;
    return false;
}

// A reply body as an error may quote it: without the request's secrets or any credential member.
std::string quoted_reply(std::string_view body, std::initializer_list<std::string_view> secrets) {
    // Redaction comes before cutting: a secret split by the cut would no longer match as a whole,
    // and its first part would stay in the message.
    return net::cut_quoted_reply(net::redact_secrets(net::redact_credential_members(body), secrets));
}

// None means the expiry is unknown, not that the token has expired; query_usage then sends the
// token and relies on a 401 to trigger the renewal.
std::optional<std::int64_t> token_expiry(std::string_view access_token) {
    auto payload = decode_jwt_payload(access_token);
    if (!payload || !payload->is_object()) return std::nullopt;
    const Json* exp = member(*payload, "exp");
    if (!exp) return std::nullopt;
    if (exp->is_number_unsigned()) {
        auto value = exp->get<std::uint64_t>();
        // Clamped because a plain cast could turn a huge expiry into a negative one, which would
        // look long past and force a renewal.
        return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(value);
    }
    if (exp->is_number_integer()) return exp->get<std::int64_t>();
    return std::nullopt;
}

// Fetch times are compared as text (newest sample, hours of the history): one writer, fixed digits.
std::string fetch_time() { return format_fixed_timestamp(now()); }

std::int64_t unix_seconds(SysTime t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Seconds since the epoch as stored text; none beyond what the stored times can hold.
std::optional<std::string> epoch_seconds_text(std::int64_t seconds) {
    // This is 9,223,372,036 seconds, the largest whole number whose count in nanoseconds still
    // fits a signed 64-bit integer.
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
    if (seconds > limit || seconds < -limit) return std::nullopt;
    return format_stored_timestamp(SysTime(std::chrono::seconds(seconds)));
}

struct UsageWindow {
    double used_percent = 0;
    std::optional<std::int64_t> window_minutes;
    std::optional<std::string> resets_at;
};

// There are three outcomes: an absent or null window is a success holding an empty optional, a
// well-formed one is a success holding a value, and a malformed one is an error. The error texts
// go no further, since parse_usage_reply replaces them with its own.
Result<std::optional<UsageWindow>> parse_window(const Json& details, std::string_view name) {
    const Json* window = present(details, name);
    if (!window) return std::optional<UsageWindow>{};
    if (!window->is_object()) return Error("bad window");
    const Json* used = member(*window, "used_percent");
    if (!used || !used->is_number()) return Error("bad used_percent");
    UsageWindow out;
    out.used_percent = used->get<double>();
    if (const Json* seconds = present(*window, "limit_window_seconds")) {
        if (!seconds->is_number_integer()) return Error("bad limit_window_seconds");
        // Unsigned values are tested before the signed read below. Otherwise 18446744073709551615
        // would be read as -1 and pass the 32-bit range check.
        if (seconds->is_number_unsigned() && seconds->get<std::uint64_t>() > std::numeric_limits<std::int32_t>::max())
            return Error("bad limit_window_seconds");
        const auto value = seconds->get<std::int64_t>();
        if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
            return Error("bad limit_window_seconds");
        // Rounds positive lengths up to whole minutes: 18000 seconds give 18059 / 60 = 300, and 61
        // seconds give 120 / 60 = 2. The sum is done in 64 bits, so adding 59 cannot overflow.
        out.window_minutes = (value + 59) / 60;
    }
    if (const Json* reset = present(*window, "reset_at")) {
        if (!reset->is_number_integer()) return Error("bad reset_at");
        if (reset->is_number_unsigned() &&
            reset->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return Error("bad reset_at");
        // A time that fits 64 bits but not the stored form leaves resets_at empty; the window
        // itself is still accepted.
        out.resets_at = epoch_seconds_text(reset->get<std::int64_t>());
    }
    return std::optional<UsageWindow>(std::move(out));
}

Result<CodexUsageSnapshot> parse_usage_reply(const std::string& body, const ActiveAuthContext& context) {
    auto fail = [] { return Error("Failed to parse usage response"); };
    // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
    // line rejects.
    Json reply = Json::parse(body, nullptr, false);
    if (reply.is_discarded() || !reply.is_object()) return fail();
    const Json* plan = member(reply, "plan_type");
    if (!plan || !plan->is_string()) return fail();

    CodexUsageSnapshot s;
    s.account_key = context.account_key;
    s.fetched_at = fetch_time();
    s.auth_mode = "chat_gpt";
    s.status = "available";
    s.plan_type = plan->get<std::string>();
    // Limits and credits may each be absent or null, but a malformed part that is present fails
    // the whole reply, so a partly filled snapshot is never returned.
    if (const Json* limits = present(reply, "rate_limit")) {
        if (!limits->is_object()) return fail();
        auto primary = parse_window(*limits, "primary_window");
        auto secondary = parse_window(*limits, "secondary_window");
        // `!primary` tests whether parsing failed; `*primary` below tests whether the reply had
        // that window at all.
        if (!primary || !secondary) return fail();
        if (*primary) {
            s.primary_used_percent = (*primary)->used_percent;
            s.primary_window_minutes = (*primary)->window_minutes;
            s.primary_resets_at = (*primary)->resets_at;
        }
        if (*secondary) {
            s.secondary_used_percent = (*secondary)->used_percent;
            s.secondary_window_minutes = (*secondary)->window_minutes;
            s.secondary_resets_at = (*secondary)->resets_at;
        }
    }
    // No object check is needed here: for any other type member() gives null, and the test of the
    // two required booleans fails the reply.
    if (const Json* credits = present(reply, "credits")) {
        const Json* has = member(*credits, "has_credits");
        const Json* unlimited = member(*credits, "unlimited");
        if (!has || !has->is_boolean() || !unlimited || !unlimited->is_boolean()) return fail();
        s.has_credits = has->get<bool>();
        s.unlimited_credits = unlimited->get<bool>();
        if (const Json* balance = present(*credits, "balance")) {
            if (!balance->is_string()) return fail();
            s.credits_balance = balance->get<std::string>();
        }
    }
    return s;
}

// A reading without usage: the login's own mode and plan, and why.
CodexUsageSnapshot reading_without_usage(const ActiveAuthContext& context, std::string status, std::string why) {
    CodexUsageSnapshot s;
    s.account_key = context.account_key;
    s.fetched_at = fetch_time();
    s.auth_mode = context.auth_mode;
    s.plan_type = context.plan_type;
    s.status = std::move(status);
    s.error_message = std::move(why);
    return s;
}

// Steps from reading the tokens to parsing the reply; `document` takes any renewed tokens.
Result<CodexUsageSnapshot> query_usage(const net::HttpClient& client, Json& document, const ActiveAuthContext& context,
                                       const UsageClock& clock) {
    const Json* tokens = member(document, "tokens");
    if (!tokens || !tokens->is_object()) return Error("Codex auth.json does not contain ChatGPT OAuth tokens");
    // The values are copied out because a renewal rewrites the members that `tokens` points into.
    AuthTokens current;
    current.access_token = string_member(*tokens, "access_token");
    current.refresh_token = string_member(*tokens, "refresh_token");
    // A recorded account_id wins over the claim in the ID token. If neither gives one, the request
    // goes out without the account header.
    if (const Json* id = member(*tokens, "account_id"); id && id->is_string())
        current.account_id = id->get<std::string>();
    else if (const Json* id_token = member(*tokens, "id_token"); id_token && id_token->is_string())
        current.account_id = parse_id_token_claims(id_token->get<std::string>());
    // One of the two tokens is enough: a refresh token alone leads to a renewal first, and an
    // access token alone is used until it is due or refused.
    if (trim(current.access_token).empty() && trim(current.refresh_token).empty())
        return Error("Codex auth.json does not contain ChatGPT token data");

    // Tokens replaced by a renewal are secrets still: a reply may echo them too.
    const AuthTokens first = current;
    // With the clock at 1000, an expiry of 1060 is renewed first and one of 1061 is sent as it is.
    // A due token without a refresh token ends the query with the missing-token error.
    bool refresh_first = trim(current.access_token).empty();
    if (!refresh_first)
        if (auto exp = token_expiry(current.access_token)) refresh_first = *exp <= unix_seconds(clock()) + kRefreshLeadSeconds;
    if (refresh_first) current = TRY(refresh_auth_json_tokens(client, document, current.refresh_token));

    auto reply = TRY(send_chatgpt_usage_request(client, current.access_token, current.account_id));
    // A refused token gets one renewal and one more request, even if it was renewed just above.
    // `current` holds the newest refresh token by then, which matters because the earlier one may
    // be spent. A second 401 falls through to the status check.
    if (reply.status == 401) {
        current = TRY(refresh_auth_json_tokens(client, document, current.refresh_token));
        reply = TRY(send_chatgpt_usage_request(client, current.access_token, current.account_id));
    }
    if (reply.status < 200 || reply.status > 299)
        return Error(fmt::format("Usage request failed: {} - {}", net::http_status_text(reply.status),
                                 quoted_reply(reply.body, {current.access_token, current.refresh_token,
                                                           first.access_token, first.refresh_token})));
    return parse_usage_reply(reply.body, context);
}

// Compares identities and not tokens, since a renewal changes the tokens of the same login. A
// missing document, or one that does not parse on either side, counts as a different login.
bool same_login(const std::optional<Json>& current, const ActiveAuthContext& context) {
    if (!current) return false;
    auto now_there = parse_auth_document(*current);
    auto ours = parse_auth_document(context.auth_json);
    return now_there && ours && same_identity(now_there->identity, ours->identity);
}

// The login as its source holds it now, while that is still the same login; else as handed in.
Json latest_document(const ActiveAuthContext& context, const UsageWriteBack& write_back) {
    std::optional<Json> now_there;
    // The live login takes precedence over a saved account, in the same order as the write-back in
    // refresh_usage_for_context, so the login is read from the place it will return to. A failed
    // read is not reported; the caller's document is used instead.
    if (write_back.codex_home) {
        if (auto read = read_auth_json_if_exists(live_auth_path(*write_back.codex_home))) now_there = std::move(*read);
    } else if (write_back.data_dir) {
        if (auto store = load_store(*write_back.data_dir))
            for (auto& account : store->accounts)
                if (account.id == write_back.account_id) now_there = std::move(account.auth_json);
    }
    // same_login is false for an empty optional, so the dereference happens only when there is a
    // value.
    return same_login(now_there, context) ? std::move(*now_there) : context.auth_json;
}

}  // namespace

std::string codex_oauth_issuer_url() {
    return origin_from_environment("QUORVANE_CODEX_OAUTH_ISSUER_URL", "https://auth.openai.com");
}

std::string chatgpt_backend_url() {
    return origin_from_environment("QUORVANE_CHATGPT_BACKEND_URL", "https://chatgpt.com");
}

net::HttpClientOptions usage_client_options() {
    net::HttpClientOptions options;
    options.connect_timeout = std::chrono::seconds(10);
    options.timeout = std::chrono::seconds(30);
    // A longer reply makes the send fail; both request functions recognise that failure and name
    // the 1 MiB limit in their error, so the texts must change with this value.
    options.max_response_bytes = kMaxReplyBytes;
    return options;
}

std::optional<std::string> parse_id_token_claims(std::string_view id_token) {
    auto payload = decode_jwt_payload(id_token);
    if (!payload || !payload->is_object()) return std::nullopt;
    // The id is nested one level down, inside the object stored under kAuthClaim. A missing level
    // or a wrong type at any step gives none.
    const Json* auth = member(*payload, kAuthClaim);
    if (!auth) return std::nullopt;
    const Json* id = member(*auth, "chatgpt_account_id");
    if (!id || !id->is_string()) return std::nullopt;
    return id->get<std::string>();
}

Result<net::HttpResponse> send_chatgpt_usage_request(const net::HttpClient& client, const std::string& access_token,
                                                     const std::optional<std::string>& account_id) {
    // Both values go into header lines, where a carriage return or line feed could end the line
    // and begin another header. The errors do not repeat the value.
    if (has_control_character(access_token)) return Error("Invalid access token");
    if (account_id && has_control_character(*account_id)) return Error("Invalid ChatGPT account id");
    net::HttpRequest request;
    request.method = "GET";
    request.url = chatgpt_backend_url() + "/backend-api/wham/usage";
    request.headers.add("User-Agent", "codex-cli/1.0.0");
    request.headers.add("Authorization", "Bearer " + access_token);
    if (account_id) request.headers.add("chatgpt-account-id", *account_id);
    auto reply = client.send(request);
    if (!reply) {
        // The client's own message is used only to recognise an oversized reply and is not passed
        // on. HTTP error statuses do not come this way; query_usage handles them.
        if (net::is_http_response_too_large(reply.error().message()))
            return Error("Usage response was larger than 1 MiB");
        return Error("Failed to send usage request");
    }
    return reply;
}

// Every check comes before the first write to `document`, so a failed renewal leaves it as it was.
// refresh_usage_for_context depends on this when it compares the document with the original.
Result<AuthTokens> refresh_auth_json_tokens(const net::HttpClient& client, Json& document,
                                            const std::string& refresh_token) {
    if (trim(refresh_token).empty()) return Error("Missing refresh token for ChatGPT OAuth account");
    net::HttpRequest request;
    request.method = "POST";
    request.url = codex_oauth_issuer_url() + "/oauth/token";
    request.headers.add("Content-Type", "application/x-www-form-urlencoded");
    // The values are form-encoded because a raw `&` or `+` in a token would change how the body is
    // read.
    request.body = "grant_type=refresh_token&refresh_token=" + net::form_encode(refresh_token) +
                   "&client_id=" + net::form_encode(kCodexOAuthClientId);
    auto reply = client.send(request);
    if (!reply) {
        if (net::is_http_response_too_large(reply.error().message()))
            return Error("Token refresh response was larger than 1 MiB");
        return Error("Failed to send token refresh request");
    }
    if (reply->status < 200 || reply->status > 299)
        return Error(fmt::format("Token refresh failed: {} - {}", net::http_status_text(reply->status),
                                 quoted_reply(reply->body, {refresh_token})));
    // An unparsable body needs no test of its own: member() finds nothing in a discarded value, so
    // it ends in the same parse error as a missing access_token.
    Json parsed = Json::parse(reply->body, nullptr, false);
    const Json* access = member(parsed, "access_token");
    // A null id_token or refresh_token counts as not sent, and the old one is kept; any other
    // value that is not a string fails the renewal.
    const Json* new_id = present(parsed, "id_token");
    const Json* new_refresh = present(parsed, "refresh_token");
    if (!access || !access->is_string() || (new_id && !new_id->is_string()) ||
        (new_refresh && !new_refresh->is_string()))
        return Error("Failed to parse token refresh response");

    // The contains() test matters because operator[] would insert a null "tokens" member, and the
    // document would then differ from the original without a renewal.
    Json* tokens = document.is_object() && document.contains("tokens") ? &document["tokens"] : nullptr;
    if (!tokens || !tokens->is_object()) return Error("Codex auth.json does not contain a mutable tokens object");
    std::string id_token;
    if (new_id)
        id_token = new_id->get<std::string>();
    else if (const Json* old = member(*tokens, "id_token"); old && old->is_string())
        id_token = old->get<std::string>();
    else
        return Error("Token refresh response did not include id_token");

    AuthTokens out;
    out.access_token = access->get<std::string>();
    // When the issuer sends no new refresh token, the one just used stays in place for the next
    // renewal.
    out.refresh_token = new_refresh ? new_refresh->get<std::string>() : refresh_token;
    out.account_id = parse_id_token_claims(id_token);
    // The account id comes from the ID token first and the recorded member second. If neither has
    // one, the write below is skipped, so no empty id is stored.
    if (!out.account_id)
        if (const Json* old = member(*tokens, "account_id"); old && old->is_string()) out.account_id = old->get<std::string>();

    (*tokens)["id_token"] = id_token;
    (*tokens)["access_token"] = out.access_token;
    (*tokens)["refresh_token"] = out.refresh_token;
    if (out.account_id) (*tokens)["account_id"] = *out.account_id;
    document["last_refresh"] = now_stored_timestamp();
    return out;
}

CodexUsageSnapshot unsupported_snapshot(const ActiveAuthContext& context) {
    return reading_without_usage(context, "unsupported", kApiKeyUsageUnsupported);
}

Result<CodexUsageSnapshot> refresh_usage_for_context(const Database& database, const ActiveAuthContext& context,
                                                     const UsageWriteBack& write_back, const UsageClock& clock) {
    // An API-key login makes no request and needs no lock, but its "unsupported" reading is still
    // stored as a sample.
    if (context.auth_mode == "api_key") {
        auto reading = unsupported_snapshot(context);
        TRY_STATUS(db::codex_usage::insert_codex_usage_sample(database, reading));
        return reading;
    }
    auto held = lock_account(context.account_key);
    // A query that waited here may find its tokens already renewed by the one before it.
    const Json original = latest_document(context, write_back);
    // query_usage may change `document`, while `original` stays untouched, both for the comparison
    // below and as the login the write-back is given to check against.
    Json document = original;
    const net::HttpClient client(usage_client_options());
    auto queried = query_usage(client, document, context, clock);
    // A failed query does not return here: it becomes an "error" reading, so that renewed tokens
    // are still written back and the failure is stored as a sample.
    CodexUsageSnapshot reading = queried ? std::move(*queried) : reading_without_usage(context, "error", queried.error().message());

    // A renewal spent the old refresh token, so the new tokens go back even when the query then failed.
    // Where it goes is decided by the login held there now, not by the account key the renewed
    // tokens make: the issuer may name another account id in the new ID token.
    if (document != original) {
        // The live branch passes an empty data directory when none was given; the other branch
        // passes an empty Codex home and names the saved account. If a write-back fails, the call
        // returns before the sample is stored.
        if (write_back.codex_home)
            TRY(write_back_refreshed_login(write_back.data_dir.value_or(std::filesystem::path()), *write_back.codex_home,
                                           kCurrentLiveAuthId, document, &original));
        else if (write_back.data_dir)
            TRY(write_back_refreshed_login(*write_back.data_dir, {}, write_back.account_id, document, &original));
    }
    TRY_STATUS(db::codex_usage::insert_codex_usage_sample(database, reading));
    return reading;
}

Result<CodexUsageSnapshot> refresh_current_usage(const std::filesystem::path& codex_home, const Database& database,
                                                 const std::optional<std::filesystem::path>& data_dir,
                                                 const UsageClock& clock) {
    auto context = TRY(current_auth_context(codex_home));
    // No login is a normal result with its own status, while a failure of current_auth_context is
    // returned as an error by TRY. The account key stays empty because there is no login to take
    // it from.
    if (!context) {
        CodexUsageSnapshot missing;
        missing.fetched_at = fetch_time();
        missing.auth_mode = "none";
        missing.status = "missing_auth";
        return missing;
    }
    // account_id is left empty because a set codex_home selects the live branch, where it is not
    // used.
    UsageWriteBack write_back;
    write_back.codex_home = codex_home;
    write_back.data_dir = data_dir;
    return refresh_usage_for_context(database, *context, write_back, clock);
}

Result<std::optional<CodexUsageSnapshot>> current_usage_snapshot(const std::filesystem::path& codex_home,
                                                                 const Database& database) {
    auto context = TRY(current_auth_context(codex_home));
    if (!context) return std::optional<CodexUsageSnapshot>{};
    // Answered without the database, and built afresh on each call, so fetched_at is the time of
    // this call and not that of a stored sample.
    if (context->auth_mode == "api_key") return std::optional<CodexUsageSnapshot>(unsupported_snapshot(*context));
    // Looked up by account key, so after a switch the previous login's samples are not shown for
    // the new one.
    return db::codex_usage::latest_codex_usage_sample(database, context->account_key);
}

Result<std::optional<CodexUsageHistorySnapshot>> current_usage_history(const std::filesystem::path& codex_home,
                                                                      const Database& database, SysTime now) {
    auto context = TRY(current_auth_context(codex_home));
    if (!context) return std::optional<CodexUsageHistorySnapshot>{};
    auto history = TRY(db::codex_usage::build_codex_usage_history_snapshot(database, context->account_key, now));
    // The history is built for API-key logins too; only its status and latest sample are replaced,
    // and the rest stays as the database gave it.
    if (context->auth_mode == "api_key") {
        history.status = "unsupported";
        history.latest_sample = unsupported_snapshot(*context);
    }
    return std::optional<CodexUsageHistorySnapshot>(std::move(history));
}

}  // namespace quorvane::accounts
