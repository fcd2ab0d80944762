// The page's view of the cloud account, answered by every account command, and the start of a
// loopback sign-in. The session keeps its access token for the cloud-sync requests of this process,
// but the page never receives it: `accessToken` is written as null (the page has no use for a
// bearer token, and a script in it should find none). The refresh token is in no record at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "models/record_fields.h"

namespace quorvane {

// Describes the signed-in person. has_image says only whether there is a picture; the record holds
// neither the picture nor a path to it.
struct DesktopCloudPersonSummary {
    std::string id;
    std::string first_name;
    std::string last_name;
    std::string email;
    bool has_image = false;
    std::string language;

    // Not the C++ type name: "Desktop" and "Summary" are dropped here, while
    // DesktopCloudAuthBootstrapState keeps its full name. Renaming a type therefore does not
    // change its record name, nor the other way round.
    static constexpr std::string_view record_name = "CloudPerson";
    static constexpr auto record_fields() {
        using T = DesktopCloudPersonSummary;
        using records::field;
        return std::make_tuple(field("id", &T::id), field("firstName", &T::first_name),
                               field("lastName", &T::last_name), field("email", &T::email),
                               field("hasImage", &T::has_image), field("language", &T::language));
    }
};

// Kind, role and status are free texts at this level; the type does not restrict their values, so
// code that branches on them needs a case for an unknown one.
struct DesktopCloudWorkspaceSummary {
    std::string id;
    std::string name;
    std::string kind;
    std::string role;
    std::string status;

    static constexpr std::string_view record_name = "CloudWorkspaceSummary";
    static constexpr auto record_fields() {
        using T = DesktopCloudWorkspaceSummary;
        using records::field;
        return std::make_tuple(field("id", &T::id), field("name", &T::name), field("kind", &T::kind),
                               field("role", &T::role), field("status", &T::status));
    }
};

// Person and workspace are held by value, so a session cannot say that one of them is missing.
// That nobody is signed in is expressed one level up, by an unset session in
// DesktopCloudAuthBootstrapState.
struct DesktopCloudAuthSession {
    DesktopCloudPersonSummary person;
    DesktopCloudWorkspaceSummary active_workspace;
    bool sync_enabled = false;
    std::string access_token;  // native side only
    // Both expiry times are texts and do reach the page, unlike the token. They have to be parsed,
    // or known to share one sortable format, before they are compared.
    std::string access_token_expires_on;
    std::string refresh_token_expires_on;

    static constexpr std::string_view record_name = "CloudAuthSession";
    // withheld_field keeps the accessToken key in the output without its value; changing it to
    // field would hand the token to the page. It also means that a session written as JSON and
    // read back has lost its token, so this output cannot serve to save a session.
    static constexpr auto record_fields() {
        using T = DesktopCloudAuthSession;
        using records::field;
        return std::make_tuple(field("person", &T::person), field("activeWorkspace", &T::active_workspace),
                               field("syncEnabled", &T::sync_enabled),
                               records::withheld_field("accessToken", &T::access_token),
                               field("accessTokenExpiresOn", &T::access_token_expires_on),
                               field("refreshTokenExpiresOn", &T::refresh_token_expires_on));
    }
};

// Exists only while an email address waits to be confirmed; the optional in
// DesktopCloudAuthBootstrapState says whether there is such a wait.
struct DesktopCloudPendingEmailVerification {
    std::string email;
    std::string requested_at;
    std::optional<std::string> verification_code;

    static constexpr std::string_view record_name = "CloudPendingEmailVerification";
    static constexpr auto record_fields() {
        using T = DesktopCloudPendingEmailVerification;
        using records::field;
        return std::make_tuple(field("email", &T::email), field("requestedAt", &T::requested_at),
                               field("verificationCode", &T::verification_code));
    }
};

// Tells how the attempt to restore an earlier session ended. A default-built record has an empty
// outcome, which is none of the values listed below, so whoever creates one has to set it.
struct DesktopCloudAuthRestoreDiagnostics {
    // "no_refresh_token", "refresh_token_rejected", "restored_session", "keyring_unavailable",
    // "cloud_unreachable"
    std::string outcome;
    bool had_persisted_auth_identity = false;
    std::string keyring_account;
    std::optional<std::string> legacy_keyring_account;

    static constexpr std::string_view record_name = "CloudAuthRestoreDiagnostics";
    static constexpr auto record_fields() {
        using T = DesktopCloudAuthRestoreDiagnostics;
        using records::field;
        return std::make_tuple(field("outcome", &T::outcome),
                               field("hadPersistedAuthIdentity", &T::had_persisted_auth_identity),
                               field("keyringAccount", &T::keyring_account),
                               field("legacyKeyringAccount", &T::legacy_keyring_account));
    }
};

// The answer to the account commands. Its three optional parts are independent: a state with
// nothing but the base URL is valid, and the type does not prevent a session and a pending
// verification from being set together.
struct DesktopCloudAuthBootstrapState {
    std::string api_base_url;
    std::optional<DesktopCloudAuthSession> session;
    std::optional<DesktopCloudPendingEmailVerification> pending_email_verification;
    std::optional<DesktopCloudAuthRestoreDiagnostics> restore_diagnostics;

    static constexpr std::string_view record_name = "DesktopCloudAuthBootstrapState";
    // The session is written through its own to_json, so its token is withheld here too, without a
    // special case in this list.
    static constexpr auto record_fields() {
        using T = DesktopCloudAuthBootstrapState;
        using records::field;
        return std::make_tuple(field("apiBaseUrl", &T::api_base_url), field("session", &T::session),
                               field("pendingEmailVerification", &T::pending_email_verification),
                               field("restoreDiagnostics", &T::restore_diagnostics));
    }
};

// Pairs the address to open for the sign-in with the local port on which the callback is expected.
struct OAuthLoginStart {
    std::string auth_url;
    // Sixteen unsigned bits cover exactly the range of TCP ports, 0 to 65535. The starting value 0
    // is not a port a browser could be sent back to, so it has to be replaced by the real one.
    std::uint16_t callback_port = 0;

    static constexpr std::string_view record_name = "OAuthLoginStart";
    static constexpr auto record_fields() {
        using T = OAuthLoginStart;
        using records::field;
        return std::make_tuple(field("authUrl", &T::auth_url), field("callbackPort", &T::callback_port));
    }
};

// Declared after all the structs, so code including this header can convert a nested record, such
// as the person in a session, as well as the outer one.
void to_json(OrderedJson& j, const DesktopCloudPersonSummary& v);
void to_json(OrderedJson& j, const DesktopCloudWorkspaceSummary& v);
void to_json(OrderedJson& j, const DesktopCloudAuthSession& v);
void to_json(OrderedJson& j, const DesktopCloudPendingEmailVerification& v);
void to_json(OrderedJson& j, const DesktopCloudAuthRestoreDiagnostics& v);
void to_json(OrderedJson& j, const DesktopCloudAuthBootstrapState& v);
void to_json(OrderedJson& j, const OAuthLoginStart& v);

}  // namespace quorvane
