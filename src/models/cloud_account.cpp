#include "models/cloud_account.h"

namespace quorvane {

void to_json(OrderedJson& j, const DesktopCloudPersonSummary& v) {
    j = OrderedJson::object();
    j["id"] = v.id;
    j["firstName"] = v.first_name;
    j["lastName"] = v.last_name;
    j["email"] = v.email;
    j["hasImage"] = v.has_image;
    j["language"] = v.language;
}

void to_json(OrderedJson& j, const DesktopCloudWorkspaceSummary& v) {
    j = OrderedJson::object();
    j["id"] = v.id;
    j["name"] = v.name;
    j["kind"] = v.kind;
    j["role"] = v.role;
    j["status"] = v.status;
}

void to_json(OrderedJson& j, const DesktopCloudAuthSession& v) {
    j = OrderedJson::object();
    j["person"] = v.person;
    j["activeWorkspace"] = v.active_workspace;
    j["syncEnabled"] = v.sync_enabled;
    j["accessToken"] = nullptr;
    j["accessTokenExpiresOn"] = v.access_token_expires_on;
    j["refreshTokenExpiresOn"] = v.refresh_token_expires_on;
}

void to_json(OrderedJson& j, const DesktopCloudPendingEmailVerification& v) {
    j = OrderedJson::object();
    j["email"] = v.email;
    j["requestedAt"] = v.requested_at;
    j["verificationCode"] = v.verification_code;
}

void to_json(OrderedJson& j, const DesktopCloudAuthRestoreDiagnostics& v) {
    j = OrderedJson::object();
    j["outcome"] = v.outcome;
    j["hadPersistedAuthIdentity"] = v.had_persisted_auth_identity;
    j["keyringAccount"] = v.keyring_account;
    j["legacyKeyringAccount"] = v.legacy_keyring_account;
}

void to_json(OrderedJson& j, const DesktopCloudAuthBootstrapState& v) {
    j = OrderedJson::object();
    j["apiBaseUrl"] = v.api_base_url;
    j["session"] = v.session;
    j["pendingEmailVerification"] = v.pending_email_verification;
    j["restoreDiagnostics"] = v.restore_diagnostics;
}

void to_json(OrderedJson& j, const OAuthLoginStart& v) {
    j = OrderedJson::object();
    j["authUrl"] = v.auth_url;
    j["callbackPort"] = v.callback_port;
}

}  // namespace quorvane
