// The session views over a store filled with SQL: orderings, ties, fallbacks and workspace scope.
#include <cmath>

#include <gtest/gtest.h>

#include "core/time.h"
#include "db/database.h"
#include "db/sentiment_repository.h"
#include "db/session_views.h"
#include "db/settings_repository.h"
#include "db/views_fixture.h"
#include "db/workspace_repository.h"
#include "models/process_snapshot.h"
#include "support/temp_store.h"
#include "views/dashboard.h"
#include "views/sentiment_prompts.h"
#include "views/session_browser.h"
#include "views/conversation.h"
#include "views/session_tools.h"

namespace quorvane {
namespace {

using testing::CallSeed;
using testing::SessionSeed;
using testing::insert_call;
using testing::insert_session;
using testing::exec_sql;

// Gives a time relative to now in the store's own format. Two calls may straddle a tick of the
// clock, so a test that needs equal times must reuse one result or copy it in SQL.
std::string ago(int seconds) { return format_stored_timestamp(now() - std::chrono::seconds(seconds)); }

// Gives each test a store of its own. The connection is declared after the store because it is
// opened from it; members are built in this order and destroyed in reverse, so the connection also
// goes first.
class ViewsStore : public ::testing::Test {
protected:
    testing::TempStore store;
    db::Connection conn = store.connect();
};

// An empty store must give complete, empty views rather than errors, so this pins which parts
// still hold something when there is nothing to show.
TEST_F(ViewsStore, EmptyWorkspaceGivesEmptyViews) {
    auto browser = build_session_browser_snapshot(store.db());
    ASSERT_TRUE(browser.ok()) << browser.error().full();
    EXPECT_TRUE(browser->sessions.empty());
    EXPECT_TRUE(browser->repository_options.empty());
    EXPECT_TRUE(browser->provider_options.empty());
    // Even without sessions the "all" range holds one bucket, so a reader of the chart does not
    // meet an empty list there.
    EXPECT_EQ(browser->token_usage.ranges.at("all").buckets.size(), 1u);

    // An unknown session id is no error here: the snapshot comes back with zero counts and null
    // intents.
    auto tools = build_session_tools_snapshot(store.db(), "missing");
    ASSERT_TRUE(tools.ok());
    // The ordered JSON type keeps members in the order they were written, so comparing the dump
    // pins their names, their order and which of them are null.
    OrderedJson summary = tools->summary;
    EXPECT_EQ(summary.dump(), R"({"totalToolCalls":0,"uniqueIntents":0,"mostUsedIntent":null,"longestRunningIntent":null})");

    auto dashboard = build_dashboard_snapshot(store.db(), {}, {}, std::nullopt);
    ASSERT_TRUE(dashboard.ok()) << dashboard.error().full();
    OrderedJson overview = dashboard->overview;
    EXPECT_EQ(overview.dump(),
              R"({"sessionCount":0,"toolCallCount":0,"outputBytes":0,"memoryArtifactCount":0,"latestImportedAt":null})");
    // The token timeline has a fixed length of 30 points, filled with zeros where no event fell.
    EXPECT_EQ(dashboard->live_runtime.token_usage_points.size(), 30u);
    for (const auto& p : dashboard->live_runtime.token_usage_points) EXPECT_EQ(p.total_tokens, 0);
    EXPECT_TRUE(dashboard->live_runtime.groups.empty());
    EXPECT_FALSE(dashboard->live_runtime.last_token_activity_at);
    EXPECT_TRUE(dashboard->top_tools.empty() && dashboard->top_commands.empty() && dashboard->recent_sessions.empty());
}

// Sessions of the same activity time come in id order, so a first page (with or without the
// chart, which reads fewer rows) holds the same sessions the whole list begins with.
TEST_F(ViewsStore, BrowserTiesComeInIdOrderOnEveryPage) {
    // The four sessions share the seed's default times, so nothing but the id can order them. They
    // are inserted out of id order, so insertion order cannot pass for the right answer.
    for (const char* id : {"t-c", "t-a", "t-d", "t-b"}) insert_session(conn, {.id = id});
    auto ids_of = [](const SessionBrowserSnapshot& snapshot) {
        std::vector<std::string> ids;
        for (const auto& s : snapshot.sessions) ids.push_back(s.id);
        return ids;
    };
    auto whole = build_session_browser_snapshot(store.db());
    ASSERT_TRUE(whole.ok()) << whole.error().full();
    EXPECT_EQ(ids_of(*whole), (std::vector<std::string>{"t-a", "t-b", "t-c", "t-d"}));
    // With a limit of 2 the tie runs across the end of the page: t-b is in and t-c is out although
    // their times are equal. Both ways of reading must cut at the same place.
    for (bool chart : {true, false}) {
        auto head = build_session_browser_snapshot(store.db(), 2, chart);
        ASSERT_TRUE(head.ok()) << head.error().full();
        EXPECT_EQ(ids_of(*head), (std::vector<std::string>{"t-a", "t-b"})) << chart;
    }
}

// Covers the list's order, the project names, the filter options and the workspace scope on one
// set of sessions, then asks for the same list under several limits and expects the same
// beginning.
TEST_F(ViewsStore, BrowserOrderProjectsOptionsAndScope) {
    // One project name is capitalized and one is not, which shows in the order of the options
    // below. No project with the id p-gone is created, and the worktree belongs to p-alpha.
    exec_sql(conn, R"(
INSERT INTO managed_projects (id, workspace_id, display_name, canonical_repo_root, canonical_git_common_dir, created_at, updated_at)
VALUES ('p-zeta', 'workspace-personal-default', 'Zeta', '/r/z', '/r/z/.git', 't', 't'),
       ('p-alpha', 'workspace-personal-default', 'alpha', '/r/a', '/r/a/.git', 't', 't');
INSERT INTO project_worktrees (id, workspace_id, project_id, name, branch_name, path, created_at, updated_at)
VALUES ('w-1', 'workspace-personal-default', 'p-alpha', 'feature', 'feature', '/r/a-feature', 't', 't');
)");
    // The activity time is the update, else the start, else the import. The sessions therefore
    // sort as import on March 6, update on March 5, start on March 4 and update on March 1.
    insert_session(conn, {.id = "s-updated", .updated_at = "2026-03-05T00:00:00+00:00", .project_id = "p-zeta"});
    insert_session(conn, {.id = "s-started", .updated_at = std::nullopt, .started_at = "2026-03-04T00:00:00+00:00",
                          .project_id = "p-gone", .worktree_id = "w-1"});
    // Has no update or start, so its import time places it, first of all. Its empty plan type
    // makes a provider option of its own.
    insert_session(conn, {.id = "s-imported", .updated_at = std::nullopt, .started_at = std::nullopt,
                          .imported_at = "2026-03-06T00:00:00+00:00", .plan_type = ""});
    // Starts a day after its last update. The update still decides its place, and the duration
    // must not turn negative. Its directory ends in "Zeta", the name of a real project it is not
    // linked to.
    insert_session(conn, {.id = "s-backwards", .updated_at = "2026-03-01T00:00:00+00:00",
                          .started_at = "2026-03-02T00:00:00+00:00", .cwd = "/nonexistent/x/Zeta"});
    // The newest session of all, in another workspace: it would lead the list if the scope were
    // lost.
    insert_session(conn, {.id = "s-foreign", .updated_at = "2026-03-09T00:00:00+00:00", .workspace = "ws-other"});
    insert_call(conn, {.call_id = "c1", .session_id = "s-updated", .output_bytes = 10});
    insert_call(conn, {.call_id = "c2", .session_id = "s-updated", .output_bytes = 32});
    // Same session but another workspace: its 1000 bytes must not reach the sum, which stays 10 +
    // 32 = 42.
    insert_call(conn, {.call_id = "c3", .session_id = "s-updated", .output_bytes = 1000, .workspace = "ws-other"});

    auto snapshot = build_session_browser_snapshot(store.db());
    ASSERT_TRUE(snapshot.ok()) << snapshot.error().full();
    std::vector<std::string> ids;
    for (const auto& s : snapshot->sessions) ids.push_back(s.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"s-imported", "s-updated", "s-started", "s-backwards"}));

