/*
 * Exercises replacing a file as a whole and two kinds of lock. The replace tests call replace_file
 * inside a temporary directory, then compare content, mode bits and the sorted listing, where a
 * forgotten temporary would show. Two of them fork: in one, children are killed at random moments
 * while writing; in the other, a child holds a file lock while the parent writes. The lock tests
 * cover a lock file with a timeout and an in-process lock that has to recognise one file under
 * different spellings.
 */
#include "platform/replace_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_store.h"

namespace quorvane::platform {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Uses lstat, so a link reports its own mode and not its target's. The mask keeps the permission
// bits with setuid, setgid and sticky, and drops the file type.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// Names starting with a dot are included, so hidden temporaries are seen. Sorting makes the result
// comparable, as directory order is not fixed.
std::vector<fs::path> entries(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ReplaceFile, WritesWholeFilesAtTheirModeAndLeavesNothingBeside) {
    TempDir dir;
    const fs::path target = dir / "nested" / "deeper" / "auth.json";
    // Neither "nested" nor "deeper" exists yet: the write has to create them.
    ASSERT_TRUE(replace_file(target, "{\n  \"a\": 1\n}").ok());
    EXPECT_EQ(read_all(target), "{\n  \"a\": 1\n}");
    EXPECT_EQ(mode_of(target), 0600u);

    // A wider file is narrowed; a configuration file keeps the mode its owner gave it.
    fs::permissions(target, fs::perms(0644));
    ASSERT_TRUE(replace_file(target, "second").ok());
    EXPECT_EQ(read_all(target), "second");
    EXPECT_EQ(mode_of(target), 0600u);

    const fs::path config = dir / "nested" / "deeper" / "config.toml";
    std::ofstream(config) << "old";
    fs::permissions(config, fs::perms(0640));
    ASSERT_TRUE(replace_file(config, "new", FileMode::KeepExisting).ok());
    EXPECT_EQ(read_all(config), "new");
    EXPECT_EQ(mode_of(config), 0640u);

    // Four names would not do here either: after three replacements only the two targets may
    // remain, with no temporary or lock file.
    EXPECT_EQ(entries(dir / "nested" / "deeper"), (std::vector<fs::path>{"auth.json", "config.toml"}));
}

TEST(ReplaceFile, RefusesALinkAndLeavesItsTargetAlone) {
    TempDir dir;
    std::ofstream(dir / "elsewhere.json") << "theirs";
    fs::create_symlink(dir / "elsewhere.json", dir / "auth.json");
    auto written = replace_file(dir / "auth.json", "ours");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message(), "refusing to replace " + (dir / "auth.json").string() + ": it is a symbolic link");
    // The link must survive as a link, and the file it points to must keep its content.
    EXPECT_TRUE(fs::is_symlink(dir / "auth.json"));
    EXPECT_EQ(read_all(dir / "elsewhere.json"), "theirs");
}

TEST(ReplaceFile, AFailedReplaceLeavesNoTemporaryBehind) {
    TempDir dir;
    // A directory where the file should be: everything succeeds up to the rename.
    const fs::path target = dir / "store.json";
    fs::create_directories(target / "inside");
    auto written = replace_file(target, "lost");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message(), "failed to write " + target.string());
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    // Only the directory itself is left, so the temporary was removed after the rename failed.
    EXPECT_EQ(entries(dir.path()), std::vector<fs::path>{"store.json"});
}

// A writer killed at any moment (mid-write, between write and rename) leaves the old file or the
// new one whole, any temporary it left is private, and the next write removes it.
TEST(ReplaceFile, AWriterKilledAnywhereLeavesOneWholeFile) {
    TempDir dir;
    const fs::path target = dir / "codex-accounts.v1.json";
    // Both contents are 4 MiB of a single letter, so a torn or mixed file equals neither. The size
    // also makes a write long enough for a kill to land inside it.
    const std::string a(4 << 20, 'a'), b(4 << 20, 'b');
    // The target exists before the first child starts, so even a child killed at once leaves a
    // whole file to read.
    ASSERT_TRUE(replace_file(target, a).ok());
    // A fixed seed repeats the same delays from run to run, though where a kill lands still
    // varies.
    std::mt19937 random(7);
    bool left_behind = false;
    for (int round = 0; round < 25; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The loop has no end, so the child never returns into the test framework. Even rounds
            // write b and odd ones a.
            for (int i = 0;; ++i) (void)replace_file(target, i % 2 ? a : b);
        }
        // Between 0 and 39999 microseconds, just under 40 ms.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        const std::string now = read_all(target);
        ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
        for (const auto& name : entries(dir.path())) {
            if (name == target.filename()) continue;
            EXPECT_EQ(mode_of(dir / name.string()), 0600u) << name;
            // Whether a kill leaves a temporary is chance, so this is only reported in the last
            // message and never required.
            left_behind = true;
        }
    }
    ASSERT_TRUE(replace_file(target, a).ok());
    EXPECT_EQ(entries(dir.path()), std::vector<fs::path>{target.filename()}) << "a temporary was ever left: " << left_behind;
}

