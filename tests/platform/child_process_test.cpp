/*
 * Exercises process launching and pipe reading against real /bin/sh children. Whole runs go
 * through run_captured, which returns the exit status with both output streams. The group tests
 * spawn a shell that writes its background process's pid to a file, then check whether that
 * process outlives the shell. The launcher test expects the opposite outcome from the wait test:
 * what was started stays alive. The LineReader cases read a live child's standard output under a
 * length limit and a time limit.
 */
#include "platform/child_process.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

#include "support/process_probe.h"
#include "support/temp_store.h"

namespace quorvane::platform {
namespace {
using namespace std::chrono_literals;
using testing::gone_within;
using testing::read_pid_file;

TEST(ChildProcess, ReportsExitCodesSignalsAndMissingPrograms) {
    auto run = run_captured(SpawnOptions::command({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}));
    ASSERT_TRUE(run.ok()) << run.error().full();
    EXPECT_EQ(run->out, "out\n");
    EXPECT_EQ(run->err, "err\n");
    EXPECT_EQ(run->status.describe(), "exit status: 3");

    // $$ is the shell's own pid, so the direct child dies by the signal instead of exiting with a
    // code.
    auto killed = run_captured(SpawnOptions::command({"/bin/sh", "-c", "kill -9 $$"}));
    ASSERT_TRUE(killed.ok());
    EXPECT_EQ(killed->status.describe(), "signal: 9 (SIGKILL)");

    // A program that does not exist fails at spawn, so there is no child to wait for.
    EXPECT_FALSE(ChildProcess::spawn(SpawnOptions::command({"/nonexistent/program"})).ok());
}

TEST(ChildProcess, CapturedOutputStopsAtTheCapAndTheChildStillEnds) {
    CaptureLimits limits;
    limits.max_output_bytes = 1000;
    // 100000 bytes exceed both the 1000-byte cap and the usual Linux pipe buffer of 64 KiB. The
    // final echo runs only after head has ended, so "done" shows that head was not left blocked on
    // a full pipe. It also shows that the cap on one stream leaves the other untouched.
    auto run = run_captured(SpawnOptions::command({"/bin/sh", "-c", "head -c 100000 /dev/zero; echo done >&2"}), limits);
    ASSERT_TRUE(run.ok()) << run.error().full();
    EXPECT_TRUE(run->status.success());
    EXPECT_EQ(run->out.size(), 1000u);
    EXPECT_TRUE(run->out_truncated);
    EXPECT_EQ(run->err, "done\n");
    EXPECT_FALSE(run->err_truncated || run->timed_out);
}

TEST(ChildProcess, InheritsNoDescriptorBeyondItsStandardStreams) {
    // Opened without close-on-exec, as a library might.
    const int leaked = ::open("/dev/null", O_RDONLY);
    // A lower number would be a standard stream, which the child has open anyway.
    ASSERT_GE(leaked, 3);
    // The argument after the script becomes $0, so the descriptor number arrives as $1. The shell
    // looks it up among its own open descriptors.
    auto run = run_captured(SpawnOptions::command({"/bin/sh", "-c", "test -e /proc/$$/fd/$1 && echo open || echo closed",
                                                   "sh", std::to_string(leaked)}));
    ::close(leaked);
    ASSERT_TRUE(run.ok()) << run.error().full();
    EXPECT_EQ(run->out, "closed\n");
}

TEST(ChildProcess, KillingTheGroupTakesTheGrandchildToo) {
    testing::TempDir dir;
    const auto pid_file = dir / "grandchild.pid";
    auto child = ChildProcess::spawn(
        SpawnOptions::command({"/bin/sh", "-c", "sleep 300 & echo $! > \"$1\"; wait", "sh", pid_file.string()}));
    ASSERT_TRUE(child.ok()) << child.error().full();
    const pid_t grandchild = read_pid_file(pid_file);
    ASSERT_GT(grandchild, 0);

    // The shell is still in its own wait here, so both processes are running when the group is
    // killed.
    child->kill_group();
    auto status = child->wait();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status->signal, SIGKILL);
    // The grandchild is not this process's child and cannot be waited for, so its end has to be
    // probed by pid.
    EXPECT_TRUE(gone_within(grandchild));
}

TEST(ChildProcess, WaitingForANormalExitStillEndsLeftoverHelpers) {
    testing::TempDir dir;
    const auto pid_file = dir / "grandchild.pid";
    // The shell leaves a background helper behind and exits at once.
    auto child = ChildProcess::spawn(SpawnOptions::command({"/bin/sh", "-c", "sleep 300 & echo $! > \"$1\"", "sh", pid_file.string()}));
    ASSERT_TRUE(child.ok());
    const pid_t grandchild = read_pid_file(pid_file);
    ASSERT_GT(grandchild, 0);
    // The status is the shell's own, so it reads as success even though the helper is ended as
    // well.
    auto status = child->wait();
    ASSERT_TRUE(status.ok());
    EXPECT_TRUE(status->success());
    EXPECT_TRUE(gone_within(grandchild));
}

TEST(ChildProcess, ALauncherIsDoneWhenItExitsAndWhatItStartedLivesOn) {
    testing::TempDir dir;
    const auto pid_file = dir / "editor.pid";
    // The "editor" keeps the launcher's standard error open for as long as it runs.
    auto run = run_launcher({"/bin/sh", "-c", "sleep 60 & echo $! > \"$1\"; echo 'no window yet' >&2; exit 4", "sh",
                             pid_file.string()});
    ASSERT_TRUE(run.ok()) << run.error().full();
    // The background sleep holds standard error open for 60 seconds, so the result cannot depend
    // on reaching end of file. The exit code and the text written so far are still returned.
    EXPECT_EQ(run->status.describe(), "exit status: 4");
    EXPECT_EQ(run->err, "no window yet\n");
    const pid_t editor = read_pid_file(pid_file);
    // This pid is also passed to kill below, where 0 would signal the test's own process group.
    ASSERT_GT(editor, 0);
    EXPECT_FALSE(testing::process_gone(editor));
    ::kill(editor, SIGKILL);

    auto missing = run_launcher({"/nonexistent/editor"});
    // An exit code of 4 was still an ok result; only a failure to start is an error.
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().root(), "posix_spawn: No such file or directory (os error 2)");
}

