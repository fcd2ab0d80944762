#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "app_state/session_watcher.h"
#include "support/codex_fixture.h"
#include "support/fake_file_watcher.h"
#include "support/recording_app_handle.h"
#include "support/temp_store.h"
#include "support/wait.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::count_rows;

constexpr const char* kA = "0199aaaa-0000-7000-8000-00000000000a";
constexpr const char* kB = "0199bbbb-0000-7000-8000-00000000000b";

using testing::eventually;

// Runs the watcher on its own thread and records what it reports and imports.
class WatcherRun {
public:
    WatcherRun(const AppState& state, FileWatcherFactory factory, SessionWatcherTiming timing) {
        SessionWatcherHooks hooks;
        hooks.report = [this](const std::string& line) { add(reports_, line); };
        hooks.imported = [this](const fs::path& path) { add(imported_, path.string()); };
        hooks.full_capture = [this](const SyncResult&) {
            std::lock_guard lock(mutex_);
            ++full_captures_;
        };
        thread_ = std::jthread([&state, factory = std::move(factory), timing, hooks](std::stop_token stop) {
            run_session_watcher(state, factory, timing, hooks, stop);
        });
    }

    std::vector<std::string> reports() const { return get(reports_); }
    std::vector<std::string> imported() const { return get(imported_); }
    int full_captures() const {
        std::lock_guard lock(mutex_);
        return full_captures_;
    }
    bool reported(const std::string& line) const {
        auto r = reports();
        return std::find(r.begin(), r.end(), line) != r.end();
    }
    bool imported_path(const fs::path& path) const {
        auto i = imported();
        return std::find(i.begin(), i.end(), path.string()) != i.end();
    }

private:
    void add(std::vector<std::string>& to, std::string value) {
        std::lock_guard lock(mutex_);
        to.push_back(std::move(value));
    }
    std::vector<std::string> get(const std::vector<std::string>& from) const {
        std::lock_guard lock(mutex_);
        return from;
    }

    mutable std::mutex mutex_;
    std::vector<std::string> reports_;
    std::vector<std::string> imported_;
    int full_captures_ = 0;
    std::jthread thread_;  // last: stopped and joined before the records go
};

class SessionWatcherTest : public ::testing::Test {
protected:
    SessionWatcherTest() {
        state.database = store.db();
        state.codex_home = home.path() / ".codex";
    }
    fs::path sessions() const { return state.codex_home / "sessions"; }
    fs::path archived() const { return state.codex_home / "archived_sessions"; }
    long long stored(const char* id) const { return count_rows(store.db(), "sessions", fmt::format("id = '{}'", id)); }
    long long tool_calls(const char* id) const {
        return count_rows(store.db(), "tool_calls", fmt::format("session_id = '{}'", id));
    }
    FileWatcherFactory fake() {
        return [control = control] { return Result<std::unique_ptr<platform::FileWatcher>>(
                                          std::make_unique<testing::FakeFileWatcher>(control)); };
    }

    testing::TempStore store;
    testing::TempDir home;
    AppState state;
    std::shared_ptr<testing::FakeFileWatcher::Control> control = std::make_shared<testing::FakeFileWatcher::Control>();
    // Events only: the first poll runs at start, the next one not within a test.
    SessionWatcherTiming events_only{.wait = 350ms, .full_capture_gap = 2000ms, .poll_interval = 1h, .poll_files = 4};
};

TEST_F(SessionWatcherTest, FileWrittenLineByLineIsStoredAndNewDayDirectoryIsWatched) {
    fs::create_directories(sessions() / "2026" / "12" / "15");
    WatcherRun run(state, platform::create_file_watcher, events_only);
    std::this_thread::sleep_for(600ms);  // watches in place and the first poll done

    auto file = testing::day_file(sessions(), "2026/12/15", kA);
    { std::ofstream create(file); }  // Codex creates the file, then writes
    testing::append_line(file, testing::session_meta_line(kA));
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(50ms);
        std::string call = fmt::format("call_a_{}", i);
        testing::append_line(file, testing::function_call_line(call));
        testing::append_line(file, testing::function_call_output_line(call));
    }
    EXPECT_TRUE(eventually([&] { return tool_calls(kA) == 3; })) << tool_calls(kA);
    EXPECT_TRUE(eventually([&] { return run.imported_path(file); }));  // by its events, not a poll or full pass

    auto next_day = testing::day_file(sessions(), "2026/12/16", kB);
    fs::create_directories(next_day.parent_path());
    std::this_thread::sleep_for(100ms);
    testing::write_session_file(next_day, kB, 1);
    EXPECT_TRUE(eventually([&] { return run.imported_path(next_day); }));
    EXPECT_EQ(stored(kB), 1);
    for (const auto& line : run.reports()) ADD_FAILURE() << "unexpected report: " << line;
}

