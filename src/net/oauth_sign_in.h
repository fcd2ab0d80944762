// The one pending sign-in of a loopback OAuth flow: a start registers it (cancelling the one it
// replaces, so that one's callback listener closes) and leaves a thread waiting for the redirect;
// a completion takes it out of the registry and waits for that thread's outcome; a cancel ends the
// pending sign-in, or the one a completion is waiting on, whose wait then ends with the flow's
// cancelled error. Each flow brings its own texts and what its thread does.
#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/error.h"

namespace quorvane::net {

struct OAuthSignInTexts {
    std::string no_pending;      // a completion found no pending sign-in
    std::string ended_silently;  // its thread ended without an outcome
    std::string no_thread;       // put before the system's reason when the thread cannot start
};

template <typename Completion>
class OAuthSignInRegistry {
public:
    // Runs on the sign-in's own thread; the flag is set when the sign-in is cancelled.
    using Work = std::function<Result<Completion>(const std::atomic<bool>& cancelled)>;

    explicit OAuthSignInRegistry(OAuthSignInTexts texts) : texts_(std::move(texts)) {}
    OAuthSignInRegistry(const OAuthSignInRegistry&) = delete;
    OAuthSignInRegistry& operator=(const OAuthSignInRegistry&) = delete;

    // Registers a new pending sign-in in place of any other (cancelled) and starts its thread.
    Status launch(Work work) {
        TRY_STATUS(cancel());
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        std::promise<Result<Completion>> promise;
        auto outcome = promise.get_future();
        {
            std::lock_guard lock(mutex_);
            pending_ = Pending{std::move(outcome), cancelled};
        }
        try {
            std::thread([work = std::move(work), cancelled, promise = std::move(promise)]() mutable {
                promise.set_value(work(*cancelled));
            }).detach();
        } catch (const std::system_error& e) {
            std::lock_guard lock(mutex_);
            if (pending_ && pending_->cancelled == cancelled) pending_.reset();
            return Error(fmt::format("{}{}", texts_.no_thread, e.what()));
        }
        return ok_status();
    }

    // Waits, without a limit of its own, for the pending sign-in's outcome.
    Result<Completion> complete() {
        Pending pending;
        {
            std::lock_guard lock(mutex_);
            if (!pending_) return Error(texts_.no_pending);
            pending = std::move(*pending_);
            pending_.reset();
            completing_ = pending.cancelled;
        }
        Result<Completion> outcome = Error(texts_.ended_silently);
        try {
            outcome = pending.outcome.get();
        } catch (const std::future_error&) {
            // The thread ended without an outcome.
        }
        std::lock_guard lock(mutex_);
        if (completing_ == pending.cancelled) completing_.reset();
        return outcome;
    }

    Status cancel() {
        std::lock_guard lock(mutex_);
        if (pending_) {
            pending_->cancelled->store(true);
            pending_.reset();
        } else if (completing_) {
            completing_->store(true);
        }
        return ok_status();
    }

    // Whether a completion is waiting on a sign-in it took out of the registry.
    bool is_completing() const {
        std::lock_guard lock(mutex_);
        return completing_ != nullptr;
    }

private:
    struct Pending {
        std::future<Result<Completion>> outcome;
        std::shared_ptr<std::atomic<bool>> cancelled;
    };

    OAuthSignInTexts texts_;
    mutable std::mutex mutex_;
    std::optional<Pending> pending_;
    // The flag of the sign-in a completion is waiting on, so that a cancel still reaches it.
    std::shared_ptr<std::atomic<bool>> completing_;
};

}  // namespace quorvane::net
