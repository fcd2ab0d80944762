// The client of the cloud API's account endpoints (/desktop/auth/...), built anew for every
// operation: it resolves the API base URL (environment, release file, stored setting, default),
// names the credential-store slots of that origin's refresh token, sends one request per operation
// and keeps what a session reply leaves behind: the person id and the base URL in the settings
// store, the refresh token in the system keyring and nowhere else. It keeps no state of its own.
// Plain http goes only to this machine; error texts quote no secret of the request, no query and no
// user-info of a URL, and at most 4096 characters of a reply. Restores and sign-outs of one sign-in
// take turns with its token across every client of the process (restore_session, logout).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud_sync/auth_replies.h"
#include "cloud_sync/google_sign_in.h"
#include "cloud_sync/refresh_token_store.h"
#include "core/error.h"
#include "db/database.h"
#include "models/cloud_account.h"
#include "net/http_client.h"
#include "platform/credential_store.h"

namespace quorvane::cloud_sync {

inline constexpr std::string_view kDefaultCloudApiBaseUrl = "http://127.0.0.1:5055";
inline constexpr std::string_view kNoKeyringMessage = "No system keyring is available to keep the cloud sign-in.";
// Restore outcomes besides the cloud's own three ("no_refresh_token", "refresh_token_rejected",
// "restored_session"): the keyring could not be reached, so no kept sign-in could be read (it may
// still be there); the cloud could not be reached, so the kept sign-in waits for it (the page's
// restore only: every other caller gets the failure).
inline constexpr std::string_view kRestoreKeyringUnavailable = "keyring_unavailable";
inline constexpr std::string_view kRestoreCloudUnreachable = "cloud_unreachable";
inline constexpr std::string_view kGoogleLegalDocumentsMessage =
    "You must accept legal documents before signing up with Google.";

// The normalized origin of a base URL: "{scheme}://{host}:{port}{path}", lower case, the four
// spellings of this machine as "loopback", the scheme's port when none is given, no trailing "/";
// the whole text lowercased when it is no URL.
std::string normalized_api_origin(std::string_view base_url);
// "refresh-token-" and the SHA-256 of the text, in hex.
std::string refresh_token_account(std::string_view text);

struct DesktopCloudAuthClientOptions {
    std::chrono::milliseconds request_timeout{30'000};
};

class DesktopCloudAuthClient {
public:
    // Reads the stored base-URL setting (a failing read fails the construction), chooses the base
    // URL and opens the refresh token's slots. Touches neither the keyring's secrets nor the network.
    static Result<DesktopCloudAuthClient> from_database(Database database, const platform::CredentialStore& credentials,
                                                        std::string service,
                                                        std::optional<std::string> release_base_url,
                                                        DesktopCloudAuthClientOptions options = {});

    const std::string& base_url() const { return base_url_; }
    const DesktopRefreshTokenStore& refresh_token_store() const { return tokens_; }

    Result<DesktopCloudAuthBootstrapState> login(std::string_view email, std::string_view password) const;
    Result<DesktopCloudAuthBootstrapState> signup(std::string_view email, std::string_view password,
                                                  const std::optional<std::string>& workspace_name,
                                                  bool accept_legal_documents) const;
    Result<DesktopCloudAuthBootstrapState> request_email_verification(std::string_view email) const;
    Result<DesktopCloudAuthBootstrapState> confirm_email_verification(std::string_view email, std::string_view code) const;
    // A restore that finds a refresh of the same sign-in under way answers that refresh's outcome
    // instead of sending the token again, and waits for it (or for a sign-out under way) no longer
    // than the request limit, then fails as a timed-out request would.
    Result<DesktopCloudAuthBootstrapState> restore_session() const;
    // Waits for a refresh under way to end, then has the token to itself.
    Result<DesktopCloudAuthBootstrapState> logout() const;

    DesktopCloudAuthBootstrapState signed_out_state_with_restore_diagnostics(std::string outcome,
                                                                             bool had_persisted_identity) const;
    // Whether a refresh token is held; a keyring that cannot be reached holds none this process can use.
    Result<bool> has_stored_refresh_token() const;

    Result<std::string> get_google_auth_config() const;
    Result<OAuthLoginStart> start_google_signup(bool accept_legal_documents, DesktopGoogleOAuth& google) const;
    Result<DesktopCloudAuthBootstrapState> complete_google_exchange(bool accept_legal_documents,
                                                                    DesktopGoogleOAuth& google) const;

private:
    DesktopCloudAuthClient(std::string base_url, net::HttpClient http, std::chrono::milliseconds request_timeout,
                           DesktopRefreshTokenStore tokens, Database database, const platform::CredentialStore& credentials)
        : base_url_(std::move(base_url)),
          http_(std::move(http)),
          request_timeout_(request_timeout),
          tokens_(std::move(tokens)),
          database_(std::move(database)),
          credentials_(&credentials) {}

    struct Sent;
    Result<Sent> send(net::HttpRequest request) const;
    std::optional<Error> plain_http_refusal() const;
    template <typename Reply>
    Result<std::optional<Reply>> post_session_result(std::string_view path, std::string body,
                                                     std::initializer_list<std::string_view> secrets,
                                                     Result<Reply> (*read)(const Json&)) const;
    // How a GET family words its failures: "Failed to call {endpoint} {url}", "{endpoint_at_start}
    // {url} returned {status}: {body}", "Failed to parse {reply} from {url}".
    struct GetWords {
        std::string_view endpoint;
        std::string_view endpoint_at_start;
        std::string_view reply;
    };
    template <typename Reply>
    Result<Reply> get_reply(const std::string& url, const GetWords& words, Result<Reply> (*read)(const Json&)) const;
    Status ensure_keyring_can_keep_a_sign_in() const;
    Status store_session(const AuthSessionReply& reply) const;
    Status drop_session() const;
    Status keep_session_or_drop(const AuthBootstrapReply& reply) const;
    DesktopCloudAuthBootstrapState state_of(const AuthBootstrapReply& reply) const;
    DesktopCloudAuthBootstrapState signed_in(const AuthSessionReply& reply) const;
    // The refresh itself, run by the one restore that holds the sign-in's turn.
    Result<DesktopCloudAuthBootstrapState> refresh_session() const;
    Error turn_wait_timed_out() const;

    std::string base_url_;
    net::HttpClient http_;
    std::chrono::milliseconds request_timeout_;
    DesktopRefreshTokenStore tokens_;
    Database database_;
    const platform::CredentialStore* credentials_;
};

}  // namespace quorvane::cloud_sync
