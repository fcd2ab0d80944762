// The operating system's store of secrets: one text secret per (service, account). On Linux it is
// the Secret Service (the desktop keyring) through libsecret; tests use an in-memory double
// (tests/support/memory_credential_store.h). A store that cannot keep secrets now (no session bus,
// no Secret Service, a keyring that stays locked) says so with an error of its own kind, so a
// caller can refuse instead of keeping a secret anywhere else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace quorvane::platform {

// The error of a store that cannot keep or give secrets at the moment; the marker survives context.
Error credential_store_unavailable(std::string_view detail);
bool is_credential_store_unavailable(const Error& error);

class CredentialStore;

// A handle on one secret; making it touches nothing in the store.
class CredentialEntry {
public:
    CredentialEntry(const CredentialStore& store, std::string service, std::string account)
        : store_(&store), service_(std::move(service)), account_(std::move(account)) {}

    const std::string& service() const { return service_; }
    const std::string& account() const { return account_; }

    // The secret; none when there is no such secret.
    Result<std::optional<std::string>> get() const;
    // Creates or replaces the secret.
    Status set(std::string_view secret) const;
    // Whether a secret was there to delete.
    Result<bool> remove() const;

private:
    const CredentialStore* store_;
    std::string service_;
    std::string account_;
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // Fails for names the store cannot hold (empty, or not UTF-8).
    Result<CredentialEntry> open(std::string_view service, std::string_view account) const;

    // Whether a secret could be kept now, unlocking the keyring if it must (which may ask the user).
    virtual Status check_available() const = 0;

    virtual Result<std::optional<std::string>> get(const std::string& service, const std::string& account) const = 0;
    virtual Status set(const std::string& service, const std::string& account, std::string_view secret) const = 0;
    virtual Result<bool> remove(const std::string& service, const std::string& account) const = 0;
};

// The store of this machine's desktop session.
const CredentialStore& system_credential_store();

}  // namespace quorvane::platform