TEST(LineReader, SplitsLinesAndStopsAtTheLimits) {
    auto child = ChildProcess::spawn(SpawnOptions::command(
        {"/bin/sh", "-c", "printf 'one\\r\\n\\ntwo\\n'; printf 'xxxxxxxxxxxxxxxxxxxx'; sleep 5"}));
    ASSERT_TRUE(child.ok());
    // With a limit of 16, the 20 x's without a newline must give TooLong. The sleep keeps the pipe
    // open, so that outcome cannot come from end of file. Before that, "\r\n" is stripped as a
    // whole and a bare newline yields an empty line.
    LineReader reader(child->stdout_fd(), 16);
    std::string line;
    ASSERT_EQ(reader.next(line, 2s), LineReader::Outcome::Line);
    EXPECT_EQ(line, "one");
    ASSERT_EQ(reader.next(line, 2s), LineReader::Outcome::Line);
    EXPECT_EQ(line, "");
    ASSERT_EQ(reader.next(line, 2s), LineReader::Outcome::Line);
    EXPECT_EQ(line, "two");
    EXPECT_EQ(reader.next(line, 2s), LineReader::Outcome::TooLong);

    auto silent = ChildProcess::spawn(SpawnOptions::command({"/bin/sh", "-c", "printf 'partial'; sleep 5"}));
    ASSERT_TRUE(silent.ok());
    LineReader idle(silent->stdout_fd(), 1024);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(idle.next(line, 200ms), LineReader::Outcome::Idle);
    // The child holds the pipe open for 5 seconds, so returning in under 3 shows that the 200 ms
    // limit ended the wait. The unfinished "partial" is not handed out as a line.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

    auto ends = ChildProcess::spawn(SpawnOptions::command({"/bin/sh", "-c", "printf 'last'"}));
    ASSERT_TRUE(ends.ok());
    LineReader tail(ends->stdout_fd(), 1024);
    // At end of file, unterminated text still counts as a line; End comes on the following call.
    ASSERT_EQ(tail.next(line, 2s), LineReader::Outcome::Line);
    EXPECT_EQ(line, "last");
    EXPECT_EQ(tail.next(line, 2s), LineReader::Outcome::End);
}

}  // namespace
}  // namespace quorvane::platform
