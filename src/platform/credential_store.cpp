/*
 * Marks and recognises the error of an unavailable store, and checks names before open makes a
 * CredentialEntry, whose calls go straight to the store it points at.
 */
#include "platform/credential_store.h"

#include <fmt/format.h>

#include "core/text.h"

namespace quorvane::platform {
namespace {

constexpr std::string_view kUnavailableMarker = "credential store unavailable: ";

}  // namespace

Error credential_store_unavailable(std::string_view detail) {
    return Error(fmt::format("{}{}", kUnavailableMarker, detail));
}

bool is_credential_store_unavailable(const Error& error) {
    // Context can leave the marked message deeper in the chain, so the links are tested in turn;
    // the marker must start a message to count.
    for (const auto& message : error.chain())
        if (message.starts_with(kUnavailableMarker)) return true;
    return false;
}

// The entry holds a plain pointer, so the store must outlive it.
Result<std::optional<std::string>> CredentialEntry::get() const { return store_->get(service_, account_); }
Status CredentialEntry::set(std::string_view secret) const { return store_->set(service_, account_, secret); }
Result<bool> CredentialEntry::remove() const { return store_->remove(service_, account_); }

Result<CredentialEntry> CredentialStore::open(std::string_view service, std::string_view account) const {
    if (service.empty() || account.empty()) return Error("a credential needs a service and an account name");
    if (!is_valid_utf8(service) || !is_valid_utf8(account)) return Error("credential names must be UTF-8");
    return CredentialEntry(*this, std::string(service), std::string(account));
}

}  // namespace quorvane::platform
