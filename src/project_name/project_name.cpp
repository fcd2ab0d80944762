#include "project_name/project_name.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/text.h"

extern char** environ;

namespace quorvane::project_name {

namespace {

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Waits for the child, killing it first when `kill_first`; retries on EINTR.
int reap(pid_t pid, bool kill_first) {
    if (kill_first) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

// The final component of a path text, ignoring trailing separators; none for the root, an
// empty text, "." or "..", and for bytes that are not valid UTF-8.
std::optional<std::string> final_component(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path.empty() || path == "/") return std::nullopt;
    auto slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return std::nullopt;
    if (!is_valid_utf8(last)) return std::nullopt;
    return std::string(last);
}

std::string_view parent_text(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    if (slash == 0) return path.substr(0, 1);
    return path.substr(0, slash);
}

std::string non_empty_or(std::optional<std::string> name) { return name ? normalize_label(*name) : std::string(); }

}  // namespace

std::optional<std::string> run_git_project_lookup(const std::string& directory, GitPaths paths,
                                                  std::chrono::milliseconds timeout) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
    Fd read_end{pipe_fds[0]};
    Fd write_end{pipe_fds[1]};

    std::vector<std::string> args{"git", "-C", directory, "rev-parse"};
    if (paths == GitPaths::Absolute) args.emplace_back("--path-format=absolute");
    args.emplace_back("--show-toplevel");
    args.emplace_back("--git-common-dir");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, write_end.fd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, "git", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::nullopt;
    ::close(write_end.fd);
    write_end.fd = -1;

    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            reap(pid, true);
            return std::nullopt;
        }
        pollfd p{read_end.fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            reap(pid, true);
            return std::nullopt;
        }
        if (ready == 0) continue;  // the deadline check above ends it
        ssize_t n = ::read(read_end.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            reap(pid, true);
            return std::nullopt;
        }
        if (n == 0) break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    int status = reap(pid, false);
    if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    if (!is_valid_utf8(output)) return std::nullopt;
    return output;
}

std::string to_absolute_path(std::string_view base, std::string_view path) {
    if (!path.empty() && path.front() == '/') return std::string(path);
    std::string out(base);
    if (!out.empty() && out.back() != '/') out += '/';
    out += path;
    return out;
}

std::string normalize_label(std::string_view text) {
    std::string_view t = trim(text);
    if (t.size() > 4 && ends_with(t, ".git")) t.remove_suffix(4);
    return std::string(t);
}

std::string resolve_project_name(const std::string& directory) {
    std::error_code ec;
    const bool usable = !trim(directory).empty() && directory.find('\0') == std::string::npos &&
                        std::filesystem::exists(std::filesystem::status(directory, ec)) && !ec;
    if (usable) {
        auto output = run_git_project_lookup(directory, GitPaths::Absolute);
        if (!output) output = run_git_project_lookup(directory, GitPaths::AsPrinted);
        if (output) {
            std::vector<std::string> lines;
            std::string_view rest = *output;
            while (!rest.empty()) {
                auto nl = rest.find('\n');
                std::string_view line = rest.substr(0, nl);
                if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                line = trim(line);
                if (!line.empty()) lines.emplace_back(line);
                if (nl == std::string_view::npos) break;
                rest.remove_prefix(nl + 1);
            }
            if (!lines.empty()) {
                if (lines.size() > 1) {
                    std::string common = to_absolute_path(directory, lines[1]);
                    if (final_component(common) == std::optional<std::string>(".git")) {
                        std::string name = non_empty_or(final_component(parent_text(common)));
                        if (!name.empty()) return name;
                    }
                }
                std::string name = non_empty_or(final_component(to_absolute_path(directory, lines[0])));
                if (!name.empty()) return name;
            }
        }
    }
    std::string name = non_empty_or(final_component(directory));
    if (!name.empty()) return name;
    return directory;
}

const std::string& ProjectNameResolver::resolve(const std::string& directory) {
    auto it = names_.find(directory);
    if (it != names_.end()) return it->second;
    return names_.emplace(directory, resolve_project_name(directory)).first->second;
}

}  // namespace quorvane::project_name