// A link named like a session file is not imported on its event, as the full capture does not
// list it: the session it points to (outside the Codex home) never reaches the store.
TEST_F(SessionWatcherTest, ALinkInSessionsIsNotImported) {
    fs::create_directories(sessions() / "2026" / "12" / "15");
    WatcherRun run(state, platform::create_file_watcher, events_only);
    std::this_thread::sleep_for(600ms);  // watches in place and the first poll done

    const fs::path elsewhere = home.path() / "elsewhere.jsonl";
    testing::write_session_file(elsewhere, kB, 1);
    const fs::path link = testing::day_file(sessions(), "2026/12/15", kB);
    fs::create_symlink(elsewhere, link);
    testing::append_line(elsewhere, testing::function_call_line("call_more"));  // written on through the link
    auto file = testing::day_file(sessions(), "2026/12/15", kA);
    testing::write_session_file(file, kA, 1);

    EXPECT_TRUE(eventually([&] { return run.imported_path(file); }));
    EXPECT_TRUE(eventually([&] { return run.full_captures() > 0; }));  // the refused link's event made one due
    EXPECT_FALSE(run.imported_path(link));
    EXPECT_EQ(stored(kB), 0);
    EXPECT_EQ(stored(kA), 1);
}

TEST_F(SessionWatcherTest, WithoutCodexDirectoriesPollingStillImports) {
    SessionWatcherTiming fast_poll{.wait = 50ms, .full_capture_gap = 2000ms, .poll_interval = 100ms, .poll_files = 4};
    WatcherRun run(state, fake(), fast_poll);
    const std::string missing = fmt::format(
        "session watcher was not started because no Codex directories were available under {}",
        state.codex_home.string());
    EXPECT_TRUE(eventually([&] { return run.reported(missing); }));
    EXPECT_TRUE(control->watched_dirs().empty());

    testing::write_session_file(sessions() / "late.jsonl", kA, 1);
    EXPECT_TRUE(eventually([&] { return stored(kA) == 1; }));
}

