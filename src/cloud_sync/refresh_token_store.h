// Where the cloud refresh token of one API origin lives: a secret of the credential store under the
// primary account name, and perhaps under the legacy account name an earlier build used, from which
// a read moves it. Reads trim the secret and take an empty one for none. The log lines name the
// service and the accounts, never the token.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/credential_store.h"

namespace quorvane::cloud_sync {

class DesktopRefreshTokenStore {
public:
    DesktopRefreshTokenStore(std::string service, platform::CredentialEntry primary,
                             std::optional<platform::CredentialEntry> legacy)
        : service_(std::move(service)), primary_(std::move(primary)), legacy_(std::move(legacy)) {}

    const std::string& service() const { return service_; }
    const std::string& account() const { return primary_.account(); }
    std::optional<std::string> legacy_account() const {
        return legacy_ ? std::optional<std::string>(legacy_->account()) : std::nullopt;
    }

    Result<std::optional<std::string>> read() const;
    // Stores the token untrimmed under the primary account and removes a legacy one.
    Status write(std::string_view token) const;
    Status clear() const;

private:
    std::string legacy_text() const { return legacy_ ? legacy_->account() : "<none>"; }

    std::string service_;
    platform::CredentialEntry primary_;
    std::optional<platform::CredentialEntry> legacy_;
};

}  // namespace quorvane::cloud_sync
