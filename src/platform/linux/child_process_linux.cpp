/*
 * Starts programs in process groups of their own, reads their output and collects their exit
 * statuses. A spawned child's group is registered in a process-wide set under a mutex, and reap()
 * takes it out again, so a snapshot of the set tells which groups are still running.
 * run_captured() collects both outputs and then kills what is left of the group, while
 * run_launcher() collects errors only until the launcher exits and spares what it started. Either
 * way the child must stay unreaped until its group has been dealt with, because the pid doubles as
 * the group id. A ChildProcess destroyed before it was reaped kills its group and waits.
 */
#include "platform/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace quorvane::platform {
namespace {

// Both ends start in the parent. For standard input the child gets the read end, for the two
// outputs the write end, and spawn() keeps the opposite one.
struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Status open_pipe(Pipe& p) {
    int fds[2];
    // Close-on-exec, so a child started by another thread at the same moment cannot keep our
    // pipe ends open (the reader would then never see the end of the output).
    if (::pipe2(fds, O_CLOEXEC) != 0) return os_error("pipe2", errno);
    p.read = UniqueFd(fds[0]);
    p.write = UniqueFd(fds[1]);
    return ok_status();
}

// The wait macros must be asked in this order, since an exit code means something only after
// WIFEXITED and a signal number only after WIFSIGNALED.
ExitStatus from_wait_status(int status) {
    ExitStatus out;
    if (WIFEXITED(status)) {
        out.exited = true;
        out.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        out.signal = WTERMSIG(status);
    }
    return out;
}

}  // namespace

std::string ExitStatus::describe() const {
    if (exited) return fmt::format("exit status: {}", code);
    // sigabbrev_np gives null for a number it has no name for, so 9 reads "signal: 9 (SIGKILL)"
    // and an unnamed signal is printed as a bare number.
    const char* abbrev = sigabbrev_np(signal);
    if (abbrev) return fmt::format("signal: {} (SIG{})", signal, abbrev);
    return fmt::format("signal: {}", signal);
}

