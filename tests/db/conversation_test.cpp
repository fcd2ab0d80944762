/*
 * Checks how a session's conversation is rebuilt from stored messages, tool calls, turn events,
 * thinking blocks and telemetry. The rows are written as raw SQL, so they can have missing turn
 * ids, blank texts and duplicates; build_session_conversation then sorts them into turns, whose
 * spans, texts, labels and JSON are compared. Two tests call the time helpers directly, one for
 * ordering times and one for placing a time among turns. The last test reads the stored lists
 * through the repository, without the rebuild and its trimming.
 */
#include <gtest/gtest.h>

#include "db/conversation_repository.h"
#include "views/conversation_rebuild.h"
#include "support/temp_store.h"
#include "views/conversation.h"

using namespace quorvane;
using quorvane::testing::TempStore;

namespace {

// Runs one or more statements from a single text, and prints that text when one fails. The ASSERT
// leaves this helper only, not the test.
void sql(const TempStore& store, const std::string& text) {
    auto conn = store.connect();
    auto st = conn.exec(text);
    ASSERT_TRUE(st.ok()) << st.error().message() << "\n" << text;
}

// The id is pasted into the SQL, so it must not hold a single quote. It also makes the source
// path: "s1" gives /tmp/s1.jsonl, which the last test reads back.
void add_session(const TempStore& store, const std::string& id, const std::string& workspace = "workspace-personal-default") {
    sql(store, "INSERT INTO sessions (id, workspace_id, title, source_path, cwd, originator, cli_version, source, "
               "model_provider, imported_at) VALUES ('" + id + "', '" + workspace + "', 't', '/tmp/" + id +
                   ".jsonl', '/w', 'codex', '1', 'cli', 'openai', '2026-01-01T00:00:00+00:00')");
}

// Makes a missing value look different from an empty one in failure messages.
std::string opt(const std::optional<std::string>& v) { return v ? *v : "<none>"; }

}  // namespace

