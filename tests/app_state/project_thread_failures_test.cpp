// How a turn that goes wrong ends, with the scripted fake app-server: each reason stored and
// announced as Codex or the system gave it, the Codex thread kept once Codex named it, no secret
// of the child's in any row, event or log line, a store write that fails settling the run anyway,
// and the rows one run may store bounded.
#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "app_state/project_threads.h"
#include "app_state/project_threads_fixture.h"
#include "app_state/thread_run_events.h"
#include "core/log.h"
#include "db/connection.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Scripts turns that fail, quote secrets, cannot be stored or overflow the limits, and compares
// what the events, the thread detail, the tables and the log hold afterwards. The builders nest:
// after_turn_start wraps after_thread_start, and notification makes their send steps, so a case
// spells out just the part where it goes wrong. The scripted tests install the script, create the
// thread, send a message and wait in until_settled before they read the outcome, because a worker
// runs the turn. The last test has no child and feeds RunEventRecorder directly.
Json notification(const std::string& method, const Json& params) {
    return Json{{"send", Json{{"method", method}, {"params", params}}}};
}
// The plain successful end, shared by the tests whose subject is storage and not the way a turn
// ends.
const Json kTurnCompleted = notification("turn/completed", {{"turn", {{"status", "completed"}}}});

// The handshake and the thread answered, then `rest`; the thread is Codex's "codex-thread-1".
Json after_thread_start(const std::vector<Json>& rest) {
    // One request is read and answered with the thread's id, so a case that goes wrong in the
    // `rest` steps has already had its Codex thread named.
    Json steps = Json::array({{{"handshake", true}}, {{"read", 1}}, {{"reply", {{"thread", {{"id", "codex-thread-1"}}}}}}});
    for (const auto& step : rest) steps.push_back(step);
    return steps;
}
// ... and the turn started as "turn-a".
Json after_turn_start(const std::vector<Json>& rest) {
    // The next request read is the one that starts the turn. Its reply and the turn/started
    // notification carry the same id, and that notification is stored too, so the row counts
    // further down include it.
    Json steps = after_thread_start({{{"read", 1}},
                                     {{"reply", {{"turn", {{"id", "turn-a"}}}}}},
                                     notification("turn/started", {{"turn", {{"id", "turn-a"}}}})});
    for (const auto& step : rest) steps.push_back(step);
    return steps;
}

// Collects log lines for as long as it lives. The sink holds `this`, so the destructor removes the
// sink before the members go. Lines may come from the worker's thread while the test reads, hence
// the mutex around both the push and the joined copy. Declare it before the message is sent, or
// the run's early lines are missed.
struct LogLines {
    std::mutex mutex;
    std::vector<std::string> lines;
    LogLines() {
        log::set_sink([this](log::Level, std::string_view target, std::string_view m) {
            std::lock_guard lock(mutex);
            lines.push_back(std::string(target) + ": " + std::string(m));
        });
    }
    ~LogLines() { log::set_sink(nullptr); }
    std::string joined() {
        std::lock_guard lock(mutex);
        std::string out;
        for (const auto& l : lines) out += l + "\n";
        return out;
    }
};

