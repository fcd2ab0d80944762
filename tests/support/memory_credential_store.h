// A credential store in memory for tests: secrets by (service, account), a switch that makes it
// unavailable (no keyring), and failures planted per operation.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/credential_store.h"

namespace quorvane::testing {

// Keeps secrets in a map under one mutex, which the store's interface and the test-side methods
// both take, so a test may inspect it while other threads use it. Each get, set or remove first
// consumes a failure planted for that operation, then checks the unavailable switch, and only then
// touches the map. The test-side methods skip both checks, so secrets can be planted and read back
// even while the store reports itself unavailable.
class MemoryCredentialStore final : public platform::CredentialStore {
public:
    enum class Op { Get, Set, Remove };

    Status check_available() const override {
        std::lock_guard lock(mutex_);
        // Looks at the switch alone; planted failures belong to the three operations and are not
        // used up here.
        if (unavailable_) return platform::credential_store_unavailable("no keyring in this test");
        return ok_status();
    }

    Result<std::optional<std::string>> get(const std::string& service, const std::string& account) const override {
        std::lock_guard lock(mutex_);
        if (auto planted = take_failure(Op::Get)) return std::move(*planted);
        if (unavailable_) return platform::credential_store_unavailable("no keyring in this test");
        auto it = secrets_.find({service, account});
        // A missing secret is a success holding an empty optional, distinct from an error.
        if (it == secrets_.end()) return std::optional<std::string>();
        return std::optional<std::string>(it->second);
    }

    Status set(const std::string& service, const std::string& account, std::string_view secret) const override {
        std::lock_guard lock(mutex_);
        if (auto planted = take_failure(Op::Set)) return std::move(*planted);
        if (unavailable_) return platform::credential_store_unavailable("no keyring in this test");
        secrets_[{service, account}] = std::string(secret);
        return ok_status();
    }

    Result<bool> remove(const std::string& service, const std::string& account) const override {
        std::lock_guard lock(mutex_);
        if (auto planted = take_failure(Op::Remove)) return std::move(*planted);
        if (unavailable_) return platform::credential_store_unavailable("no keyring in this test");
        // False means there was nothing to remove, which is not an error.
        return secrets_.erase({service, account}) > 0;
    }

    // Test side.
    void put(const std::string& service, const std::string& account, const std::string& secret) {
        std::lock_guard lock(mutex_);
        secrets_[{service, account}] = secret;
    }
    std::optional<std::string> secret(const std::string& service, const std::string& account) const {
        std::lock_guard lock(mutex_);
        auto it = secrets_.find({service, account});
        return it == secrets_.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return secrets_.size();
    }
    void set_unavailable(bool unavailable) {
        std::lock_guard lock(mutex_);
        unavailable_ = unavailable;
    }
    // The next call of `op` fails with `error`.
    void fail_next(Op op, Error error) {
        std::lock_guard lock(mutex_);
        // Holds one failure per operation: planting a second before the first is used replaces it.
        failures_.insert_or_assign(op, std::move(error));
    }

private:
    // The caller must already hold mutex_, which is not recursive, so locking here again would be
    // wrong. Erasing the entry makes the failure strike once; the next call of that operation
    // proceeds normally.
    std::optional<Error> take_failure(Op op) const {
        auto it = failures_.find(op);
        if (it == failures_.end()) return std::nullopt;
        Error error = std::move(it->second);
        failures_.erase(it);
        return error;
    }

    mutable std::mutex mutex_;
    // Mutable because the interface declares set and remove const.
    mutable std::map<std::pair<std::string, std::string>, std::string> secrets_;
    mutable std::map<Op, Error> failures_;
    bool unavailable_ = false;
};

}  // namespace quorvane::testing
