// Conversation repository: the rows one stored session's conversation is rebuilt from, and the
// plain lists of its reasoning blocks and messages. The rows come from the four capture tables
// and the completed-response telemetry rows; the session file is never opened.
#include "db/conversation_repository.h"

#include <algorithm>
#include <string_view>

#include "db/database.h"
#include "db/reader_pool.h"

namespace quorvane {
namespace {

// Appends the session's calls to out, then sorts the whole of out, so it should come in empty.
// Without texts, two empty literals stand in for the text columns: the column positions stay the
// same and one reading loop serves both forms. A step that fails returns its error at once and
// leaves out partly filled and unsorted.
Status read_calls(db::Connection& conn, const std::string& session_id, bool with_texts,
                  std::vector<StoredConversationCall>& out) {
    // Read in the index's order and sorted here: SQL's sort would copy every row with its texts
    // (megabytes for a long session) into a sorter that spills to a temporary file.
    auto st = TRY(conn.prepare(fmt::format(
        "SELECT call_id, turn_id, event_time, tool_name, {}, output_bytes, "
        "command_category, extracted_command, operation_intent, intent_category, duration_ms, started_at, "
        "completed_at, exit_code FROM tool_calls WHERE session_id = ?1",
        with_texts ? "arguments_json, output_text" : "'', ''")));
    TRY_STATUS(st.bind_all(session_id));
    while (TRY(st.step())) {
        StoredConversationCall c;
        c.call_id = st.text(0);
        c.turn_id = st.opt_text(1);
        c.event_time = st.opt_text(2);
        c.tool_name = st.text(3);
        c.arguments = st.text(4);
        c.output = st.text(5);
        // The size comes from its own column, not from the text read above it, so it holds its
        // value even when the output was left out of the query.
        c.output_bytes = st.int64(6);
        c.command_category = st.opt_text(7);
        c.extracted_command = st.opt_text(8);
        c.operation_intent = st.opt_text(9);
        c.intent_category = st.opt_text(10);
        c.duration_ms = st.opt_int64(11);
        c.started_at = st.opt_text(12);
        c.completed_at = st.opt_text(13);
        c.exit_code = st.opt_int64(14);
        out.push_back(std::move(c));
    }
    // By start, else event time, else last; then by id, which is unique: the order is total, so
    // the order the rows came in does not show. Texts compare by bytes, as SQL's do.
    auto start_of = [](const StoredConversationCall& c) -> std::string_view {
        // The returned view points into the call's own string, so it lasts only while that call
        // stays unmoved. An empty start that is not NULL still counts as a start and sorts first;
        // a call with neither time gets the year 9999 and lands after ordinary dates.
        if (c.started_at) return *c.started_at;
        if (c.event_time) return *c.event_time;
        return "9999-12-31";
    };
    // The wide rows move once, into their place, rather than at every swap of the sort.
    std::vector<std::size_t> order(out.size());
    // The sort permutes positions instead of rows. With starts 10:02, 10:01 and none, order goes
    // from 0, 1, 2 to 1, 0, 2, and the rows are then picked up in that order.
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const std::string_view sa = start_of(out[a]), sb = start_of(out[b]);
        return sa != sb ? sa < sb : out[a].call_id < out[b].call_id;
    });
    std::vector<StoredConversationCall> sorted;
    sorted.reserve(out.size());
    // Each position occurs once in order, so no row is taken after it has been moved from. The
    // views used by the sort are no longer read at this point.
    for (std::size_t i : order) sorted.push_back(std::move(out[i]));
    out = std::move(sorted);
    return {};
}

// The third column is a constant for each table and becomes makes_turn: 1 for messages and events,
// 0 for reasoning. All three parts use the same ?1, so one bound value serves them. UNION ALL
// keeps repeated pairs and there is no ORDER BY, so callers must not rely on the order of the
// marks.
Status read_marks(db::Connection& conn, const std::string& session_id, std::vector<StoredTurnMark>& out) {
    auto st = TRY(conn.prepare(
        "SELECT turn_id, event_time, 1 FROM conversation_messages WHERE session_id = ?1 "
        "UNION ALL SELECT turn_id, event_time, 0 FROM thinking_blocks WHERE session_id = ?1 "
        "UNION ALL SELECT turn_id, event_time, 1 FROM conversation_turn_events WHERE session_id = ?1"));
    TRY_STATUS(st.bind_all(session_id));
    while (TRY(st.step())) out.push_back({st.opt_text(0), st.opt_text(1), st.int64(2) == 1});
    return {};
}