    const auto& updated = snapshot->sessions[1];
    EXPECT_EQ(updated.project_name, "Zeta");
    EXPECT_EQ(updated.output_bytes, 42);
    // From the seed's default start, March 1 at 09:00, to March 5 at 00:00 is 3 days and 15 hours.
    EXPECT_EQ(updated.overall_duration_seconds, 3 * 86400 + 15 * 3600);
    const auto& started = snapshot->sessions[2];
    // The session's own project id leads nowhere, so the name comes from its worktree, which
    // belongs to p-alpha.
    EXPECT_EQ(started.project_name, "alpha");  // the worktree's project
    EXPECT_EQ(started.project_id, "p-gone");   // kept although no project has it
    EXPECT_EQ(started.output_bytes, 0);
    EXPECT_EQ(snapshot->sessions[0].project_name, "demo");  // from the directory
    EXPECT_EQ(snapshot->sessions[3].overall_duration_seconds, 0);

    OrderedJson repositories = snapshot->repository_options;
    // The linked project Zeta and the directory Zeta give one option, since options are told apart
    // by name. Capitals sort before small letters, which puts "Zeta" ahead of "alpha".
    EXPECT_EQ(repositories.dump(),
              R"([{"label":"Zeta","value":"Zeta"},{"label":"alpha","value":"alpha"},{"label":"demo","value":"demo"}])");
    OrderedJson providers = snapshot->provider_options;
    // The value joins provider and plan with a colon, and an empty plan stays visible as "openai:"
    // instead of being merged with "openai:plus".
    EXPECT_EQ(providers.dump(),
              R"([{"label":"openai / ","value":"openai:"},{"label":"openai / plus","value":"openai:plus"}])");

    // A limited list: the first sessions in the same order; the options and the chart still count
    // the sessions left out (s-backwards alone gives the project "Zeta" of its directory). Asked
    // without the chart, it has none unless it is every session (shorter than its limit).
    const std::string chart = OrderedJson(snapshot->token_usage).dump();
    // The dump of a default snapshot stands for "no chart", so the cases below compare whole
    // charts as text.
    const std::string no_chart = OrderedJson(SessionTokenUsageSnapshot{}).dump();
    struct Case {
        std::size_t limit;
        bool with_chart;
        // A reference, so the string behind it has to outlive the case; chart and no_chart are
        // named variables of the test for that reason.
        const std::string& usage;
    };
    // Four sessions are in scope. With a limit of 4 and no chart asked for, the list is full, so
    // it may not be everything and has no chart. With a limit of 5 it comes out shorter than the
    // limit, is known to be whole, and has the chart after all. A limit of 0 still gives chart and
    // options.
    for (const Case& c : {Case{0, true, chart}, Case{2, true, chart}, Case{9, true, chart}, Case{2, false, no_chart},
                          Case{4, false, no_chart}, Case{5, false, chart}, Case{9, false, chart}}) {
        auto head = build_session_browser_snapshot(store.db(), c.limit, c.with_chart);
        ASSERT_TRUE(head.ok()) << head.error().full();
        std::vector<std::string> head_ids;
        for (const auto& s : head->sessions) head_ids.push_back(s.id);
        const std::string label = "limit " + std::to_string(c.limit) + (c.with_chart ? " with chart" : " without");
        // The limit of 9 exceeds the list, so the end is held to its size; without that the
        // iterator would run past the end.
        EXPECT_EQ(head_ids, std::vector<std::string>(ids.begin(), ids.begin() + std::min(c.limit, ids.size()))) << label;
        EXPECT_EQ(OrderedJson(head->repository_options).dump(), repositories.dump()) << label;
        EXPECT_EQ(OrderedJson(head->provider_options).dump(), providers.dump()) << label;
        EXPECT_EQ(OrderedJson(head->token_usage).dump(), c.usage) << label;
    }