// Each case gets a thread of its own, and the same reason must turn up in the last event, in the
// thread's last_error and in the turn's error_text.
TEST_F(ProjectThreads, AFailedTurnShowsItsReasonAndKeepsTheCodexThreadItStarted) {
    const fs::path empty_path = store.dir() / "empty-path";
    fs::create_directories(empty_path);
    struct Case {
        const char* name;
        Json script;
        std::string error;
        // Empty where the run fails before an id arrives. Otherwise the id has to outlive the
        // failure.
        std::optional<std::string> codex_thread;
        bool without_codex = false;
    };
    // The cases follow a run from its start to its end: no child at all, the turn request refused,
    // then three ways the stream breaks mid-turn, then Codex reporting the failure itself. The
    // long line is 17 << 20 = 17,825,792 bytes, above the 16 MiB limit of 16,777,216.
    const Case cases[] = {
        {"no Codex CLI", Json::array(), "codex binary was not found on PATH; install Codex CLI or set CODEX_BIN",
         std::nullopt, true},
        {"the turn refused",
         after_thread_start({{{"read", 1}}, {{"reply_error", {{"code", -32600}, {"message", "usage limit reached"}}}},
                             {{"wait_eof", true}}}),
         R"(codex app-server request turn/start failed: {"code":-32600,"message":"usage limit reached"}. stderr_tail=)",
         "codex-thread-1"},
        {"a line too long", after_turn_start({{{"big", 17 << 20}}}),
         "The turn was stopped: codex app-server wrote a line longer than 16 MiB.", "codex-thread-1"},
        {"a line that is not JSON", after_turn_start({{{"send", "{not json"}}, {{"wait_eof", true}}}),
         "The turn was stopped: failed to decode app-server JSON message.", "codex-thread-1"},
        {"the child gone mid-turn", after_turn_start({{{"exit", 3}}}), "Codex app-server stream closed unexpectedly.",
         "codex-thread-1"},
        {"Codex failing the turn",
         after_turn_start({notification("turn/completed",
                                        {{"turn", {{"status", "failed"}, {"error", {{"message", "model overloaded"}}}}}}),
                           {{"wait_eof", true}}}),
         "model overloaded", "codex-thread-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop because the cases after the first need a Codex they can start,
        // so the changed environment must end with its case.
        testing::ScopedEnv local;
        if (c.without_codex) {
            // Both ways to a binary that the expected message mentions are closed: CODEX_BIN is
            // unset and PATH holds one empty directory.
            local.set("CODEX_BIN", nullptr);
            local.set("PATH", empty_path.c_str());
        }
        script(c.script);
        auto created = create_project_thread(state, creation());
        ASSERT_TRUE(created);
        ASSERT_TRUE(send_project_thread_message(state, created->id, "do it"));
        const auto events = until_settled(created->id);
        // until_settled returns an empty list when the wait runs out, and back() on an empty
        // vector is undefined, so this has to stop the test.
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back()["eventType"], "thread.failed");
        EXPECT_EQ(events.back()["error"], c.error);
        auto detail = *get_project_thread_detail(state, created->id);
        EXPECT_EQ(detail.thread.status, "failed");
        EXPECT_EQ(detail.thread.last_error, c.error);
        EXPECT_EQ(detail.turns.back().error_text, c.error);
        // Codex named the thread before the turn went wrong: the next message continues it.
        EXPECT_EQ(detail.thread.codex_thread_id, c.codex_thread);
    }
}

// Sends both keys through the ways a child can quote them, then searches everything the run left
// behind for either key.
TEST_F(ProjectThreads, NothingTheChildQuotesCarriesTheSecretsItWasHanded) {
    // The copied login's key, and a key of the application's environment the child inherits.
    const std::string login_key = "sk-test-login-key";
    const std::string env_key = "sk-planted-environment-key";
    env.set("OPENAI_API_KEY", env_key.c_str());
    // Installed before the first run starts, so that its log lines are searched along with the
    // rows and events.
    LogLines logged;
    // The login's key travels in an error notification in the middle of the turn, the
    // environment's key in the reason of the failed turn. The first does not become the final
    // error, so it is looked for in the collected text at the end.
    script(after_turn_start(
        {notification("error", {{"error", {{"message", "401 for key " + login_key}}}}),
         {{"stderr_env", "OPENAI_API_KEY"}},
         notification("turn/completed",
                      {{"turn", {{"status", "failed"}, {"error", {{"message", "rejected " + env_key}}}}}}),
         {{"wait_eof", true}}}));
    auto created = create_project_thread(state, creation());
    ASSERT_TRUE(created);
    ASSERT_TRUE(send_project_thread_message(state, created->id, "go"));
    auto events = until_settled(created->id);
    // Just the key is replaced. The words around it stay, so the reason remains readable.
    EXPECT_EQ(events.back()["error"], "rejected [redacted]");

    // An error object of a request, too.
    script(after_thread_start({{{"read", 1}},
                               {{"reply_error", {{"code", 1}, {"message", "bad key " + login_key + " / " + env_key}}}},
                               {{"wait_eof", true}}}));
    // The same thread takes another message after its failure. Here both keys stand in one
    // message, and each must be replaced on its own.
    ASSERT_TRUE(send_project_thread_message(state, created->id, "again"));
    events = until_settled(created->id);
    EXPECT_NE(std::string(events.back()["error"]).find("bad key [redacted] / [redacted]"), std::string::npos);

    // Gathers the log, the payloads of all the handle's events, the detail as it is serialized,
    // and every column of the four tables. A new table that stores child text belongs in this
    // list, or the search will not see it.
    std::string everything = logged.joined();
    for (const auto& e : handle->events()) everything += e.payload.dump() + "\n";
    auto detail = *get_project_thread_detail(state, created->id);
    everything += OrderedJson(detail).dump();
    for (const char* table : {"project_threads", "project_thread_turns", "project_thread_runtime_events",
                              "project_thread_items"}) {
        auto conn = store.db().connect();
        ASSERT_TRUE(conn);
        auto st = conn->prepare(fmt::format("SELECT * FROM {}", table));
        ASSERT_TRUE(st);
        while (*st->step())
            for (int i = 0; i < st->column_count(); ++i) everything += st->opt_text(i).value_or("") + "\n";
    }
    EXPECT_EQ(everything.find(login_key), std::string::npos) << everything;
    EXPECT_EQ(everything.find(env_key), std::string::npos) << everything;
    // Guards the two searches above: they would also pass on an empty text. This shows that the
    // message did reach the collected text, with its key replaced.
    EXPECT_NE(everything.find("401 for key [redacted]"), std::string::npos);
}

