// What tests need to see that a process they caused is gone: a pid written to a file by the
// program that started it, and whether that pid still runs.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>

#include "core/file_read.h"
#include "support/wait.h"

namespace quorvane::testing {

// The whole of a /proc file, or nothing when it cannot be read (a process that ends between the
// open and the read fails the read with ESRCH, which a stream would throw from inside its buffer).
inline std::optional<std::string> read_proc_file(const std::filesystem::path& path) {
    return read_regular_file(path, std::size_t{1} << 20);
}

// True once the pid is gone, or only a zombie left for its new parent to reap.
inline bool process_gone(pid_t pid) {
    const auto stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    const std::string& all = *stat;
    const auto close = all.rfind(')');
    return close != std::string::npos && close + 2 < all.size() && all[close + 2] == 'Z';
}

// Waits up to `limit` (a safety net, see wait.h) for the pid to be gone; the answer of the last look.
inline bool gone_within(pid_t pid, std::chrono::milliseconds limit = kWaitLimit) {
    return eventually([pid] { return process_gone(pid); }, limit, std::chrono::milliseconds(20));
}

// The pid in `file` once something wrote it (waiting up to `limit`), else 0.
inline pid_t read_pid_file(const std::filesystem::path& file, std::chrono::milliseconds limit = kWaitLimit) {
    pid_t pid = 0;
    eventually([&] {
        std::ifstream in(file);
        return in >> pid && pid > 0;
    }, limit);
    return pid > 0 ? pid : 0;
}

}  // namespace quorvane::testing