    // Pins the names and order of the JSON members of one session, so adding, renaming or moving a
    // member has to be repeated here.
    OrderedJson item = snapshot->sessions[1];
    std::vector<std::string> members;
    for (auto& [k, v] : item.items()) members.push_back(k);
    EXPECT_EQ(members, (std::vector<std::string>{
                           "id", "title", "cwd", "projectName", "projectId", "worktreeId", "originator", "updatedAt",
                           "startedAt", "importedAt", "toolCalls", "totalTokens", "outputBytes",
                           "overallDurationSeconds", "modelProvider", "planType", "sentimentVote",
                           "predictedSentiment", "predictedSentimentConfidence", "overallDurationMs"}));
}

// The newest analysis of a session alone decides its prediction: an older one does not fill in
// when the newest says nothing about sentiment.
TEST_F(ViewsStore, BrowserPredictionsComeFromTheNewestAnalysisOnly) {
    for (const char* id : {"s-new-wins", "s-old-only", "s-nan", "s-bad-json"}) insert_session(conn, {.id = id});
    // Pastes the evidence into the JSON without escaping it, so the texts passed here must contain
    // no quotes or backslashes.
    auto finding = [](const std::string& rule, const std::string& evidence) {
        return R"({"rule_id":")" + rule +
               R"(","title":"t","category":"c","severity":"low","confidence":"low","target":"x","evidence_summary":")" +
               evidence + R"(","recommendation_text":"r"})";
    };
    // Writes one analysis row directly. For a session with two analyses, the id and the creation
    // date both rise, so the two agree on which is newer.
    auto add = [&](int id, const char* session, const char* created, const std::string& findings) {
        auto st = conn.execute(
            "INSERT INTO analyses (id, workspace_id, session_id, created_at, summary, raw_response, "
            "recommendations_json, findings_json) VALUES (?1, 'workspace-personal-default', ?2, ?3, 's', '', '[]', ?4)",
            id, session, created, findings);
        ASSERT_TRUE(st.ok()) << st.error().full();
    };
    add(1, "s-new-wins", "2026-03-01", "[" + finding("SENT-001", "Predicted sentiment is Positive (confidence 0.1).") + "]");
    // Holds an unrelated finding, then two predictions. The first prediction in the list wins, so
    // negative at 0.82 is expected and not positive at 0.9.
    add(2, "s-new-wins", "2026-03-02",
        "[" + finding("X-1", "n") + "," + finding("SENT-001", "Predicted sentiment is Negative (confidence 0.82).") +
            "," + finding("SENT-001", "Predicted sentiment is Positive (confidence 0.9).") + "]");
    add(3, "s-old-only", "2026-03-01", "[" + finding("SENT-001", "Predicted sentiment is Positive (confidence 0.5).") + "]");
    // Newer than the prediction before it but without one of its own, so the session ends with no
    // prediction.
    add(4, "s-old-only", "2026-03-02", "[" + finding("X-1", "n") + "]");
    add(5, "s-nan", "2026-03-01", "[" + finding("SENT-001", "Predicted sentiment is Positive (confidence NaN).") + "]");
    // Findings that cannot be parsed must cost this session its prediction and not fail the whole
    // snapshot.
    add(6, "s-bad-json", "2026-03-01", "not json");
    // Belongs to a session with no row in the store; the snapshot must still be built.
    add(7, "s-removed", "2026-03-01", "[" + finding("SENT-001", "Predicted sentiment is Positive (confidence 0.5).") + "]");

    auto snapshot = build_session_browser_snapshot(store.db());
    ASSERT_TRUE(snapshot.ok());
    std::map<std::string, OrderedJson> by_id;
    for (const auto& s : snapshot->sessions) by_id[s.id] = s;
    EXPECT_EQ(by_id["s-new-wins"]["predictedSentiment"], "negative");
    EXPECT_DOUBLE_EQ(by_id["s-new-wins"]["predictedSentimentConfidence"].get<double>(), 0.82);
    EXPECT_TRUE(by_id["s-old-only"]["predictedSentiment"].is_null());
    EXPECT_EQ(by_id["s-nan"]["predictedSentiment"], "positive");
    // NaN has no form in JSON, so the confidence becomes null while the sentiment itself is kept.
    EXPECT_TRUE(by_id["s-nan"]["predictedSentimentConfidence"].is_null());
    EXPECT_TRUE(by_id["s-bad-json"]["predictedSentiment"].is_null());
}

