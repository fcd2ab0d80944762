// A process table whose contents the test sets; safe to change while a sampler reads it.
#pragma once

#include <mutex>
#include <vector>

#include "platform/process_table.h"

namespace quorvane::testing {

class FakeProcessTable final : public platform::ProcessTable {
public:
    void set(std::vector<platform::ProcessEntry> processes) {
        std::lock_guard lock(mutex_);
        processes_ = std::move(processes);
    }
    std::vector<platform::ProcessEntry> list_processes() const override {
        std::lock_guard lock(mutex_);
        return processes_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<platform::ProcessEntry> processes_;
};

}  // namespace quorvane::testing