// Fills the four remaining lists of rows, one query each. The inner blocks finalize each statement
// before the next one is prepared. The id breaks ties between equal sequence numbers, which keeps
// the order of such items the same from one read to the next.
Status read_texts(db::Connection& conn, const std::string& session_id, ConversationRows& rows) {
    {
        auto st = TRY(conn.prepare(
            "SELECT turn_id, event_time, content_type, content, sequence FROM conversation_messages "
            "WHERE session_id = ?1 ORDER BY sequence ASC, id ASC"));
        TRY_STATUS(st.bind_all(session_id));
        while (TRY(st.step()))
            rows.messages.push_back({st.opt_text(0), st.opt_text(1), st.text(2), st.text(3), st.int64(4)});
    }
    {
        auto st = TRY(conn.prepare(
            "SELECT turn_id, event_time, event_type, message, reason, from_model, to_model "
            "FROM conversation_turn_events WHERE session_id = ?1 ORDER BY sequence ASC, id ASC"));
        TRY_STATUS(st.bind_all(session_id));
        while (TRY(st.step()))
            rows.events.push_back({st.opt_text(0), st.opt_text(1), st.text(2), st.opt_text(3), st.opt_text(4),
                                   st.opt_text(5), st.opt_text(6)});
    }
    {
        auto st = TRY(conn.prepare(
            "SELECT turn_id, event_time, sequence, content FROM thinking_blocks "
            "WHERE session_id = ?1 ORDER BY sequence ASC, id ASC"));
        TRY_STATUS(st.bind_all(session_id));
        while (TRY(st.step())) rows.reasoning.push_back({st.opt_text(0), st.opt_text(1), st.int64(2), st.text(3)});
    }
    {
        // The four counts are read as optionals so that a count the telemetry did not give stays
        // apart from a reported 0.
        auto st = TRY(conn.prepare(
            "SELECT occurred_at, input_token_count, cached_token_count, output_token_count, reasoning_token_count "
            "FROM otel_decoded_events WHERE session_id = ?1 AND event_name = 'codex.sse_event' "
            "AND event_kind = 'response.completed' ORDER BY occurred_at ASC"));
        TRY_STATUS(st.bind_all(session_id));
        while (TRY(st.step()))
            rows.responses.push_back({st.text(0), st.opt_int64(1), st.opt_int64(2), st.opt_int64(3), st.opt_int64(4)});
    }
    return {};
}

}  // namespace

Result<ConversationRows> db::conversation::read_session_conversation_rows(const Database& db,
                                                                          const std::string& session_id,
                                                                          ConversationRowsScope scope) {
    // The parameter is named db too, but before :: C++ looks up only namespaces and types, so
    // db::borrow_reader still means the namespace while db.path() means the store.
    auto reader = TRY(db::borrow_reader(db.path(), [&db] { return db.connect(); }));
    db::Connection& conn = *reader;
    // A whole read runs six SELECTs and a numbering read two. Inside one transaction they see the
    // same state of the store; outside it, a capture landing between them could give a mark whose
    // message is absent from the lists, or the reverse.
    auto rows = conn.deferred_transaction([&]() -> Result<ConversationRows> {
        ConversationRows rows;
        TRY_STATUS(read_calls(conn, session_id, scope == ConversationRowsScope::whole, rows.calls));
        TRY_STATUS(read_marks(conn, session_id, rows.marks));
        // With the numbering scope, the messages, events, reasoning and responses stay empty; that
        // means they were not read, not that the session has none.
        if (scope == ConversationRowsScope::whole) TRY_STATUS(read_texts(conn, session_id, rows));
        return rows;
    });
    // A failing ROLLBACK is ignored inside the transaction helper, so after an error the
    // connection may still be in an odd state. It is discarded for that reason, whatever the error
    // was.
    if (!rows) reader.discard();
    return rows;
}

// Starts no transaction of its own: when the caller has one open, the blocks come from the same
// snapshot as the caller's other reads. A session without blocks gives an empty list, not an
// error.
Result<std::vector<SessionThinkingBlock>> db::conversation::read_session_thinking_blocks(db::Connection& conn,
                                                                      const std::string& session_id) {
    auto st = TRY(conn.prepare(
        "SELECT id, turn_id, sequence, event_time, content, content_length FROM thinking_blocks "
        "WHERE session_id = ?1 ORDER BY sequence ASC, id ASC"));
    TRY_STATUS(st.bind_all(session_id));
    std::vector<SessionThinkingBlock> out;
    while (TRY(st.step()))
        out.push_back({st.int64(0), st.opt_text(1), st.int64(2), st.opt_text(3), st.text(4), st.int64(5)});
    return out;
}

Result<std::vector<SessionThinkingBlock>> db::conversation::list_session_thinking_blocks(
    const Database& store, const std::string& session_id) {
    auto conn = TRY(store.connect());
    return db::conversation::read_session_thinking_blocks(conn, session_id);
}

Result<std::vector<SessionConversationMessage>> db::conversation::list_session_conversation_messages(
    const Database& store, const std::string& session_id) {
    auto conn = TRY(store.connect());
    // The statement is declared after the connection and is therefore destroyed first, so it is
    // finalized before the connection closes. The texts are copied into strings and outlive both.
    auto st = TRY(conn.prepare(
        "SELECT id, turn_id, sequence, event_time, role, content_type, content, content_length, is_truncated "
        "FROM conversation_messages WHERE session_id = ?1 ORDER BY sequence ASC, id ASC"));
    TRY_STATUS(st.bind_all(session_id));
    std::vector<SessionConversationMessage> out;
    while (TRY(st.step()))
        out.push_back({st.int64(0), st.opt_text(1), st.int64(2), st.opt_text(3), st.text(4), st.text(5), st.text(6),
                       st.int64(7), st.int64(8) != 0});
    return out;
}

Result<std::optional<std::string>> db::conversation::get_session_source_path(const Database& store,
                                                                             const std::string& session_id) {
    auto conn = TRY(store.connect());
    auto st = TRY(conn.prepare("SELECT source_path FROM sessions WHERE id = ?1"));
    TRY_STATUS(st.bind_all(session_id));
    // No such session and a session whose path is NULL both come back as an empty optional, so a
    // caller cannot tell them apart. A path stored as empty text is returned as a present value.
    if (!TRY(st.step())) return std::optional<std::string>();
    return st.opt_text(0);
}

}  // namespace quorvane
