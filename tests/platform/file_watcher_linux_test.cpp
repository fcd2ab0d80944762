/*
 * Runs the file watcher against a real directory tree and checks which paths it reports. The
 * fixture creates the tree and starts the recursive watch before a test body touches anything, so
 * the changes made there come after the watch. Tests then write, rename or remove files and either
 * take one message from wait_next or gather several through collect. The waits are real time, so a
 * path counts as unreported only when its window has run out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "platform/file_watcher.h"
#include "support/temp_store.h"

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Appending is the default, so repeated calls grow the file. The stream closes on return, which
// makes each call its own open, write and close.
void write_text(const fs::path& file, const std::string& text, std::ios::openmode mode = std::ios::app) {
    std::ofstream out(file, std::ios::binary | mode);
    out << text;
}

// Every path the watcher reports within `within`, batches merged; errors fail the test.
std::vector<fs::path> collect(FileWatcher& watcher, std::chrono::milliseconds within) {
    std::vector<fs::path> paths;
    // The deadline is tested only between waits, so a call may overrun it by up to one 100 ms
    // wait. A timed-out wait matches neither branch below and just loops.
    auto end = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < end) {
        auto message = watcher.wait_next(100ms);
        if (auto* batch = std::get_if<FileChangeBatch>(&message))
            paths.insert(paths.end(), batch->paths.begin(), batch->paths.end());
        else if (auto* error = std::get_if<Error>(&message))
            ADD_FAILURE() << error->message();
    }
    return paths;
}

bool has(const std::vector<fs::path>& paths, const fs::path& p) {
    return std::find(paths.begin(), paths.end(), p) != paths.end();
}

class InotifyWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory has to exist first, since watching a missing one is refused.
        fs::create_directories(root());
        auto created = create_file_watcher();
        ASSERT_TRUE(created) << created.error().message();
        watcher = std::move(*created);
        ASSERT_TRUE(watcher->watch_recursive(root()));
    }
    fs::path root() const { return dir.path() / "sessions"; }

    // Declared before the watcher and so destroyed after it: the watcher is gone before its tree
    // is.
    testing::TempDir dir;
    std::unique_ptr<FileWatcher> watcher;
};

TEST_F(InotifyWatcherTest, WritesOfOneBatchAreReportedOncePerPath) {
    fs::path file = root() / "a.jsonl";
    write_text(file, "x\n");
    // With the first write this makes 21 changes to one path, which the batch must hold once.
    for (int i = 0; i < 20; ++i) write_text(file, "line\n");
    auto message = watcher->wait_next(2000ms);
    auto* batch = std::get_if<FileChangeBatch>(&message);
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(std::count(batch->paths.begin(), batch->paths.end(), file), 1);
}

TEST_F(InotifyWatcherTest, EmptyNewFileIsReportedOnItsFirstWriteNotOnCreation) {
    fs::path file = root() / "new.jsonl";
    // Writing an empty string still creates the file but puts no bytes in it.
    write_text(file, "");
    EXPECT_FALSE(has(collect(*watcher, 600ms), file));
    write_text(file, "first line\n");
    EXPECT_TRUE(has(collect(*watcher, 600ms), file));
}

TEST_F(InotifyWatcherTest, DirectoriesCreatedLaterAreWatchedIncludingFilesWrittenBeforeTheWatch) {
    fs::path day = root() / "2026" / "12" / "15";
    fs::create_directories(day);  // three levels at once: the lower ones predate their watches
    write_text(day / "early.jsonl", "meta\n");
    auto first = collect(*watcher, 700ms);
    EXPECT_TRUE(has(first, root() / "2026"));
    EXPECT_TRUE(has(first, day / "early.jsonl"));

    write_text(day / "later.jsonl", "meta\n");
    EXPECT_TRUE(has(collect(*watcher, 700ms), day / "later.jsonl"));
}

TEST_F(InotifyWatcherTest, RemovalAndRenameAreReported) {
    fs::path file = root() / "a.jsonl";
    write_text(file, "x\n");
    (void)collect(*watcher, 500ms);
    // A rename has to show up under both names, the one that vanished and the one that appeared.
    fs::rename(file, root() / "b.jsonl");
    auto renamed = collect(*watcher, 600ms);
    EXPECT_TRUE(has(renamed, file));
    EXPECT_TRUE(has(renamed, root() / "b.jsonl"));
    fs::remove(root() / "b.jsonl");
    EXPECT_TRUE(has(collect(*watcher, 600ms), root() / "b.jsonl"));
}

TEST_F(InotifyWatcherTest, QuietTreeTimesOutAndMissingDirectoryIsRefused) {
    auto message = watcher->wait_next(50ms);
    EXPECT_TRUE(std::holds_alternative<WatchTimedOut>(message));
    auto refused = watcher->watch_recursive(dir.path() / "missing");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().full().find("No such file"), std::string::npos) << refused.error().full();
}

}  // namespace
}  // namespace quorvane::platform
