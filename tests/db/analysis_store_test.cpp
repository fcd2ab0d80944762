/*
 * Runs the analysis storage against temporary databases: what is read as input for one session,
 * what an analysis made from a summary stores, and how threads, turns and events live, fill their
 * byte budget and are settled after a restart. Small helpers build parsed sessions in memory,
 * write them and unwrap results. Rows go in through the repositories, or through raw SQL where a
 * test needs another workspace, broken JSON or a size that is only claimed. The checks then read
 * them back through the view builders, row counts or a reopened database.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "db/analysis_input_repository.h"
#include "db/analysis_repository.h"
#include "db/database.h"
#include "db/session_repository.h"
#include "models/analysis.h"
#include "models/analysis_input.h"
#include "models/parsed_session.h"
#include "support/temp_store.h"
#include "views/analysis.h"

namespace quorvane::testing {
namespace {

// The id also makes the title and source path, so two sessions differ in these by id alone. The
// cwd is what puts sessions in the same repository: those left at the default "/repo" are counted
// together.
ParsedSession session(std::string id, std::string cwd = "/repo") {
    ParsedSession s;
    s.id = id;
    s.title = "Session " + id;
    s.source_path = "/codex/sessions/" + id + ".jsonl";
    s.cwd = std::move(cwd);
    s.originator = "codex_cli_rs";
    s.cli_version = "0.50.0";
    s.source = "cli";
    return s;
}

// The byte count is stored as given and need not match the three characters of output, so a test
// can claim a 100000-byte search without building one. Without a time the call is undated.
ParsedToolCall call(const std::string& session_id, std::string id, std::string args, std::int64_t bytes,
                    std::optional<std::string> time = std::nullopt) {
    ParsedToolCall c;
    c.call_id = std::move(id);
    c.session_id = session_id;
    c.tool_name = "exec_command";
    c.arguments_json = std::move(args);
    c.output_text = "out";
    c.output_bytes = bytes;
    c.event_time = std::move(time);
    return c;
}

// A failed ASSERT returns from this helper only: the test is marked as failed, but its body goes
// on.
void store(const Database& db, const ParsedSession& s) {
    auto r = db::sessions::upsert_session(db, s);
    ASSERT_TRUE(r.ok()) << r.error().full();
}

// Uses EXPECT because ASSERT needs a function that returns void. The value is moved out, so a call
// can be checked and unwrapped in one expression.
template <typename T>
T ok(Result<T> r) {
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().full());
    return std::move(r).value();
}

// The overload for calls that give no value; the argument's type picks it.
void ok(Status st) { EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error().full()); }

TEST(AnalysisInputStore, ReadsTheSessionAndCountsTheRepository) {
    TempStore t;
    auto s = session("s1");
    s.total_tokens = 900;
    s.context_window = 1000;
    s.peak_context_tokens = 700;
    s.rate_limit_name = "spark";
    // The calls are listed latest first with the undated one at the end, so the order c0, c1, c2
    // expected below can't be the order of insertion.
    s.tool_calls = {call("s1", "c2", R"({"cmd":"rg a"})", 4000, "2026-01-01T00:00:02+00:00"),
                    call("s1", "c1", R"({"cmd":"rg b"})", 4000, "2026-01-01T00:00:01+00:00"),
                    call("s1", "c0", R"({"cmd":"ls"})", 10)};
    // Gives the ranking of tools a second name: exec_command has 4000 + 4000 = 8000 bytes and
    // apply_patch has 10.
    s.tool_calls[2].tool_name = "apply_patch";
    // The only memory artifact of the three sessions, hence the one memory session counted below.
    s.memory_artifacts = {ParsedMemoryArtifact{"s1", "global", "/g/AGENTS.md", 7000, 10, "text"}};
    ParsedConversationMessage m;
    m.session_id = "s1";
    m.role = "user";
    m.content_type = "input_text";
    m.content = "thanks";
    s.conversation_messages = {m};
    store(t.db(), s);
    // One huge broad search does not make a session count; two do.
    auto other = session("s2");
    other.tool_calls = {call("s2", "d1", R"({"cmd":"rg x"})", 100000)};
    store(t.db(), other);
    // Lies in another directory, so it must stay out of the repository's counts.
    store(t.db(), session("s3", "/elsewhere"));

    auto in = ok(db::analysis_input::read_analysis_input(t.db(), "s1"));
    EXPECT_EQ(in.cwd, "/repo");
    EXPECT_EQ(in.peak_context_tokens, 700);
    ASSERT_EQ(in.tool_calls.size(), 3u);
    EXPECT_EQ(*in.tool_calls[0].call_id, "c0");  // untimed calls first
    EXPECT_EQ(*in.tool_calls[1].call_id, "c1");
    ASSERT_EQ(in.top_tools.size(), 2u);
    EXPECT_EQ(in.top_tools[0].tool_name, "exec_command");
    EXPECT_EQ(in.top_tools[0].output_bytes, 8000);
    ASSERT_EQ(in.noisy_tool_calls.size(), 3u);
    // The entry carries no call id, although all three stored calls have one.
    EXPECT_FALSE(in.noisy_tool_calls[0].call_id);
    EXPECT_EQ(in.memory_artifacts.size(), 1u);
    EXPECT_EQ(in.conversation_messages.size(), 1u);
    // s1 and s2 share "/repo". Of these only s1 has two broad searches, so the next count is 1
    // although the single search of s2 is far larger.
    EXPECT_EQ(in.repo_recurrence.session_count, 2);
    EXPECT_EQ(in.repo_recurrence.broad_search_sessions, 1);
    EXPECT_EQ(in.repo_recurrence.validation_sessions, 0);
    EXPECT_EQ(in.repo_recurrence.memory_sessions, 1);
    EXPECT_EQ(*in.rate_limit.name, "spark");

    // An unknown session is an error for the input reader, while the sentiment builder below
    // succeeds with an empty optional. Callers have to tell the two apart.
    auto missing = db::analysis_input::read_analysis_input(t.db(), "nope");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "Query returned no rows");

    auto sentiment = ok(build_session_sentiment_analysis(t.db(), "s1"));
    ASSERT_TRUE(sentiment);
    // The one user message, "thanks", is what the prediction has to go on.
    EXPECT_EQ(*sentiment->predicted_sentiment, "positive");
    EXPECT_FALSE(ok(build_session_sentiment_analysis(t.db(), "nope")));
}

TEST(AnalysisStore, StoresAnAnalysisWithTheRuleFindings) {
    TempStore t;
    auto s = session("s1");
    // 90 of 100 tokens is the 90% quoted in the evidence text further down.
    s.total_tokens = 90;
    s.context_window = 100;
    store(t.db(), s);

    // A level-two "## Summary" does not count as the summary section, so the whole text becomes
    // the summary and loses just its final newline.
    auto record = ok(insert_analysis_from_summary(t.db(), "s1", "intro\n## Summary\nnot it\n# Details\nd\n", t.dir() / "no-codex"));
    EXPECT_EQ(record.summary, "intro\n## Summary\nnot it\n# Details\nd");
    // With a level-one heading the summary is the text up to the next heading, trimmed at both
    // ends.
    record = ok(insert_analysis_from_summary(t.db(), "s1", "# Summary\n  All good.  \n# Next\nx", t.dir() / "no-codex"));
    EXPECT_EQ(record.summary, "All good.");
    ASSERT_EQ(record.findings.size(), 2u);
    EXPECT_EQ(record.findings[0].rule_id, "TOK-001");
    EXPECT_EQ(record.findings[1].rule_id, "SENT-001");
    ASSERT_EQ(record.recommendations.size(), 2u);
    // Recommendations follow the order of the findings: the one at index 0 takes its evidence and
    // its fix from finding 0.
    EXPECT_EQ(record.recommendations[0].evidence, record.findings[0].evidence_summary);
    EXPECT_EQ(record.recommendations[0].fix, record.findings[0].recommendation_text);

    // Restart: the stored lists read back with their snake_case findings.
    Database again = t.reopen();
    auto conn = ok(again.connect());
    auto st = ok(conn.prepare("SELECT raw_response, findings_json, recommendations_json FROM analyses WHERE id = ?1"));
    // The record now holds the second insert, so this reads that row and not the first one.
    ok(st.bind_all(record.id));
    ASSERT_TRUE(ok(st.step()));
    // The raw response keeps the headings and spaces that were cut from the summary.
    EXPECT_EQ(st.text(0), "# Summary\n  All good.  \n# Next\nx");
    auto findings = decode_stored_findings(st.text(1));
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(findings[0].evidence_summary,
              "This session used 90% of the available context window (90 / 100 tokens).");
    EXPECT_NE(st.text(1).find("\"recommendation_text\""), std::string::npos);
    EXPECT_EQ(decode_stored_recommendations(st.text(2)).size(), 2u);

    // The failed insert must leave no row behind. The count of 2 below is the two good inserts,
    // which also shows that a second analysis does not replace the first.
    EXPECT_FALSE(insert_analysis_from_summary(t.db(), "nope", "# Summary\nx", t.dir() / "no-codex").ok());
    EXPECT_EQ(count_rows(t.db(), "analyses"), 2);
}

TEST(AnalysisStore, ThreadTurnsAndStateLifecycle) {
    TempStore t;
    const Database& db = t.db();
    // A session without a thread is not an error: it reads as idle with no thread id.
    auto idle = ok(build_session_analysis_state(db, "s1"));
    EXPECT_EQ(idle.status, "idle");
    EXPECT_FALSE(idle.thread_id);
    EXPECT_EQ(ok(db::analysis::next_analysis_turn_index(db, "s1")), 0);

    const std::string summary = (t.dir() / "summary.md").string();
    // The thread starts under a provisional id, and turns and events are stored under it before
    // the real id is known. The summary path is recorded although no file is there yet.
    ok(db::analysis::upsert_analysis_thread(db, "s1", "pending-s1", "/ws", "/ws/repo", summary, "running"));
    ok(db::analysis::update_analysis_thread_status(db, "s1", "running", std::nullopt, "2026-01-01T00:00:00+00:00",
                                                   std::nullopt));
    auto turn0 = ok(db::analysis::insert_analysis_thread_turn(db, "s1", "pending-s1", 0, "user", "analyse", "running"));
    // Skips indexes 1 and 2 on purpose. The next index is then 4, one above the highest stored,
    // where counting the two rows would give 2.
    ok(db::analysis::insert_analysis_thread_turn(db, "s1", "pending-s1", 3, "user", "again", "running"));
    EXPECT_EQ(ok(db::analysis::next_analysis_turn_index(db, "s1")), 4);
    auto event = ok(db::analysis::insert_analysis_thread_event(db, "s1", "pending-s1", 0, 1, "item.completed",
                                                               "agent_message", "i1", OrderedJson{{"text", "hi"}}));
    EXPECT_EQ(event.payload["text"], "hi");
    // The new id has to reach the event stored under the old one as well as the thread, as the row
    // count under thread-42 checks below.
    ok(db::analysis::replace_analysis_thread_id(db, "s1", "pending-s1", "thread-42"));
    // An id that matches nothing succeeds and changes nothing: the thread still reads as thread-42
    // below.
    ok(db::analysis::replace_analysis_thread_id(db, "s1", "no-such-id", "other"));
    ok(db::analysis::complete_analysis_thread_turn(db, "s1", 0, "completed", 10, 5, 2));
    // Completing a turn that does not exist is no error either, and it must not create one: two
    // turns are expected below.
    ok(db::analysis::complete_analysis_thread_turn(db, "s1", 99, "completed", std::nullopt, std::nullopt,
                                                   std::nullopt));
    // Passes no start time, and the state below still shows the one set earlier, so an empty
    // optional keeps the stored start and does not clear it.
    ok(db::analysis::update_analysis_thread_status(db, "s1", "failed", "boom", std::nullopt,
                                                   "2026-01-01T00:01:00+00:00"));

    // The summary file does not exist yet: the state reads without sections.
    auto state = ok(build_session_analysis_state(db, "s1"));
    EXPECT_EQ(*state.thread_id, "thread-42");
    EXPECT_EQ(state.status, "failed");
    EXPECT_EQ(*state.last_error, "boom");
    EXPECT_EQ(*state.last_turn_started_at, "2026-01-01T00:00:00+00:00");
    EXPECT_TRUE(state.summary_sections.empty());
    ASSERT_EQ(state.turns.size(), 2u);
    // The insert returned the row id of turn 0, which must come back first.
    EXPECT_EQ(state.turns[0].id, turn0);
    EXPECT_EQ(*state.turns[0].input_tokens, 10);
    EXPECT_TRUE(state.turns[0].completed_at);
    ASSERT_EQ(state.events.size(), 1u);
    EXPECT_EQ(count_rows(db, "analysis_thread_events", "thread_id = 'thread-42'"), 1);

    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the state is read again.
    std::ofstream(summary) << "# Summary\nDone.\n";
    // The file is read when the state is built, so the new section shows up without any write to
    // the database.
    state = ok(build_session_analysis_state(db, "s1"));
    ASSERT_EQ(state.summary_sections.size(), 1u);
    EXPECT_EQ(state.summary_sections[0].content, "Done.");
    OrderedJson j = state;
    // The payload comes out as nested JSON, not as a string holding JSON.
    EXPECT_EQ(j["events"][0]["payload"]["text"], "hi");
    EXPECT_EQ(j.begin().key(), "sessionId");

    // A summary path that cannot be read as a file fails the state with the fixed message.
    ok(db::analysis::upsert_analysis_thread(db, "s1", "thread-42", "/ws", "/ws/repo", t.dir().string(), "completed"));
    // The path now names a directory. A file that is absent just gives no sections, as above, but
    // a path that exists and can't be read is an error.
    auto broken = build_session_analysis_state(db, "s1");
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().message(), "failed to read analysis summary at " + t.dir().string());
}

TEST(AnalysisStore, StoredPayloadThatIsNotJsonReadsAsNull) {
    TempStore t;
    auto conn = t.connect();
    // Raw SQL, because the insert function takes a JSON value and could not write this cut-off
    // text.
    ok(conn.exec(
        "INSERT INTO analysis_thread_events (session_id, workspace_id, thread_id, turn_index, sequence, event_type, "
        "payload_json, created_at) VALUES ('s1', 'workspace-personal-default', 't', 0, 0, 'x', '{broken', 'now')"));
    // No thread row exists here, yet the event is listed, and its bad payload must not fail the
    // whole state.
    auto state = ok(build_session_analysis_state(t.db(), "s1"));
    ASSERT_EQ(state.events.size(), 1u);
    EXPECT_TRUE(state.events[0].payload.is_null());
}

TEST(AnalysisStore, ThreadOfAnotherWorkspaceReadsIdleAndMovesOnUpsert) {
    TempStore t;
    auto conn = t.connect();
    // The row has the session's id but belongs to another workspace, so the first read below must
    // not see it.
    ok(conn.exec(
        "INSERT INTO analysis_threads (session_id, workspace_id, thread_id, workspace_path, repo_copy_path, "
        "summary_file_path, status, created_at, updated_at) VALUES ('s1', 'other', 't', '/w', '/r', '/s', "
        "'completed', '2020-01-01T00:00:00+00:00', '2020-01-01T00:00:00+00:00')"));
    EXPECT_EQ(ok(build_session_analysis_state(t.db(), "s1")).status, "idle");
    ok(db::analysis::upsert_analysis_thread(t.db(), "s1", "t", "/w", "/r", "/nonexistent/summary.md", "running"));
    auto state = ok(build_session_analysis_state(t.db(), "s1"));
    EXPECT_EQ(state.status, "running");
    // The creation time from 2020 survives, so the upsert took over the existing row and did not
    // add a new one.
    EXPECT_EQ(*state.created_at, "2020-01-01T00:00:00+00:00");
}

TEST(AnalysisStore, EventBudgetDeletesOldestFirst) {
    // An empty setting means that the key has no row at all; expected_mib is the budget that must
    // come out of the setting.
    struct Case {
        std::string id;
        std::optional<std::string> setting;
        std::int64_t expected_mib;
    };
    // A value that is not purely a whole number, even by one space, gives the default of 1024. A
    // number is clamped to 128 through 8192: 64 and -5 become 128, 99999 becomes 8192, and 300
    // stays.
    const std::vector<Case> cases{
        {"missing", std::nullopt, 1024}, {"word", "lots", 1024},  {"leading space", " 200", 1024},
        {"trailing space", "200 ", 1024}, {"64 clamps up", "64", 128}, {"99999 clamps down", "99999", 8192},
        {"negative", "-5", 128},         {"in range", "300", 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        TempStore t;
        auto conn = t.connect();
        if (c.setting)
            ok(conn.execute("INSERT INTO app_settings (key, value, updated_at) VALUES ('analysis_event_budget_mb', ?1, 'now')",
                            *c.setting));
        // Old rows without payload_bytes count by their text length.
        const std::int64_t budget = c.expected_mib * 1'048'576;
        // The two old rows together fill the budget exactly. For 300 MiB that is 314572800 bytes,
        // 157286400 in each row. The sizes are only claimed in payload_bytes while the payload is
        // one character, so no large text is written.
        ok(conn.execute(
            "INSERT INTO analysis_thread_events (session_id, workspace_id, thread_id, turn_index, sequence, "
            "event_type, payload_json, payload_bytes, created_at) VALUES "
            "('old', 'workspace-personal-default', 't', 0, 0, 'x', '1', ?1, 'now'), "
            "('old', 'workspace-personal-default', 't', 0, 1, 'x', '1', ?2, 'now'), "
            "('old', 'other-workspace', 't', 0, 0, 'x', '1', ?1, 'now')",
            budget / 2, budget / 2));
        // However small, the new event goes over a budget that is already full, so exactly one old
        // row has to go. Had the setting been read as a larger budget, all three would stay.
        auto record = ok(db::analysis::insert_analysis_thread_event(t.db(), "s1", "t", 0, 0, "x", std::nullopt,
                                                                    std::nullopt, OrderedJson("small")));
        // The first old event made room; the second and the new one stay.
        EXPECT_EQ(count_rows(t.db(), "analysis_thread_events", "workspace_id = 'workspace-personal-default'"), 2);
        // Only the second old row has sequence 1, so this shows that the older of the two was
        // deleted.
        EXPECT_EQ(count_rows(t.db(), "analysis_thread_events", "sequence = 1"), 1);
        // The other workspace's row is neither deleted nor counted: its half would push the sum to
        // one and a half budgets.
        EXPECT_EQ(count_rows(t.db(), "analysis_thread_events", "workspace_id = 'other-workspace'"), 1);
        EXPECT_GT(record.id, 0);
    }
}

TEST(AnalysisStore, AnEventLargerThanTheBudgetDeletesEverythingAndItself) {
    TempStore t;
    auto conn = t.connect();
    // 128 is the smallest budget a setting can give, which keeps the oversized payload as small as
    // possible.
    ok(conn.exec("INSERT INTO app_settings (key, value, updated_at) VALUES ('analysis_event_budget_mb', '128', 'now')"));
    ok(conn.exec(
        "INSERT INTO analysis_thread_events (session_id, workspace_id, thread_id, turn_index, sequence, event_type, "
        "payload_json, created_at) VALUES ('old', 'workspace-personal-default', 't', 0, 0, 'x', '\"abc\"', 'now')"));
    // 134217729 characters, one more than the budget even before JSON adds its quotes. Deleting
    // the old row can't make enough room, so the new one goes too.
    const std::string big(128 * 1'048'576 + 1, 'x');
    auto record = ok(db::analysis::insert_analysis_thread_event(t.db(), "s1", "t", 0, 0, "x", std::nullopt,
                                                                std::nullopt, OrderedJson(big)));
    // The insert still reports success and an id above that of the old row, although its own row
    // is already gone. Callers can't take the id as proof that the event is stored.
    EXPECT_GT(record.id, 1);
    EXPECT_EQ(count_rows(t.db(), "analysis_thread_events"), 0);
}

TEST(AnalysisStore, StartUpSettlesRunsLeftRunning) {
    TempStore t;
    const Database& db = t.db();
    ok(db::analysis::upsert_analysis_thread(db, "s1", "t", "/w", "/r", "/s", "running"));
    // Completed but without a completion time, so any change made to it by the settling would show
    // below.
    ok(db::analysis::insert_analysis_thread_turn(db, "s1", "t", 0, "user", "p", "completed"));
    ok(db::analysis::insert_analysis_thread_turn(db, "s1", "t", 1, "user", "p", "running"));
    ok(db::analysis::settle_interrupted_analysis_runs(db));
    // Read through a reopened database, so the settled states are known to be stored.
    Database again = t.reopen();
    auto state = ok(build_session_analysis_state(again, "s1"));
    EXPECT_EQ(state.status, "interrupted");
    EXPECT_TRUE(state.last_turn_completed_at);
    EXPECT_EQ(state.turns[0].status, "completed");
    // Still empty: only the turn left running gets a completion time and the new status.
    EXPECT_FALSE(state.turns[0].completed_at);
    EXPECT_EQ(state.turns[1].status, "interrupted");
    EXPECT_TRUE(state.turns[1].completed_at);
}

}  // namespace
}  // namespace quorvane::testing
