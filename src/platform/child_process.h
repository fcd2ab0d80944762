// A child process in a process group of its own, with piped standard streams. The group is what
// gets killed: a runtime that started helpers of its own (a Node bridge and its Codex CLI) goes
// down whole, and the child is always reaped before the object lets go of it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "core/error.h"
#include "core/unique_fd.h"

namespace quorvane::platform {

struct SpawnOptions {
    std::vector<std::string> argv;  // argv[0] is the program: a path, or a name looked up on PATH
    std::optional<std::filesystem::path> cwd;
    // "NAME=value" entries; nullopt inherits this process's environment.
    std::optional<std::vector<std::string>> env;
    bool pipe_stdin = false;  // otherwise /dev/null
    bool pipe_stdout = true;  // otherwise /dev/null
    bool pipe_stderr = true;  // otherwise /dev/null

    static SpawnOptions command(std::vector<std::string> argv) {
        SpawnOptions o;
        o.argv = std::move(argv);
        return o;
    }
};

struct ExitStatus {
    bool exited = false;  // ended through exit(); otherwise killed by `signal`
    int code = 0;
    int signal = 0;
    bool success() const { return exited && code == 0; }
    // "exit status: 1" or "signal: 9 (SIGKILL)".
    std::string describe() const;
};

// Reads lines from a pipe with an idle limit and a length limit, so a silent or runaway writer
// cannot hold the reader forever or grow its memory without bound.
class LineReader {
public:
    enum class Outcome { Line, End, Idle, TooLong, Failed };

    LineReader(int fd, std::size_t max_line_bytes) : fd_(fd), max_(max_line_bytes) {}
    // The next line without its line feed (and a carriage return before it). Idle: no complete
    // line arrived within `idle`. A last line without a line feed is returned before End.
    Outcome next(std::string& line, std::chrono::milliseconds idle);

private:
    int fd_;
    std::size_t max_;
    std::string buffer_;
    bool eof_ = false;
};

class ChildProcess {
public:
    // Starts the child as the leader of a new process group. Fails with the OS error when the
    // program cannot be started (also when it does not exist).
    static Result<ChildProcess> spawn(const SpawnOptions& options);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // A child still running is killed with its group and reaped.
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    int stdin_fd() const { return stdin_.get(); }
    int stdout_fd() const { return stdout_.get(); }
    int stderr_fd() const { return stderr_.get(); }
    void close_stdin();
    void close_stdout();
    void close_stderr();

    // SIGKILL to the whole group; harmless once the group is gone.
    void kill_group() const;
    // Waits for the child to end, kills whatever is left of its group, then reaps the child (the
    // group is killed before the pid can be reused).
    Result<ExitStatus> wait();
    // Waits at most `limit`; nullopt while the child still runs.
    Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds limit);
    // Waits for the child alone and reaps it; the rest of its group is left running (what a
    // launcher started must outlive it).
    Result<ExitStatus> wait_leaving_group();

private:
    ChildProcess() = default;
    void close_all();
    Result<ExitStatus> reap();

    pid_t pid_ = -1;
    UniqueFd stdin_;
    UniqueFd stdout_;
    UniqueFd stderr_;
};

// The process groups led by children this process started and has not yet reaped: what runs in
// them (a thread's app-server, an analysis bridge with its CLI) is this application's own work.
// A child is listed from before it can appear in the process table until it is reaped, so a
// caller that reads the table first and this list after it never mistakes one for another's.
std::vector<pid_t> own_child_process_groups();

// Runs a program to its end and collects both outputs (small outputs only: git queries, cp).
struct CapturedRun {
    ExitStatus status;
    std::string out;
    std::string err;
    bool timed_out = false;      // the time limit passed and the group was killed
    bool out_truncated = false;  // more than max_output_bytes arrived; the rest was read and dropped
    bool err_truncated = false;
};
struct CaptureLimits {
    // Without a limit the run may take as long as the program does.
    std::optional<std::chrono::milliseconds> timeout;
    // Per stream. A chatty program is drained to its end, so it never blocks on a full pipe.
    std::size_t max_output_bytes = static_cast<std::size_t>(-1);
};
Result<CapturedRun> run_captured(const SpawnOptions& options, const CaptureLimits& limits = {});

// Runs a program whose job is to start another and return: an editor's command-line tool, a
// desktop launcher, a shell running the user's editor command. Its standard error is collected
// (at most `max_err_bytes`) until it exits, not until every program that inherited the pipe
// closes it, and what it started keeps running: the launched editor is neither waited for nor
// killed. Standard input and output are /dev/null. Fails only when the program cannot start.
struct LauncherRun {
    ExitStatus status;
    std::string err;
};
Result<LauncherRun> run_launcher(std::vector<std::string> argv, std::size_t max_err_bytes = std::size_t{1} << 20);

}  // namespace quorvane::platform
