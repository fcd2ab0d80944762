// Runs a piece of work in a forked child and reports what it printed and how far the child's peak
// resident size rose while it ran: a memory bound checked apart from everything the test process
// itself holds (and never as a time).
#pragma once

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <functional>
#include <string>

namespace quorvane::testing {

struct ChildRun {
    std::string text;
    std::size_t peak_growth = 0;  // bytes
};

inline std::size_t peak_rss_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

inline ChildRun in_child(const std::function<std::string()>& work) {
    int fds[2];
    if (pipe(fds) != 0) return {"pipe failed", 0};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Free heap the parent left resident would serve the work unseen: it goes back first.
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts from here
        const std::size_t before = peak_rss_bytes();
        const std::string text = work();
        const std::string out = std::to_string(peak_rss_bytes() - before) + "\n" + text;
        (void)!write(fds[1], out.data(), out.size());
        _exit(0);
    }
    close(fds[1]);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status)) return {"the child died", 0};
    const auto nl = got.find('\n');
    if (nl == std::string::npos) return {"no answer", 0};
    return {got.substr(nl + 1), std::stoull(got.substr(0, nl))};
}

}  // namespace quorvane::testing
