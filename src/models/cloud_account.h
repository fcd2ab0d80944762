// The page's view of the cloud account, answered by every account command, and the start of a
// loopback sign-in. The session keeps its access token for the cloud-sync requests of this process,
// but the page never receives it: `accessToken` is written as null (the page has no use for a
// bearer token, and a script in it should find none). The refresh token is in no record at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"

namespace quorvane {

struct DesktopCloudPersonSummary {
    std::string id;
    std::string first_name;
    std::string last_name;
    std::string email;
    bool has_image = false;
    std::string language;
};

struct DesktopCloudWorkspaceSummary {
    std::string id;
    std::string name;
    std::string kind;
    std::string role;
    std::string status;
};

struct DesktopCloudAuthSession {
    DesktopCloudPersonSummary person;
    DesktopCloudWorkspaceSummary active_workspace;
    bool sync_enabled = false;
    std::string access_token;  // native side only
    std::string access_token_expires_on;
    std::string refresh_token_expires_on;
};

struct DesktopCloudPendingEmailVerification {
    std::string email;
    std::string requested_at;
    std::optional<std::string> verification_code;
};

struct DesktopCloudAuthRestoreDiagnostics {
    // "no_refresh_token", "refresh_token_rejected", "restored_session", "keyring_unavailable",
    // "cloud_unreachable"
    std::string outcome;
    bool had_persisted_auth_identity = false;
    std::string keyring_account;
    std::optional<std::string> legacy_keyring_account;
};

struct DesktopCloudAuthBootstrapState {
    std::string api_base_url;
    std::optional<DesktopCloudAuthSession> session;
    std::optional<DesktopCloudPendingEmailVerification> pending_email_verification;
    std::optional<DesktopCloudAuthRestoreDiagnostics> restore_diagnostics;
};

struct OAuthLoginStart {
    std::string auth_url;
    std::uint16_t callback_port = 0;
};

void to_json(OrderedJson& j, const DesktopCloudPersonSummary& v);
void to_json(OrderedJson& j, const DesktopCloudWorkspaceSummary& v);
void to_json(OrderedJson& j, const DesktopCloudAuthSession& v);
void to_json(OrderedJson& j, const DesktopCloudPendingEmailVerification& v);
void to_json(OrderedJson& j, const DesktopCloudAuthRestoreDiagnostics& v);
void to_json(OrderedJson& j, const DesktopCloudAuthBootstrapState& v);
void to_json(OrderedJson& j, const OAuthLoginStart& v);

}  // namespace quorvane
