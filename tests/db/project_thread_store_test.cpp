// Project threads in the store: summaries with their names and counts, state and turn updates
// that keep what they are not given, the shared sequence, the merged timeline and the defaults.
#include <gtest/gtest.h>

#include "db/project_repository.h"
#include "db/project_thread_repository.h"
#include "models/project_records.h"
#include "support/temp_store.h"

namespace quorvane {
namespace {

using testing::TempStore;

// Fixture with one project, since a thread is created under a project. A failed ASSERT in SetUp
// makes gtest skip the test body, so no test runs with an empty project_id.
struct ThreadStore : ::testing::Test {
    TempStore store;
    std::string project_id;

    void SetUp() override {
        auto project = db::projects::upsert_managed_project(store.db(), "Repo", "/r/repo", "/r/repo/.git",
                                                            std::nullopt);
        ASSERT_TRUE(project) << project.error().message();
        project_id = project->id;
    }

    // Only the source kind varies between tests; "imported" is the one that sets is_imported. The
    // preview is fixed so that a later test can check that updates leave it alone.
    ProjectThreadSummary create(std::string source_kind = "hosted") {
        NewProjectThread t;
        t.project_id = project_id;
        t.repo_target_mode = "project";
        t.cwd = "/r/repo";
        t.codex_home_path = "/data/home";
        t.source_kind = std::move(source_kind);
        t.preview = "first";
        auto created = db::project_threads::create_project_thread(store.db(), t);
        EXPECT_TRUE(created) << created.error().message();
        return created.value_or(ProjectThreadSummary{});
    }
};

TEST_F(ThreadStore, CreatedThreadsAreIdleAndListedNewestFirst) {
    auto a = create();
    auto b = create("imported");
    EXPECT_EQ(a.status, "idle");
    EXPECT_EQ(a.project_name, "Repo");
    EXPECT_TRUE(a.id.starts_with("thread-"));
    // The prefix thread- has 7 characters and 20 more follow, which makes 27.
    EXPECT_EQ(a.id.size(), 27u);
    EXPECT_NE(a.id, b.id);
    EXPECT_FALSE(a.is_imported);
    EXPECT_TRUE(b.is_imported);

    // Thread a is the older one; the update brings it ahead of b in the list. The fields are given
    // by position with the status first, so a new field in the struct must not be put before it.
    ASSERT_TRUE(db::project_threads::update_project_thread_state(
        store.db(), a.id,
        {"running", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    auto listed = db::project_threads::list_project_threads(store.db(), project_id, false);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].id, a.id);
    EXPECT_TRUE(db::project_threads::list_project_threads(store.db(), std::string("project-other"), true)->empty());
}

TEST_F(ThreadStore, UpdatesKeepWhatTheyAreNotGivenAndAlwaysReplaceTheError) {
    auto t = create();
    ProjectThreadStateUpdate failed{"failed", "codex-1", "Title", "mock", std::nullopt, "2026-01-01T00:00:00+00:00",
                                    std::nullopt, "boom"};
    ASSERT_TRUE(db::project_threads::update_project_thread_state(store.db(), t.id, failed));
    ASSERT_TRUE(db::project_threads::update_project_thread_state(
        store.db(), t.id,
        {"idle", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    // The second update gave only a status. The codex id and title from the first are still there,
    // but "boom" is gone: for the error a missing value means clear, for those two it means keep.
    auto read = *db::project_threads::get_project_thread_summary(store.db(), t.id);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->status, "idle");
    EXPECT_EQ(read->codex_thread_id, "codex-1");
    EXPECT_EQ(read->title, "Title");
    EXPECT_EQ(read->preview, "first");
    EXPECT_EQ(read->last_error, std::nullopt);

    // A thread without turns starts at index 0; once turn 0 is stored the next index is 1. Asking
    // for the index does not create a turn.
    EXPECT_EQ(*db::project_threads::next_project_thread_turn_index(store.db(), t.id), 0);
    ASSERT_TRUE(db::project_threads::insert_project_thread_turn(store.db(), t.id, 0, "hi", "running"));
    ASSERT_TRUE(db::project_threads::update_project_thread_turn(
        store.db(), t.id, 0, {"turn-1", "failed", std::nullopt, Json{{"a", 1}}, "x"}));
    // Turns follow the same rule as threads: turn-1 and the usage stay from the first update,
    // while the error text "x" is replaced by nothing.
    ASSERT_TRUE(db::project_threads::update_project_thread_turn(
        store.db(), t.id, 0, {std::nullopt, "completed", "2026-01-01T00:00:01+00:00", std::nullopt, std::nullopt}));
    EXPECT_EQ(*db::project_threads::next_project_thread_turn_index(store.db(), t.id), 1);
    auto detail = db::project_threads::get_project_thread_detail(store.db(), t.id);
    ASSERT_TRUE(detail) << detail.error().message();
    ASSERT_EQ(detail->turns.size(), 1u);
    EXPECT_EQ(detail->turns[0].turn_id, "turn-1");
    EXPECT_EQ(detail->turns[0].status, "completed");
    EXPECT_EQ(detail->turns[0].usage_json, (Json{{"a", 1}}));
    EXPECT_EQ(detail->turns[0].error_text, std::nullopt);
    EXPECT_EQ(detail->thread.turn_count, 1);

    // A turn for an unknown thread fails with the message of a lookup that found no row.
    EXPECT_EQ(db::project_threads::insert_project_thread_turn(store.db(), "thread-missing", 0, "x",
                                                              "running").error().message(),
              "Query returned no rows");
}

TEST_F(ThreadStore, TimelineMergesItemsAndEventsByOneSequence) {
    auto t = create();
    EXPECT_EQ(*db::project_threads::next_project_thread_sequence(store.db(), t.id), 0);
    // The two numbers after the thread id are the turn index and the sequence. This event and the
    // item below share sequence 1 on purpose, to get a tie in the timeline.
    auto event = db::project_threads::insert_project_thread_runtime_event(store.db(), t.id, 0, 1, "turn/started",
                                                                          Json{{"turn", {{"id", "x"}}}});
    ASSERT_TRUE(event);
    EXPECT_EQ(event->title, "turn/started");
    auto item = db::project_threads::insert_project_thread_item(store.db(), t.id, 0, 1, "agentMessage", "m1",
                                                                Json{{"type", "agentMessage"}, {"text", "hé"}},
                                                                std::nullopt);
    ASSERT_TRUE(item);
    // Stored last of the items but with sequence 0, so it must be read first. Its text is an empty
    // array, which gives nothing to show, so the row's text comes from message instead.
    ASSERT_TRUE(db::project_threads::insert_project_thread_item(store.db(), t.id, 0, 0, "user_message", std::nullopt,
                                                                Json{{"text", Json::array()}, {"message", "typed"}},
                                                                "cap"));
    ASSERT_TRUE(db::project_threads::insert_project_thread_runtime_event(store.db(), t.id, std::nullopt, 5,
                                                                         "thread.interrupted", Json::object()));
    // The highest sequence is 5, held by an event, so the next is 6. Items and events count
    // together, and the gap from 2 to 4 is not filled.
    EXPECT_EQ(*db::project_threads::next_project_thread_sequence(store.db(), t.id), 6);
    {
        // Plain SQL plants a payload that does not parse. The block closes this connection before
        // the timeline is read.
        auto conn = store.connect();
        ASSERT_TRUE(conn.exec("UPDATE project_thread_items SET payload_json = 'not json' WHERE item_kind = 'agentMessage'"));
    }

    auto detail = db::project_threads::get_project_thread_detail(store.db(), t.id);
    ASSERT_TRUE(detail) << detail.error().message();
    const auto& rows = detail->timeline;
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].kind, "user_message");
    EXPECT_EQ(rows[0].title, "You");
    EXPECT_EQ(rows[0].text, "typed");
    EXPECT_EQ(rows[0].subtitle, "cap");
    // At one sequence, when the times tie, the event's id text sorts first.
    EXPECT_EQ(rows[1].sequence, 1);
    EXPECT_EQ(rows[2].sequence, 1);
    // The two rows are written one after the other, so their times may differ. The order is
    // checked only when they are equal; otherwise the test would depend on the clock.
    if (rows[1].created_at == rows[2].created_at) { EXPECT_EQ(rows[1].source_type, "event"); }
    // The item can be at either place, so it is picked by its source type. Its broken payload is
    // wrapped under "raw" instead of failing the whole read, and the title Codex does not need the
    // payload.
    const auto& unreadable = rows[1].source_type == "item" ? rows[1] : rows[2];
    EXPECT_EQ(unreadable.payload.value(), (Json{{"raw", "not json"}}));
    EXPECT_EQ(unreadable.title, "Codex");
    EXPECT_EQ(unreadable.text, std::nullopt);
    // The dot in thread.interrupted becomes a space in the title, whereas turn/started above keeps
    // its slash.
    EXPECT_EQ(rows[3].title, "thread interrupted");
    EXPECT_EQ(rows[3].turn_index, std::nullopt);
    EXPECT_EQ(detail->import_record, std::nullopt);
    // SQLite's length counts characters for text and bytes for a BLOB, so the cast is what makes
    // it comparable with payload_bytes.
    EXPECT_EQ(testing::count_rows(store.db(), "project_thread_runtime_events",
                         "event_type = 'turn/started' AND payload_bytes = length(CAST(payload_json AS BLOB))"),
              1);
}

TEST_F(ThreadStore, DefaultsAreBuiltInUntilSavedAndTrimmedWhenSaved) {
    auto built_in = db::project_threads::get_project_thread_defaults(store.db(), project_id);
    ASSERT_TRUE(built_in);
    EXPECT_EQ(built_in->approval_policy, "never");
    EXPECT_EQ(built_in->sandbox_mode, "workspace-write");
    EXPECT_EQ(built_in->web_search_mode, "auto");
    EXPECT_EQ(built_in->repo_target_mode, "project");
    EXPECT_FALSE(built_in->updated_at.empty());

    ProjectThreadDefaults d = *built_in;
    // Only some fields are tidied on saving: the policy is trimmed, the model keeps its spaces,
    // and the directories keep their order and the repeated /b. The update time passed in is
    // ignored and a new one is stored.
    d.approval_policy = "  on-request ";
    d.model = " gpt ";
    d.account_id = "acct";
    d.additional_directories = {"/b", "/a", "/b"};
    d.updated_at = "1999-01-01T00:00:00+00:00";
    auto saved = db::project_threads::set_project_thread_defaults(store.db(), d);
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(saved->approval_policy, "on-request");
    EXPECT_EQ(saved->model, " gpt ");
    EXPECT_EQ(saved->additional_directories, (std::vector<std::string>{"/b", "/a", "/b"}));
    EXPECT_NE(saved->updated_at, "1999-01-01T00:00:00+00:00");

    // Saving replaces the whole record, so a missing account clears the stored one. This differs
    // from the thread updates, where most missing values are kept.
    d.account_id.reset();
    EXPECT_EQ(db::project_threads::set_project_thread_defaults(store.db(), d)->account_id, std::nullopt);
    {
        auto conn = store.connect();
        // An object is valid JSON but not a list; reading it gives no directories rather than an
        // error.
        ASSERT_TRUE(conn.exec("UPDATE project_thread_defaults SET additional_directories_json = '{}'"));
    }
    EXPECT_TRUE(db::project_threads::get_project_thread_defaults(store.db(),
                                                                 project_id)->additional_directories.empty());
}

TEST_F(ThreadStore, StartUpSettlesWhatAnEarlierProcessLeftRunning) {
    auto t = create();
    // A second thread that was never started, to show that settling leaves idle threads alone.
    auto idle = create();
    ASSERT_TRUE(db::project_threads::insert_project_thread_turn(store.db(), t.id, 0, "hi", "running"));
    ASSERT_TRUE(db::project_threads::update_project_thread_state(
        store.db(), t.id,
        {"running", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    // No thread id is passed: the stored status decides what is settled. The running thread and
    // its running turn both become interrupted and get a completion time, and the message becomes
    // the thread's last error.
    ASSERT_TRUE(db::project_threads::settle_interrupted_project_threads(store.db(),
                                                                        "Interrupted: the application stopped."));
    auto detail = *db::project_threads::get_project_thread_detail(store.db(), t.id);
    EXPECT_EQ(detail.thread.status, "interrupted");
    EXPECT_EQ(detail.thread.last_error, "Interrupted: the application stopped.");
    EXPECT_TRUE(detail.thread.last_turn_completed_at);
    EXPECT_EQ(detail.turns[0].status, "interrupted");
    EXPECT_TRUE(detail.turns[0].completed_at);
    EXPECT_EQ((*db::project_threads::get_project_thread_summary(store.db(), idle.id))->status, "idle");
}

}  // namespace
}  // namespace quorvane