// Only what a killed writer of this very file left goes: a live writer's temporary, another
// file's and anything merely named alike stay.
TEST(ReplaceFile, TheNextWriteSweepsOnlyDeadWritersTemporaries) {
    TempDir dir;
    const fs::path target = dir / "auth.json";
    // The form that is swept: a dot, the target's name, 16 lowercase hex digits and .tmp.
    const std::string stale = ".auth.json.0123456789abcdef.tmp";
    const std::vector<std::string> kept = {
        ".auth.json.0123456789ABCDEF.tmp",        // not our digits
        ".auth.json.0123456789abcde.tmp",         // one digit short
        ".auth.json.0123456789abcdef.tmp.keep",   // more after it
        ".other.json.0123456789abcdef.tmp",       // another file's
        ".auth.json.fedcba9876543210.tmp",        // a directory of that form
        ".auth.json.aaaaaaaaaaaaaaaa.tmp",        // a link of that form
        ".auth.json.bbbbbbbbbbbbbbbb.tmp",        // a live writer's
    };
    std::ofstream(dir / stale) << "{\"tokens\":\"of a deleted account\"}";
    // The first four are plain files that differ only by name. The other three have a fitting name
    // and must be spared for what they are.
    for (std::size_t i = 0; i < 4; ++i) std::ofstream(dir / kept[i]) << "x";
    fs::create_directory(dir / kept[4]);
    fs::create_symlink(dir / kept[0], dir / kept[5]);
    std::ofstream(dir / kept[6]) << "being written";

    // Another process holds its temporary's lock, as a writer does until its rename.
    int ready[2];
    // The pipe tells the parent when the lock is held. The child writes its byte after flock, so
    // the read below cannot return before that, and the sweep is sure to meet a locked file.
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        const int fd = ::open((dir / kept[6]).c_str(), O_RDWR);
        ::flock(fd, LOCK_EX);
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);

    // The writer is killed only after this, since its death would release the lock.
    ASSERT_TRUE(replace_file(target, "{}").ok());
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);

    // symlink_status looks at the entry itself, so the link in the list is judged by its own
    // presence and not by its target's.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / stale)));
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(dir / name))) << name;
    EXPECT_EQ(read_all(target), "{}");
}

TEST(FileLock, ASecondHolderWaitsAndGivesUp) {
    TempDir dir;
    const fs::path lock_path = sidecar_lock_path(dir / "auth.json");
    EXPECT_EQ(lock_path.filename(), "auth.json.lock");
    {
        auto first = FileLock::acquire(lock_path, std::chrono::milliseconds(100));
        ASSERT_TRUE(first.ok()) << first.error().full();
        EXPECT_EQ(mode_of(lock_path), 0600u);
        // The second attempt comes from the same process and still has to time out, so the lock
        // must also hold between two holders in one process.
        auto second = FileLock::acquire(lock_path, std::chrono::milliseconds(100));
        ASSERT_FALSE(second.ok());
        EXPECT_EQ(second.error().message(), "timed out after 100 ms waiting for the lock " + lock_path.string());
    }
    // The first holder went out of scope with the block, so the lock is free again.
    EXPECT_TRUE(FileLock::acquire(lock_path, std::chrono::milliseconds(100)).ok());
}

TEST(FileLock, OneMutexPerFileWhateverItsSpelling) {
    TempDir dir;
    auto held = lock_file_in_process(dir / "a.json");
    // Taken on the thread that already holds the first lock: if the two files shared a mutex, the
    // test would hang here.
    auto other = lock_file_in_process(dir / "b.json");  // another file does not wait
    std::atomic<bool> entered{false};
    std::thread t([&] {
        // The folder "x" is never created, so the spelling has to be reduced without relying on
        // that folder.
        auto same = lock_file_in_process(dir.path() / "x" / ".." / "a.json");
        entered = true;
    });
    // Gives the thread time to get through if the lock did not stop it. A slow start can hide such
    // a fault but cannot fail the test.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered) << "another spelling of the same file got past a held lock";
    held.unlock();
    t.join();
    EXPECT_TRUE(entered);
}

}  // namespace
}  // namespace quorvane::platform