// Codex completes the turn, yet the thread cannot be marked idle. The run must still settle, with
// the storage error as its reason.
TEST_F(ProjectThreads, AnEndThatCannotBeStoredIsLoggedAndTheRunEndsFailed) {
    LogLines logged;
    // The store refuses the thread's settled state, as a full disk would.
    {
        auto conn = store.db().connect();
        ASSERT_TRUE(conn);
        // The trigger aborts an update that sets the status to 'idle' and lets other values
        // through. The later write of 'failed' therefore succeeds, which is what lets the detail
        // show the failure.
        ASSERT_TRUE(conn->exec("CREATE TRIGGER refuse_idle BEFORE UPDATE OF status ON project_threads "
                               "WHEN NEW.status = 'idle' BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
    }
    script(after_turn_start({kTurnCompleted, {{"wait_eof", true}}}));
    auto created = create_project_thread(state, creation());
    ASSERT_TRUE(created);
    ASSERT_TRUE(send_project_thread_message(state, created->id, "go"));
    auto events = until_settled(created->id);
    // The reason joins a fixed opening with the text the trigger raises, so a change to either
    // string has to be made in both places.
    const std::string why = "the end of the turn could not be stored: database or disk is full";
    EXPECT_EQ(events.back()["eventType"], "thread.failed");
    EXPECT_EQ(events.back()["error"], why);
    auto detail = *get_project_thread_detail(state, created->id);
    EXPECT_EQ(detail.thread.status, "failed");
    EXPECT_EQ(detail.thread.last_error, why);
    EXPECT_NE(logged.joined().find("storing the thread's state of " + created->id + " failed"), std::string::npos)
        << logged.joined();
}

// Covers two savings: streamed pieces folded into one row, and long texts cut before they are
// stored.
TEST_F(ProjectThreads, ARunStoresStreamedDeltasAsOneRowAndLongTextsCut) {
    // Each big text is 12 << 20 = 12,582,912 bytes, under the 16 MiB line limit, so the turn goes
    // on and the cutting is what gets tested.
    script(after_turn_start({{{"deltas", 3000}},
                             notification("item/completed", {{"item", {{"type", "agentMessage"}, {"id", "msg_1"}}}}),
                             {{"big", 12 << 20}},
                             {{"big", 12 << 20}},
                             kTurnCompleted,
                             {{"wait_eof", true}}}));
    auto created = create_project_thread(state, creation());
    ASSERT_TRUE(created);
    ASSERT_TRUE(send_project_thread_message(state, created->id, "go"));
    EXPECT_EQ(until_settled(created->id).back()["status"], "idle");

    auto detail = *get_project_thread_detail(state, created->id);
    std::vector<std::string> kinds;
    for (const auto& row : detail.timeline) kinds.push_back(row.kind);
    // A completed item gives two entries, its event and then the item itself. Index 1 is thus the
    // folded delta row, and index 5 the item of the first 12 MiB text.
    EXPECT_EQ(kinds, (std::vector<std::string>{"turn/started", "item/agentMessage/delta", "item/completed",
                                               "agentMessage", "item/completed", "agentMessage", "item/completed",
                                               "agentMessage", "turn/completed"}));
    const Json folded = detail.timeline[1].payload.value();
    EXPECT_EQ(folded["deltaCount"], 3000);
    // The script's pieces are 5 bytes long, so the folded text has 3000 * 5 = 15,000 bytes and
    // nothing is lost by folding.
    EXPECT_EQ(folded["delta"].get<std::string>().size(), 3000u * 5);
    EXPECT_EQ(folded["itemId"], "msg_1");
    // Two texts of 12 MiB, each in an event and an item: four cut copies, not 48 MiB.
    EXPECT_EQ(testing::count_rows(store.db(), "project_thread_runtime_events", "length(payload_json) > 70000"), 0);
    EXPECT_EQ(testing::count_rows(store.db(), "project_thread_items", "length(payload_json) > 70000"), 0);
    // The text is cut so that the whole row holds within 64 KiB, and says how much it left out.
    EXPECT_LE(detail.timeline[5].payload.text().size(), kMaxStoredText);
    const std::string text = detail.timeline[5].payload.value()["text"].get<std::string>();
    // The marker's position is the number of bytes kept, and the number behind it is the count
    // left out. If 65,000 bytes were kept, the marker would say 12,517,912, and together they make
    // 12,582,912. stoull stops at the space after the digits.
    const auto marker = text.rfind("\n… [");
    ASSERT_NE(marker, std::string::npos);
    EXPECT_TRUE(text.ends_with(" more bytes not stored]"));
    EXPECT_EQ(marker + std::stoull(text.substr(marker + std::string_view("\n… [").size())), std::size_t{12} << 20);
}

// Sends 500 notifications more than the row budget and checks that the surplus is counted in one
// closing row.
TEST_F(ProjectThreads, ARunStoresAtMostItsBudgetAndSaysWhatItLeftOut) {
    script(after_turn_start({{{"notifications", static_cast<int>(kMaxRunRows) + 500}}, kTurnCompleted,
                             {{"wait_eof", true}}}));
    auto created = create_project_thread(state, creation());
    ASSERT_TRUE(created);
    ASSERT_TRUE(send_project_thread_message(state, created->id, "go"));
    // The run still ends as Codex said, its end read past the budget.
    EXPECT_EQ(until_settled(created->id).back()["status"], "idle");
    const std::string thread = "thread_id = '" + created->id + "'";
    // The extra row is the summary, which is stored on top of the budget.
    EXPECT_EQ(testing::count_rows(store.db(), "project_thread_runtime_events", thread), kMaxRunRows + 1);
    auto detail = *get_project_thread_detail(state, created->id);
    EXPECT_EQ(detail.timeline.back().kind, "thread.events.omitted");
    // turn/started takes one row of the budget, leaving kMaxRunRows - 1 for the kMaxRunRows + 500
    // notifications. That leaves out 501, and turn/completed makes 502.
    EXPECT_EQ(detail.timeline.back().payload.value()["omittedEvents"], 502);  // 501 status changes, the end
}

// What a run stores of notifications whose texts are each within the row bound yet add up to far
// more, recorded straight into a thread: every row's stored payload within 64 KiB, the streamed
// texts kept whole across their rows, and the run's bytes within 32 MiB with the row about to be
// stored counted, the rest counted in the last row.
TEST_F(ProjectThreads, EveryStoredRowAndEveryRunStaysWithinItsBounds) {
    auto created = create_project_thread(state, creation());
    ASSERT_TRUE(created);
    // Raised before each recorder is made, so the cases share one thread while the queries, which
    // filter on turn_index, see a single run.
    std::int64_t turn = 0;
    // The largest and the sum of the run's stored payloads in a table.
    const auto largest = [&](const char* table) {
        auto conn = store.connect();
        auto st = conn.prepare(fmt::format("SELECT coalesce(max(length(CAST(payload_json AS BLOB))), 0), "
                                           "coalesce(sum(length(CAST(payload_json AS BLOB))), 0) FROM {} "
                                           "WHERE thread_id = ?1 AND turn_index = ?2", table));
        EXPECT_TRUE(st.ok());
        if (!st.ok()) return std::pair<std::int64_t, std::int64_t>{};
        (void)st->bind_all(created->id, turn);
        EXPECT_TRUE(st->step().value_or(false));
        return std::pair{st->int64(0), st->int64(1)};
    };
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, Json>> notifications;
    };
    // A text here has 65,436 bytes and fits the bound alone, but 240 of them make 15,704,640.
    // Cutting texts one at a time would not bring the row under 64 KiB.
    Json many_texts = Json::array();
    for (int i = 0; i < 240; ++i) many_texts.push_back(std::string(64 * 1024 - 100, 'a' + i % 26));
    // Written as JSON the numbers take 88,890 digits and 19,999 commas, well over 65,536 bytes,
    // and there is no text among them to cut.
    Json many_numbers = Json::array();
    for (int i = 0; i < 20'000; ++i) many_numbers.push_back(i);
    std::vector<std::pair<std::string, Json>> streamed;
    std::string streamed_text;
    for (int i = 0; i < 3000; ++i) {
        // The quotes, newline and tab cost four more bytes once escaped. The 3000 pieces add up to
        // 58,890 raw bytes, which would fit one row, but to 70,890 escaped, which do not. A bound
        // measured on the raw text would fail here.
        const std::string piece = fmt::format("line {} \"quoted\"\n\t", i);
        streamed_text += piece;
        streamed.emplace_back("item/agentMessage/delta", Json{{"itemId", "msg_1"}, {"delta", piece}});
    }
    const Case cases[] = {
        {"three items of 15 MiB in texts under 64 KiB",
         {{"item/completed", {{"item", {{"type", "agentMessage"}, {"id", "a"}, {"parts", many_texts}}}}},
          {"item/completed", {{"item", {{"type", "agentMessage"}, {"id", "b"}, {"parts", many_texts}}}}},
          {"item/completed", {{"item", {{"type", "agentMessage"}, {"id", "c"}, {"parts", many_texts}}}}}}},
        {"one text of 1 MiB", {{"thread/status", {{"text", std::string(1 << 20, 'x')}}}}},
        {"members alone over the bound", {{"thread/status", {{"numbers", many_numbers}}}}},
        {"streamed pieces with escapes", streamed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ++turn;
        std::vector<ProjectThreadTimelineRow> emitted;
        // The callback keeps the rows in the order they are announced, to be compared with what
        // the tables hold.
        RunEventRecorder recorder(store.db(), created->id, turn,
                                  [&](const std::string&, ProjectThreadTimelineRow row) { emitted.push_back(row); });
        for (const auto& [method, params] : c.notifications) ASSERT_TRUE(recorder.record(method, params));
        recorder.finish();
        ASSERT_FALSE(emitted.empty());
        // These runs stay within the run's budget once their rows are cut, so no summary row may
        // appear.
        EXPECT_NE(emitted.back().kind, "thread.events.omitted");
        EXPECT_LE(largest("project_thread_runtime_events").first, static_cast<std::int64_t>(kMaxStoredText));
        EXPECT_LE(largest("project_thread_items").first, static_cast<std::int64_t>(kMaxStoredText));
        // Picks out the streamed case by its 3000 notifications; the others have three or one.
        if (c.notifications.size() == streamed.size()) {
            std::string joined;
            std::int64_t count = 0;
            for (const auto& row : emitted) {
                joined += row.payload.value()["delta"].get<std::string>();
                count += row.payload.value()["deltaCount"].get<std::int64_t>();
            }
            EXPECT_GT(emitted.size(), 1u);
            // Streamed text is split over several rows and not cut, so joining the rows in order
            // must give back the exact text, and their counts the number of pieces.
            EXPECT_EQ(joined, streamed_text);
            EXPECT_EQ(count, 3000);
        }
    }

    // Rows near the bound each: the run takes what fits within its bytes and counts the rest.
    ++turn;
    // Enough to pass the byte budget: a 100 KiB text is cut to nearly 64 KiB, and 32 MiB holds 512
    // rows of exactly 64 KiB, fewer than the 600 sent.
    constexpr int kSent = 600;
    std::vector<ProjectThreadTimelineRow> emitted;
    RunEventRecorder recorder(store.db(), created->id, turn,
                              [&](const std::string&, ProjectThreadTimelineRow row) { emitted.push_back(row); });
    for (int i = 0; i < kSent; ++i)
        ASSERT_TRUE(recorder.record("thread/status", {{"text", std::string(100 * 1024, 'y')}, {"n", i}}));
    recorder.finish();
    ASSERT_EQ(emitted.back().kind, "thread.events.omitted");
    const auto omitted = emitted.back().payload.value()["omittedEvents"].get<std::int64_t>();
    // The summary row is not one of the notifications, hence the - 1. Stored and omitted together
    // must account for all 600.
    EXPECT_EQ(static_cast<std::int64_t>(emitted.size()) - 1 + omitted, kSent);
    // The summary row is in the table's sum as well, so its payload is taken off before the rest
    // is held against the budget.
    const auto stored_bytes = largest("project_thread_runtime_events").second -
                              static_cast<std::int64_t>(emitted.back().payload.text().size());
    EXPECT_LE(stored_bytes, static_cast<std::int64_t>(kMaxRunBytes));
    // The lower bound shows that the run did not stop early: less than one full row's room is
    // left.
    EXPECT_GT(stored_bytes, static_cast<std::int64_t>(kMaxRunBytes - kMaxStoredText));
}

}  // namespace
}  // namespace quorvane