TEST_F(SessionWatcherTest, OnlyArchivedIsWatchedWhenSessionsIsMissing) {
    fs::create_directories(archived());
    WatcherRun run(state, fake(), events_only);
    EXPECT_TRUE(eventually([&] { return !control->watched_dirs().empty(); }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(control->watched_dirs(), std::vector<fs::path>{archived()});
}

TEST_F(SessionWatcherTest, RefusedSessionsWatchIsReportedAndTheHomeWatchedInstead) {
    fs::create_directories(sessions());
    control->refused.insert(sessions());
    WatcherRun run(state, fake(), events_only);
    EXPECT_TRUE(eventually([&] {
        return run.reported(
            fmt::format("failed to watch Codex sessions directory {}: permission denied", sessions().string()));
    }));
    EXPECT_TRUE(eventually([&] { return control->watched_dirs() == std::vector<fs::path>{state.codex_home}; }));
}

TEST_F(SessionWatcherTest, UnimportableChangeAndWatcherErrorReportAndTriggerOneFullCapture) {
    fs::create_directories(sessions());
    testing::write_session_file(sessions() / "a.jsonl", kA, 0);
    fs::path index = state.codex_home / "session_index.jsonl";
    testing::append_line(index, R"({"id":"x","thread_name":"t"})");
    WatcherRun run(state, fake(), events_only);

    control->push(platform::FileChangeBatch{{index}});
    EXPECT_TRUE(eventually([&] {
        for (const auto& r : run.reports())
            if (r.starts_with(fmt::format("failed to sync changed session file {}: ", index.string()))) return true;
        return false;
    }));
    EXPECT_TRUE(eventually([&] { return run.full_captures() == 1; }));

    control->push(Error("inotify event queue overflowed; file changes were missed"));
    EXPECT_TRUE(eventually([&] {
        return run.reported("session file watcher emitted an error: inotify event queue overflowed; file changes "
                            "were missed");
    }));
    // The next full capture waits for the 2 s gap after the previous one.
    EXPECT_TRUE(eventually([&] { return run.full_captures() == 2; }));

    // A changed directory below sessions/ is no file to import, only a reason for a full capture.
    control->push(platform::FileChangeBatch{{sessions() / "2026"}});
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(run.full_captures(), 2);
    EXPECT_TRUE(eventually([&] { return run.full_captures() == 3; }));
}

// The application's watcher tells the page when a change was stored, so an open list shows a new
// session without being left and opened again: after each import of a changed file, and after a
// full capture that stored something.
TEST_F(SessionWatcherTest, StoredChangesAreSentToThePage) {
    auto page = std::make_shared<testing::RecordingAppHandle>();
    state.app_handle = page;
    fs::create_directories(sessions());
    auto captured = [&] {
        std::size_t n = 0;
        for (const auto& e : page->events())
            if (e.name == events::kSessionCaptureCompleted && e.payload.contains("capturedAt")) ++n;
        return n;
    };
    {
        std::jthread watcher([&](std::stop_token stop) {
            run_session_watcher(state, fake(), events_only, page_notifying_hooks(state), stop);
        });
        auto file = sessions() / "a.jsonl";
        testing::write_session_file(file, kA, 1);
        control->push(platform::FileChangeBatch{{file}});
        // Imported on its event (or by the first poll, which may see it first).
        EXPECT_TRUE(eventually([&] { return stored(kA) == 1 && captured() >= 1; })) << captured();
        // A directory change only asks for a full capture; the one that stores b says so.
        const std::size_t before = captured();
        testing::write_session_file(sessions() / "b.jsonl", kB, 0);
        control->push(platform::FileChangeBatch{{sessions() / "2026"}});
        EXPECT_TRUE(eventually([&] { return stored(kB) == 1; }));
        EXPECT_TRUE(eventually([&] { return captured() > before; })) << captured();
    }
}

// Paths named like session files that are no files: reading one must not hold up the watcher,
// so a real file changed after them is stored within the usual lag.
TEST_F(SessionWatcherTest, FifoDirectoryAndSocketNamedLikeSessionFilesDoNotBlockTheWatcher) {
    const fs::path day = sessions() / "2026" / "12" / "15";
    fs::create_directories(day);
    const fs::path fifo = day / "fifo.jsonl", dir = day / "dir.jsonl", socket_path = day / "socket.jsonl";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(dir);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socket_path.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const fs::path real = testing::day_file(sessions(), "2026/12/15", kA);
    testing::write_session_file(real, kA, 1);

    WatcherRun run(state, fake(), events_only);
    control->push(platform::FileChangeBatch{{fifo, dir, socket_path, real}});
    // A read that blocked on one of them would hold the watcher for good.
    EXPECT_TRUE(eventually([&] { return run.imported_path(real); }));
    EXPECT_EQ(tool_calls(kA), 1);
    for (const auto& path : {fifo, dir, socket_path}) {
        EXPECT_TRUE(eventually([&] {
            for (const auto& r : run.reports())
                if (r.starts_with(fmt::format("failed to sync changed session file {}: failed to open {}",
                                              path.string(), path.string())))
                    return true;
            return false;
        })) << path;
    }
    ::close(sock);
}

TEST_F(SessionWatcherTest, FailedWatcherLeavesPollingAndBrokenPolledFileIsRetried) {
    fs::create_directories(sessions());
    fs::path broken = sessions() / "broken.jsonl";
    testing::append_line(broken, R"({"type":"event_msg","payload":{"type":"x"}})");
    SessionWatcherTiming fast_poll{.wait = 50ms, .full_capture_gap = 60000ms, .poll_interval = 100ms, .poll_files = 4};
    FileWatcherFactory failing = [] { return Result<std::unique_ptr<platform::FileWatcher>>(Error("no inotify")); };
    WatcherRun run(state, failing, fast_poll);
    EXPECT_TRUE(eventually([&] { return run.reported("failed to create file watcher: no inotify"); }));

    auto broken_reports = [&] {
        auto r = run.reports();
        return std::count_if(r.begin(), r.end(), [&](const std::string& line) {
            return line.starts_with(fmt::format("failed to sync fallback-polled session file {}: ", broken.string()));
        });
    };
    EXPECT_TRUE(eventually([&] { return broken_reports() >= 2; }));

    testing::write_session_file(sessions() / "good.jsonl", kA, 1);
    EXPECT_TRUE(eventually([&] { return stored(kA) == 1; }));
    // Once imported by polling and unchanged, it is not imported again.
    std::this_thread::sleep_for(400ms);
    auto imported = run.imported();
    EXPECT_EQ(std::count(imported.begin(), imported.end(), (sessions() / "good.jsonl").string()), 1);
}

}  // namespace
}  // namespace quorvane
