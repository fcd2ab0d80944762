/*
 * Runs queued jobs in order of arrival on detached threads that are started on demand. `submit`
 * queues a job and either starts a thread or wakes an idle one; `worker_loop` takes jobs until it
 * has idled too long or the pool stops. Pool and threads share one Shared block through
 * shared_ptr, and its mutex guards the queue and the counters.
 */
#include "commands/blocking_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quorvane::commands {

struct BlockingPool::Shared {
    struct Entry {
        Job job;
        Job on_cancel;
    };

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Entry> queue;
    std::size_t threads = 0;
    // Threads inside the timed wait. A woken thread still counts until it holds the mutex again.
    std::size_t idle = 0;
    bool stopping = false;
    std::uint64_t next_id = 1;
    std::chrono::milliseconds idle_timeout{0};
};

namespace {

void worker_loop(std::shared_ptr<BlockingPool::Shared> s);

}  // namespace

BlockingPool::BlockingPool(std::chrono::milliseconds idle_timeout) : shared_(std::make_shared<Shared>()) {
    shared_->idle_timeout = idle_timeout;
}

BlockingPool::~BlockingPool() {
    std::deque<Shared::Entry> dropped;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
        // Emptying the queue under the lock settles which jobs are cancelled, and lets the
        // callbacks run below without holding the mutex.
        dropped.swap(shared_->queue);
    }
    shared_->wake.notify_all();
    // Running work is detached, not stopped: its threads keep the shared part alive and end after it.
    for (auto& entry : dropped)
        if (entry.on_cancel) entry.on_cancel();
}

BlockingPool& BlockingPool::global() {
    static BlockingPool* pool = new BlockingPool();  // never destroyed: work may outlive static teardown
    return *pool;
}

std::uint64_t BlockingPool::submit(Job job, Job on_cancel) {
    std::uint64_t id;
    bool spawn = false;
    {
        std::lock_guard lock(shared_->mutex);
        id = shared_->next_id++;
        shared_->queue.push_back({std::move(job), std::move(on_cancel)});
        // The queue already includes the new job. With one idle thread, a first job gives 1 < 1
        // and wakes it; a second job queued before it wakes gives 1 < 2 and starts another thread.
        if (shared_->idle < shared_->queue.size()) {
            ++shared_->threads;
            spawn = true;
        }
    }
    if (spawn) {
        std::thread(worker_loop, shared_).detach();
    } else {
        shared_->wake.notify_one();
    }
    return id;
}

namespace {

void worker_loop(std::shared_ptr<BlockingPool::Shared> s) {
    std::unique_lock lock(s->mutex);
    for (;;) {
        if (s->queue.empty()) {
            if (s->stopping) break;
            ++s->idle;
            bool woke = s->wake.wait_for(lock, s->idle_timeout, [&] { return !s->queue.empty() || s->stopping; });
            --s->idle;
            if (!woke) break;  // idle too long
            continue;
        }
        auto entry = std::move(s->queue.front());
        s->queue.pop_front();
        lock.unlock();
        entry.job();
        // Destroys the job and what it captured while the mutex is free, so a destructor may call
        // `submit` without deadlock.
        entry = {};
        lock.lock();
    }
    --s->threads;
}

}  // namespace

}  // namespace quorvane::commands
