/*
 * Runs the Codex session parser over small JSONL session files and checks what it returns: header
 * values, title, tool calls, reasoning, messages, turn events, token totals and errors. Most tests
 * build lines as text, write them into a temporary Codex home and parse the real file, so reading,
 * UTF-8 checks and line splitting are covered along with the JSON. Two outcomes are kept apart
 * throughout: a line that is passed over, sometimes counted as unreadable, and a line that fails
 * the whole file. Later tests compare parses that reuse buffers or resume a growing file with a
 * plain parse from the first line, using a text dump of the session as the measure of equality.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "codex/session_parser.h"
#include "core/json.h"
#include "support/child_run.h"
#include "support/temp_store.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The header many tests start from. Its id `s1` reappears in derived ids such as `s1:web_search:1`
// and `s1:prompt-1`, its cwd gives the title `api` despite the trailing slash, and that same cwd
// is the prefix replaced by `{workdir}` in command signatures. Changing any of these values, or
// the midnight time, alters expectations in several tests.
const std::string kMeta =
    R"({"timestamp":"2025-01-01T00:00:00Z","type":"session_meta","payload":{"id":"s1","timestamp":"2025-01-01T00:00:00Z","cwd":"/srv/projects/api/"}})";

// Writes the text as a session file in a fresh Codex home and parses it.
class SessionFile {
public:
    // The stream is a temporary, so it is flushed and closed at the end of its statement, before
    // the parser opens the file. Each call truncates and rewrites the same `s.jsonl`, which lets
    // one object serve several parses in a row while other files in its home, such as a session
    // index, stay in place.
    Result<ParsedSession> parse(const std::string& text) {
        fs::create_directories(home_.path() / "sessions");
        path_ = home_.path() / "sessions" / "s.jsonl";
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
        return parse_session_file(path_, home_.path());
    }
    // Ends each line with a newline, the last one included, so the parser sees only finished
    // lines. A test that needs a torn or unterminated last line has to call `parse` with its own
    // text.
    Result<ParsedSession> lines(const std::vector<std::string>& lines) {
        std::string text;
        for (const auto& l : lines) text += l + "\n";
        return parse(text);
    }
    const fs::path& home() const { return home_.path(); }
    const fs::path& path() const { return path_; }

private:
    TempDir home_;
    // Empty until the first parse; tests that use `path()` directly must have parsed something
    // first, even an empty text.
    fs::path path_;
};

// Pastes its arguments into the JSON unescaped: the payload must be a complete JSON value, and a
// quote in the type or time would break the line. Some tests use this on purpose to make malformed
// lines. The default time is one second after the one in `kMeta`, so a line that counts for time
// moves `updated_at`.
std::string line(const std::string& type, const std::string& payload, const std::string& ts = "2025-01-01T00:00:01Z") {
    return R"({"timestamp":")" + ts + R"(","type":")" + type + R"(","payload":)" + payload + "}";
}

// Returns the first call with this id, or null when there is none, so a test should assert the
// pointer before reading through it where the call might be absent. The pointer refers into the
// session's own vector and is valid only while that session lives unchanged.
const ParsedToolCall* find_call(const ParsedSession& s, const std::string& id) {
    for (const auto& c : s.tool_calls)
        if (c.call_id == id) return &c;
    return nullptr;
}

TEST(SessionParser, MetaOnlySession) {
    SessionFile f;
    // The time stands only on the line, not in the payload. The two feed different members: the
    // line's time becomes `updated_at`, while `started_at` comes from the payload and therefore
    // stays empty here.
    auto s = f.lines({R"({"timestamp":"2025-02-03T04:05:06.789Z","type":"session_meta","payload":{"id":"abc"}})"});
    ASSERT_TRUE(s.ok()) << s.error().full();
    EXPECT_EQ(s->id, "abc");
    EXPECT_EQ(s->title, "Codex session");
    EXPECT_EQ(s->model_provider, "openai");
    EXPECT_FALSE(s->model_provider_stated);  // the default stands in for a provider the file does not name
    EXPECT_TRUE(s->models.empty());
    EXPECT_EQ(s->updated_at, "2025-02-03T04:05:06.789Z");
    EXPECT_FALSE(s->started_at.has_value());
    EXPECT_EQ(s->total_tokens + s->total_input_tokens + s->context_window + s->peak_context_tokens, 0);
    EXPECT_EQ(s->plan_type, "");
    EXPECT_TRUE(s->tool_calls.empty() && s->thinking_blocks.empty() && s->conversation_messages.empty() &&
                s->conversation_turn_events.empty() && s->memory_artifacts.empty());
    EXPECT_EQ(s->source_path, f.path().string());

    // An empty provider is kept as written instead of being replaced by the default, yet it still
    // counts as not stated. The `source` member is an object here, and it is stored as compact
    // JSON with its keys sorted, so `b` before `a` in the file comes out as `a` before `b`.
    auto empty_provider = f.lines({line("session_meta", R"({"id":"abc","model_provider":"","source":{"b":1,"a":[true]}})")});
    EXPECT_EQ(empty_provider->model_provider, "");
    EXPECT_FALSE(empty_provider->model_provider_stated);
    auto named = f.lines({line("session_meta", R"({"id":"abc","model_provider":"azure"})")});
    EXPECT_TRUE(named->model_provider_stated);
    EXPECT_EQ(empty_provider->source, R"({"a":[true],"b":1})");
}

TEST(SessionParser, FilesThatFail) {
    struct Case {
        const char* id;
        std::string text;
        std::string message;  // "{path}" is replaced by the file's path
    };
    // Each of these ends the parse with an error instead of skipping the line. A known kind of
    // line with a member of the wrong type is named with its member and its line, counted from 1.
    // The missing-header error names the file instead, and the UTF-8 error names neither. The
    // large count 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds, and
    // 12.0 is refused because it is written as a fraction although its value is whole.
    const Case cases[] = {
        {"empty file", "", "session meta missing in {path}"},
        {"no session_meta", line("event_msg", R"({"type":"task_started","turn_id":"t"})") + "\n",
         "session meta missing in {path}"},
        {"empty id", line("session_meta", R"({"id":""})") + "\n", "session meta missing in {path}"},
        {"event without kind", kMeta + "\n" + line("event_msg", R"({"turn_id":"t"})") + "\n",
         "missing field `type` at line 2"},
        {"meta without id", line("session_meta", R"({"cwd":"/x"})") + "\n", "missing field `id` at line 1"},
        {"summary as string", kMeta + "\n" + line("response_item", R"({"type":"reasoning","summary":"s"})") + "\n",
         "invalid type: string \"s\", expected a sequence for `summary` at line 2"},
        {"info not an object", kMeta + "\n" + line("event_msg", R"({"type":"token_count","info":[1]})") + "\n",
         "invalid type: a sequence, expected a map for `info` at line 2"},
        {"fraction token count",
         kMeta + "\n" + line("event_msg", R"({"type":"token_count","info":{"total_token_usage":{"input_tokens":12.0}}})") + "\n",
         "invalid type: floating point `12`, expected i64 for `input_tokens` at line 2"},
        {"token count beyond i64",
         kMeta + "\n" + line("event_msg", R"({"type":"token_count","info":{"total_token_usage":{"total_tokens":9223372036854775808}}})") + "\n",
         "invalid type: integer `9223372036854775808`, expected i64 for `total_tokens` at line 2"},
        {"payload not an object", line("turn_context", "[1]") + "\n" + kMeta + "\n",
         "invalid type: a sequence, expected a map for `payload` at line 1"},
        {"message item with numeric role", kMeta + "\n" + line("response_item", R"({"type":"message","role":3})") + "\n",
         "invalid type: integer `3`, expected a string for `role` at line 2"},
        {"invalid UTF-8 in a complete line", kMeta + "\n{\"type\":\"x\",\"payload\":\"\xff\"}\n",
         "stream did not contain valid UTF-8"},
        {"invalid UTF-8 in a skipped kind of line", kMeta + "\nnot json \xC3\x28\n" + kMeta + "\n",
         "stream did not contain valid UTF-8"},
    };
    // A fresh home for each case keeps the paths apart. A failing `ASSERT_FALSE` returns from the
    // whole test, so the cases after it do not run; the trace names the case that stopped it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        SessionFile f;
        auto s = f.parse(c.text);
        ASSERT_FALSE(s.ok());
        std::string expected = c.message;
        // The path is known only once the file has been written, so the placeholder is filled in
        // after the parse. The 6 is the length of `{path}`; a different placeholder would need a
        // different count.
        if (auto at = expected.find("{path}"); at != std::string::npos) expected.replace(at, 6, f.path().string());
        EXPECT_EQ(s.error().message(), expected);
    }
    // The message carries only the path that could not be opened; the system's reason is found
    // through `root()`, which is searched for a fragment instead of being compared whole.
    auto missing = parse_session_file("/nonexistent/x.jsonl", "/nonexistent");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "failed to open /nonexistent/x.jsonl");
    EXPECT_NE(missing.error().root().find("No such file"), std::string::npos);
}

TEST(SessionParser, LinesThatAreSkipped) {
    struct Case {
        const char* id;
        std::vector<std::string> lines;
        std::string updated_at;
        std::size_t unreadable;  // lines that did not read, counted for the capture's report
        std::size_t events = 0;  // turn events: a compaction marks one
    };
    // Nine minutes after the header, so each case shows by its `updated_at` whether the late line
    // was accepted. If the parser dropped the line, the header's midnight time remains.
    const std::string later = "2025-01-01T00:09:00Z";
    // Three outcomes are told apart. A line that is not valid JSON, or lacks a usable envelope,
    // adds one to the unreadable count and leaves the time alone. A readable line of no interest
    // still advances the time and counts nothing. A `compacted` line with an object payload also
    // marks one event. Duplicate members are refused at any depth and in both a small object and
    // one of fourteen members, while a number too large for 64 bits is harmless where nobody reads
    // it.
    const Case cases[] = {
        {"first line not JSON", {"{oops", kMeta}, "2025-01-01T00:00:00Z", 1},
        {"other record types count for time", {kMeta, line("compacted", "7", later)}, later, 0},
        // A compaction whose payload is not an object marks nothing; its time still counts.
        {"compacted, then a malformed compacted",
         {kMeta, line("compacted", R"({"message":"summary"})"), line("compacted", "[1]", later)}, later, 0, 1},
        {"compacted with a null payload", {kMeta, line("compacted", "null", later)}, later, 0},
        {"blank lines", {"", "   \t", kMeta, "  "}, "2025-01-01T00:00:00Z", 0},
        {"trailing text after the value", {kMeta, line("compacted", "7", later) + " x"}, "2025-01-01T00:00:00Z", 1},
        {"timestamp not a string", {kMeta, R"({"timestamp":5,"type":"compacted","payload":1})"}, "2025-01-01T00:00:00Z", 1},
        {"payload missing", {kMeta, R"({"timestamp":"2025-01-01T00:09:00Z","type":"event_msg"})"}, "2025-01-01T00:00:00Z", 1},
        {"duplicate member anywhere", {kMeta, line("compacted", R"({"a":{"x":1,"x":2}})", later)},
         "2025-01-01T00:00:00Z", 1},
        {"duplicate member in a large object",
         {kMeta, line("compacted", R"({"a":1,"b":1,"c":1,"d":1,"e":1,"f":1,"g":1,"h":1,"i":1,"j":1,"k":1,"l":1,"m":1,"a":2})", later)},
         "2025-01-01T00:00:00Z", 1},
        // An unknown event kind or item kind is ignored whatever its members hold.
        {"unknown event kind with an object message", {kMeta, line("event_msg", R"({"type":"agent_message","message":{}})", later)},
         later, 0},
        {"unknown item kind with a numeric name", {kMeta, line("response_item", R"({"type":"tool_search_call","name":5})", later)},
         later, 0},
        {"call without call_id", {kMeta, line("response_item", R"({"type":"function_call","name":"x"})", later)}, later, 0},
        {"output without call_id", {kMeta, line("response_item", R"({"type":"function_call_output","output":"x"})", later)},
         later, 0},
        // Lines the fast decoder leaves to the strict reader: same verdicts.
        {"integer beyond 64 bits in an ignored member", {kMeta, line("compacted", R"({"n":123456789012345678901234567890})", later)},
         later, 0, 1},
        {"lone surrogate escape", {kMeta, line("compacted", R"({"s":"\ud800"})", later)}, "2025-01-01T00:00:00Z", 1},
        {"surrogate pair escape", {kMeta, line("compacted", R"({"s":"\ud83d\ude00"})", later)}, later, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        SessionFile f;
        auto s = f.lines(c.lines);
        ASSERT_TRUE(s.ok()) << s.error().full();
        EXPECT_EQ(s->id, "s1");
        EXPECT_EQ(s->updated_at, c.updated_at);
        EXPECT_EQ(s->unreadable_lines, c.unreadable);
        EXPECT_EQ(s->conversation_turn_events.size(), c.events);
        EXPECT_TRUE(s->tool_calls.empty());
    }
}

TEST(SessionParser, UnfinishedLastLineIsIgnored) {
    // One object is enough because each parse replaces the file's contents.
    SessionFile f;
    // Codex is still writing the last line: torn UTF-8 and torn JSON are both ignored.
    auto torn_utf8 = f.parse(kMeta + "\n" + line("event_msg", R"({"type":"user_message","message":"caf)") + "\xC3");
    ASSERT_TRUE(torn_utf8.ok()) << torn_utf8.error().full();
    EXPECT_TRUE(torn_utf8->conversation_turn_events.empty());
    // A torn tail is not counted as unreadable, unlike a broken line that ends in a newline: the
    // writer may still complete it.
    EXPECT_EQ(torn_utf8->unreadable_lines, 0u);
    // The missing newline alone does not make a line unfinished. Here the JSON is whole, so the
    // message is read and gives an event even though no line end follows.
    auto complete = f.parse(kMeta + "\n" + line("event_msg", R"({"type":"user_message","message":"hi"})"));
    ASSERT_TRUE(complete.ok());
    EXPECT_EQ(complete->conversation_turn_events.size(), 1u);
}

TEST(SessionParser, SessionMetaLines) {
    SessionFile f;
    // The first header names the session; a repeat of it gives the values anew.
    auto repeated = f.lines({
        line("event_msg", R"({"type":"user_message","message":"before"})"),
        line("session_meta", R"({"id":"s1","timestamp":"2025-01-01T00:00:00Z","cwd":"/a","originator":"o"})"),
        line("event_msg", R"({"type":"user_message","message":"during"})"),
        line("session_meta", R"({"id":"s1","cwd":"/b"})"),
        line("response_item", R"({"type":"reasoning","summary":[{"type":"summary_text","text":"r"}]})"),
    });
    ASSERT_TRUE(repeated.ok());
    EXPECT_EQ(repeated->id, "s1");
    // The repeated header replaces the earlier values as a set and does not merge with them. It
    // names neither a timestamp nor an originator, so both are lost, and the title follows the new
    // cwd `/b`.
    EXPECT_FALSE(repeated->started_at.has_value());
    EXPECT_EQ(repeated->originator, "");
    EXPECT_EQ(repeated->title, "b");
    ASSERT_EQ(repeated->conversation_turn_events.size(), 2u);
    // Records take the session id known when their line is read. The message that stands before
    // the first header therefore keeps an empty id, and is not given one afterwards, while the one
    // after the header gets `s1`.
    EXPECT_EQ(repeated->conversation_turn_events[0].session_id, "");
    EXPECT_EQ(repeated->conversation_turn_events[1].session_id, "s1");
    ASSERT_EQ(repeated->thinking_blocks.size(), 1u);

    // Another session's header is the parent's: it changes nothing, and the replay of the parent
    // that follows it (here in the older form, calls and counts included, stamped within a second
    // of it) is not the child's. The child's own usage goes on from the parent's count.
    auto child = f.lines({
        line("session_meta", R"({"id":"child","forked_from_id":"parent","cwd":"/c"})", "2025-01-01T00:00:10Z"),
        line("session_meta", R"({"id":"parent","cwd":"/p","originator":"x"})", "2025-01-01T00:00:10.100Z"),
        line("turn_context", R"({"turn_id":"pt","model":"m1"})", "2025-01-01T00:00:10.100Z"),
        line("event_msg", R"({"type":"user_message","message":"parent asks"})", "2025-01-01T00:00:10.100Z"),
        line("response_item", R"({"type":"function_call","call_id":"p1","name":"shell"})", "2025-01-01T00:00:10.200Z"),
        line("response_item", R"({"type":"function_call_output","call_id":"p1","output":"x"})", "2025-01-01T00:00:10.200Z"),
        line("event_msg", R"({"type":"token_count","info":{"total_token_usage":{"total_tokens":900},)"
                          R"("last_token_usage":{"total_tokens":900}}})", "2025-01-01T00:00:10.300Z"),
        line("turn_context", R"({"turn_id":"ct","model":"m2"})", "2025-01-01T00:00:12Z"),
        line("response_item", R"({"type":"function_call","call_id":"c1","name":"shell"})", "2025-01-01T00:00:13Z"),
        line("event_msg", R"({"type":"token_count","info":{"total_token_usage":{"input_tokens":950,"total_tokens":1000},)"
                          R"("last_token_usage":{"input_tokens":50,"total_tokens":100}}})", "2025-01-01T00:00:14Z"),
        line("event_msg", R"({"type":"token_count","info":{"total_token_usage":{"input_tokens":1020,"total_tokens":1120},)"
                          R"("last_token_usage":{"input_tokens":70,"total_tokens":120}}})", "2025-01-01T00:00:15Z"),
    });
    ASSERT_TRUE(child.ok()) << child.error().full();
    EXPECT_EQ(child->id, "child");
    EXPECT_EQ(child->cwd, "/c");
    EXPECT_EQ(child->originator, "");
    // The parent's call `p1` and its output are stamped within 0.2 seconds of the child's header
    // and are left out. The child's first turn context comes two seconds after that header, and
    // the call following it is the only one kept, with the child's turn.
    ASSERT_EQ(child->tool_calls.size(), 1u);
    EXPECT_EQ(child->tool_calls[0].call_id, "c1");
    EXPECT_EQ(child->tool_calls[0].turn_id, "ct");
    EXPECT_TRUE(child->conversation_turn_events.empty());  // no user message, no model change from m1
    EXPECT_EQ(child->models, std::vector<std::string>{"m2"});
    // The running totals in the file still include the parent's 900 tokens. Only the child's share
    // is reported: 1120 - 900 = 220, the same as the sum 100 + 120 of its two requests. The input
    // share is 50 + 70 = 120, although the parent's line gave no input count to subtract; taking
    // that count as zero would have given 1020.
    EXPECT_EQ(child->total_tokens, 220);
    EXPECT_EQ(child->total_input_tokens, 120);
    EXPECT_EQ(child->updated_at, "2025-01-01T00:00:15Z");
}

TEST(SessionParser, TurnsAndModelChanges) {
    SessionFile f;
    // Only one model change comes out of five contexts. The second context for `t1` names `b` but
    // does not replace `a` as that turn's model, so `t2` with `a` is no change, and the context
    // without a turn id does not take part. `t3` is therefore compared with `a` and yields `a` to
    // `c`, with the blanks around its id and model trimmed.
    auto s = f.lines({
        kMeta,
        line("turn_context", R"({"turn_id":"t1","model":"a"})"),
        line("turn_context", R"({"turn_id":"t1","model":"b"})"),
        line("turn_context", R"({"turn_id":"t2","model":"a"})"),
        line("turn_context", R"({"model":"z"})"),
        line("turn_context", R"({"turn_id":" t3 ","model":" c "})", "2025-01-01T00:00:09Z"),
        line("event_msg", R"({"type":"turn_aborted","reason":"  "})"),
        line("event_msg", R"({"type":"turn_aborted","turn_id":"tx","reason":" stop "})"),
        line("event_msg", R"({"type":"user_message","message":"  \n "})"),
        line("event_msg", R"({"type":"user_message","message":" hello "})"),
        line("event_msg", R"({"type":"task_started"})"),
        line("response_item", R"({"type":"function_call","call_id":"c1","name":"apply_patch"})"),
        line("event_msg", R"({"type":"agent_reasoning","text":"think","turn_id":"ignored"})"),
    });
    ASSERT_TRUE(s.ok()) << s.error().full();
    const auto& ev = s->conversation_turn_events;
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[0].event_type, "model_changed");
    EXPECT_EQ(ev[0].turn_id, "t3");
    EXPECT_EQ(ev[0].from_model, "a");
    EXPECT_EQ(ev[0].to_model, "c");
    EXPECT_EQ(ev[0].event_time, "2025-01-01T00:00:09Z");
    EXPECT_EQ(ev[0].source, "turn_context");
    EXPECT_EQ(ev[1].turn_id, "t3");
    // A blank reason becomes no reason, but one with text is kept exactly as written, blanks
    // included. The user message below is treated differently: its text is trimmed, and a blank
    // one gives no event at all. An abort that names no turn belongs to the current one, `t3`.
    EXPECT_FALSE(ev[1].reason.has_value());
    EXPECT_EQ(ev[2].turn_id, "tx");
    EXPECT_EQ(ev[2].reason, " stop ");
    EXPECT_EQ(ev[2].source, "event_msg.turn_aborted");
    EXPECT_EQ(ev[3].message, "hello");
    EXPECT_EQ(ev[3].source, "event_msg.user_message");
    // One counter runs over events of all kinds, and lines that yield no event use up no number,
    // so the sequence equals the position in the vector.
    for (std::size_t i = 0; i < ev.size(); ++i) EXPECT_EQ(ev[i].sequence, static_cast<std::int64_t>(i));
    // Every model a turn context names, once each, turn id or not.
    EXPECT_EQ(s->models, (std::vector<std::string>{"a", "b", "z", "c"}));
    // task_started without a turn clears the current turn.
    ASSERT_EQ(s->tool_calls.size(), 1u);
    EXPECT_FALSE(s->tool_calls[0].turn_id.has_value());
    // The reasoning event carried a `turn_id` of its own, which is not used: its block takes the
    // current turn, and there is none at this point.
    EXPECT_FALSE(s->thinking_blocks[0].turn_id.has_value());
}

TEST(SessionParser, ThinkingBlocks) {
    SessionFile f;
    std::string long_text(9000, 'x');
    // One reasoning event is enough to discard the reasoning taken from response items, both those
    // before it and those after it, so the same thought is not listed twice. The parser cannot
    // settle this until it has seen the whole file.
    auto with_events = f.lines({
        kMeta,
        line("response_item", R"({"type":"reasoning","content":"from item"})"),
        line("event_msg", R"({"type":"agent_reasoning","text":")" + long_text + R"("})"),
        line("response_item", R"({"type":"reasoning","content":"later item"})"),
    });
    ASSERT_TRUE(with_events.ok());
    ASSERT_EQ(with_events->thinking_blocks.size(), 1u);
    EXPECT_EQ(with_events->thinking_blocks[0].content, std::string(8000, 'x') + "...[truncated]");
    // The stored length is that of the cut text, marker included: 8000 characters plus the 14 of
    // `...[truncated]`, and not the original 9000.
    EXPECT_EQ(with_events->thinking_blocks[0].content_length, 8014);

    // Without reasoning events the items are used. Content may be a list of strings and objects
    // with a `text`, or one such object; pieces are trimmed and joined with newlines, and entries
    // without usable text are ignored. Where the content gives nothing, as with the number 5, the
    // `summary_text` entries that have a text are used instead. An item that is empty both ways
    // makes no block.
    auto items = f.lines({
        kMeta,
        line("turn_context", R"({"turn_id":"t1"})"),
        line("response_item", R"({"type":"reasoning","content":[" a ",{"text":"b"},{"x":1},7,""]})"),
        line("response_item", R"({"type":"reasoning","content":{"text":" c "}})"),
        line("response_item", R"({"type":"reasoning","content":5,"summary":[{"type":"summary_text","text":"s1"},{"type":"other","text":"no"},{"type":"summary_text"},{"type":"summary_text","text":"s2"}]})"),
        line("response_item", R"({"type":"reasoning","content":[],"summary":[]})"),
    });
    ASSERT_TRUE(items.ok()) << items.error().full();
    const auto& b = items->thinking_blocks;
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0].content, "a\nb");
    EXPECT_EQ(b[0].turn_id, "t1");
    EXPECT_EQ(b[1].content, "c");
    EXPECT_EQ(b[2].content, "s1\ns2");
    EXPECT_EQ(b[2].sequence, 2);
}

TEST(SessionParser, ConversationMessages) {
    SessionFile f;
    // A message is made for each text part that is not blank. The image part is ignored although
    // it has a `text`, a bare string inside the list is ignored too, and a content that is one
    // plain string gives no message. So three lines produce two messages.
    auto s = f.lines({
        kMeta,
        line("turn_context", R"({"turn_id":"t1"})"),
        line("response_item", R"({"type":"message","role":" assistant ","content":[{"type":" output_text ","text":" héllo "},{"type":"input_image","text":"x"},{"type":"input_text","text":"  "},"raw"]})"),
        line("response_item", R"({"type":"message","turn_id":"t9","content":[{"type":"input_text","text":"q"}]})"),
        line("response_item", R"({"type":"message","role":"user","content":"plain string"})"),
    });
    ASSERT_TRUE(s.ok());
    const auto& m = s->conversation_messages;
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].role, "assistant");
    EXPECT_EQ(m[0].content_type, "output_text");
    EXPECT_EQ(m[0].content, "héllo");
    // Counts characters, not bytes: `héllo` has 5 characters but takes 6 bytes in UTF-8. A call's
    // `output_bytes`, in contrast, is a byte count.
    EXPECT_EQ(m[0].content_length, 5);
    EXPECT_EQ(m[0].turn_id, "t1");
    // A missing role is stored as `unknown` instead of dropping the message. The turn id on the
    // item itself takes precedence over the current turn `t1`.
    EXPECT_EQ(m[1].role, "unknown");
    EXPECT_EQ(m[1].turn_id, "t9");
    EXPECT_EQ(m[1].sequence, 1);
}

TEST(SessionParser, ToolCalls) {
    SessionFile f;
    std::string big(5000, 'o');
    // The last line is written by hand because it must lack a timestamp, which the helper would
    // add. It gives `c1` a second output, so that call shows what a later output replaces and what
    // it leaves. The `orphan` output has no call line and still makes a call, which with `c1` to
    // `c4` gives five.
    auto s = f.lines({
        kMeta,
        line("turn_context", R"({"turn_id":"t1"})"),
        line("response_item", R"({"type":"function_call","call_id":"c1","name":"exec_command","arguments":"{\"cmd\":\"git status\"}"})",
             "2025-01-01T00:00:00Z"),
        line("response_item", R"({"type":"function_call_output","call_id":"c1","output":")" + big + R"("})",
             "2025-01-01T00:00:01.250+00:00"),
        line("response_item", R"({"type":"function_call","call_id":"c2","name":"update_plan","arguments":{"z":1,"a":2}})"),
        line("response_item", R"({"type":"function_call_output","call_id":"c2","output":{"b":[1,2],"a":null}})", "bad time"),
        line("response_item", R"({"type":"function_call_output","call_id":"orphan","output":"x"})"),
        line("response_item", R"({"type":"function_call","call_id":"c3","name":"exec_command"})"),
        line("response_item", R"({"type":"function_call","call_id":"c4","name":"exec_command","arguments":"not json"})"),
        R"({"type":"response_item","payload":{"type":"function_call_output","call_id":"c1","output":"second"}})",
    });
    ASSERT_TRUE(s.ok()) << s.error().full();
    EXPECT_EQ(s->tool_calls.size(), 5u);

    const ParsedToolCall* c1 = find_call(*s, "c1");
    ASSERT_TRUE(c1);
    EXPECT_EQ(c1->tool_name, "exec_command");
    EXPECT_EQ(c1->turn_id, "t1");
    EXPECT_EQ(c1->extracted_command, "git");
    EXPECT_EQ(c1->operation_intent, "git status");
    EXPECT_EQ(c1->intent_category, "read");
    EXPECT_EQ(c1->command_category, "read");
    EXPECT_EQ(c1->command_signature, "git status");
    EXPECT_EQ(c1->arguments_json, R"({"cmd":"git status"})");
    // The second output, without a timestamp, replaces the text and clears the completion
    // but keeps the first output's duration.
    EXPECT_EQ(c1->output_text, "second");
    EXPECT_EQ(c1->output_bytes, 6);
    EXPECT_EQ(c1->duration_ms, 1250);
    EXPECT_FALSE(c1->completed_at.has_value());
    // The second output has no time to offer, so this member still holds the time of the first
    // one, while `completed_at` above was cleared.
    EXPECT_EQ(c1->event_time, "2025-01-01T00:00:01.250+00:00");

    const ParsedToolCall* c2 = find_call(*s, "c2");
    // Arguments given as an object are stored as compact JSON with sorted keys; the object output
    // is treated the same way. Arguments given as a string, as for `c1`, are already text and are
    // stored without a second layer of quoting.
    EXPECT_EQ(c2->arguments_json, R"({"a":2,"z":1})");
    EXPECT_EQ(c2->output_text, R"({"a":null,"b":[1,2]})");
    EXPECT_EQ(c2->intent_category, "orchestrate");
    // With no command in its arguments, a known tool stands in as its own command and gets its
    // category from its name. No signature is made, since there is no command line to build one
    // from.
    EXPECT_EQ(c2->extracted_command, "update_plan");
    EXPECT_FALSE(c2->command_signature.has_value());
    // A completion time that cannot be read as a time is still kept as written; only the duration
    // derived from it is missing.
    EXPECT_EQ(c2->completed_at, "bad time");
    EXPECT_FALSE(c2->duration_ms.has_value());

    const ParsedToolCall* orphan = find_call(*s, "orphan");
    EXPECT_EQ(orphan->tool_name, "unknown");
    EXPECT_FALSE(orphan->started_at.has_value());
    EXPECT_FALSE(orphan->duration_ms.has_value());
    EXPECT_FALSE(orphan->intent_category.has_value());

    // One call has no arguments and the other has arguments that are not JSON. For a tool whose
    // meaning lies in its command, both leave every derived member empty, so no category is
    // invented.
    for (const char* id : {"c3", "c4"}) {
        const ParsedToolCall* c = find_call(*s, id);
        EXPECT_FALSE(c->extracted_command || c->command_category || c->operation_intent || c->intent_category ||
                     c->command_signature)
            << id;
    }
    EXPECT_EQ(find_call(*s, "c3")->arguments_json, "");

    SessionFile g;
    // The byte count covers the whole output before cutting: `é` takes 2 bytes, and with 4999
    // letters that makes 5001. The cut goes by characters, so the kept part is `é` and 4095
    // letters, 4096 characters in 4097 bytes, and no character is split.
    auto cut = g.lines({kMeta, line("response_item", R"({"type":"function_call_output","call_id":"c","output":"é)" +
                                                          std::string(4999, 'a') + R"("})")});
    const ParsedToolCall* c = find_call(*cut, "c");
    EXPECT_EQ(c->output_bytes, 5001);
    EXPECT_EQ(c->output_text, "é" + std::string(4095, 'a') + "...[truncated]");
}

// apply_patch edits (custom tool calls), web searches and the argument-vector commands of older
// Codex all become calls; lines of these kinds with members of unexpected types are skipped.
TEST(SessionParser, EditsSearchesAndArgumentVectorCalls) {
    SessionFile f;
    // The call id `s1` used for the shell call below is unrelated to the session id `s1`. Search
    // lines have no call id, so theirs is made from the session id and a running number, as in
    // `s1:web_search:1`.
    auto s = f.lines({
        kMeta,
        line("turn_context", R"({"turn_id":"t1"})"),
        line("response_item", R"({"type":"custom_tool_call","status":"completed","call_id":"p1","name":"apply_patch",)"
                              R"("input":"*** Begin Patch\n*** Update File: a.ts\n*** End Patch"})", "2025-01-01T00:00:02Z"),
        line("response_item", R"({"type":"custom_tool_call_output","call_id":"p1",)"
                              R"("output":"{\"output\":\"Success. Updated the following files:\\nM a.ts\\n\",\"metadata\":{\"exit_code\":0}}"})",
             "2025-01-01T00:00:03.500Z"),
        line("response_item", R"({"type":"custom_tool_call","call_id":"p2","name":"apply_patch","input":"*** Begin Patch"})"),
        line("response_item", R"({"type":"web_search_call","status":"completed","action":{"type":"search","query":"sqlite wal"}})",
             "2025-01-01T00:00:04Z"),
        line("response_item", R"({"type":"web_search_call","action":{"type":"open_page","url":"https://sqlite.org"}})"),
        line("response_item", R"({"type":"web_search_call","status":"completed"})"),
        line("response_item", R"({"type":"function_call","call_id":"s1","name":"shell",)"
                              R"("arguments":"{\"command\":[\"bash\",\"-lc\",\"sed -n 1,20p /srv/projects/api/a.ts\"]}"})"),
        line("response_item", R"({"type":"local_shell_call","call_id":"l1","status":"completed",)"
                              R"("action":{"type":"exec","command":["ls","-la"],"working_directory":"/w"}})"),
        line("response_item", R"({"type":"function_call_output","call_id":"l1","output":"total 0"})"),
        // Skipped: no call id (silently), and members of unexpected types (counted as unreadable).
        line("response_item", R"({"type":"custom_tool_call","name":"apply_patch","input":"x"})"),
        line("response_item", R"({"type":"local_shell_call","call_id":null,"action":{"command":["ls"]}})"),
        line("response_item", R"({"type":"custom_tool_call","call_id":"bad1","name":5,"input":"x"})"),
        line("response_item", R"({"type":"custom_tool_call","call_id":"bad2","name":"apply_patch","input":{"patch":1}})"),
        line("response_item", R"({"type":"web_search_call","action":"sqlite wal"})"),
        line("response_item", R"({"type":"custom_tool_call_output","call_id":7,"output":"x"})"),
    });
    ASSERT_TRUE(s.ok()) << s.error().full();
    // Two custom calls, three searches, one shell call and one local shell call. The two lines
    // without a usable call id disappear without being counted; the four with a member of an
    // unexpected type are counted, but do not fail the file as some of the other kinds do.
    EXPECT_EQ(s->tool_calls.size(), 7u);
    EXPECT_EQ(s->unreadable_lines, 4u);

    const ParsedToolCall* edit = find_call(*s, "p1");
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->tool_name, "apply_patch");
    EXPECT_EQ(edit->turn_id, "t1");
    // The patch is plain text and is kept as such, so a reader of `arguments_json` cannot assume
    // that it holds JSON.
    EXPECT_EQ(edit->arguments_json, "*** Begin Patch\n*** Update File: a.ts\n*** End Patch");
    EXPECT_EQ(edit->operation_intent, "apply_patch");
    EXPECT_EQ(edit->extracted_command, "apply_patch");
    EXPECT_EQ(edit->intent_category, "write");
    EXPECT_FALSE(edit->command_signature.has_value());
    EXPECT_EQ(edit->duration_ms, 1500);
    EXPECT_EQ(edit->exit_code, 0);
    EXPECT_NE(edit->output_text.find("Success."), std::string::npos);

    // No output line exists for this call, and the absence shows as empty members, not as a zero
    // duration or a zero exit code. Only `output_bytes` is a plain number and reads 0.
    const ParsedToolCall* pending = find_call(*s, "p2");
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->output_bytes, 0);
    EXPECT_FALSE(pending->completed_at || pending->duration_ms || pending->exit_code);

    struct Search {
        const char* id;
        const char* arguments;
        const char* time;
    };
    // A search has a single line, so that line's time serves as both start and completion, and no
    // duration is derived from it. The action is stored as the arguments with sorted keys; a
    // search without an action has empty arguments. The second and third use the helper's default
    // time.
    const Search searches[] = {
        {"s1:web_search:1", R"({"query":"sqlite wal","type":"search"})", "2025-01-01T00:00:04Z"},
        {"s1:web_search:2", R"({"type":"open_page","url":"https://sqlite.org"})", "2025-01-01T00:00:01Z"},
        {"s1:web_search:3", "", "2025-01-01T00:00:01Z"},
    };
    for (const auto& expected : searches) {
        SCOPED_TRACE(expected.id);
        const ParsedToolCall* c = find_call(*s, expected.id);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->tool_name, "web_search");
        EXPECT_EQ(c->operation_intent, "web_search");
        EXPECT_EQ(c->turn_id, "t1");
        EXPECT_EQ(c->arguments_json, expected.arguments);
        EXPECT_EQ(c->started_at, expected.time);
        EXPECT_EQ(c->completed_at, expected.time);
        EXPECT_EQ(c->output_text, "");
        EXPECT_FALSE(c->duration_ms.has_value());
    }
    // A search's status is its outcome: completed reads as success, no status as none.
    EXPECT_EQ(find_call(*s, "s1:web_search:1")->exit_code, 0);
    EXPECT_FALSE(find_call(*s, "s1:web_search:2")->exit_code.has_value());

    const ParsedToolCall* shell = find_call(*s, "s1");
    ASSERT_TRUE(shell);
    // The command is taken from inside `bash -lc`, so the result is `sed` and not the shell that
    // runs it.
    EXPECT_EQ(shell->extracted_command, "sed");
    EXPECT_EQ(shell->operation_intent, "sed");
    EXPECT_EQ(shell->intent_category, "read");
    // The session's directory `/srv/projects/api/`, its trailing slash included, is replaced by
    // `{workdir}`, which leaves `a.ts` directly after the placeholder. The same command run in
    // another directory can then give the same signature.
    EXPECT_EQ(shell->command_signature, "sed -n 1,20p {workdir}a.ts");

    const ParsedToolCall* local = find_call(*s, "l1");
    ASSERT_TRUE(local);
    EXPECT_EQ(local->tool_name, "local_shell_call");
    // The whole action object becomes the arguments, while the intent below comes from its
    // `command` list. The output arrives as an ordinary function output and is joined to this call
    // by its id alone.
    EXPECT_EQ(local->arguments_json, R"({"command":["ls","-la"],"type":"exec","working_directory":"/w"})");
    EXPECT_EQ(local->operation_intent, "ls");
    EXPECT_EQ(local->intent_category, "discover");
    EXPECT_EQ(local->output_text, "total 0");
}

// The exit code is read from the whole output, before it is cut: from the JSON metadata older
// Codex wraps outputs in, else from the "Process exited with code N" line of its plain outputs.
TEST(SessionParser, ExitCodes) {
    // Encodes a text as a JSON string, escaping its quotes and newlines. An output passed through
    // it is a string that may itself contain JSON; one written without it is a real object or
    // array in the line. Both forms occur in the cases below.
    auto json_text = [](const std::string& output) { return compact_json(Json(output)); };
    struct Case {
        const char* id;
        std::string output;  // the `output` member as JSON
        std::optional<std::int64_t> exit_code;
    };
    // A code counts only as a whole number in the metadata, or as a complete line of its own near
    // the top. With five lines before it the statement is the sixth line and is not taken, which
    // keeps text printed by the command from passing for its exit. A trailing carriage return is
    // accepted, trailing words are not. The 6000 letters push the metadata beyond the part of the
    // output that is stored.
    const Case cases[] = {
        {"metadata in a JSON text", json_text(R"({"output":"x","metadata":{"exit_code":2,"duration_seconds":0.1}})"), 2},
        {"metadata in a JSON object", R"({"output":"error: unused","metadata":{"exit_code":0}})", 0},
        {"metadata after a long output",
         json_text(R"({"output":")" + std::string(6000, 'a') + R"(","metadata":{"exit_code":0}})"), 0},
        {"plain text line", json_text("Chunk ID: a1\nWall time: 0.1 seconds\nProcess exited with code 1\nOutput:\n"), 1},
        {"negative code", json_text("Process exited with code -1\r\nOutput:\n"), -1},
        {"text that is not JSON, then the line", json_text("{oops\nProcess exited with code 3"), 3},
        {"line past the fifth", json_text("1\n2\n3\n4\n5\nProcess exited with code 0"), std::nullopt},
        {"trailing words", json_text("Process exited with code 0 (killed)"), std::nullopt},
        {"code as text", json_text(R"({"metadata":{"exit_code":"0"}})"), std::nullopt},
        {"code as a fraction", json_text(R"({"metadata":{"exit_code":0.5}})"), std::nullopt},
        {"no code", json_text("error: something broke"), std::nullopt},
        {"array output", R"([{"type":"input_text","text":"Process exited with code 0"}])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        SessionFile f;
        auto s = f.lines({kMeta, line("response_item", R"({"type":"function_call_output","call_id":"c","output":)" +
                                                           c.output + "}")});
        ASSERT_TRUE(s.ok()) << s.error().full();
        ASSERT_EQ(s->tool_calls.size(), 1u);
        EXPECT_EQ(s->tool_calls[0].exit_code, c.exit_code);
        // These outputs are ASCII, so characters and bytes agree: at most 4096 kept characters and
        // the 14 of the truncation marker.
        EXPECT_LE(s->tool_calls[0].output_text.size(), 4096u + 14u);
    }

    // An output read before its call keeps its exit code; a new call line without output has none.
    SessionFile g;
    // Here the output line precedes the call line with the same id. The call must complete the
    // record the output began and leave the exit code on it; `d` shows that the code does not leak
    // into another call.
    auto s = g.lines({
        kMeta,
        line("response_item", R"({"type":"function_call_output","call_id":"c","output":"Process exited with code 0"})"),
        line("response_item", R"({"type":"function_call","call_id":"c","name":"exec_command","arguments":"{}"})"),
        line("response_item", R"({"type":"function_call","call_id":"d","name":"exec_command","arguments":"{}"})"),
    });
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(find_call(*s, "c")->exit_code, 0);
    EXPECT_FALSE(find_call(*s, "d")->exit_code.has_value());
}

// Older Codex states how long a command ran in its output's metadata; that time is the
// command's, whatever the lines' times say.
TEST(SessionParser, StatedDurations) {
    auto json_text = [](const std::string& output) { return compact_json(Json(output)); };
    struct Case {
        const char* id;
        std::string output;
        std::optional<std::int64_t> duration_ms;
    };
    // The call and its output are stamped one second apart, so 1000 in the last column means that
    // the stated time was not used. Zero is a valid statement and must not be mistaken for an
    // absent one, hence 0 and not 1000. In the first case 25.6 seconds becomes 25600 milliseconds.
    const Case cases[] = {
        {"seconds as a fraction", json_text(R"({"output":"x","metadata":{"exit_code":0,"duration_seconds":25.6}})"), 25600},
        {"whole seconds", json_text(R"({"output":"x","metadata":{"duration_seconds":3}})"), 3000},
        {"zero", json_text(R"({"output":"x","metadata":{"duration_seconds":0.0}})"), 0},
        {"negative is not a time", json_text(R"({"output":"x","metadata":{"duration_seconds":-1.0}})"), 1000},
        {"as text is not read", json_text(R"({"output":"x","metadata":{"duration_seconds":"2"}})"), 1000},
        {"plain output: the lines' times", json_text("Process exited with code 0"), 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        SessionFile f;
        auto s = f.lines({kMeta,
                          line("response_item", R"({"type":"function_call","call_id":"c","name":"shell","arguments":"{}"})",
                               "2025-01-01T00:00:01Z"),
                          line("response_item", R"({"type":"function_call_output","call_id":"c","output":)" + c.output + "}",
                               "2025-01-01T00:00:02Z")});
        ASSERT_TRUE(s.ok()) << s.error().full();
        EXPECT_EQ(s->tool_calls.at(0).duration_ms, c.duration_ms);
    }
}

// Codex 0.12x runs a command that outlives its yield time in a process: the call's own output
// only says it still runs; `exec_command_end` (same call id, the process id) states its exit code
// and duration, and the model's write_stdin polls of that process carry the rest of its output
// and its exit. The command takes all of it; a poll keeps its arguments, times and outcome.
TEST(SessionParser, LongRunningCommandsTakeTheirEndAndTheirPolls) {
    // The arguments are JSON inside a JSON string, so the inner quotes are escaped, and braces are
    // doubled because the text is a `fmt` pattern. The command is pasted in as it is and must not
    // contain quotes or backslashes.
    auto exec = [](const char* id, const char* cmd, const char* at) {
        return line("response_item", fmt::format(R"({{"type":"function_call","call_id":"{}","name":"exec_command",)"
                                                 R"("arguments":"{{\"cmd\":\"{}\",\"yield_time_ms\":1000}}"}})", id, cmd), at);
    };
    // Writes the process number into the `session_id` argument without quotes. This number, not
    // the call id, is what ties a poll to the command it reads from.
    auto poll = [](const char* id, const char* process, const char* at) {
        return line("response_item", fmt::format(R"({{"type":"function_call","call_id":"{}","name":"write_stdin",)"
                                                 R"("arguments":"{{\"session_id\":{},\"chars\":\"\",\"yield_time_ms\":1000}}"}})",
                                                 id, process), at);
    };
    auto out = [](const char* id, const std::string& text, const char* at) {
        return line("response_item", fmt::format(R"({{"type":"function_call_output","call_id":"{}","output":{}}})", id,
                                                 compact_json(Json(text))), at);
    };
    // Takes the members as ready JSON because the cases differ in which ones they state and in
    // their types: the process id appears both as a string and as a number, and one exit code is
    // text on purpose.
    auto end = [](const std::string& members, const char* at) {
        return line("event_msg", R"({"type":"exec_command_end",)" + members + "}", at);
    };
    const std::string running = "Chunk ID: a1\nWall time: 1.0037 seconds\nProcess running with session ID 48230\n"
                                "Original token count: 0\nOutput:\nRUNS tests/search.test.ts\n";
    const std::string exited = "Chunk ID: b2\nWall time: 0.0000 seconds\nProcess exited with code 0\n"
                               "Original token count: 12\nOutput:\nPASS tests/search.test.ts\n";
    // No readable end event exists for `c2`. The number 7 in this text and the `session_id` 7 in
    // the polls are all that connects them.
    const std::string c2_first = "Process running with session ID 7\nOutput:\nCompiling a\n";
    const std::string p2_out = "Process running with session ID 7\nOutput:\nCompiling b\n";
    const std::string p3_out = "Process exited with code 101\nOutput:\nerror[E0308]\n";
    const std::string short_out = "Process exited with code 0\nOutput:\n";
    const std::string late = "Process exited with code 0\nOutput:\nlate\n";
    const std::string gone = "No process with session ID 7";
    SessionFile f;
    auto s = f.lines({
        kMeta,
        line("turn_context", R"({"turn_id":"t1"})"),
        // End event and a poll that saw the exit: the end event states exit code and duration.
        exec("c1", "npm test", "2025-01-01T00:00:01Z"),
        out("c1", running, "2025-01-01T00:00:02Z"),
        poll("p1", "48230", "2025-01-01T00:00:05Z"),
        end(R"("call_id":"c1","process_id":"48230","exit_code":0,"duration":{"secs":5,"nanos":87741459},"status":"completed")",
            "2025-01-01T00:00:06.100Z"),
        out("p1", exited, "2025-01-01T00:00:07Z"),
        // Polls only: the one that sees the exit ends the command.
        exec("c2", "cargo build", "2025-01-01T00:01:00Z"),
        out("c2", c2_first, "2025-01-01T00:01:01Z"),
        poll("p2", "7", "2025-01-01T00:01:10Z"),
        out("p2", p2_out, "2025-01-01T00:01:11Z"),
        poll("p3", "7", "2025-01-01T00:01:20Z"),
        out("p3", p3_out, "2025-01-01T00:01:30Z"),
        // A short command whose end event comes before its output.
        exec("c3", "ls", "2025-01-01T00:02:00Z"),
        end(R"("call_id":"c3","exit_code":2,"duration":{"secs":0,"nanos":500000000})", "2025-01-01T00:02:01Z"),
        out("c3", short_out, "2025-01-01T00:02:02Z"),
        // Matched by the process its end event names, though its output did not say it runs.
        exec("c4", "sleep 9", "2025-01-01T00:03:00Z"),
        out("c4", "Chunk ID: d4\nOutput:\n", "2025-01-01T00:03:01Z"),
        end(R"("call_id":"c4","process_id":99,"exit_code":0)", "2025-01-01T00:03:09Z"),
        poll("p4", "99", "2025-01-01T00:03:10Z"),
        out("p4", exited, "2025-01-01T00:03:11Z"),
        // A poll of a process no command here started keeps its own output; so does a poll after
        // the exit.
        poll("p5", "31337", "2025-01-01T00:04:00Z"),
        out("p5", late, "2025-01-01T00:04:01Z"),
        poll("p6", "7", "2025-01-01T00:04:02Z"),
        out("p6", gone, "2025-01-01T00:04:03Z"),
        // End events of unknown calls, and ones with members of other types, change nothing.
        end(R"("call_id":"nobody","exit_code":3)", "2025-01-01T00:05:00Z"),
        end(R"("call_id":"c2","exit_code":"0")", "2025-01-01T00:05:01Z"),
    });
    ASSERT_TRUE(s.ok()) << s.error().full();
    // The one line counted is the end event whose exit code is a string. It names `c2`, whose exit
    // code must nevertheless stay 101.
    EXPECT_EQ(s->unreadable_lines, 1u);

    // For each call, the outcome after outputs have been moved. An empty `output_holds` means that
    // the call must have given up its output, both text and bytes. With pieces listed, an
    // `output_bytes` of 0 means that the size is not checked, as for `c4`.
    struct Expect {
        const char* id;
        std::optional<std::int64_t> exit_code, duration_ms;
        const char* completed_at;
        std::vector<std::string> output_holds;
        std::size_t output_bytes;
    };
    // `c1` takes 5 s and 87741459 ns, cut to 5087 ms. `c2` runs from 1:00 to 1:30, hence 30000.
    // `c3` keeps exit code 2 and 500 ms from its end event although its output says 0, but
    // completes at the time of the output. `c4` has an end event without a duration, so its own
    // two lines give 1000 while the event gives the completion time. Polls keep their own spans,
    // such as 5 to 7 seconds for `p1`.
    const Expect expected[] = {
        {"c1", 0, 5087, "2025-01-01T00:00:06.100Z", {"RUNS tests", "PASS tests"}, running.size() + exited.size()},
        {"p1", 0, 2000, "2025-01-01T00:00:07Z", {}, 0},
        {"c2", 101, 30000, "2025-01-01T00:01:30Z", {"Compiling a", "Compiling b", "error[E0308]"},
         c2_first.size() + p2_out.size() + p3_out.size()},
        {"p2", std::nullopt, 1000, "2025-01-01T00:01:11Z", {}, 0},
        {"p3", 101, 10000, "2025-01-01T00:01:30Z", {}, 0},
        {"c3", 2, 500, "2025-01-01T00:02:02Z", {"Process exited with code 0"}, short_out.size()},
        {"c4", 0, 1000, "2025-01-01T00:03:09Z", {"Chunk ID: d4", "PASS tests"}, 0},
        {"p4", 0, 1000, "2025-01-01T00:03:11Z", {}, 0},
        {"p5", 0, 1000, "2025-01-01T00:04:01Z", {"late"}, late.size()},
        {"p6", std::nullopt, 1000, "2025-01-01T00:04:03Z", {"No process"}, gone.size()},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.id);
        const ParsedToolCall* c = find_call(*s, e.id);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->exit_code, e.exit_code);
        EXPECT_EQ(c->duration_ms, e.duration_ms);
        EXPECT_EQ(c->completed_at, e.completed_at);
        for (const auto& piece : e.output_holds) EXPECT_NE(c->output_text.find(piece), std::string::npos) << piece;
        if (e.output_holds.empty()) { EXPECT_EQ(c->output_text, ""); }
        // Output moves, never doubles: a command's bytes and its polls' are what the file held.
        if (e.output_holds.empty()) {
            EXPECT_EQ(c->output_bytes, 0);
        } else if (e.output_bytes) {
            EXPECT_EQ(c->output_bytes, static_cast<std::int64_t>(e.output_bytes));
        }
    }
}

// Files without turn ids (Codex 0.40 editor sessions, the desktop app): each run of user-input
// lines outside a real turn opens a turn of its own, which lasts until the next run or a real
// turn id.
TEST(SessionParser, PromptRunsOpenTurnsInFilesWithoutTurnIds) {
    SessionFile f;
    // The first three lines form one run, although they mix message items and an event and say
    // `fix it` twice. The context without a turn id does not end that turn. The next run starts at
    // `and the tests`, after the answer. The blank message opens no turn, or the last prompt would
    // be numbered 4 instead of 3. `task_started` without an id ends the real turn, so prompts open
    // turns of their own again.
    auto s = f.lines({
        kMeta,
        line("response_item", R"({"type":"message","role":"user","content":[{"type":"input_text","text":"<environment_context/>"}]})"),
        line("response_item", R"({"type":"message","role":"user","content":[{"type":"input_text","text":"fix it"}]})"),
        line("event_msg", R"({"type":"user_message","message":"fix it"})"),
        line("turn_context", R"({"cwd":"/w","model":"m"})"),
        line("response_item", R"({"type":"function_call","call_id":"c1","name":"shell"})"),
        line("response_item", R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"done"}]})"),
        line("event_msg", R"({"type":"user_message","message":"and the tests"})"),
        line("response_item", R"({"type":"message","role":"user","content":[{"type":"input_text","text":"and the tests"}]})"),
        line("response_item", R"({"type":"function_call","call_id":"c2","name":"shell"})"),
        line("event_msg", R"({"type":"user_message","message":"  "})"),
        line("event_msg", R"({"type":"task_started","turn_id":"real"})"),
        line("event_msg", R"({"type":"user_message","message":"inside a real turn"})"),
        line("response_item", R"({"type":"function_call","call_id":"c3","name":"shell"})"),
        line("event_msg", R"({"type":"task_started"})"),
        line("event_msg", R"({"type":"user_message","message":"after it"})"),
    });
    ASSERT_TRUE(s.ok()) << s.error().full();
    const std::string p1 = "s1:prompt-1", p2 = "s1:prompt-2", p3 = "s1:prompt-3";
    const auto& m = s->conversation_messages;
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0].turn_id, p1);
    EXPECT_EQ(m[1].turn_id, p1);
    EXPECT_EQ(m[2].turn_id, p1);  // the answer belongs to the prompt's turn
    EXPECT_EQ(m[3].turn_id, p2);  // the second line of the second run
    const auto& ev = s->conversation_turn_events;
    // The same prompt appears as an item and as an event, but only the event lines give turn
    // events, and the blank one gives none.
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[0].turn_id, p1);
    EXPECT_EQ(ev[1].turn_id, p2);
    EXPECT_EQ(ev[2].turn_id, "real");
    EXPECT_EQ(ev[3].turn_id, p3);
    EXPECT_EQ(find_call(*s, "c1")->turn_id, p1);
    EXPECT_EQ(find_call(*s, "c2")->turn_id, p2);
    EXPECT_EQ(find_call(*s, "c3")->turn_id, "real");
}

TEST(SessionParser, OutputReadBeforeItsCallIsKept) {
    SessionFile f;
    // The output comes first in the file yet carries the later time. The duration is worked out
    // from the stated times, 2 to 5 seconds, whatever the order of the lines.
    auto s = f.lines({
        kMeta,
        line("response_item", R"({"type":"function_call_output","call_id":"c","output":"done"})", "2025-01-01T00:00:05Z"),
        line("response_item", R"({"type":"function_call","call_id":"c","name":"exec_command","arguments":"{\"cmd\":\"ls\"}"})",
             "2025-01-01T00:00:02Z"),
    });
    ASSERT_TRUE(s.ok());
    ASSERT_EQ(s->tool_calls.size(), 1u);
    const auto& c = s->tool_calls[0];
    EXPECT_EQ(c.tool_name, "exec_command");
    EXPECT_EQ(c.output_text, "done");
    EXPECT_EQ(c.output_bytes, 4);
    EXPECT_EQ(c.started_at, "2025-01-01T00:00:02Z");
    EXPECT_EQ(c.completed_at, "2025-01-01T00:00:05Z");
    EXPECT_EQ(c.duration_ms, 3000);
    EXPECT_EQ(c.extracted_command, "ls");
}

TEST(SessionParser, TokenTotalsRateLimitsAndPeakRequest) {
    SessionFile f;
    // Each later line tests what a new count replaces and what it leaves. Numbers that are
    // fractions or text are tolerated in `last_token_usage`, unlike in `total_token_usage`, where
    // they fail the file.
    auto s = f.lines({
        kMeta,
        line("event_msg", R"({"type":"token_count","info":{"total_token_usage":{"input_tokens":10,"cached_input_tokens":4,"output_tokens":3,"reasoning_output_tokens":1,"total_tokens":13},"last_token_usage":{"total_tokens":13},"model_context_window":1000},"rate_limits":{"plan_type":"pro","limit_id":"codex","limit_name":"Codex"}})"),
        line("event_msg", R"({"type":"token_count","info":{"total_token_usage":{"input_tokens":30,"total_tokens":40},"last_token_usage":{"total_tokens":27.5}},"rate_limits":{"plan_type":"","limit_id":"","limit_name":null}})"),
        line("event_msg", R"({"type":"token_count","info":{"last_token_usage":{"total_tokens":"x"}}})"),
        line("event_msg", R"({"type":"token_count","info":null})"),
    });
    ASSERT_TRUE(s.ok()) << s.error().full();
    EXPECT_EQ(s->total_input_tokens, 30);
    // The second count replaces the totals as a set. It does not mention cached or output tokens,
    // so the earlier 4 and 3 become 0. The context window, also not mentioned, keeps its earlier
    // 1000.
    EXPECT_EQ(s->cached_input_tokens, 0);
    EXPECT_EQ(s->total_output_tokens, 0);
    EXPECT_EQ(s->total_tokens, 40);
    EXPECT_EQ(s->context_window, 1000);
    // An empty plan overwrites `pro`, but an empty limit id and a null limit name leave the
    // earlier values standing.
    EXPECT_EQ(s->plan_type, "");
    EXPECT_EQ(s->rate_limit_id, "codex");
    EXPECT_EQ(s->rate_limit_name, "Codex");
    // Only whole numbers compete for the peak: 27.5 and `x` are ignored, so 13 from the first
    // request remains.
    EXPECT_EQ(s->peak_context_tokens, 13);
}

TEST(SessionParser, Titles) {
    SessionFile f;
    auto by_cwd = f.lines({kMeta});
    EXPECT_EQ(by_cwd->title, "api");
    // None of these paths ends in a usable folder name, so the fixed title is used. A path ending
    // in `..` must not give a title of two dots.
    for (const char* cwd : {"", "/", "/srv/.."}) {
        auto s = f.lines({line("session_meta", std::string(R"({"id":"s1","cwd":")") + cwd + R"("})")});
        EXPECT_EQ(s->title, "Codex session") << cwd;
    }
    // The index lies at the top of the home, beside the `sessions` folder, and applies to the
    // parses from here on. The stream closes at the end of the statement, so the index is complete
    // on disk when the next parse looks for it.
    std::ofstream(f.home() / "session_index.jsonl") << R"({"id":"s1","thread_name":"Named"})" << "\n"
                                                    << R"({"id":"s2","thread_name":""})" << "\n";
    EXPECT_EQ(f.lines({kMeta})->title, "Named");
    // An empty thread name does not blank the title.
    auto unnamed = f.lines({line("session_meta", R"({"id":"s2","cwd":"/w/proj"})")});
    EXPECT_EQ(unnamed->title, "proj");
}

TEST(SessionParser, LinesLongerThanTheReadBuffer) {
    SessionFile f;
    // The extra 17 bytes keep the length off a power-of-two boundary. The output must be counted
    // whole, and the short line after it must still be found at its proper start.
    std::string huge(3 * 1024 * 1024 + 17, 'z');
    auto s = f.lines({kMeta, line("response_item", R"({"type":"function_call_output","call_id":"c","output":")" + huge + R"("})"),
                      line("event_msg", R"({"type":"user_message","message":"after"})")});
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->tool_calls[0].output_bytes, static_cast<std::int64_t>(huge.size()));
    EXPECT_EQ(s->conversation_turn_events.size(), 1u);
}

// Every member of a parsed session, as text: two parses that print the same are the same.
std::string describe(const ParsedSession& s) {
    // Prints a dash for an absent value, so that absent and empty give different texts and a parse
    // that confuses the two is noticed.
    auto o = [](const auto& v) { return v ? fmt::format("{}", *v) : std::string("-"); };
    // A member that is missing from this dump is invisible to the tests that compare two parses.
    // When a member is added to the session or one of its parts, it has to be added here too, with
    // one more placeholder in the pattern.
    std::string out = fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{} {} {} {} {} {} {}|{}|{}|{}|{}|{}\n", s.id, s.title,
                                  o(s.forked_from_id), s.source_path, o(s.started_at), o(s.updated_at), s.cwd, s.originator, s.cli_version,
                                  s.source, s.model_provider, s.total_input_tokens, s.cached_input_tokens,
                                  s.total_output_tokens, s.total_reasoning_tokens, s.total_tokens, s.context_window,
                                  s.peak_context_tokens, s.plan_type, o(s.rate_limit_id), o(s.rate_limit_name),
                                  s.unreadable_lines, s.instruction_stamps);
    out += fmt::format("provider stated {}; models {}\n", s.model_provider_stated, fmt::join(s.models, ","));
    for (const auto& c : s.tool_calls)
        out += fmt::format("call {}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}\n", c.call_id, c.session_id,
                           o(c.turn_id), o(c.event_time), c.tool_name, c.arguments_json, c.output_text, c.output_bytes,
                           o(c.extracted_command), o(c.command_category), o(c.operation_intent),
                           o(c.intent_category), o(c.command_signature), o(c.duration_ms), o(c.started_at),
                           o(c.completed_at), o(c.exit_code));
    for (const auto& b : s.thinking_blocks)
        out += fmt::format("think {}|{}|{}|{}|{}|{}\n", b.session_id, o(b.turn_id), o(b.event_time), b.sequence,
                           b.content, b.content_length);
    for (const auto& m : s.conversation_messages)
        out += fmt::format("msg {}|{}|{}|{}|{}|{}|{}|{}\n", m.session_id, o(m.turn_id), o(m.event_time), m.sequence,
                           m.role, m.content_type, m.content, m.content_length);
    for (const auto& e : s.conversation_turn_events)
        out += fmt::format("event {}|{}|{}|{}|{}|{}|{}|{}|{}|{}\n", e.session_id, o(e.turn_id), o(e.event_time),
                           e.sequence, e.event_type, o(e.message), o(e.reason), o(e.from_model), o(e.to_model),
                           e.source);
    for (const auto& a : s.memory_artifacts)
        out += fmt::format("artifact {}|{}|{}|{}|{}|{}\n", a.session_id, a.scope, a.path, a.byte_count, a.line_count,
                           a.content);
    return out;
}

// One thread's buffers, kept from file to file, read each file as buffers of its own would: after
// a file that failed, after lines that grew them past what is kept, and before a file whose lines
// are shorter than the last file's.
TEST(SessionParser, BuffersKeptFromFileToFileReadEachFileAsItsOwn) {
    const std::string message = line("response_item", R"({"type":"message","role":"user","content":[{"type":"input_text","text":"one"},{"type":"input_text","text":"two"}]})");
    auto output_of = [](std::size_t bytes) {
        return line("response_item", R"({"type":"function_call_output","call_id":"c","output":")" + std::string(bytes, 'o') + R"("})");
    };
    const std::string call = line("response_item", R"({"type":"function_call","call_id":"c","name":"exec_command","arguments":"{\"cmd\":\"ls\"}"})");
    // The order matters, since each file finds the buffers as the one before left them. A 5 MiB
    // line makes them grow, the next file is short and torn, the third fails, and the ones after
    // that must show no trace of it.
    const std::vector<std::vector<std::string>> files = {
        {kMeta, call, output_of(5u << 20), "{oops", message},  // past what the buffers keep
        {kMeta, message, "{torn"},
        {kMeta, "\xff\xfe"},  // fails: not UTF-8
        {kMeta, call, output_of(1536u << 10), message},  // past the doubling
        {kMeta, message, call, output_of(10)},
        {"{oops", kMeta, line("event_msg", R"({"type":"user_message","message":"after"})")},
    };
    TempDir home;
    fs::create_directories(home.path() / "sessions");
    // Empty, so titles come from the headers alone and both parses of a file use the same names.
    const SessionIndex index;
    SessionReadBuffers buffers;
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        const fs::path path = home.path() / "sessions" / fmt::format("s{}.jsonl", i);
        std::string text;
        for (const auto& l : files[i]) text += l + "\n";
        // Dropping the final newline turns `{torn` into an unfinished last line. With the newline
        // it would count as unreadable instead.
        if (i == 1) text.pop_back();  // its last line still being written
        std::ofstream(path, std::ios::binary) << text;
        // The reference parse runs without the shared buffers. Comparing against it, and not
        // against written-out values, means that any leftover from an earlier file shows up as a
        // difference.
        auto alone = parse_session_file(path, home.path(), index);
        auto kept = parse_session_file(path, home.path(), index, nullptr, &buffers);
        ASSERT_EQ(kept.ok(), alone.ok());
        if (!alone.ok()) {
            // A failure must read the same either way, and it must not spoil the buffers: the loop
            // goes on to the next file with the same ones.
            EXPECT_EQ(kept.error().full(), alone.error().full());
            continue;
        }
        EXPECT_EQ(describe(*kept), describe(*alone));
    }
}

// A file that grows is parsed on from where the last parse stopped, and every step gives what a
// parse from the first line gives, a torn last line included; a file that shrank, was replaced
// or was rewritten is read again from its start.
TEST(SessionParser, GrowingFileParsedOnFromWhereItStopped) {
    // The cuts fall at awkward points. One splits an output in the middle, so that `a b` and `c`
    // must join into one text. Another adds the first reasoning event after a reasoning item was
    // already accepted, so that item has to be withdrawn on resuming. The count line is first
    // whole but without its newline, and when the newline arrives it must not be read as a second
    // line.
    const std::vector<std::string> chunks = {
        kMeta + "\n",
        line("turn_context", R"({"turn_id":"t1","model":"m1"})") + "\n" +
            line("response_item", R"({"type":"reasoning","summary":[{"type":"summary_text","text":"plan"}]})") + "\n",
        line("response_item", R"({"type":"function_call","call_id":"c1","name":"exec_command","arguments":"{\"cmd\":\"ls\"}"})") +
            "\n" + line("response_item", R"({"type":"function_call_output","call_id":"c1","output":"a b)"),
        std::string(R"(c"}})") + "\n{oops\n",
        line("event_msg", R"({"type":"agent_reasoning","text":"now events"})", "2025-01-01T00:00:05Z") + "\n" +
            line("turn_context", R"({"turn_id":"t2","model":"m2"})", "2025-01-01T00:00:06Z") + "\n",
        line("event_msg", R"({"type":"token_count","info":{"total_token_usage":{"total_tokens":7}}})"),
        "\n" + line("response_item", R"({"type":"message","role":"user","content":[{"type":"input_text","text":"hi"}]})") + "\n",
    };
    SessionFile f;
    (void)f.parse("");  // the file exists, empty, before Codex writes its first line
    std::string text;
    // Carries its state from call to call, which is what the test is about; creating it inside the
    // loop would make each step a first parse.
    SessionFileParser incremental;
    const SessionIndex index;
    for (std::size_t step = 0; step < chunks.size(); ++step) {
        SCOPED_TRACE(step);
        text += chunks[step];
        // Appending keeps the file the same one on disk with its earlier bytes untouched, which
        // the resume depends on.
        std::ofstream(f.path(), std::ios::binary | std::ios::app) << chunks[step];
        auto full = parse_session_file(f.path(), f.home(), index);
        auto on = incremental.parse(f.path(), f.home(), index);
        ASSERT_TRUE(full.ok()) << full.error().full();
        ASSERT_TRUE(on.ok()) << on.error().full();
        EXPECT_EQ(describe(**on), describe(*full));
        // The first step has no earlier parse to go on from. From the second step on the parser
        // must really have resumed, or equal results would prove nothing about resuming.
        EXPECT_EQ(incremental.resumed(), step > 0);
    }

    struct Change {
        const char* id;
        std::function<void(const fs::path&)> apply;
    };
    // The three changes escape different checks. The first leaves only the header line and its
    // newline. The second puts another file with the full text under the same name. The third
    // swaps `s1` for `s2`, equal in length, and opens for reading and writing so that the file is
    // not truncated and remains the same one. They run in this order, each on the file the
    // previous one left.
    const Change changes[] = {
        {"shrank", [&](const fs::path& p) { fs::resize_file(p, kMeta.size() + 1); }},
        {"replaced",
         [&](const fs::path& p) {
             const fs::path other = p.string() + ".new";
             std::ofstream(other, std::ios::binary) << text;
             fs::rename(other, p);
         }},
        {"rewritten in place", [&](const fs::path& p) {
             std::string changed = text;
             changed.replace(changed.find("\"s1\""), 4, "\"s2\"");
             std::fstream(p, std::ios::binary | std::ios::in | std::ios::out) << changed;
         }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.id);
        // Without this the parser might start afresh because of the previous change, and the check
        // below would say nothing about the present one.
        ASSERT_TRUE(incremental.parse(f.path(), f.home(), index).ok());  // up to date with the file as it is
        c.apply(f.path());
        auto full = parse_session_file(f.path(), f.home(), index);
        auto on = incremental.parse(f.path(), f.home(), index);
        ASSERT_TRUE(full.ok() && on.ok());
        EXPECT_FALSE(incremental.resumed());
        EXPECT_EQ(describe(**on), describe(*full));
    }
}

// A line past 64 MiB is passed over to its end as one unreadable line, in bounded memory; a file
// with no line end at all reads as empty. The peak is taken in a child process.
TEST(SessionParser, OverlongLinesArePassedOverInBoundedMemory) {
    SessionFile f;
    const std::string after = line("event_msg", R"({"type":"user_message","message":"after"})");
    // Three bytes past 64 MiB, so just over the limit before the newline is added.
    const std::string filler((64u << 20) + 3, 'x');
    struct Case {
        const char* id;
        std::string text;
        std::string expected;
    };
    // The first case also shows that the reader finds its place again after the long line: the
    // header before it and the message behind it both survive. In the second no line is ever
    // completed, so no header is found.
    const Case cases[] = {
        {"one over-long line", kMeta + "\n" + filler + "\n" + after + "\n", "s1 unreadable 1 events 1"},
        {"no line end", std::string(80u << 20, 'y'), "session meta missing in "},
    };
    for (const auto& c : cases) {
        fs::create_directories(f.home() / "sessions");
        const fs::path path = f.home() / "sessions" / "long.jsonl";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        // The child can hand back only text and measurements, so the result is reduced to a short
        // string there. The 24 characters kept of an error are exactly `session meta missing in `,
        // which leaves out the path, different on each run.
        const auto run = testing::in_child([&] {
            auto parsed = parse_session_file(path, f.home());
            return parsed ? fmt::format("{} unreadable {} events {}", parsed->id, parsed->unreadable_lines,
                                        parsed->conversation_turn_events.size())
                          : parsed.error().message().substr(0, 24);
        });
        EXPECT_EQ(run.text, c.expected) << c.id;
        // The buffer holds at most one line's worth: 64 MiB and its padding, not the file.
        EXPECT_LT(run.peak_growth, 100u << 20) << c.id;
    }
}

// Only files are read, never through a link: the full capture lists none, and no other path
// (the watcher, a re-import) reads one either.
TEST(SessionParser, ALinkNamedLikeASessionFileIsNotRead) {
    SessionFile f;
    // Shows that the target parses when opened by its own name. The refusals below can then be due
    // only to the link, and both the one-time and the resuming parser have to refuse.
    ASSERT_TRUE(f.lines({kMeta}).ok());
    const fs::path link = f.home() / "sessions" / "link.jsonl";
    fs::create_symlink(f.path(), link);
    auto parsed = parse_session_file(link, f.home());
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().message(), "failed to open " + link.string());
    SessionFileParser incremental;
    EXPECT_FALSE(incremental.parse(link, f.home(), SessionIndex{}).ok());
}

// A file that did not grow but was written to is read again from its start, also where the
// change lies between the bytes the resume check compares.
TEST(SessionParser, ASameSizeEditInTheMiddleIsReadAgain) {
    SessionFile f;
    std::vector<std::string> lines = {kMeta};
    // Only the line to be edited says `alpha`, so it can be found by its text. Each line takes
    // about 113 bytes, and 3000 of them make some 339,000, enough to pass the size asserted below.
    for (int i = 0; i < 3000; ++i)
        lines.push_back(line("event_msg", fmt::format(R"({{"type":"user_message","message":"{} {:04}"}})",
                                                     i == 1500 ? "alpha" : "plain", i)));
    ASSERT_TRUE(f.lines(lines).ok());
    // The file must be long enough for its middle to lie outside the bytes that the resume check
    // compares; a shorter one could pass without testing anything.
    ASSERT_GT(fs::file_size(f.path()), 256u * 1024);
    SessionFileParser incremental;
    const SessionIndex index;
    ASSERT_TRUE(incremental.parse(f.path(), f.home(), index).ok());

    std::string text;
    {
        std::ifstream in(f.path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        text = ss.str();
    }
    const auto at = text.find("alpha 1500");
    ASSERT_NE(at, std::string::npos);
    // `alpha` and `omega` have the same length, so neither the size nor the position of later
    // lines changes. The file is then written in place and not truncated.
    text.replace(at, 5, "omega");
    const auto written = fs::last_write_time(f.path());
    std::fstream(f.path(), std::ios::binary | std::ios::in | std::ios::out) << text;
    // Sets the time forward by hand. Both writes may fall within one tick of the file system's
    // clock, and with equal times and sizes the edit could go unnoticed.
    fs::last_write_time(f.path(), written + std::chrono::seconds(1));  // a later write than the first

    auto on = incremental.parse(f.path(), f.home(), index);
    ASSERT_TRUE(on.ok());
    EXPECT_FALSE(incremental.resumed());
    // The header gives no event and each message line gives one, so the event's index equals the
    // loop number used to build the line.
    EXPECT_EQ((*on)->conversation_turn_events[1500].message, "omega 1500");
    auto full = parse_session_file(f.path(), f.home(), index);
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(describe(**on), describe(*full));
}

// A line's time past what the clock holds is kept as written and has no duration; two times at
// the clock's two ends still have one.
TEST(SessionParser, TimesAtAndPastTheClocksEnds) {
    SessionFile f;
    // The latest time a signed 64-bit count of nanoseconds from 1970 can hold is
    // 2262-04-11T23:47:16.854775807Z, and its earliest lies in September 1677. The first call
    // spans nearly that whole range; the second ends far beyond it.
    auto s = f.lines({
        kMeta,
        line("response_item", R"({"type":"function_call","call_id":"far","name":"exec_command"})", "1677-09-22T00:00:00Z"),
        line("response_item", R"({"type":"function_call_output","call_id":"far","output":"x"})",
             "2262-04-11T23:47:16.854775807Z"),
        line("response_item", R"({"type":"function_call","call_id":"past","name":"exec_command"})"),
        line("response_item", R"({"type":"function_call_output","call_id":"past","output":"y"})", "9999-12-31T23:59:59Z"),
    });
    ASSERT_TRUE(s.ok()) << s.error().full();
    const ParsedToolCall* far = find_call(*s, "far");
    ASSERT_TRUE(far);
    // The span is 18,446,658,436.854 seconds. In nanoseconds that is about twice what a signed
    // 64-bit integer holds, so subtracting two such counts directly would overflow; the parser has
    // to reach milliseconds without doing so.
    EXPECT_EQ(far->duration_ms, 18'446'658'436'854);
    const ParsedToolCall* past = find_call(*s, "past");
    ASSERT_TRUE(past);
    EXPECT_EQ(past->output_text, "y");
    EXPECT_EQ(past->completed_at, "9999-12-31T23:59:59Z");
    EXPECT_FALSE(past->duration_ms.has_value());
    EXPECT_EQ(s->updated_at, "9999-12-31T23:59:59Z");
    // The first whole second past the clock's end. It gives no duration instead of a wrapped or
    // clamped one.
    EXPECT_EQ(calculate_duration_ms("2025-01-01T00:00:00Z", "2262-04-11T23:47:17Z"), std::nullopt);
}

TEST(SessionParser, Helpers) {
    EXPECT_EQ(calculate_duration_ms("2025-01-01T00:00:00Z", "2025-01-01T00:00:01.250+00:00"), 1250);
    // An end before its start gives a negative duration and is not turned into zero. The 1999.9 ms
    // are cut towards zero, hence -1999 and not -2000.
    EXPECT_EQ(calculate_duration_ms("2025-01-01T00:00:01.9999Z", "2025-01-01T00:00:00Z"), -1999);
    // A time without a zone is not taken as UTC; it gives no duration at all.
    EXPECT_FALSE(calculate_duration_ms("2025-01-01T00:00:00", "2025-01-01T00:00:01Z").has_value());
    // A string comes back as its bare text, without quotes; other values come back as compact JSON
    // with sorted keys.
    EXPECT_EQ(to_json_string(Json("text")), "text");
    EXPECT_EQ(to_json_string(Json::parse(R"({"b":1,"a":"x"})")), R"({"a":"x","b":1})");
    // The limit counts characters: three of them fit although they take 6 bytes, and a text
    // exactly at the limit gets no marker.
    EXPECT_EQ(truncate_text("ééé", 3), "ééé");
    EXPECT_EQ(truncate_text("éééé", 3), "ééé...[truncated]");
}

}  // namespace
}  // namespace quorvane