// Takes one line out of buffer_, reading more only when no newline is there yet. Bytes after the
// newline stay buffered for the next call, so several lines that arrive in one read come out one
// by one without touching the descriptor. The idle limit covers the whole call and is not renewed
// by partial data.
LineReader::Outcome LineReader::next(std::string& line, std::chrono::milliseconds idle) {
    const auto deadline = std::chrono::steady_clock::now() + idle;
    std::size_t scanned = 0;
    while (true) {
        const auto nl = buffer_.find('\n', scanned);
        if (nl != std::string::npos) {
            line.assign(buffer_, 0, nl);
            buffer_.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return Outcome::Line;
        }
        // The bytes searched so far hold no newline, so the next search starts behind them; a long
        // line arriving in pieces is not scanned again from its beginning.
        scanned = buffer_.size();
        // Checked only while the line is unfinished: with max_ at 10, ten bytes without a newline
        // still wait for more and eleven give TooLong. The buffer is left as it is.
        if (buffer_.size() > max_) return Outcome::TooLong;
        if (eof_) {
            // Output that ends without a newline still yields its last line: "a\nb" gives "a",
            // then "b", and End on the call after that.
            if (buffer_.empty()) return Outcome::End;
            line = std::move(buffer_);
            buffer_.clear();
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return Outcome::Line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Outcome::Idle;
        pollfd pfd{fd_, POLLIN, 0};
        // poll takes an int, so a very long limit is capped at 1 << 30 ms before the cast, which
        // would otherwise overflow.
        const int ready = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return Outcome::Failed;
        }
        if (ready == 0) return Outcome::Idle;
        char chunk[8192];
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return Outcome::Failed;
        }
        if (n == 0)
            eof_ = true;
        else
            buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

namespace {

// Never destroyed: a detached worker can still reap its child while the
// process exits, after static destructors would have run.
struct ChildGroups {
    std::mutex mutex;
    std::set<pid_t> pids;
};

ChildGroups& child_groups() {
    static auto* groups = new ChildGroups;
    return *groups;
}

}  // namespace

// Returns a copy made under the lock, so the caller can go through it while other threads start
// and reap children.
std::vector<pid_t> own_child_process_groups() {
    auto& groups = child_groups();
    std::lock_guard lock(groups.mutex);
    return {groups.pids.begin(), groups.pids.end()};
}

// Builds the child's descriptors, signal state and process group as spawn attributes, then starts
// it and hands the parent's pipe ends to the returned object. Each standard stream without a pipe
// is opened on /dev/null instead of being inherited.
Result<ChildProcess> ChildProcess::spawn(const SpawnOptions& options) {
    if (options.argv.empty()) return Error("no program to start");
    Pipe in, out, err;
    if (options.pipe_stdin) TRY_STATUS(open_pipe(in));
    if (options.pipe_stdout) TRY_STATUS(open_pipe(out));
    if (options.pipe_stderr) TRY_STATUS(open_pipe(err));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.pipe_stdin)
        posix_spawn_file_actions_adddup2(&actions, in.read.get(), 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.pipe_stdout)
        posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (options.pipe_stderr)
        posix_spawn_file_actions_adddup2(&actions, err.write.get(), 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Whatever else this process holds open (store files, sockets, a descriptor another library
    // opened without close-on-exec) stays out of the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    const std::string cwd = options.cwd ? options.cwd->string() : std::string();
    if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    // Blocked and ignored signals survive an exec. The empty mask and the default actions keep a
    // child from inheriting this process's choices, such as an ignored SIGPIPE.
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Group 0 means a new group whose id is the child's own pid, which is what lets kill_group()
    // address it as -pid_.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    // These pointers borrow the strings in `options`, which must stay unchanged until posix_spawnp
    // returns; the same holds for envp.
    for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (options.env) {
        for (const auto& e : *options.env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }

    pid_t pid = -1;
    int rc = 0;
    {
        // Held across the start: the child is in the table only once it is in the list.
        auto& groups = child_groups();
        std::lock_guard lock(groups.mutex);
        // An absent env passes this process's environment on, while an env that is present but
        // empty gives the child none at all. The result is the error number itself and not a value
        // to look up in errno.
        rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), options.env ? envp.data() : environ);
        if (rc == 0) groups.pids.insert(pid);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return os_error("posix_spawn", rc).context(fmt::format("failed to start {}", options.argv[0]));

    ChildProcess child;
    child.pid_ = pid;
    // Only the parent's ends move into the child object. The child's ends stay in the local pipes
    // and close on return; if the parent kept a write end of an output, it would never read the
    // end of it.
    std::swap(child.stdin_, in.write);
    std::swap(child.stdout_, out.read);
    std::swap(child.stderr_, err.read);
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

// Swapping hands any child this object held to `other`, whose destructor then kills and reaps it.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        std::swap(pid_, other.pid_);
        std::swap(stdin_, other.stdin_);
        std::swap(stdout_, other.stdout_);
        std::swap(stderr_, other.stderr_);
    }
    return *this;
}

// The group is killed before reaping, so the blocking wait in reap() does not depend on the child
// ending by itself. After an earlier reap() pid_ is -1 and only the pipes are closed.
ChildProcess::~ChildProcess() {
    close_all();
    if (pid_ > 0) {
        kill_group();
        (void)reap();
    }
}

void ChildProcess::close_stdin() { stdin_.reset(); }
void ChildProcess::close_stdout() { stdout_.reset(); }
void ChildProcess::close_stderr() { stderr_.reset(); }
void ChildProcess::close_all() {
    close_stdin();
    close_stdout();
    close_stderr();
}

void ChildProcess::kill_group() const {
    // The guard matters because of the negation: -1 would become process 1, and 0 would mean the
    // caller's own group.
    if (pid_ > 0) ::kill(-pid_, SIGKILL);
}

// Drops the pid from the set and from this object even when waitpid fails, so a later wait reports
// the child as already reaped and no signal goes to a number the system may have given away.
Result<ExitStatus> ChildProcess::reap() {
    int status = 0;
    int failed = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) {
            failed = errno;
            break;
        }
    }
    {
        auto& groups = child_groups();
        std::lock_guard lock(groups.mutex);
        groups.pids.erase(pid_);
    }
    pid_ = -1;
    if (failed) return os_error("waitpid", failed);
    return from_wait_status(status);
}

Result<ExitStatus> ChildProcess::wait() {
    if (pid_ <= 0) return Error("the child was already reaped");
    siginfo_t info{};
    // Wait without reaping, so the group id cannot be handed to a new process before the
    // leftovers of the group are killed.
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0) {
        if (errno != EINTR) return os_error("waitid", errno);
    }
    kill_group();
    return reap();
}

Result<ExitStatus> ChildProcess::wait_leaving_group() {
    if (pid_ <= 0) return Error("the child was already reaped");
    return reap();
}

// Checks every 10 ms until the limit; a limit of zero still checks once. An empty optional means
// the child is still running and can be waited for again.
Result<std::optional<ExitStatus>> ChildProcess::wait_for(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return Error("the child was already reaped");
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        siginfo_t info{};
        info.si_pid = 0;
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | WNOHANG) < 0) {
            if (errno == EINTR) continue;
            return os_error("waitid", errno);
        }
        // With WNOHANG the call also succeeds when nothing has exited, and then si_pid keeps the
        // zero set above. Once it is set, wait() finds the exit at once and kills what remains of
        // the group.
        if (info.si_pid != 0) return std::optional<ExitStatus>(TRY(wait()));
        if (std::chrono::steady_clock::now() >= deadline) return std::optional<ExitStatus>();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