// Checks on one session how calls are ordered, which turn numbers they get, how they are summed by
// intent, and that the detail of a single call agrees with the list.
TEST_F(ViewsStore, ToolsOrderTurnsAggregatesAndDetail) {
    insert_session(conn, {.id = "s"});
    // Inserted out of order on purpose.
    insert_call(conn, {.call_id = "c-late-b", .session_id = "s", .tool_name = "update_plan", .arguments_json = "{}",
                       .output_text = "", .operation_intent = "", .intent_category = "orchestrate"});
    // Neither this call nor c-late-b has a time. Undated calls come after the dated ones and then
    // by id, so this one precedes c-late-b although it was inserted later.
    insert_call(conn, {.call_id = "c-late-a", .session_id = "s", .tool_name = "apply_patch", .arguments_json = "{}",
                       .output_text = "Done"});
    insert_call(conn, {.call_id = "c3", .session_id = "s", .started_at = "2026-03-01T10:03:00+00:00",
                       .turn_id = "T2", .arguments_json = R"({"cmd":"git status"})", .output_text = "Error: nope",
                       .output_bytes = 5, .duration_ms = 300});
    insert_call(conn, {.call_id = "c1", .session_id = "s", .started_at = "2026-03-01T10:00:00+00:00",
                       .turn_id = "T1", .arguments_json = R"({"cmd":"ls -la"})", .output_text = "Success",
                       .output_bytes = 100, .duration_ms = 100});
    // Has an event time and no start. The event time stands in, which puts it at 10:01, between c1
    // and c2b.
    insert_call(conn, {.call_id = "c2", .session_id = "s", .event_time = "2026-03-01T10:01:00+00:00",
                       .turn_id = "T1", .arguments_json = R"({"cmd":"ls"})", .output_text = "x", .output_bytes = 50});
    // Has no turn id, so it forms a turn of its own and does not join T1 before it or T2 after it.
    insert_call(conn, {.call_id = "c2b", .session_id = "s", .started_at = "2026-03-01T10:02:00+00:00",
                       .arguments_json = R"({"cmd":"git status"})", .output_text = "", .duration_ms = 200});
    // Falls between c1 and c2 in time but belongs to another workspace. It must be missing from
    // the list and from the neighbours of c1, yet it takes a turn number.
    insert_call(conn, {.call_id = "c-foreign", .session_id = "s", .started_at = "2026-03-01T10:00:30+00:00",
                       .workspace = "ws-other"});
    // A turn without calls (a prompt answered in words) counts in the numbering, as in the conversation.
    exec_sql(conn, "INSERT INTO conversation_messages (session_id, turn_id, sequence, event_time, role, content_type, "
                   "content) VALUES ('s', 'T0', 0, '2026-03-01T09:59:00+00:00', 'user', 'input_text', 'hello')");

    auto tools = build_session_tools_snapshot(store.db(), "s");
    ASSERT_TRUE(tools.ok()) << tools.error().full();
    std::vector<std::string> ids;
    std::vector<std::int64_t> turns;
    for (const auto& c : tools->tool_calls) {
        ids.push_back(c.call_id);
        turns.push_back(c.turn_number);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"c1", "c2", "c2b", "c3", "c-late-a", "c-late-b"}));
    // The conversation's turns: T0, T1, the other workspace's call (the rebuild reads the session's
    // rows whatever their workspace), c2b's own, T2, then the undated calls.
    EXPECT_EQ(turns, (std::vector<std::int64_t>{2, 2, 4, 5, 6, 7}));
    auto conversation = build_session_conversation(store.db(), "s");
    ASSERT_TRUE(conversation.ok());
    // Looks up each listed call in the conversation and compares the turn numbers, so the two
    // views cannot drift apart even if the numbering above is changed.
    for (const auto& turn : *conversation)
        for (const auto& call : turn.tool_calls)
            for (const auto& c : tools->tool_calls)
                if (c.call_id == call.call_id) { EXPECT_EQ(c.turn_number, turn.turn_index) << c.call_id; }
    EXPECT_EQ(tools->tool_calls[0].status, "success");
    EXPECT_EQ(tools->tool_calls[3].status, "error");
    EXPECT_EQ(tools->tool_calls[1].raw_command, "ls");
    // The arguments are an empty object, so there is no command to show, and the field is absent
    // rather than an empty text.
    EXPECT_FALSE(tools->tool_calls[4].raw_command);
    EXPECT_EQ(tools->tool_calls[4].operation_intent, "apply_patch");  // nothing stored: the tool name
    EXPECT_EQ(tools->tool_calls[5].operation_intent, "");             // an empty stored intent stays

    // Intent aggregates: "git status" (2 calls, 500 ms) and "ls" (2 calls, 150 bytes more output)
    // tie on calls; output decides.
    std::vector<std::string> labels;
    for (const auto& a : tools->intent_aggregates) labels.push_back(a.label);
    ASSERT_GE(labels.size(), 2u);
    EXPECT_EQ(tools->intent_aggregates[0].call_count, 2);
    EXPECT_EQ(tools->summary.total_tool_calls, 6);
    // Compared with the first aggregate instead of a fixed name, so the summary and the sorted
    // list have to agree.
    EXPECT_EQ(tools->summary.most_used_intent, labels[0]);
    EXPECT_EQ(tools->summary.longest_running_intent, "git status");
    const auto& git = *std::find_if(tools->intent_aggregates.begin(), tools->intent_aggregates.end(),
                                    [](const auto& a) { return a.label == "git status"; });
    // c3 took 300 ms and c2b 200 ms, so the sum is 500 and the mean 250. c3's output reads as an
    // error, and c2b's empty output leaves its status unknown.
    EXPECT_EQ(git.total_duration_ms, 500);
    EXPECT_DOUBLE_EQ(git.avg_duration_ms, 250);
    EXPECT_EQ(git.error_count, 1);
    EXPECT_EQ(git.unknown_count, 1);
    // The calls without a command or a useful intent have aggregates too, so the summary's count
    // must equal the length of the list.
    EXPECT_EQ(tools->summary.unique_intents, static_cast<std::int64_t>(tools->intent_aggregates.size()));

    auto first = build_session_tool_call_detail(store.db(), "s", "c1");
    ASSERT_TRUE(first.ok() && *first);
    EXPECT_FALSE((*first)->previous_call_id);
    // The neighbours follow the list's order within the workspace, so the other workspace's call
    // at 10:00:30 is passed over.
    EXPECT_EQ((*first)->next_call_id, "c2");
    EXPECT_EQ((*first)->arguments, R"({"cmd":"ls -la"})");
    auto last = build_session_tool_call_detail(store.db(), "s", "c-late-b");
    ASSERT_TRUE(last.ok() && *last);
    EXPECT_EQ((*last)->previous_call_id, "c-late-a");
    // The two ends of the list have no neighbour on their outer side: the first call has no
    // previous one and the last no next one.
    EXPECT_FALSE((*last)->next_call_id);
    auto same = build_session_tool_call_detail(store.db(), "s", "c3");
    ASSERT_TRUE(same.ok() && *same);
    EXPECT_EQ((*same)->turn_number, tools->tool_calls[3].turn_number);
    EXPECT_EQ((*same)->intent_category, tools->tool_calls[3].intent_category);
    // Ids match with their case, and a call of another workspace counts as not there. Both give a
    // successful result that holds no detail, which callers have to tell apart from an error.
    for (const char* missing : {"C1", "c-foreign"}) {
        auto none = build_session_tool_call_detail(store.db(), "s", missing);
        ASSERT_TRUE(none.ok());
        EXPECT_FALSE(*none) << missing;
    }
}

