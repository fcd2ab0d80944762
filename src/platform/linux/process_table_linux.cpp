// The process table from /proc: one directory per process, named by its pid. comm gives the
// kernel's name (at most 15 bytes), cmdline the NUL-separated arguments (empty for kernel
// threads and zombies, unreadable for some processes of other users), statm the resident size
// in pages (second field), stat the state and the process group (the first and third fields after
// the parenthesised name, which may itself hold spaces and parentheses); cwd links to the directory
// the process runs in. A process that has exited and waits for its parent to reap it (state Z, or X
// while it goes) runs nothing: it is left out.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/text.h"
#include "core/unique_fd.h"
#include "platform/process_table.h"

namespace quorvane::platform {
namespace {

// Reads a small /proc file whole into `out`; false when it cannot be opened or read.
bool read_proc_file(int dir_fd, const char* name, std::string& out) {
    out.clear();
    const UniqueFd file(::openat(dir_fd, name, O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return false;
    const int fd = file.get();
    char buf[4096];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        ok = n == 0;
        break;
    }
    return ok;
}

std::vector<std::string> split_arguments(const std::string& raw) {
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < raw.size()) {
        std::size_t end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        args.push_back(utf8_lossy(std::string_view(raw).substr(start, end - start)));
        start = end + 1;
    }
    return args;
}

class LinuxProcessTable final : public ProcessTable {
public:
    std::vector<ProcessEntry> list_processes() const override {
        std::vector<ProcessEntry> table;
        DIR* proc = ::opendir("/proc");
        if (!proc) return table;
        static const long page_size = ::sysconf(_SC_PAGESIZE);
        std::string buf;
        while (dirent* entry = ::readdir(proc)) {
            char* end = nullptr;
            unsigned long pid = std::strtoul(entry->d_name, &end, 10);
            if (end == entry->d_name || *end != '\0' || pid == 0) continue;
            const UniqueFd dir(::openat(::dirfd(proc), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!dir.valid()) continue;  // ended since the listing
            const int dir_fd = dir.get();
            ProcessEntry process;
            process.pid = static_cast<std::uint32_t>(pid);
            // A process without a readable state or name has ended (or is being reaped): leave it out.
            if (!read_proc_file(dir_fd, "stat", buf)) continue;
            const auto name_end = buf.rfind(')');
            if (name_end == std::string::npos) continue;
            {
                // ") S ppid pgrp ..."
                const char* p = buf.c_str() + name_end + 1;
                while (*p == ' ') ++p;
                if (*p == 'Z' || *p == 'X' || *p == '\0') continue;
                ++p;                           // state
                char* next = nullptr;
                std::strtol(p, &next, 10);     // parent
                const long group = std::strtol(next, nullptr, 10);
                if (group > 0) process.process_group = static_cast<std::uint32_t>(group);
            }
            if (!read_proc_file(dir_fd, "comm", buf)) continue;
            if (!buf.empty() && buf.back() == '\n') buf.pop_back();
            process.name = utf8_lossy(buf);
            if (read_proc_file(dir_fd, "cmdline", buf)) process.arguments = split_arguments(buf);
            if (read_proc_file(dir_fd, "statm", buf)) {
                const char* p = buf.c_str();
                char* next = nullptr;
                std::strtoull(p, &next, 10);  // total program size
                unsigned long long resident = std::strtoull(next, nullptr, 10);
                process.resident_bytes = static_cast<std::uint64_t>(resident) * static_cast<std::uint64_t>(page_size);
            }
            table.push_back(std::move(process));
        }
        ::closedir(proc);
        return table;
    }
};

}  // namespace

const ProcessTable& system_process_table() {
    static const LinuxProcessTable table;
    return table;
}

std::optional<std::string> process_working_directory(std::uint32_t pid) {
    if (pid == 0) return std::nullopt;
    const std::string link = "/proc/" + std::to_string(pid) + "/cwd";
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
    target.resize(static_cast<std::size_t>(n));
    if (target.front() != '/' || !is_valid_utf8(target)) return std::nullopt;
    return target;
}

}  // namespace quorvane::platform
