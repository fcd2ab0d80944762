// The blocking worker pool: runs command work off the main thread. It grows a thread whenever no
// thread is idle, since some work waits for minutes (sign-in callbacks, repository copies) and must
// not hold up the rest; a thread idle for a while ends. Nothing here bounds how many run at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace quorvane::commands {

class BlockingPool {
public:
    using Job = std::function<void()>;

    explicit BlockingPool(std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // The process-wide pool, created on first use.
    static BlockingPool& global();

    // Queues `job` and returns its unit number. A job still queued when the pool shuts down is not
    // run; `on_cancel` (if any) is called instead, on the shutting-down thread.
    std::uint64_t submit(Job job, Job on_cancel = {});

    struct Shared;  // queue and thread counts; outlives the pool while its threads run

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace quorvane::commands