// A stated exit code decides the status before the output's words do; a `shell` call's argument
// vector shows as its command.
TEST_F(ViewsStore, ToolStatusesFollowExitCodesAndShellCallsShowTheirCommand) {
    insert_session(conn, {.id = "s"});
    // Output and exit code disagree on purpose: the words say error, the code 0 says success, and
    // the code wins.
    insert_call(conn, {.call_id = "a", .session_id = "s", .started_at = "2026-03-01T10:00:00+00:00",
                       .arguments_json = R"({"cmd":"sed -n 1,9p log.txt"})", .output_text = "error: disk full",
                       .exit_code = 0});
    // The opposite conflict: the words sound like success, but 128 is not zero, so the call is an
    // error.
    insert_call(conn, {.call_id = "b", .session_id = "s", .started_at = "2026-03-01T10:01:00+00:00",
                       .output_text = "Already up to date.", .exit_code = 128});
    insert_call(conn, {.call_id = "c", .session_id = "s", .started_at = "2026-03-01T10:02:00+00:00",
                       .tool_name = "shell", .arguments_json = R"({"command":["bash","-lc","sed -n 1,5p a.ts"]})",
                       .output_text = "Completed"});
    auto tools = build_session_tools_snapshot(store.db(), "s");
    ASSERT_TRUE(tools.ok()) << tools.error().full();
    ASSERT_EQ(tools->tool_calls.size(), 3u);
    EXPECT_EQ(tools->tool_calls[0].status, "success");
    EXPECT_EQ(tools->tool_calls[1].status, "error");
    EXPECT_EQ(tools->tool_calls[2].status, "success");  // no exit code stored: the words decide
    // The wrapper "bash -lc" is taken off and the script itself is shown, so intent and category
    // come from sed and not from bash.
    EXPECT_EQ(tools->tool_calls[2].raw_command, "sed -n 1,5p a.ts");
    EXPECT_EQ(tools->tool_calls[2].operation_intent, "sed");
    EXPECT_EQ(tools->tool_calls[2].intent_category, "read");
    auto detail = build_session_tool_call_detail(store.db(), "s", "b");
    ASSERT_TRUE(detail.ok() && *detail);
    EXPECT_EQ((*detail)->status, "error");
}

