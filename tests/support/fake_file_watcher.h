// A file watcher fed by the test: it records which directories were asked for, refuses the ones
// the test names, and hands out the messages the test queues, in order.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/file_watcher.h"

namespace quorvane::testing {

class FakeFileWatcher final : public platform::FileWatcher {
public:
    // Shared with the test after the watcher has been handed to the code under test.
    struct Control {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<platform::WatchMessage> queue;
        std::vector<std::filesystem::path> watched;
        std::set<std::filesystem::path> refused;

        void push(platform::WatchMessage message) {
            {
                std::lock_guard lock(mutex);
                queue.push_back(std::move(message));
            }
            changed.notify_all();
        }
        std::vector<std::filesystem::path> watched_dirs() {
            std::lock_guard lock(mutex);
            return watched;
        }
    };

    explicit FakeFileWatcher(std::shared_ptr<Control> control) : control_(std::move(control)) {}

    Status watch_recursive(const std::filesystem::path& directory) override {
        std::lock_guard lock(control_->mutex);
        if (control_->refused.count(directory)) return Error("permission denied");
        control_->watched.push_back(directory);
        return ok_status();
    }

    platform::WatchMessage wait_next(std::chrono::milliseconds timeout) override {
        std::unique_lock lock(control_->mutex);
        if (!control_->changed.wait_for(lock, timeout, [&] { return !control_->queue.empty(); }))
            return platform::WatchTimedOut{};
        auto message = std::move(control_->queue.front());
        control_->queue.pop_front();
        return message;
    }

private:
    std::shared_ptr<Control> control_;
};

}  // namespace quorvane::testing
