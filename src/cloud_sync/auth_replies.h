// The cloud's replies to the account endpoints, read strictly: a required member must be there and
// not null, an optional one may be missing or null, unknown members are ignored. Failures name the
// member by its path ("missing field `session.person.firstName`"). Also the error body the cloud
// may send with a failure status and its one-line rendering.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "models/cloud_account.h"

namespace quorvane::cloud_sync {

// A signed-in session: the page's session record plus the refresh token it must never see.
struct AuthSessionReply {
    DesktopCloudAuthSession session;
    std::string refresh_token;
};

// Sign-up and verification confirmation: a session, a pending verification, both or neither.
struct AuthBootstrapReply {
    std::optional<AuthSessionReply> session;
    std::optional<DesktopCloudPendingEmailVerification> pending_email_verification;
};

Result<AuthSessionReply> read_auth_session_reply(const Json& body);
Result<AuthBootstrapReply> read_auth_bootstrap_reply(const Json& body);
Result<DesktopCloudPendingEmailVerification> read_pending_email_verification_reply(const Json& body);
// The Google client id.
Result<std::string> read_google_auth_config_reply(const Json& body);

// "code={code} | {message} | details=[{a}; {b}]" of an ApiErrorResponse body, the trimmed body
// when it is no such object or gives no part, "no error payload" when nothing is left.
std::string format_api_error_message(std::string_view body);

}  // namespace quorvane::cloud_sync
