// Thread operations against the real `codex app-server`, offline with the mock model: a
// conversation the user ran with `codex exec` is listed, imported and resumed by a turn, and a
// capture of the user's Codex home afterwards leaves it continued; the imported thread is renamed (Codex names it in the managed home's index), archived, unarchived
// and forked.
#include <filesystem>

#include <gtest/gtest.h>

#include "app_state/capture.h"
#include "app_state/offline_codex_threads.h"
#include "app_state/thread_operations.h"
#include "db/project_thread_repository.h"
#include "support/codex_logins.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

TEST(ThreadOperationsCodex, AnExecConversationIsImportedResumedRenamedArchivedAndForked) {
    testing::OfflineCodexThreads t;
    if (auto why = t.start(); !why.empty()) GTEST_SKIP() << "the offline Codex CLI is not available: " << why;
    auto defaults = *db::project_threads::get_project_thread_defaults(t.store.db(), t.project_id);
    ASSERT_TRUE(t.set_defaults(defaults.approval_policy, "danger-full-access"));
    auto& state = t.state;
    auto& store = t.store;

    auto run = t.codex->exec("Say hello.", t.repo);
    ASSERT_TRUE(run) << run.error().message();
    ASSERT_TRUE(run->status.success()) << run->err;

    auto listed = list_external_project_threads(state, t.project_id);
    ASSERT_TRUE(listed) << listed.error().message();
    ASSERT_EQ(listed->size(), 1u);
    const std::string external_id = listed->front().id;
    EXPECT_EQ(listed->front().preview, "Say hello.");

    auto imported = import_project_thread(state, ProjectThreadImport{t.project_id, {}, {}, external_id, "From exec"});
    ASSERT_TRUE(imported) << imported.error().message();
    const fs::path managed = imported->codex_home_path;
    EXPECT_TRUE(fs::exists(managed / "sessions/imported" / fs::path(listed->front().source_path).filename()));

    ASSERT_TRUE(send_project_thread_message(state, imported->id, "And now continue."));
    ASSERT_TRUE(t.settled(imported->id, 1));
    auto resumed = *db::project_threads::get_project_thread_summary(store.db(), imported->id).value();
    ASSERT_EQ(resumed.status, "idle") << resumed.last_error.value_or("");
    EXPECT_EQ(resumed.codex_thread_id, external_id);
    // The model saw the earlier conversation: both user messages in the last request.
    EXPECT_GE(t.codex->model().requests().back()["inputs"].get<int>(), 4);

    // A capture of the user's own Codex home leaves the continued session as the thread left it:
    // the managed copy owns it, with its title.
    ASSERT_TRUE(sync_all(state));
    const std::string session = "id = '" + external_id + "'";
    EXPECT_EQ(testing::count_rows(store.db(), "sessions",
                                  session + " AND source_path LIKE '" + managed.string() + "/%' AND title = 'From exec'"),
              1);
    EXPECT_EQ(testing::count_rows(store.db(), "conversation_messages",
                                  "session_id = '" + external_id + "' AND content LIKE '%And now continue.%'"),
              1);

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
    // The fork copies the thread's turns: the imported conversation's and the one continued here.
    EXPECT_EQ(fork->turn_count, 2);
    // The fork is an ordinary thread: its next message resumes the forked Codex thread.
    ASSERT_TRUE(send_project_thread_message(state, fork->id, "Go on in the fork."));
    ASSERT_TRUE(t.settled(fork->id, 1));
    auto forked = *db::project_threads::get_project_thread_summary(store.db(), fork->id).value();
    EXPECT_EQ(forked.status, "idle") << forked.last_error.value_or("");
    EXPECT_EQ(forked.codex_thread_id, fork->codex_thread_id);
    EXPECT_EQ(forked.turn_count, 3);
}

}  // namespace
}  // namespace quorvane