// A write_stdin poll of a long-running command reads as its continuation on both tabs, with its
// process instead of raw JSON; a search shows its query and the status Codex gave it.
TEST_F(ViewsStore, PollsContinueTheirCommandAndSearchesShowTheirQuery) {
    insert_session(conn, {.id = "s"});
    // The number 7 in this output is what ties the later poll to this call: write_stdin names the
    // process by the same number.
    insert_call(conn, {.call_id = "run", .session_id = "s", .started_at = "2026-03-01T10:00:00+00:00", .turn_id = "T",
                       .arguments_json = R"({"cmd":"npm test"})",
                       .output_text = "Process running with session ID 7\nOutput:\nRUNS\nPASS", .output_bytes = 60,
                       .duration_ms = 9000, .exit_code = 0});
    // Sends no characters, which makes it a poll. Its session_id 7 is the process that "run"
    // reported, so it continues that call.
    insert_call(conn, {.call_id = "poll", .session_id = "s", .started_at = "2026-03-01T10:00:05+00:00", .turn_id = "T",
                       .tool_name = "write_stdin", .arguments_json = R"({"chars":"","session_id":7})", .exit_code = 0});
    // Sends text to process 31, which no call here reported starting. It therefore continues
    // nothing, and the line shows the text with its newline escaped.
    insert_call(conn, {.call_id = "ask", .session_id = "s", .started_at = "2026-03-01T10:00:06+00:00", .turn_id = "T",
                       .tool_name = "write_stdin", .arguments_json = R"({"chars":"y\n","session_id":31})",
                       .output_text = "ok", .output_bytes = 2});
    insert_call(conn, {.call_id = "s:web_search:1", .session_id = "s", .started_at = "2026-03-01T10:00:07+00:00",
                       .turn_id = "T", .tool_name = "web_search",
                       .arguments_json = R"({"query":"sqlite fts5 rank","type":"search"})", .exit_code = 0});
    insert_call(conn, {.call_id = "s:web_search:2", .session_id = "s", .started_at = "2026-03-01T10:00:08+00:00",
                       .turn_id = "T", .tool_name = "web_search",
                       .arguments_json = R"({"type":"open_page","url":"https://sqlite.org/fts5.html"})"});
    // What both tabs must show for one call: the line in place of the raw arguments, the call it
    // continues if there is one, and the status.
    struct Expect {
        const char* id;
        std::optional<std::string> line, continues;
        const char* status;
    };
    // Listed in order of start time, because the loop below matches rows by position. Without an
    // exit code, "ok" and an empty output both give "unknown".
    const Expect expected[] = {
        {"run", "npm test", std::nullopt, "success"},
        {"poll", "poll of process 7", "run", "success"},
        {"ask", R"(send "y\n" to process 31)", std::nullopt, "unknown"},
        {"s:web_search:1", "sqlite fts5 rank", std::nullopt, "success"},
        {"s:web_search:2", "https://sqlite.org/fts5.html", std::nullopt, "unknown"},
    };
    auto tools = build_session_tools_snapshot(store.db(), "s");
    ASSERT_TRUE(tools.ok()) << tools.error().full();
    ASSERT_EQ(tools->tool_calls.size(), std::size(expected));
    auto conversation = build_session_conversation(store.db(), "s");
    // The calls share the turn id T, so the conversation must hold exactly one turn, and front()
    // below has all of them.
    ASSERT_TRUE(conversation.ok() && conversation->size() == 1u);
    const auto& calls = conversation->front().tool_calls;
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& e = expected[i];
        SCOPED_TRACE(e.id);
        const auto& row = tools->tool_calls[i];
        EXPECT_EQ(row.call_id, e.id);
        EXPECT_EQ(row.raw_command, e.line);
        EXPECT_EQ(row.continues_call_id, e.continues);
        EXPECT_EQ(row.status, e.status);
        // The conversation's calls are found by id, so this check does not depend on their order
        // within the turn.
        auto call = std::find_if(calls.begin(), calls.end(), [&](const auto& c) { return c.call_id == e.id; });
        ASSERT_NE(call, calls.end());
        EXPECT_EQ(call->raw_command, e.line);
        EXPECT_EQ(call->continues_call_id, e.continues);
        EXPECT_EQ(call->status, e.status);
    }
    // The detail view has to find the continued call as well, though it is asked for the poll
    // alone.
    auto detail = build_session_tool_call_detail(store.db(), "s", "poll");
    ASSERT_TRUE(detail.ok() && *detail);
    EXPECT_EQ((*detail)->continues_call_id, "run");
}

// Both intents took 100 ms. "many" has two calls and is listed before "few", so the later one in
// the list wins the tie for longest running.
TEST_F(ViewsStore, LongestRunningTieGoesToTheLaterAggregate) {
    insert_session(conn, {.id = "s"});
    insert_call(conn, {.call_id = "a1", .session_id = "s", .tool_name = "t", .duration_ms = 100,
                       .operation_intent = "many"});
    // Without a duration it adds to the number of calls and not to the time, which keeps the two
    // intents level at 100 ms.
    insert_call(conn, {.call_id = "a2", .session_id = "s", .tool_name = "t", .operation_intent = "many"});
    insert_call(conn, {.call_id = "b1", .session_id = "s", .tool_name = "t", .duration_ms = 100,
                       .operation_intent = "few"});
    auto tools = build_session_tools_snapshot(store.db(), "s");
    ASSERT_TRUE(tools.ok());
    EXPECT_EQ(tools->summary.most_used_intent, "many");
    EXPECT_EQ(tools->summary.longest_running_intent, "few");

    // Ties at zero name nothing: no call of the session took any time.
    insert_session(conn, {.id = "z"});
    // A stated duration of 0 and a missing one both sum to zero, so neither intent may be called
    // the longest running.
    insert_call(conn, {.call_id = "z1", .session_id = "z", .tool_name = "t", .duration_ms = 0, .operation_intent = "find"});
    insert_call(conn, {.call_id = "z2", .session_id = "z", .tool_name = "t", .operation_intent = "ls"});
    auto zero = build_session_tools_snapshot(store.db(), "z");
    ASSERT_TRUE(zero.ok());
    EXPECT_EQ(zero->summary.most_used_intent, "find");
    EXPECT_FALSE(zero->summary.longest_running_intent);
}

// One filled store checks the dashboard's parts together: runtimes from processes and telemetry,
// tokens by minute, top commands and tools, and the recent lists.
TEST_F(ViewsStore, DashboardListsCommandsRuntimesAndTokens) {
    insert_session(conn, {.id = "s1", .updated_at = "2026-03-02T00:00:00+00:00"});
    insert_session(conn, {.id = "s2", .updated_at = "2026-03-03T00:00:00+00:00", .cwd = "/nonexistent/p/other"});
    // Its stored categories are empty texts, which count as missing, so the tool's name decides
    // and gives "orchestrate".
    insert_call(conn, {.call_id = "k1", .session_id = "s1", .tool_name = "update_plan", .output_bytes = 5,
                       .extracted_command = "update_plan", .command_category = "", .intent_category = ""});
    // The capital in "Perl" is kept in the shown command, while the category is found by its
    // lower-case form.
    insert_call(conn, {.call_id = "k2", .session_id = "s1", .arguments_json = R"({"cmd":"Perl x"})",
                       .duration_ms = 10, .extracted_command = "Perl"});
    insert_call(conn, {.call_id = "k3", .session_id = "s1", .arguments_json = R"({"cmd":"Perl y"})",
                       .extracted_command = "Perl", .command_signature = "perl {hash}"});
    insert_call(conn, {.call_id = "k4", .session_id = "s2", .arguments_json = "{}"});  // no key: left out
    insert_call(conn, {.call_id = "k5", .session_id = "s2", .tool_name = "shell", .workspace = "ws-other"});
    // The recommendations are not valid JSON. The analysis must still be listed, with an empty
    // list in their place.
    exec_sql(conn, "INSERT INTO analyses (workspace_id, session_id, created_at, summary, raw_response, "
                   "recommendations_json, findings_json) VALUES ('workspace-personal-default', 's2', '2026-03-03', "
                   "'sum', '', 'broken', '[]')");
    // Cuts the timestamp after the minute, 16 characters, so the events fall into one known
    // bucket. Two minutes back lies inside the 30 points the timeline shows.
    const std::string minute = ago(120).substr(0, 16);
    // The first event has its counts in columns, the second has NULL columns and keeps its counts
    // in the attributes, one of them as text. The third has another event name, so its 1000 tokens
    // must not be counted.
    auto st = conn.execute(
        "INSERT INTO otel_decoded_events (export_id, session_id, signal_type, occurred_at, event_name, event_kind, "
        "input_token_count, output_token_count, cached_token_count, reasoning_token_count, originator, "
        "session_source, attributes_json, correlation_source) VALUES "
        "(1, 'a', 'logs', ?1, 'codex.sse_event', 'response.completed', 10, 20, 1, 2, ' Codex Desktop', '', '{}', 'attribute'),"
        "(1, 'b', 'logs', ?2, 'codex.sse_event', 'response.completed', NULL, NULL, NULL, NULL, 'x', 'CLI', "
        " '{\"input_token_count\":100,\"output_token_count\":\"7\"}', 'attribute'),"
        "(1, 'c', 'logs', ?1, 'other', NULL, 1000, 1000, 0, 0, 'claude', '', '{}', 'attribute')",
        minute + ":10+00:00", minute + ":20+00:00");
    ASSERT_TRUE(st.ok()) << st.error().full();

    // The first two processes carry the same id in different case, the second with quotes and a
    // comma around it, and the third has none. The last has a runtime that forms no group but
    // still belongs to the list of active processes.
    std::vector<ProcessSnapshot> processes{
        {1, "codex resume 0199a213-81c0-7800-8aa1-bbab2a035a53", "codex_cli", 100, "t"},
        {2, "codex \"0199A213-81c0-7800-8aa1-bbab2a035a53\",", "codex_cli", 100, "t"},
        {3, "codex", "codex_cli", 100, "t"},
        {4, "Codex.app", "codex_app", 1000, "t"},
        {5, "something", "other_runtime", 5, "t"},
    };
    auto dashboard = build_dashboard_snapshot(store.db(), {}, processes, std::nullopt);
    ASSERT_TRUE(dashboard.ok()) << dashboard.error().full();

    OrderedJson groups = dashboard->live_runtime.groups;
    // Codex app: max(1 process, 1 desktop telemetry session); Codex CLI: the id in mixed case
    // counts apart, plus one process without an id; Claude telemetry without a process: no group.
    EXPECT_EQ(groups.dump(), R"([{"runtimeType":"codex_app","label":"Codex App","runningSessions":1,"memoryBytes":1000},)"
                             R"({"runtimeType":"codex_cli","label":"Codex CLI","runningSessions":3,"memoryBytes":300}])");
    // The sum over the groups: 1 for the app and 3 for the CLI.
    EXPECT_EQ(dashboard->live_runtime.total_running_sessions, 4);
    EXPECT_EQ(dashboard->active_processes.size(), 5u);

    const auto& points = dashboard->live_runtime.token_usage_points;
    auto point = std::find_if(points.begin(), points.end(),
                              [&](const auto& p) { return p.bucket_start_at.substr(0, 16) == minute; });
    ASSERT_NE(point, points.end());
    // Cached tokens are added to the input and reasoning tokens to the output: 10 + 1 + 100 = 111
    // in, 20 + 2 + 7 = 29 out, 140 together.
    EXPECT_EQ(point->input_tokens, 111);
    EXPECT_EQ(point->output_tokens, 29);
    EXPECT_EQ(point->total_tokens, 140);
    EXPECT_EQ(point->session_count, 2);
    // The later of the two counted events, at second 20 of the minute, and not the time of the
    // bucket.
    EXPECT_EQ(dashboard->live_runtime.last_token_activity_at, minute + ":20+00:00");

    // Top commands span every workspace: the other workspace's "shell" call is counted too.
    ASSERT_EQ(dashboard->top_commands.size(), 3u);
    EXPECT_EQ(dashboard->top_commands[0].command, "Perl");
    EXPECT_EQ(dashboard->top_commands[0].category, "execute");
    EXPECT_EQ(dashboard->top_commands[0].call_count, 2);
    // The mean covers the calls that have a duration: 10 ms over one call, not over both.
    EXPECT_DOUBLE_EQ(dashboard->top_commands[0].avg_duration_ms, 10);
    // The greatest of signature-else-arguments in text order: "{" sorts after "p".
    EXPECT_EQ(dashboard->top_commands[0].sample_signature, R"({"cmd":"Perl x"})");
    EXPECT_EQ(dashboard->top_commands[0].calls_without_output_tokens, 2);
    // update_plan and shell have one call each, so they are looked up by name and their order is
    // left open here.
    std::map<std::string, std::string> categories;
    for (const auto& c : dashboard->top_commands) categories[c.command] = c.category;
    EXPECT_EQ(categories["update_plan"], "orchestrate");
    EXPECT_EQ(categories["shell"], "other");

    // exec_command has three calls here, the one without a key included, and update_plan has one.
    // The "shell" call belongs to another workspace and is left out, which also makes the
    // overview's count 4.
    ASSERT_EQ(dashboard->top_tools.size(), 2u);
    EXPECT_EQ(dashboard->top_tools[0].tool_name, "exec_command");
    EXPECT_EQ(dashboard->overview.tool_call_count, 4);
    ASSERT_EQ(dashboard->recent_sessions.size(), 2u);
    EXPECT_EQ(dashboard->recent_sessions[0].id, "s2");
    EXPECT_TRUE(dashboard->recent_sessions[0].has_analysis);
    EXPECT_EQ(dashboard->recent_sessions[0].project_name, "other");
    ASSERT_EQ(dashboard->recent_analyses.size(), 1u);
    EXPECT_TRUE(dashboard->recent_analyses[0].recommendations.empty());
}

// A vote is checked before it is stored, a second vote replaces the first without losing its time,
// and votes are limited to sessions of the workspace.
TEST_F(ViewsStore, VotesKeepTheFirstTimeAndCheckTheirInput) {
    insert_session(conn, {.id = "s"});
    insert_session(conn, {.id = "foreign", .workspace = "ws-other"});
    // The value must match exactly: a capital, a leading space and an unknown word are each
    // refused, and the message repeats the value as it was given.
    for (const char* bad : {"Positive", " positive", "meh"}) {
        auto r = db::sentiment::set_session_sentiment_vote(store.db(), "s", bad);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), std::string("invalid session sentiment: ") + bad);
    }
    auto foreign = db::sentiment::set_session_sentiment_vote(store.db(), "foreign", "positive");
    ASSERT_FALSE(foreign.ok());
    EXPECT_EQ(foreign.error().message(), "session not found: foreign");
    // Counted after the refused votes, so a refusal that had already written its row would show.
    EXPECT_EQ(testing::count_rows(store.db(), "session_sentiment_votes"), 0);

    auto first = db::sentiment::set_session_sentiment_vote(store.db(), "s", "positive");
    ASSERT_TRUE(first.ok()) << first.error().full();
    auto second = db::sentiment::set_session_sentiment_vote(store.db(), "s", "negative");
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->sentiment, "negative");
    // Changing the vote keeps the time of the first one and moves the update time, which may be
    // equal when both votes fall on the same tick.
    EXPECT_EQ(second->voted_at, first->voted_at);
    EXPECT_GE(second->updated_at, first->updated_at);
    // Counted through a reopened store, so the vote is known to be saved and to have replaced the
    // first instead of adding a row.
    EXPECT_EQ(testing::count_rows(store.reopen(), "session_sentiment_votes"), 1);

    auto browser = build_session_browser_snapshot(store.db());
    ASSERT_TRUE(browser.ok());
    ASSERT_TRUE(browser->sessions[0].sentiment_vote);
    EXPECT_EQ(browser->sessions[0].sentiment_vote->sentiment, "negative");

    auto dismissal = db::sentiment::dismiss_session_sentiment_prompt(store.db(), "s", "later");
    ASSERT_FALSE(dismissal.ok());
    EXPECT_EQ(dismissal.error().message(), "invalid session sentiment prompt dismissal reason: later");
    EXPECT_EQ(db::sentiment::clear_session_sentiment_vote(store.db(),
                                                          "nope").error().message(), "session not found: nope");
}