TEST(ConversationHelpers, TimestampOrder) {
    using conversation::compare_optional_timestamps;
    // The comparison gives exactly -1, 0 or 1.
    struct Case { std::optional<std::string> a, b; int expected; };
    // A blank text counts as missing, and a missing time sorts after a present one. Two valid
    // times compare as instants, so 10:00+01:00 equals 09:00Z. If either is not a valid time, the
    // texts are compared byte by byte, and a prefix such as "abc" comes before "abcd".
    const Case cases[] = {
        {std::nullopt, std::nullopt, 0},
        {"  ", std::nullopt, 0},
        {"2025-01-01T00:00:00Z", std::nullopt, -1},
        {std::nullopt, "2025-01-01T00:00:00Z", 1},
        {"2025-01-01T10:00:00+01:00", "2025-01-01T09:00:00Z", 0},
        {"2025-01-01T09:00:00.5Z", "2025-01-01T09:00:00Z", 1},
        {"yesterday", "2025-01-01T09:00:00Z", 1},  // bytes: 'y' > '2'
        {"abc", "abcd", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compare_optional_timestamps(c.a, c.b), c.expected) << opt(c.a) << " vs " << opt(c.b);
}

TEST(ConversationHelpers, PlacesTimesInRangeOrNearestTurn) {
    std::vector<ConversationTurnData> turns(3);
    turns[0].started_at = "2025-01-01T10:00:00Z";
    turns[0].completed_at = "2025-01-01T10:10:00Z";
    turns[1].started_at = "2025-01-01T10:05:00Z";  // overlaps the first
    turns[1].completed_at = "2025-01-01T10:20:00Z";
    turns[2].started_at = "2025-01-01T11:00:00Z";  // no end: its start is the reference
    // The expected value is an index from 0, while the comments beside the cases count turns from
    // 1.
    struct Case { std::optional<std::string> t; std::optional<std::size_t> expected; };
    // Inside a range the first matching turn wins. Outside, the nearest edge decides: 10:50 is 30
    // minutes after the end at 10:20 but 10 before the start at 11:00, giving index 2, and 10:40
    // is 20 minutes from both. A time that is missing or can't be parsed has no place.
    const Case cases[] = {
        {"2025-01-01T10:07:00Z", 0},   // inside two ranges: the first in display order
        {"2025-01-01T10:15:00Z", 1},
        {"2025-01-01T10:30:00Z", 1},   // 10 min after turn 2's end, 30 before turn 3's start
        {"2025-01-01T10:50:00Z", 2},
        {"2025-01-01T10:40:00Z", 1},   // equal distance: the earlier turn
        {"not a time", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(conversation::find_turn_index_by_event_time(turns, c.t), c.expected) << opt(c.t);
}

TEST(Conversation, EmptySessionGivesNoTurns) {
    TempStore store;
    // Not even a session row exists for this id, and the result is still a success with an empty
    // list.
    auto turns = build_session_conversation(store.db(), "nothing");
    ASSERT_TRUE(turns.ok()) << turns.error().message();
    EXPECT_TRUE(turns->empty());
}

TEST(Conversation, RebuildsTurnsFromTheFourTables) {
    TempStore store;
    add_session(store, "s1");
    // Turn t1 has rows in all the conversation tables. Calls c2 and c3 have a NULL and a blank
    // turn id but the same started_at, and zz has no time at all. One message has neither turn nor
    // time, and one thinking block names a turn that no other row has. The telemetry has one event
    // just after the end of t1 and one from before its start.
    sql(store, R"sql(
INSERT INTO tool_calls (call_id, workspace_id, session_id, turn_id, event_time, tool_name, arguments_json, output_text,
                        output_bytes, operation_intent, intent_category, duration_ms, started_at, completed_at) VALUES
 ('c1', 'workspace-personal-default', 's1', 't1', '2025-01-01T10:01:00Z', 'exec_command', '{"cmd":"ls"}', 'a b', 3,
  'list', 'discover', 20, '2025-01-01T10:01:00Z', '2025-01-01T10:01:05Z'),
 ('c2', 'workspace-personal-default', 's1', NULL, '2025-01-01T12:00:00Z', 'shell', '', '', 0, NULL, NULL, NULL,
  '2025-01-01T12:00:00Z', NULL),
 ('c3', 'workspace-personal-default', 's1', '  ', '2025-01-01T12:00:09Z', 'shell', '', '', 0, NULL, NULL, NULL,
  '2025-01-01T12:00:00Z', NULL),
 ('zz', 'workspace-personal-default', 's1', NULL, NULL, 'update_plan', '', '', 0, NULL, NULL, NULL, NULL, NULL);
INSERT INTO conversation_messages (session_id, turn_id, sequence, event_time, role, content_type, content) VALUES
 ('s1', 't1', 0, '2025-01-01T10:00:00Z', 'user', 'input_text', 'environment'),
 ('s1', 't1', 1, '2025-01-01T10:00:00Z', 'user', 'input_text', 'instructions'),
 ('s1', 't1', 2, '2025-01-01T10:00:01Z', 'user', 'input_text', '  fix the bug  '),
 ('s1', 't1', 3, '2025-01-01T10:00:02Z', 'user', 'input_text', '<turn_aborted>dropped'),
 ('s1', 't1', 4, '2025-01-01T10:01:00Z', 'assistant', 'output_text', 'looking'),
 ('s1', 't1', 5, '2025-01-01T10:01:30Z', 'user', 'input_text', 'also this'),
 ('s1', 't1', 6, '2025-01-01T10:02:00Z', 'assistant', 'output_text', 'done'),
 ('s1', NULL, 7, NULL, 'user', 'input_text', 'nowhere');
INSERT INTO conversation_turn_events (session_id, turn_id, sequence, event_time, event_type, message, reason, from_model, to_model, source) VALUES
 ('s1', 't1', 0, '2025-01-01T10:00:00Z', 'model_changed', NULL, NULL, NULL, 'gpt-5', 'turn_context'),
 ('s1', 't1', 1, '2025-01-01T10:00:30Z', 'model_changed', NULL, NULL, NULL, 'gpt-5', 'turn_context'),
 ('s1', 't1', 2, '2025-01-01T10:00:01Z', 'user_message', ' fix the bug ', NULL, NULL, NULL, 'event_msg.user_message'),
 ('s1', 't1', 3, '2025-01-01T10:02:00Z', 'turn_aborted', NULL, ' interrupted ', NULL, NULL, 'event_msg.turn_aborted');
INSERT INTO thinking_blocks (session_id, turn_id, sequence, event_time, content, content_length) VALUES
 ('s1', 'only-here', 0, '2025-01-01T10:00:40Z', ' thinking ', 10),
 ('s1', 't1', 1, NULL, '   ', 3);
INSERT INTO otel_decoded_events (export_id, session_id, signal_type, occurred_at, event_name, event_kind,
    input_token_count, cached_token_count, output_token_count, reasoning_token_count, correlation_source, attributes_json) VALUES
 (1, 's1', 'logs', '2025-01-01T10:02:00.5Z', 'codex.sse_event', 'response.completed', 100, 40, 7, 3, 'x', '{}'),
 (1, 's1', 'logs', '2025-01-01T09:00:00Z', 'codex.sse_event', 'response.completed', 1, 1, 1, 1, 'x', '{}');
)sql");

    auto turns = build_session_conversation(store.db(), "s1");
    ASSERT_TRUE(turns.ok()) << turns.error().message();
    // t1, the turn shared by c2 and c3, and the one for zz. The message without turn and time
    // makes no turn, and neither does the id "only-here".
    ASSERT_EQ(turns->size(), 3u);

    const auto& t1 = (*turns)[0];
    EXPECT_EQ(t1.turn_id, "t1");
    EXPECT_EQ(t1.human_input.label, "Turn 1");
    EXPECT_EQ(t1.started_at, "2025-01-01T10:00:00Z");
    // The last stored row of the turn sets its end; the telemetry event half a second later does
    // not extend it.
    EXPECT_EQ(t1.completed_at, "2025-01-01T10:02:00Z");
    // Of the user messages before the first reply, the last one kept is the prompt, and those
    // before it are context. The "<turn_aborted>" message is dropped first, or it would take the
    // prompt's place.
    EXPECT_EQ(t1.human_input.session_context_texts, (std::vector<std::string>{"environment", "instructions"}));
    EXPECT_EQ(t1.human_input.user_input_texts, (std::vector<std::string>{"fix the bug"}));
    // Only the final assistant text is the response. The earlier "looking" becomes an activity
    // item, next to the tool call.
    EXPECT_EQ(t1.agent_response.output_texts, (std::vector<std::string>{"done"}));
    ASSERT_EQ(t1.activity_items.size(), 2u);
    EXPECT_EQ(t1.activity_items[0].item_type, "assistant_output");  // same time as the call: output first
    EXPECT_EQ(t1.activity_items[1].tool_call_id, "c1");
    EXPECT_EQ(t1.activity_items[1].sequence, 1);
    // One model change (the duplicate dropped), the late input, the interruption; the user message
    // equal to the prompt gives nothing.
    ASSERT_EQ(t1.turn_events.size(), 3u);
    EXPECT_EQ(t1.turn_events[0].event_type, "model_changed");
    EXPECT_EQ(t1.turn_events[0].details, "Model changed for this turn.");
    EXPECT_EQ(t1.turn_events[1].event_type, "user_input_while_working");
    EXPECT_EQ(t1.turn_events[1].message, "also this");
    // The stored reason has spaces around it, so it is trimmed before it goes into the sentence.
    EXPECT_EQ(t1.turn_events[2].details, "Turn was interrupted (interrupted).");
    // The block of a turn id seen only in thinking_blocks is placed by its time.
    ASSERT_TRUE(t1.thinking_block.has_value());
    // The block's time, 10:00:40, lies within the span of t1. The second block names t1 itself but
    // holds only spaces, so it is left out.
    ASSERT_EQ(t1.thinking_block->blocks.size(), 1u);
    EXPECT_EQ(t1.thinking_block->blocks[0].content, "thinking");
    EXPECT_EQ(t1.thinking_block->reasoning_tokens, 3);
    // The counts come from the telemetry at 10:02:00.5, which follows the turn's end at 10:02:00.
    // The event from 09:00 lies before the turn and must not be used.
    EXPECT_EQ(t1.human_input.input_tokens, 100);
    EXPECT_EQ(t1.agent_response.output_tokens, 7);
    EXPECT_TRUE(t1.tokens_from_telemetry);
    EXPECT_EQ(t1.tool_calls[0].operation_intent, "list");

    // Calls without a turn id share the turn of their started_at text.
    const auto& t2 = (*turns)[1];
    // With no id to use, the turn is named by the started_at text its calls share. Their event
    // times differ, 12:00:00 and 12:00:09, so grouping by those would give two turns.
    EXPECT_EQ(t2.turn_id, "2025-01-01T12:00:00Z");
    EXPECT_EQ(t2.tool_calls.size(), 2u);
    EXPECT_EQ(t2.human_input.input_tokens, 0);  // no telemetry at or after its end
    EXPECT_FALSE(t2.tokens_from_telemetry);
    // An undated call forms its own turn, last.
    const auto& t3 = (*turns)[2];
    // Without a turn id or a time, the call's own id makes the name, which keeps such calls apart.
    EXPECT_EQ(t3.turn_id, "call-zz");
    // turn_index counts from 1, so the third turn has 3.
    EXPECT_EQ(t3.turn_index, 3);
    EXPECT_FALSE(t3.started_at.has_value());
    // The row holds no category, so it comes from the tool's name.
    EXPECT_EQ(t3.tool_calls[0].intent_category, "orchestrate");
    EXPECT_FALSE(t3.thinking_block.has_value());

    // The third turn again: it has no thinking block, no events and no duration, which shows how
    // empty members are written. A missing block or duration is null, while a missing list of
    // events is an empty array.
    OrderedJson j = OrderedJson::parse(conversation_json(*turns))[2];
    EXPECT_EQ(j.back(), false);  // tokensFromTelemetry, the last member
    EXPECT_TRUE(j["thinkingBlock"].is_null());
    EXPECT_TRUE(j["turnEvents"].is_array());
    EXPECT_TRUE(j["toolCalls"][0]["durationMs"].is_null());
}

// A call keeps the labels its row holds (the tool's name where it holds none), and carries the
// shape of its shell command; another tool has none.
TEST(Conversation, ToolCallsCarryTheClassifiersLabels) {
    TempStore store;
    add_session(store, "s1");
    // Rows a and c hold no labels and b holds both, so the first two have to fall back to the
    // tool's name. The started_at times fix the order in which the calls are compared below.
    sql(store, R"sql(
INSERT INTO tool_calls (call_id, workspace_id, session_id, turn_id, event_time, tool_name, arguments_json, output_text,
                        output_bytes, operation_intent, intent_category, started_at) VALUES
 ('a', 'workspace-personal-default', 's1', 't1', NULL, 'exec_command', '{"cmd":"cd web && git status | head"}', '', 0,
  NULL, NULL, '2025-01-01T10:00:01Z'),
 ('b', 'workspace-personal-default', 's1', 't1', NULL, 'exec_command', '{"cmd":"rg x | wc -l"}', '', 0,
  'rg', 'discover', '2025-01-01T10:00:02Z'),
 ('c', 'workspace-personal-default', 's1', 't1', NULL, 'update_plan', '{"plan":[]}', '', 0,
  NULL, NULL, '2025-01-01T10:00:03Z');
)sql");
    auto turns = build_session_conversation(store.db(), "s1");
    ASSERT_TRUE(turns.ok()) << turns.error().message();
    ASSERT_EQ(turns->size(), 1u);
    const auto& calls = (*turns)[0].tool_calls;
    ASSERT_EQ(calls.size(), 3u);
    // An empty shape means that the call must carry none, as for a tool that runs no shell
    // command.
    struct Want {
        const char* intent;
        const char* category;
        std::optional<std::string> shape;
    };
    // The command of a has both "&&" and "|", and "chained" wins; b has just the pipe. The intent
    // of a is "exec_command" and not something taken from "git status": the command text decides
    // the shape, not the missing labels.
    const Want want[] = {{"exec_command", "other", "chained"}, {"rg", "discover", "piped"}, {"update_plan", "orchestrate", std::nullopt}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(calls[i].call_id);
        EXPECT_EQ(calls[i].operation_intent, want[i].intent);
        EXPECT_EQ(calls[i].intent_category, want[i].category);
        EXPECT_EQ(calls[i].command_shape, want[i].shape);
    }
}

// A turn spans every time its rows carry, its calls' included, compared as stored texts; a turn
// id only calls carry makes a turn of its own.
TEST(Conversation, TurnSpansTakeTheTimesOfTheirCalls) {
    TempStore store;
    add_session(store, "s1");
    // The messages of t1 run from 10:00 to 10:01, but its call starts before and ends after them.
    // In t2, c2 has no start and a blank end, so only its event time can be used.
    sql(store, R"sql(
INSERT INTO tool_calls (call_id, workspace_id, session_id, turn_id, event_time, tool_name, arguments_json, output_text,
                        output_bytes, started_at, completed_at) VALUES
 ('c1', 'workspace-personal-default', 's1', 't1', '2025-01-01T10:00:30Z', 'shell', '', '', 0,
  '2025-01-01T09:59:00Z', '2025-01-01T10:05:00Z'),
 ('c2', 'workspace-personal-default', 's1', 't2', '2025-01-01T11:00:00Z', 'shell', '', '', 0, NULL, '  '),
 ('c3', 'workspace-personal-default', 's1', 't2', '2025-01-01T11:00:09Z', 'shell', '', '', 0,
  '2025-01-01T11:00:05Z', '2025-01-01T11:00:07Z');
INSERT INTO conversation_messages (session_id, turn_id, sequence, event_time, role, content_type, content) VALUES
 ('s1', 't1', 0, '2025-01-01T10:00:00Z', 'user', 'input_text', 'go'),
 ('s1', 't1', 1, '2025-01-01T10:01:00Z', 'assistant', 'output_text', 'done');
)sql");
    auto turns = build_session_conversation(store.db(), "s1");
    ASSERT_TRUE(turns.ok()) << turns.error().message();
    ASSERT_EQ(turns->size(), 2u);
    EXPECT_EQ((*turns)[0].turn_id, "t1");
    EXPECT_EQ((*turns)[0].started_at, "2025-01-01T09:59:00Z");
    // The call's end at 10:05 outlasts the last message by four minutes.
    EXPECT_EQ((*turns)[0].completed_at, "2025-01-01T10:05:00Z");
    EXPECT_EQ((*turns)[1].turn_id, "t2");
    // Taken from the event time of c2, which has no started_at of its own; c3 starts only at
    // 11:00:05.
    EXPECT_EQ((*turns)[1].started_at, "2025-01-01T11:00:00Z");
    // The blank end of c2 is passed over. The event time of c3, 11:00:09, is later than this but
    // does not count, since c3 has its own start and end.
    EXPECT_EQ((*turns)[1].completed_at, "2025-01-01T11:00:07Z");
}

// The desktop app writes a prompt only as a user_message event: the turn's first such event is its
// prompt, and only later ones are input while it worked.
TEST(Conversation, APromptWrittenOnlyAsAnEventIsTheTurnsPrompt) {
    TempStore store;
    add_session(store, "s1");
    // The first turn has no user message, only two events, and both come before the assistant's
    // text. The second has its prompt twice, as a message and as an event.
    sql(store, R"sql(
INSERT INTO conversation_messages (session_id, turn_id, sequence, event_time, role, content_type, content) VALUES
 ('s1', 's1:prompt-1', 0, '2025-01-01T10:00:05Z', 'assistant', 'output_text', 'summary'),
 ('s1', 's1:prompt-2', 1, '2025-01-01T11:00:00Z', 'user', 'input_text', 'and the tests');
INSERT INTO conversation_turn_events (session_id, turn_id, sequence, event_time, event_type, message, source) VALUES
 ('s1', 's1:prompt-1', 0, '2025-01-01T10:00:00Z', 'user_message', ' analyze the transcript ', 'event_msg.user_message'),
 ('s1', 's1:prompt-1', 1, '2025-01-01T10:00:03Z', 'user_message', 'only action items', 'event_msg.user_message'),
 ('s1', 's1:prompt-2', 2, '2025-01-01T11:00:00Z', 'user_message', 'and the tests', 'event_msg.user_message');
)sql");
    auto turns = build_session_conversation(store.db(), "s1");
    ASSERT_TRUE(turns.ok()) << turns.error().message();
    ASSERT_EQ(turns->size(), 2u);
    const auto& first = (*turns)[0];
    // Trimmed, like a prompt that comes from a message.
    EXPECT_EQ(first.human_input.user_input_texts, (std::vector<std::string>{"analyze the transcript"}));
    // The first event was used up as the prompt, so only the second is left. It counts as input
    // during the work although no reply had been written by then.
    ASSERT_EQ(first.turn_events.size(), 1u);
    EXPECT_EQ(first.turn_events[0].event_type, "user_input_while_working");
    EXPECT_EQ(first.turn_events[0].message, "only action items");
    const auto& second = (*turns)[1];
    EXPECT_EQ(second.human_input.user_input_texts, (std::vector<std::string>{"and the tests"}));
    // The event repeats the prompt that the message already gave, so it must not show up as
    // further input.
    EXPECT_TRUE(second.turn_events.empty());
}

TEST(Conversation, StoredListsKeepRowsAsTheyAre) {
    TempStore store;
    add_session(store, "s1");
    // The blocks share a sequence and go in with the higher id first, so insertion order can't
    // pass for id order. The event time 'x' is not a valid time, and reading the list must not
    // fail on it.
    sql(store, R"sql(
INSERT INTO thinking_blocks (id, session_id, turn_id, sequence, event_time, content, content_length) VALUES
 (5, 's1', NULL, 1, NULL, ' b ', 3), (2, 's1', 't', 1, 'x', 'a', 1);
INSERT INTO conversation_messages (session_id, turn_id, sequence, event_time, role, content_type, content, is_truncated)
 VALUES ('s1', NULL, 0, NULL, 'user', 'input_text', 'hi', 2);
)sql");
    auto blocks = db::conversation::list_session_thinking_blocks(store.db(), "s1");
    ASSERT_TRUE(blocks.ok());
    ASSERT_EQ(blocks->size(), 2u);
    EXPECT_EQ((*blocks)[0].id, 2);  // same sequence: id order
    // The spaces stay here, whereas the rebuilt conversation trims them.
    EXPECT_EQ((*blocks)[1].content, " b ");
    OrderedJson jb = (*blocks)[1];
    // The missing turn id and time are written as null and not left out, and the length matches
    // the untrimmed text.
    EXPECT_EQ(compact_json(jb), R"({"id":5,"turnId":null,"sequence":1,"eventTime":null,"content":" b ","contentLength":3})");
    auto messages = db::conversation::list_session_conversation_messages(store.db(), "s1");
    ASSERT_TRUE(messages.ok());
    ASSERT_EQ(messages->size(), 1u);
    // The column holds 2: any value but zero has to read as true, not just 1.
    EXPECT_TRUE((*messages)[0].is_truncated);
    EXPECT_EQ(db::conversation::get_session_source_path(store.db(),
                                                        "s1").value(), std::optional<std::string>("/tmp/s1.jsonl"));
    // An unknown session is a success without a value, not an error.
    EXPECT_EQ(db::conversation::get_session_source_path(store.db(), "other").value(), std::nullopt);
}
