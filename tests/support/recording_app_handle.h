// An application handle without window that keeps every emitted event for the test to read.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app_state/startup.h"

namespace quorvane::testing {

class RecordingAppHandle final : public AppHandle {
public:
    struct Event {
        std::string name;
        OrderedJson payload;
    };

    const AppConfig& config() const override { return inner_.config(); }
    std::optional<std::filesystem::path> resource_dir() const override { return std::nullopt; }
    Result<std::filesystem::path> app_data_dir() const override { return inner_.app_data_dir(); }
    void emit(std::string_view event, const OrderedJson& payload) const override {
        std::function<void(const OrderedJson&)> hook;
        {
            std::lock_guard lock(mutex_);
            events_.push_back({std::string(event), payload});
            hook = on_emit_;
        }
        if (hook) hook(payload);
    }

    // Called with each payload on the emitting thread once it is kept (none: an empty function).
    void on_emit(std::function<void(const OrderedJson&)> hook) {
        std::lock_guard lock(mutex_);
        on_emit_ = std::move(hook);
    }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    HeadlessAppHandle inner_;
    mutable std::mutex mutex_;
    mutable std::vector<Event> events_;
    std::function<void(const OrderedJson&)> on_emit_;
};

}  // namespace quorvane::testing
