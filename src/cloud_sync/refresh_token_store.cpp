/*
 * Answers token requests from the primary keyring entry and turns to the legacy entry only when
 * the primary one does not exist. A token found there passes through write, which stores it under
 * the primary account before it removes the old copy. Nothing is cached, so each call goes to the
 * credential store, and a method stops at its first failing step.
 */
#include "cloud_sync/refresh_token_store.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"

namespace quorvane::cloud_sync {
namespace {

constexpr std::string_view kTarget = "cloud_auth";

// The store's message after the words of this step; the store's own error stays in the chain.
Error failed(Error cause, std::string_view what) {
    // The text is built before cause is moved from on the next line, which would leave its message
    // unusable.
    std::string message = fmt::format("{}: {}", what, cause.message());
    return std::move(cause).context(std::move(message));
}

}  // namespace

Result<std::optional<std::string>> DesktopRefreshTokenStore::read() const {
    auto primary = primary_.get();
    if (!primary.ok()) return failed(std::move(primary).error(), "Failed to read desktop cloud refresh token from keyring");
    if (*primary) {
        std::string token(trim(**primary));
        // A primary entry that exists but is blank ends the read with none; the legacy entry is
        // not consulted.
        if (token.empty()) {
            log::info(kTarget, fmt::format("[cloud-auth] keyring read empty service={} account={}", service_, account()));
            return std::optional<std::string>();
        }
        log::info(kTarget, fmt::format("[cloud-auth] keyring read hit service={} account={}", service_, account()));
        return std::optional<std::string>(std::move(token));
    }
    log::info(kTarget, fmt::format("[cloud-auth] keyring read miss service={} account={}", service_, account()));
    if (!legacy_) return std::optional<std::string>();

    auto legacy = legacy_->get();
    if (!legacy.ok())
        return failed(std::move(legacy).error(), "Failed to read legacy desktop cloud refresh token from keyring");
    if (!*legacy) {
        log::info(kTarget, fmt::format("[cloud-auth] keyring legacy read miss service={} account={}", service_,
                                       legacy_->account()));
        return std::optional<std::string>();
    }
    std::string token(trim(**legacy));
    if (token.empty()) return std::optional<std::string>();
    log::info(kTarget, fmt::format("[cloud-auth] keyring legacy read hit service={} account={} migrating_to={}", service_,
                                   legacy_->account(), account()));
    // If the move fails, the read fails too, although a token was found.
    TRY_STATUS(write(token));
    return std::optional<std::string>(std::move(token));
}

Status DesktopRefreshTokenStore::write(std::string_view token) const {
    log::info(kTarget, fmt::format("[cloud-auth] keyring write service={} account={} legacy_account={}", service_, account(),
                                   legacy_text()));
    // The new copy comes first: when this fails, the legacy token is still in place.
    if (auto set = primary_.set(token); !set.ok())
        return std::move(set).error().context("Failed to persist desktop cloud refresh token to keyring");
    if (legacy_) {
        auto removed = legacy_->remove();
        // An error here does not undo the write; the token is already under the primary account,
        // where the next read finds it.
        if (!removed.ok())
            return failed(std::move(removed).error(), "Failed to clear legacy desktop cloud refresh token from keyring");
    }
    return ok_status();
}

Status DesktopRefreshTokenStore::clear() const {
    log::info(kTarget, fmt::format("[cloud-auth] keyring clear service={} account={} legacy_account={}", service_, account(),
                                   legacy_text()));
    if (auto removed = primary_.remove(); !removed.ok())
        return failed(std::move(removed).error(), "Failed to clear desktop cloud refresh token from keyring");
    // The legacy entry has to go as well, or the next read would move its token back to the
    // primary account.
    if (legacy_) {
        auto removed = legacy_->remove();
        if (!removed.ok())
            return failed(std::move(removed).error(), "Failed to clear legacy desktop cloud refresh token from keyring");
    }
    return ok_status();
}

}  // namespace quorvane::cloud_sync
