/*
 * Signs the desktop in to the cloud, restores that sign-in later and ends it, with the refresh
 * token held in the keyring and the person id and base URL in the settings database. from_database
 * settles the base URL and derives the keyring accounts from it. The sign-in methods check the
 * keyring, post JSON through post_session_result, save what came back and then answer a bootstrap
 * state for the page. restore_session and logout also pass through a TokenTurn shared by all
 * clients of the same keyring slot, since both use up or end the stored token.
 */
#include "cloud_sync/auth_client.h"

#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "core/hash.h"
#include "core/log.h"
#include "core/text.h"
#include "db/settings_repository.h"
#include "net/reply_text.h"
#include "net/url.h"

namespace quorvane::cloud_sync {
namespace {

// The cloud rotates the refresh token on every refresh and refuses the one it replaced. The page runs
// cloud operations side by side (a status load beside a list load), each restoring the session anew:
// two refreshes with the same stored token would see the later one refused and sign the user out.
// So a sign-in's token is used by one refresh or one sign-out at a time. A restore that finds a
// refresh under way takes that refresh's outcome, which is what it would have got itself, waiting no
// longer than its own request limit: with a cloud that takes connections and never answers, each
// caller ends by its own limit instead of queueing behind every earlier one. A sign-out waits for
// the refresh under way to end (no new one starts meanwhile) and then has the token to itself.
// The turn's mutex is never held across a network call; waiters wait on its condition.
struct TokenTurn {
    // Guards the fields below. A thread changes them with the mutex held and then notifies
    // `changed`, so that waiters test their condition again.
    std::mutex mutex;
    std::condition_variable changed;
    bool refreshing = false;
    bool signing_out = false;
    // Counts logouts still waiting for their turn. While it is above zero no new refresh starts,
    // so a stream of restores cannot keep a sign-out waiting forever.
    int sign_outs_waiting = 0;
    // Goes up by one as each refresh ends. Waiters compare it with the value they saw, because
    // `refreshing` alone cannot tell one refresh from the next.
    std::uint64_t refreshes_done = 0;
    // Null until the first refresh has ended, so it is read only after refreshes_done was seen to
    // change. The result is const and shared; each waiter copies it out.
    std::shared_ptr<const Result<DesktopCloudAuthBootstrapState>> last_refresh;
};

// One turn per keyring slot (service and primary account: one cloud origin's sign-in), for the
// process's lifetime.
TokenTurn& token_turn(const DesktopRefreshTokenStore& tokens) {
    // Guards the map alone, not the turns in it. The returned reference stays good after this lock
    // is gone, because no entry is erased and each turn sits in its own allocation.
    static std::mutex turns_mutex;
    static std::map<std::string, std::unique_ptr<TokenTurn>, std::less<>> turns;
    // The line break keeps the two parts apart: without it, service "ab" with account "c" and
    // service "a" with account "bc" would share one turn.
    const std::string key = tokens.service() + '\n' + tokens.account();
    const std::lock_guard lock(turns_mutex);
    auto& turn = turns[key];
    if (!turn) turn = std::make_unique<TokenTurn>();
    return *turn;
}

// Ends a refresh's or a sign-out's hold on the turn however its work ends.
template <typename Release>
class TurnRelease {
public:
    // The caller must already have set its flag in the turn; this object only undoes that.
    // `release` runs in the destructor with the turn's mutex held, so it must not lock the mutex
    // itself, and the caller must not hold it when the scope ends.
    TurnRelease(TokenTurn& turn, Release release) : turn_(turn), release_(std::move(release)) {}
    ~TurnRelease() {
        {
            // The inner scope gives the mutex up before the notification, so a woken waiter does
            // not at once block on it again.
            const std::lock_guard lock(turn_.mutex);
            release_(turn_);
        }
        turn_.changed.notify_all();
    }
    TurnRelease(const TurnRelease&) = delete;
    TurnRelease& operator=(const TurnRelease&) = delete;

private:
    TokenTurn& turn_;
    Release release_;
};

constexpr std::string_view kTarget = "cloud_auth";
constexpr std::size_t kMaxReplyBytes = 4u * 1024 * 1024;
constexpr std::string_view kUnauthorized = "Desktop cloud authentication failed (unauthorized).";

// Trims the ends first and then drops trailing slashes, so paths starting with "/" can be appended
// directly. Text made of slashes alone becomes empty, which from_database takes as no address
// given.
std::string strip_base_url(std::string_view text) {
    std::string out(trim(text));
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

// A value that is not valid UTF-8 counts as unset. An empty value is still returned; from_database
// passes over it after stripping.
std::optional<std::string> from_environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

// The spellings of this machine that name one origin.
bool is_loopback_spelling(std::string_view host) {
    return host == "::1" || host == "[::1]" || host == "localhost" || host == "127.0.0.1";
}

// Lets an address with the port left out and one that spells out the usual port give the same
// origin. Any other scheme has no default, and normalized_api_origin then writes port 0.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool is_success(int status) { return status >= 200 && status <= 299; }

// A reply body as an error may quote it: no credential member, no secret of the request, 4096
// characters at most.
std::string quoted_reply(std::string_view body, std::initializer_list<std::string_view> secrets) {
    // Redacts before and after formatting, since formatting can change how the text is spelled and
    // a secret must match exactly to be found. The cut comes last: a secret cut in half would no
    // longer match, and its first part would stay readable.
    std::string text = format_api_error_message(net::redact_secrets(net::redact_credential_members(body), secrets));
    return net::cut_quoted_reply(net::redact_secrets(std::move(text), secrets));
}

// A reading error may quote a piece of the reply it stopped at.
std::string quoted_reason(const Error& error, std::initializer_list<std::string_view> secrets) {
    return net::cut_quoted_reply(net::redact_secrets(error.message(), secrets));
}

Result<Json> parse_reply(const std::string& body) { return parse_json(body); }

bool too_large(const Error& error) {
    // Looks through the whole chain, so a size failure is still recognised when other context has
    // been wrapped around it.
    for (const auto& m : error.chain())
        if (net::is_http_response_too_large(m)) return true;
    return false;
}

Error with_outer(Error cause, std::string message) { return std::move(cause).context(std::move(message)); }

}  // namespace

std::string normalized_api_origin(std::string_view base_url) {
    const auto url = net::parse_url(base_url);
    if (!url) return to_lower(base_url);
    std::string host = to_lower(url->host);
    if (is_loopback_spelling(host)) host = "loopback";
    const std::uint16_t port = url->port ? *url->port : default_port(url->scheme).value_or(0);
    std::string path = url->path;
    while (!path.empty() && path.back() == '/') path.pop_back();
    return fmt::format("{}://{}:{}{}", url->scheme, host, port, path);
}

std::string refresh_token_account(std::string_view text) { return "refresh-token-" + sha256_hex(text); }

// An HTTP answer of any status. A request that got no usable answer is an Error instead, so
// callers judge the status themselves.
struct DesktopCloudAuthClient::Sent {
    int status = 0;
    std::string body;
};

Result<DesktopCloudAuthClient> DesktopCloudAuthClient::from_database(Database database,
                                                                     const platform::CredentialStore& credentials,
                                                                     std::string service,
                                                                     std::optional<std::string> release_base_url,
                                                                     DesktopCloudAuthClientOptions options) {
    const auto stored = TRY(SettingsRepository(database).desktop_cloud_auth_api_base_url());
    std::string base_url;
    // The first candidate that is not empty after stripping wins: the two environment variables in
    // this order, then the release's address, then the stored one. The built-in default serves
    // when all four are missing or empty.
    for (const auto& candidate : {from_environment("QUORVANE_CLOUD_API_BASE_URL"),
                                  from_environment("QUORVANE_API_BASE_URL"), release_base_url, stored}) {
        if (!candidate) continue;
        base_url = strip_base_url(*candidate);
        if (!base_url.empty()) break;
    }
    if (base_url.empty()) base_url = std::string(kDefaultCloudApiBaseUrl);

    const std::string account = refresh_token_account(normalized_api_origin(base_url));
    auto primary = credentials.open(service, account);
    if (!primary.ok()) return std::move(primary).error().context("Failed to initialize desktop cloud auth keyring entry");
    std::optional<platform::CredentialEntry> legacy;
    // The second entry is keyed by the base URL as written, not by its normalized form. It is
    // opened only when the two accounts differ; a lower-case, non-loopback address with its port
    // written out and no trailing slash can give the same account twice.
    if (const std::string legacy_account = refresh_token_account(base_url); legacy_account != account) {
        auto entry = credentials.open(service, legacy_account);
        if (!entry.ok())
            return std::move(entry).error().context("Failed to initialize legacy desktop cloud auth keyring entry");
        legacy = std::move(*entry);
    }

    net::HttpClientOptions http;
    http.timeout = options.request_timeout;
    // Connecting is part of the request, so its limit may not exceed the whole: with a request
    // limit of 2 seconds, connecting gets at most 2 seconds, whatever the default is.
    http.connect_timeout = std::min(http.connect_timeout, options.request_timeout);
    http.max_response_bytes = kMaxReplyBytes;
    return DesktopCloudAuthClient(std::move(base_url), net::HttpClient(http), options.request_timeout,
                                  DesktopRefreshTokenStore(std::move(service), std::move(*primary), std::move(legacy)),
                                  std::move(database), credentials);
}

// Plain http carries the password and the tokens readably, so it may only stay on this machine.
std::optional<Error> DesktopCloudAuthClient::plain_http_refusal() const {
    const auto url = net::parse_url(base_url_);
    // An address that does not parse is not refused here, so a caller that needs a valid one must
    // check that separately. The host is lower-cased first so that LOCALHOST counts as this
    // machine.
    if (!url || url->scheme != "http" || net::is_loopback_host(to_lower(url->host))) return std::nullopt;
    return Error::format(
        "The cloud API at {} must use https: plain http is allowed only for this machine (localhost, 127.0.0.1, ::1).",
        net::url_for_text(base_url_));
}

Result<DesktopCloudAuthClient::Sent> DesktopCloudAuthClient::send(net::HttpRequest request) const {
    auto reply = TRY(http_.send(request));
    return Sent{reply.status, std::move(reply.body)};
}

// Has three outcomes: the typed reply, an empty optional when the cloud answered 401, or an Error
// for everything else. `read` turns the parsed JSON into the reply, and `secrets` names the
// request's values that must not show up in error text; the views must stay valid for the whole
// call.
template <typename Reply>
Result<std::optional<Reply>> DesktopCloudAuthClient::post_session_result(std::string_view path, std::string body,
                                                                         std::initializer_list<std::string_view> secrets,
                                                                         Result<Reply> (*read)(const Json&)) const {
    if (auto refused = plain_http_refusal()) return std::move(*refused);
    const std::string url = base_url_ + std::string(path);
    const std::string shown = net::url_for_text(url);
    auto sent = send(net::json_request("POST", url, std::move(body)));
    if (!sent.ok()) {
        Error cause = std::move(sent).error();
        if (too_large(cause))
            return with_outer(std::move(cause),
                              fmt::format("Failed to parse desktop auth response from {}: the reply is larger than 4 MiB", shown));
        // Built before the call below because it reads `cause`, which is moved from there;
        // argument evaluation has no fixed order.
        std::string message = fmt::format("Failed to call desktop auth endpoint {}: {}", shown, quoted_reason(cause, secrets));
        return with_outer(std::move(cause), std::move(message));
    }
    // Left to the caller, since a 401 means different things: a login reports it as an error,
    // while a refresh takes it as the end of the stored sign-in.
    if (sent->status == 401) return std::optional<Reply>();
    if (!is_success(sent->status))
        return Error::format("Desktop auth endpoint {} returned {}: {}", shown, sent->status, quoted_reply(sent->body, secrets));
    auto parsed = parse_reply(sent->body);
    if (parsed.ok()) {
        auto reply = read(*parsed);
        if (reply.ok()) return std::optional<Reply>(std::move(*reply));
        // Puts the reader's error in place of the parsed value, so broken JSON and JSON of the
        // wrong shape leave through the same message below.
        parsed = std::move(reply).error();
    }
    std::string message =
        fmt::format("Failed to parse desktop auth response from {}: {}", shown, quoted_reason(parsed.error(), secrets));
    return with_outer(std::move(parsed).error(), std::move(message));
}

// Unlike post_session_result, treats 401 as any other failed status and does not check for plain
// http; a caller runs plain_http_refusal first. `words` supplies the phrases that name the
// endpoint and the reply in errors.
template <typename Reply>
Result<Reply> DesktopCloudAuthClient::get_reply(const std::string& url, const GetWords& words,
                                                Result<Reply> (*read)(const Json&)) const {
    const std::string shown = net::url_for_text(url);
    net::HttpRequest request;
    request.url = url;
    auto sent = send(std::move(request));
    if (!sent.ok()) {
        Error cause = std::move(sent).error();
        if (too_large(cause)) return with_outer(std::move(cause), fmt::format("Failed to parse {} from {}", words.reply, shown));
        return with_outer(std::move(cause), fmt::format("Failed to call {} {}", words.endpoint, shown));
    }
    if (!is_success(sent->status))
        return Error::format("{} {} returned {}: {}", words.endpoint_at_start, shown, sent->status, quoted_reply(sent->body, {}));
    auto parsed = parse_reply(sent->body);
    if (parsed.ok()) {
        auto reply = read(*parsed);
        if (reply.ok()) return std::move(*reply);
        parsed = std::move(reply).error();
    }
    return with_outer(std::move(parsed).error(), fmt::format("Failed to parse {} from {}", words.reply, shown));
}

// Runs before a request that can create a session, so that the cloud is not asked for a sign-in
// whose token could not be kept. Only an unavailable keyring stops the caller.
Status DesktopCloudAuthClient::ensure_keyring_can_keep_a_sign_in() const {
    auto available = credentials_->check_available();
    if (available.ok()) return ok_status();
    if (platform::is_credential_store_unavailable(available.error()))
        return std::move(available).error().context(std::string(kNoKeyringMessage));
    // Any other answer is left to the write, which reports what it meets.
    log::error(kTarget, fmt::format("keyring check failed: {}", available.error().full()));
    return ok_status();
}

// Writes the person id, then the token, then the base URL, each only if the one before succeeded.
// The base URL is therefore recorded only once its token is in the keyring. These are separate
// writes: a failure does not take back the earlier ones.
Status DesktopCloudAuthClient::store_session(const AuthSessionReply& reply) const {
    const SettingsRepository settings(database_);
    TRY_STATUS(settings.set_desktop_cloud_auth_person_id(reply.session.person.id));
    if (auto written = tokens_.write(reply.refresh_token); !written.ok()) {
        if (platform::is_credential_store_unavailable(written.error()))
            return std::move(written).error().context(std::string(kNoKeyringMessage));
        return written;
    }
    return settings.set_desktop_cloud_auth_api_base_url(base_url_);
}

// Clears the token first. If that fails, the person id stays and still says that a sign-in was
// kept.
Status DesktopCloudAuthClient::drop_session() const {
    TRY_STATUS(tokens_.clear());
    return SettingsRepository(database_).clear_desktop_cloud_auth_person_id();
}

// For replies that may lack a session, as when the email still has to be verified. Such a reply
// ends the sign-in stored before, but the base URL is kept all the same.
Status DesktopCloudAuthClient::keep_session_or_drop(const AuthBootstrapReply& reply) const {
    if (reply.session) return store_session(*reply.session);
    TRY_STATUS(drop_session());
    return SettingsRepository(database_).set_desktop_cloud_auth_api_base_url(base_url_);
}

DesktopCloudAuthBootstrapState DesktopCloudAuthClient::state_of(const AuthBootstrapReply& reply) const {
    DesktopCloudAuthBootstrapState state;
    state.api_base_url = base_url_;
    if (reply.session) state.session = reply.session->session;
    state.pending_email_verification = reply.pending_email_verification;
    return state;
}

DesktopCloudAuthBootstrapState DesktopCloudAuthClient::signed_in(const AuthSessionReply& reply) const {
    DesktopCloudAuthBootstrapState state;
    state.api_base_url = base_url_;
    state.session = reply.session;
    return state;
}

// refresh_session also uses this for a successful restore and then fills in the session, so the
// diagnostics go with both results. They carry the keyring account names, which are hashes of the
// address, and not the token.
DesktopCloudAuthBootstrapState DesktopCloudAuthClient::signed_out_state_with_restore_diagnostics(
    std::string outcome, bool had_persisted_identity) const {
    DesktopCloudAuthBootstrapState state;
    state.api_base_url = base_url_;
    state.restore_diagnostics =
        DesktopCloudAuthRestoreDiagnostics{std::move(outcome), had_persisted_identity, tokens_.account(), tokens_.legacy_account()};
    return state;
}

// The email is trimmed and lower-cased, while the password goes out exactly as given, since spaces
// and case may belong to it.
Result<DesktopCloudAuthBootstrapState> DesktopCloudAuthClient::login(std::string_view email, std::string_view password) const {
    TRY_STATUS(ensure_keyring_can_keep_a_sign_in());
    OrderedJson body = OrderedJson::object();
    body["email"] = to_lower(trim(email));
    body["password"] = password;
    auto reply = TRY(post_session_result<AuthSessionReply>("/desktop/auth/login", compact_json(body), {password},
                                                           &read_auth_session_reply));
    if (!reply) return Error(std::string(kUnauthorized));
    TRY_STATUS(store_session(*reply));
    return signed_in(*reply);
}

Result<DesktopCloudAuthBootstrapState> DesktopCloudAuthClient::signup(std::string_view email, std::string_view password,
                                                                      const std::optional<std::string>& workspace_name,
                                                                      bool accept_legal_documents) const {
    TRY_STATUS(ensure_keyring_can_keep_a_sign_in());
    std::optional<std::string> workspace;
    // A name of nothing but whitespace counts as none given.
    if (workspace_name && !trim(*workspace_name).empty()) workspace = std::string(trim(*workspace_name));
    OrderedJson body = OrderedJson::object();
    body["email"] = to_lower(trim(email));
    body["password"] = password;
    body["acceptLegalDocuments"] = accept_legal_documents;
    body["workspaceName"] = workspace;
    // These members are sent as explicit nulls instead of being left out.
    for (const char* absent : {"timezone", "language", "locale", "timeFormat", "firstDayOfWeek"}) body[absent] = nullptr;
    auto reply = TRY(post_session_result<AuthBootstrapReply>("/desktop/auth/signup", compact_json(body), {password},
                                                             &read_auth_bootstrap_reply));
    if (!reply) return Error(std::string(kUnauthorized));
    TRY_STATUS(keep_session_or_drop(*reply));
    return state_of(*reply);
}

Result<DesktopCloudAuthBootstrapState> DesktopCloudAuthClient::request_email_verification(std::string_view email) const {
    const std::string address = to_lower(trim(email));
    // The address has to be encoded: a bare "+" in a query reads as a space, and "&" would start
    // another parameter.
    const std::string url = base_url_ + "/desktop/auth/email-verification?email=" + net::form_encode(address);
    const std::string shown = net::url_for_text(url);
    // Checked before the plain http test, which lets an address that does not parse go through.
    if (!net::parse_url(url)) return Error("Failed to build desktop email verification endpoint URL").add_context(shown);
    if (auto refused = plain_http_refusal()) return std::move(*refused);

    auto pending = TRY(get_reply<DesktopCloudPendingEmailVerification>(
        url, {"desktop auth endpoint", "Desktop auth endpoint", "desktop email verification response"},
        &read_pending_email_verification_reply));

    // Nothing stored changes until the cloud has answered. From here on, asking for a verification
    // ends any sign-in kept before, so the page shows the pending email and no session.
    TRY_STATUS(SettingsRepository(database_).set_desktop_cloud_auth_api_base_url(base_url_));
    TRY_STATUS(drop_session());
    DesktopCloudAuthBootstrapState state;
    state.api_base_url = base_url_;
    state.pending_email_verification = std::move(pending);
    return state;
}

Result<DesktopCloudAuthBootstrapState> DesktopCloudAuthClient::confirm_email_verification(std::string_view email,
                                                                                          std::string_view code) const {
    TRY_STATUS(ensure_keyring_can_keep_a_sign_in());
    OrderedJson body = OrderedJson::object();
    body["email"] = to_lower(trim(email));
    // Kept in a named string because the secrets list holds a view of it. It is also the trimmed
    // form that is sent, so the redaction looks for exactly the text the cloud could echo.
    const std::string trimmed_code(trim(code));
    body["code"] = trimmed_code;
    auto reply = TRY(post_session_result<AuthBootstrapReply>("/desktop/auth/email-verification", compact_json(body),
                                                             {trimmed_code}, &read_auth_bootstrap_reply));
    if (!reply) return Error(std::string(kUnauthorized));
    TRY_STATUS(keep_session_or_drop(*reply));
    return state_of(*reply);
}

// Either runs one refresh itself or answers with the outcome of the one under way. The loop is
// left for a new refresh only when nobody refreshes, signs out or waits to sign out.
Result<DesktopCloudAuthBootstrapState> DesktopCloudAuthClient::restore_session() const {
    TokenTurn& turn = token_turn(tokens_);
    // Fixed once and shared by all the waits below: with a limit of 30 seconds, 20 spent on a
    // sign-out leave 10 for a refresh that follows it.
    const auto deadline = std::chrono::steady_clock::now() + request_timeout_;
    std::unique_lock lock(turn.mutex);
    for (;;) {
        if (turn.refreshing) {
            // With 4 seen here, the refresh's end makes it 5, and the wait ends even if another
            // refresh has set `refreshing` again before this thread wakes. The result copied out
            // may then be the newer one.
            const std::uint64_t seen = turn.refreshes_done;
            if (!turn.changed.wait_until(lock, deadline, [&] { return turn.refreshes_done != seen; }))
                return turn_wait_timed_out();
            return *turn.last_refresh;
        }
        if (!turn.signing_out && turn.sign_outs_waiting == 0) break;
        // Also wakes when another restore got in first and is refreshing; the loop then goes round
        // and joins that refresh.
        if (!turn.changed.wait_until(lock, deadline, [&] {
                return turn.refreshing || (!turn.signing_out && turn.sign_outs_waiting == 0);
            }))
            return turn_wait_timed_out();
    }
    // Set under the same lock that found the turn free, so two restores cannot both pass. The
    // mutex is then released for the network call.
    turn.refreshing = true;
    lock.unlock();

    // Declared outside the scope below because the release reads it by reference when that scope
    // ends.
    std::shared_ptr<const Result<DesktopCloudAuthBootstrapState>> outcome;
    {
        // Publishes the outcome in the same locked step that frees the turn, so a waiter that sees
        // the new count also finds its result. If refresh_session is left by an exception,
        // `outcome` is still null and the waiters get an error instead of a null pointer.
        const TurnRelease release(turn, [&outcome](TokenTurn& t) {
            t.refreshing = false;
            ++t.refreshes_done;
            t.last_refresh = outcome ? outcome : std::make_shared<const Result<DesktopCloudAuthBootstrapState>>(
                                                     Error("The sign-in refresh ended without an outcome"));
        });
        outcome = std::make_shared<const Result<DesktopCloudAuthBootstrapState>>(refresh_session());
    }
    return *outcome;
}

// What a restore answers when the turn stayed taken for its whole limit: a transport time-out, as
// the request it did not get to send would have ended.
Error DesktopCloudAuthClient::turn_wait_timed_out() const {
    const std::string shown = net::url_for_text(base_url_ + "/desktop/auth/refresh");
    Error cause = net::http_transport_error(
        net::TransportFailure::Timeout,
        fmt::format("another use of this sign-in's token was still waiting for the cloud after {} ms",
                    request_timeout_.count()));
    // The same wording post_session_result gives a failed call to this endpoint.
    std::string message = fmt::format("Failed to call desktop auth endpoint {}: {}", shown, quoted_reason(cause, {}));
    return with_outer(std::move(cause), std::move(message));
}

// Must run with the turn held. An unavailable keyring, a missing token and a 401 are ordinary
// signed-out answers with diagnostics. Other failures, such as a time-out or status 500, are
// errors that leave token and person id in place, so a later restore can try again.
Result<DesktopCloudAuthBootstrapState> DesktopCloudAuthClient::refresh_session() const {
    const SettingsRepository settings(database_);
    // Only the person id says a sign-in was kept: the base URL stays after a deliberate sign-out, so
    // counting it would report every later start as a lost sign-in.
    const bool had_identity = TRY(settings.desktop_cloud_auth_person_id()).has_value();

    auto read = tokens_.read();
    if (!read.ok()) {
        // Without a reachable keyring no sign-in can have been kept for this process to use; the page
        // starts signed out, and what the keyring may hold stays for a later start.
        if (!platform::is_credential_store_unavailable(read.error())) return std::move(read).error();
        log::info(kTarget, fmt::format("[cloud-auth] keyring unavailable service={} account={}: {}",
                                       tokens_.service(), tokens_.account(), read.error().root()));
        return signed_out_state_with_restore_diagnostics(std::string(kRestoreKeyringUnavailable), had_identity);
    }
    if (!*read) {
        // had_identity was read before this, so the lost sign-in is reported now, while the next
        // start finds no person id and does not report it again.
        TRY_STATUS(settings.clear_desktop_cloud_auth_person_id());
        return signed_out_state_with_restore_diagnostics("no_refresh_token", had_identity);
    }
    const std::string& token = **read;
    OrderedJson body = OrderedJson::object();
    body["refreshToken"] = token;
    auto reply = TRY(post_session_result<AuthSessionReply>("/desktop/auth/refresh", compact_json(body), {token},
                                                           &read_auth_session_reply));
    if (!reply) {
        TRY_STATUS(tokens_.clear());
        TRY_STATUS(settings.clear_desktop_cloud_auth_person_id());
        return signed_out_state_with_restore_diagnostics("refresh_token_rejected", had_identity);
    }
    // The token just sent is spent once the cloud has answered, so its replacement has to be
    // stored before the session is reported as restored.
    TRY_STATUS(store_session(*reply));
    DesktopCloudAuthBootstrapState state = signed_out_state_with_restore_diagnostics("restored_session", had_identity);
    state.session = reply->session;
    return state;
}

Result<DesktopCloudAuthBootstrapState> DesktopCloudAuthClient::logout() const {
    TokenTurn& turn = token_turn(tokens_);
    {
        std::unique_lock lock(turn.mutex);
        ++turn.sign_outs_waiting;
        // Has no time limit, unlike the waits in restore_session. The count drops and signing_out
        // rises under one lock, leaving no gap in which a refresh could start.
        turn.changed.wait(lock, [&] { return !turn.refreshing && !turn.signing_out; });
        --turn.sign_outs_waiting;
        turn.signing_out = true;
    }
    // Covers every return below, including the early ones of TRY. refreshes_done stays as it is,
    // because a sign-out has no refresh outcome to hand to waiters.
    const TurnRelease release(turn, [](TokenTurn& t) { t.signing_out = false; });
    // Read only after the wait, since the refresh that just ended may have replaced the token.
    const auto token = TRY(tokens_.read());
    if (!token) {
        TRY_STATUS(tokens_.clear());
    } else {
        // Collects the cloud's answer instead of returning it, so the local token is cleared
        // whatever happened. A 401 counts as done: the cloud no longer accepts that token anyway.
        Status revoked = [&]() -> Status {
            if (auto refused = plain_http_refusal()) return std::move(*refused);
            const std::string url = base_url_ + "/desktop/auth/logout";
            const std::string shown = net::url_for_text(url);
            OrderedJson body = OrderedJson::object();
            body["refreshToken"] = *token;
            auto sent = send(net::json_request("POST", url, compact_json(body)));
            if (!sent.ok()) return with_outer(std::move(sent).error(), fmt::format("Failed to call desktop logout endpoint {}", shown));
            if (sent->status == 401 || is_success(sent->status)) return ok_status();
            return Error::format("Desktop logout endpoint {} returned {}: {}", shown, sent->status,
                                 quoted_reply(sent->body, {*token}));
        }();
        TRY_STATUS(tokens_.clear());
        // A failed revocation is logged and does not fail the sign-out, so signing out also works
        // without a connection.
        if (!revoked.ok())
            log::error(kTarget,
                       fmt::format("Desktop cloud logout failed to revoke upstream refresh token: {}", revoked.error().message()));
    }
    TRY_STATUS(SettingsRepository(database_).clear_desktop_cloud_auth_person_id());
    DesktopCloudAuthBootstrapState state;
    state.api_base_url = base_url_;
    return state;
}

// Looks in the keyring alone, without asking the cloud, so true does not mean that the token would
// still be accepted. An unavailable keyring counts as holding none.
Result<bool> DesktopCloudAuthClient::has_stored_refresh_token() const {
    auto read = tokens_.read();
    if (!read.ok()) {
        if (platform::is_credential_store_unavailable(read.error())) return false;
        return std::move(read).error();
    }
    return read->has_value();
}

Result<std::string> DesktopCloudAuthClient::get_google_auth_config() const {
    if (auto refused = plain_http_refusal()) return std::move(*refused);
    return get_reply<std::string>(base_url_ + "/desktop/auth/google/config",
                                  {"desktop Google auth config endpoint", "Desktop Google auth config endpoint",
                                   "desktop Google auth config response"},
                                  &read_google_auth_config_reply);
}

Result<OAuthLoginStart> DesktopCloudAuthClient::start_google_signup(bool accept_legal_documents,
                                                                    DesktopGoogleOAuth& google) const {
    // Refused before any request is made or a Google login is started.
    if (!accept_legal_documents) return Error(std::string(kGoogleLegalDocumentsMessage));
    const std::string client_id = TRY(get_google_auth_config());
    return google.start_login(client_id);
}

Result<DesktopCloudAuthBootstrapState> DesktopCloudAuthClient::complete_google_exchange(bool accept_legal_documents,
                                                                                        DesktopGoogleOAuth& google) const {
    // Has to come first, as it yields the code together with the verifier and redirect address of
    // the same login, and the exchange needs all three to match. With no keyring available, the
    // code is then not sent to the cloud.
    const DesktopGoogleOAuthCompletion completion = TRY(google.complete_login());
    TRY_STATUS(ensure_keyring_can_keep_a_sign_in());
    OrderedJson body = OrderedJson::object();
    body["code"] = completion.code;
    body["codeVerifier"] = completion.code_verifier;
    body["redirectUri"] = completion.redirect_uri;
    body["acceptLegalDocuments"] = accept_legal_documents;
    auto reply = TRY(post_session_result<AuthSessionReply>("/desktop/auth/google/exchange", compact_json(body),
                                                           {completion.code, completion.code_verifier},
                                                           &read_auth_session_reply));
    if (!reply) return Error(std::string(kUnauthorized));
    TRY_STATUS(store_session(*reply));
    return signed_in(*reply);
}

}  // namespace quorvane::cloud_sync
