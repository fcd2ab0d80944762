// Thread operations against the real `codex app-server`, offline with the mock model: a
// conversation the user ran with `codex exec` is listed, imported and resumed by a turn; the
// imported thread is renamed (Codex names it in the managed home's index), archived, unarchived
// and forked.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app_state/project_threads.h"
#include "app_state/thread_operations.h"
#include "models/project_records.h"
#include "support/codex_cli.h"
#include "support/codex_logins.h"
#include "support/recording_app_handle.h"
#include "support/scoped_env.h"
#include "support/temp_store.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

TEST(ThreadOperationsCodex, AnExecConversationIsImportedResumedRenamedArchivedAndForked) {
    auto codex = testing::OfflineCodex::start();
    if (!codex) GTEST_SKIP() << "the offline Codex CLI is not available: " << codex.error().full();
    const fs::path user_home = (*codex)->codex_home();
    const fs::path repo = fs::canonical(user_home.parent_path()) / (user_home.filename().string() + "-repo");
    fs::create_directories(repo);
    std::ofstream(user_home / "auth.json") << R"({"OPENAI_API_KEY":"sk-offline-test","auth_mode":"apikey"})";
    testing::ScopedEnv env("CODEX_BIN", (*codex)->managed_home_launcher().c_str());

    auto run = (*codex)->exec("Say hello.", repo);
    ASSERT_TRUE(run) << run.error().message();
    ASSERT_TRUE(run->status.success()) << run->err;

    testing::TempStore store;
    auto handle = std::make_shared<testing::RecordingAppHandle>();
    AppState state;
    state.database = store.db();
    state.app_handle = handle;
    state.app_data_dir = user_home / "data";
    state.codex_home = user_home;
    state.app_version = "0.2.3";
    auto project = store.db().upsert_managed_project("repo", repo.string(), (repo / ".git").string(), std::nullopt);
    ASSERT_TRUE(project);
    auto defaults = *store.db().get_project_thread_defaults(project->id);
    defaults.sandbox_mode = "danger-full-access";
    ASSERT_TRUE(store.db().set_project_thread_defaults(defaults));

    auto listed = list_external_project_threads(state, project->id);
    ASSERT_TRUE(listed) << listed.error().message();
    ASSERT_EQ(listed->size(), 1u);
    const std::string external_id = listed->front().id;
    EXPECT_EQ(listed->front().preview, "Say hello.");

    auto imported = import_project_thread(state, ProjectThreadImport{project->id, {}, {}, external_id, "From exec"});
    ASSERT_TRUE(imported) << imported.error().message();
    const fs::path managed = imported->codex_home_path;
    EXPECT_TRUE(fs::exists(managed / "sessions/imported" / fs::path(listed->front().source_path).filename()));

    auto settled = [&](const std::string& thread_id) {
        for (int i = 0; i < 1500; ++i) {
            bool done = false;
            for (const auto& e : handle->events())
                done = done || (e.payload["threadId"] == thread_id && !e.payload["status"].is_null());
            std::lock_guard lock(state.project_thread_runs->mutex);
            if (done && !state.project_thread_runs->value.count(thread_id)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        return false;
    };
    ASSERT_TRUE(send_project_thread_message(state, imported->id, "And now continue."));
    ASSERT_TRUE(settled(imported->id));
    auto resumed = *store.db().get_project_thread_summary(imported->id).value();
    ASSERT_EQ(resumed.status, "idle") << resumed.last_error.value_or("");
    EXPECT_EQ(resumed.codex_thread_id, external_id);
    // The model saw the earlier conversation: both user messages in the last request.
    EXPECT_GE((*codex)->model().requests().back()["inputs"].get<int>(), 4);

    auto renamed = rename_project_thread(state, imported->id, "  Renamed here ");
    ASSERT_TRUE(renamed) << renamed.error().message();
    EXPECT_EQ(renamed->title, "Renamed here");
    const std::string index = testing::read_text(managed / "session_index.jsonl");
    EXPECT_NE(index.find("\"thread_name\":\"Renamed here\""), std::string::npos) << index;

    auto archived = archive_project_thread(state, imported->id);
    ASSERT_TRUE(archived) << archived.error().message();
    EXPECT_TRUE(archived->is_archived);
    auto unarchived = unarchive_project_thread(state, imported->id);
    ASSERT_TRUE(unarchived) << unarchived.error().message();
    EXPECT_FALSE(unarchived->is_archived);

    auto fork = fork_project_thread(state, imported->id, "The fork");
    ASSERT_TRUE(fork) << fork.error().message();
    ASSERT_TRUE(fork->codex_thread_id);
    EXPECT_NE(*fork->codex_thread_id, external_id);
    EXPECT_EQ(fork->title, "The fork");
    EXPECT_EQ(fork->turn_count, 1);
    // The fork is an ordinary thread: its next message resumes the forked Codex thread.
    ASSERT_TRUE(send_project_thread_message(state, fork->id, "Go on in the fork."));
    ASSERT_TRUE(settled(fork->id));
    auto forked = *store.db().get_project_thread_summary(fork->id).value();
    EXPECT_EQ(forked.status, "idle") << forked.last_error.value_or("");
    EXPECT_EQ(forked.codex_thread_id, fork->codex_thread_id);
    EXPECT_EQ(forked.turn_count, 2);
}

}  // namespace
}  // namespace quorvane