// A prompt is due once a session has been quiet long enough. Archived sessions are due sooner than
// live ones: after two minutes the archived one is pending and the live one is not.
TEST_F(ViewsStore, PendingPromptsFollowQuietnessArchiveVotesAndDismissals) {
    const std::string two_minutes = ago(120);
    // The folder is written with capitals here and without them in archived-10s; this session must
    // still be taken for an archived one.
    insert_session(conn, {.id = "archived-2m", .updated_at = two_minutes,
                          .source_path = "/home/u/.codex/Archived_Sessions/a.jsonl"});
    insert_session(conn, {.id = "live-2m", .updated_at = two_minutes});
    // Archived but quiet for only ten seconds, so it is not due yet.
    insert_session(conn, {.id = "archived-10s", .updated_at = ago(10),
                          .source_path = "/home/u/.codex/archived_sessions/b.jsonl"});
    insert_session(conn, {.id = "b-idle", .updated_at = ago(600)});
    insert_session(conn, {.id = "a-idle", .updated_at = ago(600)});
    insert_session(conn, {.id = "voted", .updated_at = ago(900)});
    // Quiet as long as the voted session. Its dismissal and the other's vote are what keep the two
    // out of the list.
    insert_session(conn, {.id = "dismissed", .updated_at = ago(900)});
    insert_session(conn, {.id = "foreign", .updated_at = ago(900), .workspace = "ws-other"});
    // Same activity time for the two idle sessions: id order.
    exec_sql(conn, "UPDATE sessions SET updated_at = (SELECT updated_at FROM sessions WHERE id = 'a-idle') "
                   "WHERE id = 'b-idle'");
    ASSERT_TRUE(db::sentiment::set_session_sentiment_vote(store.db(), "voted", "positive").ok());
    ASSERT_TRUE(db::sentiment::dismiss_session_sentiment_prompt(store.db(), "dismissed", "manual").ok());
    // Dismisses the same session twice; the check that follows expects the later reason to be the
    // stored one.
    ASSERT_TRUE(db::sentiment::dismiss_session_sentiment_prompt(store.db(), "dismissed", "auto_expired").ok());
    EXPECT_EQ(testing::count_rows(store.db(), "session_sentiment_prompt_dismissals",
                                  "session_id = 'dismissed' AND reason = 'auto_expired'"),
              1);

    auto ids_for = [&](std::int64_t limit) {
        std::vector<std::string> ids;
        auto prompts = list_pending_session_sentiment_prompts(store.db(), limit);
        EXPECT_TRUE(prompts.ok());
        if (prompts.ok())
            for (const auto& p : *prompts) ids.push_back(p.session_id);
        return ids;
    };
    // The longest quiet comes first: ten minutes for the idle pair, then two minutes for the
    // archived session.
    EXPECT_EQ(ids_for(25), (std::vector<std::string>{"a-idle", "b-idle", "archived-2m"}));
    EXPECT_EQ(ids_for(1), (std::vector<std::string>{"a-idle"}));
    EXPECT_EQ(ids_for(0), std::vector<std::string>{});
    // A limit of 0 gives nothing, while a negative one lifts the limit and gives all three.
    EXPECT_EQ(ids_for(-1).size(), 3u);

    ASSERT_TRUE(db::sentiment::clear_session_sentiment_vote(store.db(), "voted").ok());
    // With its vote cleared the session is due again, and at fifteen minutes it is the longest
    // quiet, so it leads the list.
    EXPECT_EQ(ids_for(25).front(), "voted");
    auto prompts = list_pending_session_sentiment_prompts(store.db(), 1);
    ASSERT_TRUE(prompts.ok());
    OrderedJson j = (*prompts)[0];
    // The detection time is taken from the result itself, because it depends on the clock; the
    // other members are fixed by the seed.
    EXPECT_EQ(j.dump(), R"({"sessionId":"voted","projectName":"demo","title":"a session","detectedAt":")" +
                            (*prompts)[0].detected_at + R"("})");
}