Result<CapturedRun> run_captured(const SpawnOptions& options, const CaptureLimits& limits) {
    SpawnOptions opts = options;
    opts.pipe_stdout = true;
    opts.pipe_stderr = true;
    auto child = TRY(ChildProcess::spawn(opts));
    CapturedRun run;
    pollfd fds[2] = {{child.stdout_fd(), POLLIN, 0}, {child.stderr_fd(), POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    bool* truncated[2] = {&run.out_truncated, &run.err_truncated};
    const auto deadline = limits.timeout ? std::optional(std::chrono::steady_clock::now() + *limits.timeout)
                                         : std::nullopt;
    int open = 2;
    while (open > 0) {
        int wait_ms = -1;
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                // Killing the group closes every writer of the pipes; what they held is dropped.
                child.kill_group();
                run.timed_out = true;
                break;
            }
            wait_ms = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
        }
        // With no deadline wait_ms is -1 and poll waits indefinitely. When it times out, both
        // revents are zero, the loop below skips both entries and the next round meets the
        // deadline check.
        const int ready = ::poll(fds, 2, wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return os_error("poll", errno);
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char chunk[8192];
            const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                // poll ignores a negative descriptor, so a finished stream drops out while the
                // other one is still read.
                fds[i].fd = -1;
                --open;
                continue;
            }
            // Taking the smaller value first keeps the unsigned subtraction from wrapping. With a
            // cap of 10, 8 bytes held and 5 read, room is 2: two bytes are kept and the stream is
            // marked truncated. Reading goes on past the cap so that the child does not block on a
            // full pipe.
            const std::size_t room = limits.max_output_bytes - std::min(limits.max_output_bytes, sinks[i]->size());
            const std::size_t take = std::min(room, static_cast<std::size_t>(n));
            sinks[i]->append(chunk, take);
            if (take < static_cast<std::size_t>(n)) *truncated[i] = true;
        }
    }
    run.status = TRY(child.wait());
    return run;
}

Result<LauncherRun> run_launcher(std::vector<std::string> argv, std::size_t max_err_bytes) {
    SpawnOptions options = SpawnOptions::command(std::move(argv));
    options.pipe_stdout = false;
    auto child = TRY(ChildProcess::spawn(options));
    LauncherRun run;
    int fd = child.stderr_fd();
    auto keep = [&](const char* chunk, ssize_t n) {
        const std::size_t room = max_err_bytes - std::min(max_err_bytes, run.err.size());
        run.err.append(chunk, std::min(room, static_cast<std::size_t>(n)));
    };
    // WNOWAIT leaves the launcher as a zombie, so asking repeatedly is harmless and its status is
    // still there for wait_leaving_group().
    auto exited = [&]() -> Result<bool> {
        siginfo_t info{};
        info.si_pid = 0;
        while (::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOWAIT | WNOHANG) < 0)
            if (errno != EINTR) return os_error("waitid", errno);
        return info.si_pid != 0;
    };
    // The pipe is watched in short slices because a program the launcher started may hold its
    // write end for as long as it runs; the launcher's own exit is what ends the collection.
    while (fd >= 0 && !TRY(exited())) {
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, 20);
        if (ready < 0 && errno != EINTR) return os_error("poll", errno);
        if (ready <= 0) continue;
        char chunk[8192];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            fd = -1;
            break;
        }
        keep(chunk, n);
    }
    // A descriptor still set here means the launcher exited before the end of its error output was
    // seen.
    if (fd >= 0) {
        // What the launcher wrote before it ended is in the pipe already; take it without waiting.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        // Bounded, since a program the launcher started may go on writing into the same pipe.
        char chunk[8192];
        std::size_t drained = 0;
        ssize_t n;
        // An empty pipe now fails with EAGAIN, which ends the loop, while EINTR tries again. The
        // bound counts bytes read, not bytes kept: the cap plus 1 MiB.
        while (drained <= max_err_bytes + (std::size_t{1} << 20) &&
               ((n = ::read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))) {
            if (n <= 0) continue;
            keep(chunk, n);
            drained += static_cast<std::size_t>(n);
        }
    }
    child.close_stderr();
    // Reaping without kill_group() lets programs the launcher started live on. The early error
    // returns above go through the destructor instead, which does kill the group.
    run.status = TRY(child.wait_leaving_group());
    return run;
}

}  // namespace quorvane::platform