// Switches the active workspace on a store that is already open and expects the views and the vote
// to follow the setting at once.
TEST_F(ViewsStore, ViewsFollowTheActiveWorkspace) {
    insert_session(conn, {.id = "mine"});
    insert_session(conn, {.id = "theirs", .workspace = "ws-other"});
    insert_call(conn, {.call_id = "t1", .session_id = "theirs", .workspace = "ws-other"});
    ASSERT_TRUE(set_app_setting(conn, "active_workspace_id", "ws-other").ok());
    auto browser = build_session_browser_snapshot(store.db());
    ASSERT_TRUE(browser.ok());
    // The session of the former workspace must disappear as the other appears, so the list has
    // exactly one entry.
    ASSERT_EQ(browser->sessions.size(), 1u);
    EXPECT_EQ(browser->sessions[0].id, "theirs");
    auto tools = build_session_tools_snapshot(store.db(), "theirs");
    ASSERT_TRUE(tools.ok());
    EXPECT_EQ(tools->tool_calls.size(), 1u);
    // The session exists, but outside the active workspace, and gets the same answer as an id that
    // is not there.
    EXPECT_EQ(db::sentiment::set_session_sentiment_vote(store.db(), "mine",
                                                        "positive").error().message(), "session not found: mine");
}

}  // namespace
}  // namespace quorvane
