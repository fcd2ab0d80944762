// The session write path: one parsed session replaces its stored rows in one transaction.
// The only code that inserts into the capture tables.
#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/text.h"
#include "core/time.h"
#include "db/database.h"
#include "db/kept_statement.h"
#include "db/session_repository.h"
#include "db/settings_repository.h"
#include "db/workspace_repository.h"

namespace quorvane {

TruncatedText truncate_conversation_output(std::string_view text, std::int64_t cap) {
    const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(cap, 0));
    if (char_count(text) <= limit) return {std::string(text), false};
    return {cut_with_marker(text, limit), true};
}

namespace {

Result<std::int64_t> read_output_cap(db::Connection& conn) {
    auto stored = TRY(app_setting_value(conn, "conversation_output_char_cap"));
    if (!stored) return kConversationOutputCharCapDefault;
    auto parsed = parse_setting_integer(*stored);
    if (!parsed) return kConversationOutputCharCapDefault;
    return std::clamp(*parsed, kConversationOutputCharCapMin, kConversationOutputCharCapMax);
}

Status run_once(db::Statement& st) {
    TRY_STATUS(st.run());
    return st.reset();
}

// Rewriting every call of a long session on each appended line cost most of an import, so the
// calls are written as a difference against the stored rows: a row equal to its parsed call is
// left alone, a changed one is updated in place, a new one inserted, one no longer parsed
// deleted. The rows that remain are exactly those a delete-then-insert would leave, in the same
// rowid order within the session (callers read calls in storage order, ties included); when the
// new calls cannot all follow the kept ones in that order, the session's calls are rewritten.
constexpr std::string_view kStoredCallColumns =
    "rowid, call_id, turn_id, event_time, tool_name, arguments_json, output_text, output_bytes, extracted_command, "
    "command_category, operation_intent, intent_category, command_signature, duration_ms, started_at, completed_at, "
    "exit_code";

bool same_text(sqlite3_stmt* st, int col, std::string_view value) {
    if (sqlite3_column_type(st, col) != SQLITE_TEXT) return false;
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(st, col));
    return size == value.size() && std::memcmp(sqlite3_column_text(st, col), value.data(), size) == 0;
}

bool same_text(sqlite3_stmt* st, int col, const std::string& value) { return same_text(st, col, std::string_view(value)); }

bool same_text(sqlite3_stmt* st, int col, const std::optional<std::string>& value) {
    if (!value) return sqlite3_column_type(st, col) == SQLITE_NULL;
    return same_text(st, col, std::string_view(*value));
}

bool same_integer(sqlite3_stmt* st, int col, std::int64_t value) {
    return sqlite3_column_type(st, col) == SQLITE_INTEGER && sqlite3_column_int64(st, col) == value;
}

bool same_integer(sqlite3_stmt* st, int col, const std::optional<std::int64_t>& value) {
    if (!value) return sqlite3_column_type(st, col) == SQLITE_NULL;
    return same_integer(st, col, *value);
}

// Whether the current row of a kStoredCallColumns query holds exactly what inserting `c` would.
bool stored_call_matches(sqlite3_stmt* st, const ParsedToolCall& c) {
    return same_text(st, 2, c.turn_id) && same_text(st, 3, c.event_time) && same_text(st, 4, c.tool_name) &&
           same_integer(st, 7, c.output_bytes) && same_text(st, 5, c.arguments_json) &&
           same_text(st, 6, c.output_text) && same_text(st, 8, c.extracted_command) &&
           same_text(st, 9, c.command_category) && same_text(st, 10, c.operation_intent) &&
           same_text(st, 11, c.intent_category) && same_text(st, 12, c.command_signature) &&
           same_integer(st, 13, c.duration_ms) && same_text(st, 14, c.started_at) && same_text(st, 15, c.completed_at) &&
           same_integer(st, 16, c.exit_code);
}

constexpr std::string_view kInsertCall =
    "INSERT INTO tool_calls (call_id, workspace_id, session_id, turn_id, event_time, tool_name, "
    "arguments_json, output_text, output_bytes, extracted_command, command_category, "
    "operation_intent, intent_category, command_signature, duration_ms, started_at, completed_at, exit_code) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18) "
    "ON CONFLICT(call_id) DO NOTHING";

Status bind_insert(db::Statement& insert, const std::string& workspace, const ParsedSession& s,
                   const ParsedToolCall& c) {
    return insert.bind_all_in_place(c.call_id, workspace, s.id, c.turn_id, c.event_time, c.tool_name,
                                    c.arguments_json, c.output_text, c.output_bytes, c.extracted_command,
                                    c.command_category, c.operation_intent, c.intent_category, c.command_signature,
                                    c.duration_ms, c.started_at, c.completed_at, c.exit_code);
}

// Stores the session's tool calls under its final id; ids held by another session (the key is
// global), and repeats of an id within the session, are skipped and reported.
Status write_tool_calls(db::Connection& conn, const std::string& workspace, const ParsedSession& s,
                        SessionWriteReport& report) {
    // What to do with each parsed call: nothing, update the stored row, or insert.
    enum class Action : std::uint8_t { insert, keep, update, repeat };
    std::vector<Action> actions(s.tool_calls.size(), Action::insert);
    std::vector<std::int64_t> rowids(s.tool_calls.size(), 0);
    std::unordered_map<std::string_view, std::size_t> index;
    index.reserve(s.tool_calls.size());
    for (std::size_t i = 0; i < s.tool_calls.size(); ++i) {
        if (!index.emplace(s.tool_calls[i].call_id, i).second) actions[i] = Action::repeat;
    }

    std::vector<std::int64_t> gone;
    std::vector<std::pair<std::int64_t, std::size_t>> kept;  // (rowid, parsed index)
    {
        static const std::string kSelectStored =
            fmt::format("SELECT {} FROM tool_calls WHERE workspace_id = ?1 AND session_id = ?2", kStoredCallColumns);
        auto stored = TRY(db::kept_statement(conn, kSelectStored));
        TRY_STATUS(stored->bind_all(workspace, s.id));
        sqlite3_stmt* row = stored->raw();
        while (TRY(stored->step())) {
            const std::int64_t rowid = sqlite3_column_int64(row, 0);
            const auto* id = reinterpret_cast<const char*>(sqlite3_column_text(row, 1));
            auto found = id ? index.find(std::string_view(id, static_cast<std::size_t>(sqlite3_column_bytes(row, 1))))
                            : index.end();
            if (found == index.end()) {
                gone.push_back(rowid);
                continue;
            }
            const std::size_t i = found->second;
            actions[i] = stored_call_matches(row, s.tool_calls[i]) ? Action::keep : Action::update;
            rowids[i] = rowid;
            kept.emplace_back(rowid, i);
        }
    }
    // Kept rows must follow the parsed order, and every new call must come after the last of them.
    std::sort(kept.begin(), kept.end());
    bool in_order = true;
    for (std::size_t k = 1; in_order && k < kept.size(); ++k) in_order = kept[k - 1].second < kept[k].second;
    const std::size_t last_kept = kept.empty() ? 0 : kept.back().second;
    for (std::size_t i = 0; in_order && i < last_kept; ++i) {
        if (actions[i] == Action::insert) in_order = false;
    }

    if (!in_order) {
        TRY_STATUS(db::execute_kept(conn, "DELETE FROM tool_calls WHERE workspace_id = ?1 AND session_id = ?2", workspace, s.id));
        for (std::size_t i = 0; i < actions.size(); ++i) {
            if (actions[i] != Action::repeat) actions[i] = Action::insert;
        }
    } else if (!gone.empty()) {
        auto remove = TRY(db::kept_statement(conn, "DELETE FROM tool_calls WHERE rowid = ?1"));
        for (std::int64_t rowid : gone) {
            TRY_STATUS(remove->bind_all(rowid));
            TRY_STATUS(run_once(*remove));
        }
    }

    std::optional<db::KeptStatement> insert;
    std::optional<db::KeptStatement> update;
    for (std::size_t i = 0; i < s.tool_calls.size(); ++i) {
        const auto& c = s.tool_calls[i];
        switch (actions[i]) {
        case Action::keep:
            break;
        case Action::repeat:
            report.skipped_call_ids.push_back(c.call_id);
            break;
        case Action::update:
            if (!update)
                update.emplace(TRY(db::kept_statement(conn,
                    "UPDATE tool_calls SET turn_id = ?2, event_time = ?3, tool_name = ?4, arguments_json = ?5, "
                    "output_text = ?6, output_bytes = ?7, extracted_command = ?8, command_category = ?9, "
                    "operation_intent = ?10, intent_category = ?11, command_signature = ?12, duration_ms = ?13, "
                    "started_at = ?14, completed_at = ?15, exit_code = ?16 WHERE rowid = ?1")));
            TRY_STATUS((*update)->bind_all_in_place(rowids[i], c.turn_id, c.event_time, c.tool_name, c.arguments_json,
                                        c.output_text, c.output_bytes, c.extracted_command, c.command_category,
                                        c.operation_intent, c.intent_category, c.command_signature, c.duration_ms,
                                        c.started_at, c.completed_at, c.exit_code));
            TRY_STATUS(run_once(**update));
            break;
        case Action::insert:
            if (!insert) insert.emplace(TRY(db::kept_statement(conn, kInsertCall)));
            TRY_STATUS(bind_insert(**insert, workspace, s, c));
            TRY_STATUS(run_once(**insert));
            if (conn.changes() == 0) report.skipped_call_ids.push_back(c.call_id);
            break;
        }
    }
    return ok_status();
}

// The calls a hint names as changed or new, when the stored rows are what it says; false (nothing
// written) when they are not.
Result<bool> write_grown_calls(db::Connection& conn, const std::string& workspace, const ParsedSession& s,
                               const StoredCallsHint& known, SessionWriteReport& report) {
    if (known.count > s.tool_calls.size()) return false;
    if (known.changed && !known.changed->empty()) {
        auto update = TRY(db::kept_statement(conn,
            "UPDATE tool_calls SET turn_id = ?4, event_time = ?5, tool_name = ?6, arguments_json = ?7, "
            "output_text = ?8, output_bytes = ?9, extracted_command = ?10, command_category = ?11, "
            "operation_intent = ?12, intent_category = ?13, command_signature = ?14, duration_ms = ?15, "
            "started_at = ?16, completed_at = ?17, exit_code = ?18 "
            "WHERE call_id = ?1 AND workspace_id = ?2 AND session_id = ?3"));
        for (std::size_t i : *known.changed) {
            if (i >= known.count) return false;
            const auto& c = s.tool_calls[i];
            TRY_STATUS(update->bind_all_in_place(c.call_id, workspace, s.id, c.turn_id, c.event_time, c.tool_name,
                                                c.arguments_json, c.output_text, c.output_bytes, c.extracted_command,
                                                c.command_category, c.operation_intent, c.intent_category,
                                                c.command_signature, c.duration_ms, c.started_at, c.completed_at,
                                                c.exit_code));
            TRY_STATUS(run_once(*update));
            // Updated values are the parsed ones either way; the comparison that follows sets the rest.
            if (conn.changes() != 1) return false;
        }
    }
    if (known.count == s.tool_calls.size()) return true;
    auto insert = TRY(db::kept_statement(conn, kInsertCall));
    for (std::size_t i = known.count; i < s.tool_calls.size(); ++i) {
        const auto& c = s.tool_calls[i];
        TRY_STATUS(bind_insert(*insert, workspace, s, c));
        TRY_STATUS(run_once(*insert));
        if (conn.changes() == 0) report.skipped_call_ids.push_back(c.call_id);
    }
    return true;
}

Result<std::int64_t> read_data_version(db::Connection& conn) {
    auto st = TRY(db::kept_statement(conn, "PRAGMA data_version"));
    if (!TRY(st->step())) return Error("the store gave no data version");
    return st->int64(0);
}

Result<SessionWriteReport> write_session(db::Connection& conn, const ParsedSession& s, const StoredCallsHint* known,
                                         std::int64_t* data_version);

}  // namespace

Result<db::Connection> db::sessions::connect_capture_writer(const Database& store) {
    auto conn = TRY(store.connect());
    // The store's safety level, which initialisation sets on its own connection only. Left at
    // the default, every commit waits for the disk. A power cut can now undo the last commits,
    // newest first, so a fingerprint never outlives the session it was recorded for and the next
    // pass imports those files again; the store stays consistent either way.
    TRY_STATUS(conn.exec("PRAGMA synchronous = NORMAL"));
    // A statement that fires a trigger inside a transaction keeps the prior content of the pages
    // it changes in a statement journal; in memory that is a copy, in a temporary file two writes
    // per page.
    TRY_STATUS(conn.exec("PRAGMA temp_store = MEMORY"));
    // A group dirties more pages than the default cache holds as the store grows; spilling them
    // to the log before the commit, and reading back the index pages evicted, costs most of a pass.
    TRY_STATUS(conn.exec("PRAGMA cache_size = -32768"));
    return conn;
}

Result<SessionWriteReport> db::sessions::upsert_session(const Database& store, const ParsedSession& s) {
    auto conn = TRY(store.connect());
    return db::sessions::upsert_session(conn, s);
}

Result<SessionWriteReport> db::sessions::upsert_session(db::Connection& conn, const ParsedSession& s) {
    return conn.transaction([&] { return write_session(conn, s, nullptr, nullptr); });
}

Result<SessionWriteReport> db::sessions::write_session_in_transaction(db::Connection& conn, const ParsedSession& s) {
    return write_session(conn, s, nullptr, nullptr);
}

Result<SessionWriteReport> db::sessions::upsert_grown_session(db::Connection& conn, const ParsedSession& s,
                                                              const StoredCallsHint* known,
                                                              std::int64_t& data_version) {
    return conn.transaction([&] { return write_session(conn, s, known, &data_version); });
}

namespace {

Result<SessionWriteReport> write_session(db::Connection& conn, const ParsedSession& s, const StoredCallsHint* known,
                                         std::int64_t* data_version) {
    {
        SessionWriteReport report;
        // Read inside the write transaction: no other connection can commit before it ends.
        if (data_version) *data_version = TRY(read_data_version(conn));
        const std::string workspace = TRY(active_workspace_id(conn));
        // Once a conversation of the user's home is imported, the thread continues it in the copy:
        // the original, captured again, would put back the conversation as it was before the
        // import. Between copies (two imports of one conversation) the last write stands.
        {
            auto owned = TRY(db::kept_statement(conn,
                "SELECT 1 FROM project_thread_imports WHERE workspace_id = ?1 AND source_thread_id = ?2 AND NOT EXISTS "
                "(SELECT 1 FROM project_thread_imports WHERE workspace_id = ?1 AND source_thread_id = ?2 AND "
                "source_path = ?3) LIMIT 1"));
            TRY_STATUS(owned->bind_all(workspace, s.id, s.source_path));
            if (TRY(owned->step())) {
                report.owned_by_import = true;
                return report;
            }
        }
        const std::string imported_at = now_stored_timestamp();
        const auto call_count = static_cast<std::int64_t>(s.tool_calls.size());

        auto upsert = TRY(db::kept_statement(conn,
            "INSERT INTO sessions (id, workspace_id, title, source_path, started_at, updated_at, cwd, originator, "
            "cli_version, source, model_provider, total_input_tokens, cached_input_tokens, total_output_tokens, "
            "total_reasoning_tokens, total_tokens, context_window, plan_type, rate_limit_id, rate_limit_name, "
            "tool_call_count, imported_at, peak_context_tokens, forked_from_id, model_provider_stated, models_json) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, "
            "?21, ?22, ?23, ?24, ?25, ?26) "
            "ON CONFLICT(id) DO UPDATE SET title = excluded.title, source_path = excluded.source_path, "
            "started_at = excluded.started_at, updated_at = excluded.updated_at, cwd = excluded.cwd, "
            "originator = excluded.originator, cli_version = excluded.cli_version, source = excluded.source, "
            "model_provider = excluded.model_provider, total_input_tokens = excluded.total_input_tokens, "
            "cached_input_tokens = excluded.cached_input_tokens, total_output_tokens = excluded.total_output_tokens, "
            "total_reasoning_tokens = excluded.total_reasoning_tokens, total_tokens = excluded.total_tokens, "
            "context_window = excluded.context_window, plan_type = excluded.plan_type, "
            "rate_limit_id = excluded.rate_limit_id, rate_limit_name = excluded.rate_limit_name, "
            "tool_call_count = excluded.tool_call_count, imported_at = excluded.imported_at, "
            "peak_context_tokens = excluded.peak_context_tokens, forked_from_id = excluded.forked_from_id, "
            "model_provider_stated = excluded.model_provider_stated, models_json = excluded.models_json "
            "WHERE sessions.workspace_id = excluded.workspace_id"));
        const std::optional<std::string> models =
            s.models.empty() ? std::nullopt : std::optional<std::string>(compact_json(Json(s.models)));
        TRY_STATUS(upsert->bind_all_in_place(s.id, workspace, s.title, s.source_path, s.started_at, s.updated_at, s.cwd,
                                   s.originator, s.cli_version, s.source, s.model_provider, s.total_input_tokens,
                                   s.cached_input_tokens, s.total_output_tokens, s.total_reasoning_tokens,
                                   s.total_tokens, s.context_window, s.plan_type, s.rate_limit_id, s.rate_limit_name,
                                   call_count, imported_at, s.peak_context_tokens, s.forked_from_id,
                                   static_cast<std::int64_t>(s.model_provider_stated ? 1 : 0), models));
        TRY_STATUS(upsert->run());
        // The id is stored under another workspace: a session belongs to the workspace that
        // first stored it.
        if (conn.changes() == 0) return report;

        TRY_STATUS(db::execute_kept(conn, "DELETE FROM thinking_blocks WHERE session_id = ?1", s.id));
        TRY_STATUS(db::execute_kept(conn, "DELETE FROM conversation_messages WHERE session_id = ?1", s.id));
        TRY_STATUS(
            db::execute_kept(conn, "DELETE FROM memory_artifacts WHERE workspace_id = ?1 AND session_id = ?2", workspace, s.id));
        TRY_STATUS(db::execute_kept(conn, "DELETE FROM conversation_turn_events WHERE session_id = ?1", s.id));

        const std::int64_t cap = TRY(read_output_cap(conn));
        report.output_cap = cap;

        // Children are stored under the session's final id, whatever id the parser had
        // provisionally given lines read before the session header.
        bool written = false;
        if (known && data_version && *data_version == known->data_version)
            written = TRY(write_grown_calls(conn, workspace, s, *known, report));
        if (!written) TRY_STATUS(write_tool_calls(conn, workspace, s, report));
        // The count is of the calls stored with the session, so that it agrees with its call rows.
        if (!report.skipped_call_ids.empty())
            TRY_STATUS(db::execute_kept(conn, "UPDATE sessions SET tool_call_count = ?2 WHERE id = ?1", s.id,
                                    call_count - static_cast<std::int64_t>(report.skipped_call_ids.size())));
        if (!s.memory_artifacts.empty()) {
            auto insert = TRY(db::kept_statement(conn,
                "INSERT INTO memory_artifacts (workspace_id, session_id, scope, path, byte_count, line_count, content) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
            for (const auto& a : s.memory_artifacts) {
                TRY_STATUS(insert->bind_all_in_place(workspace, s.id, a.scope, a.path, a.byte_count, a.line_count, a.content));
                TRY_STATUS(run_once(*insert));
            }
        }
        if (!s.thinking_blocks.empty()) {
            auto insert = TRY(db::kept_statement(conn,
                "INSERT INTO thinking_blocks (session_id, turn_id, sequence, event_time, content, content_length) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
            for (const auto& b : s.thinking_blocks) {
                TRY_STATUS(insert->bind_all_in_place(s.id, b.turn_id, b.sequence, b.event_time, b.content, b.content_length));
                TRY_STATUS(run_once(*insert));
            }
        }
        if (!s.conversation_messages.empty()) {
            auto insert = TRY(db::kept_statement(conn,
                "INSERT INTO conversation_messages (session_id, turn_id, sequence, event_time, role, content_type, "
                "content, content_length, is_truncated) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"));
            for (const auto& m : s.conversation_messages) {
                const auto length = static_cast<std::int64_t>(char_count(m.content));
                // Only a text that is cut is made anew; the others are bound as they are.
                std::optional<TruncatedText> cut;
                if (m.content_type == "output_text" && length > cap) cut = truncate_conversation_output(m.content, cap);
                const std::string_view stored = cut ? std::string_view(cut->text) : std::string_view(m.content);
                TRY_STATUS(insert->bind_all_in_place(s.id, m.turn_id, m.sequence, m.event_time, m.role, m.content_type,
                                           stored, length, cut ? 1 : 0));
                TRY_STATUS(run_once(*insert));
            }
        }
        if (!s.conversation_turn_events.empty()) {
            auto insert = TRY(db::kept_statement(conn,
                "INSERT INTO conversation_turn_events (session_id, turn_id, sequence, event_time, event_type, message, "
                "reason, from_model, to_model, source) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"));
            for (const auto& e : s.conversation_turn_events) {
                TRY_STATUS(insert->bind_all_in_place(s.id, e.turn_id, e.sequence, e.event_time, e.event_type, e.message, e.reason,
                                           e.from_model, e.to_model, e.source));
                TRY_STATUS(run_once(*insert));
            }
        }
        return report;
    }
}

}  // namespace

Result<bool> db::sessions::session_exists(const Database& store, std::string_view session_id) {
    auto conn = TRY(store.connect());
    auto st = TRY(conn.prepare("SELECT 1 FROM sessions WHERE id = ?1"));
    TRY_STATUS(st.bind_all(session_id));
    return TRY(st.step());
}

Result<std::optional<std::string>> db::sessions::session_working_directory(const Database& store,
                                                                           std::string_view session_id) {
    auto conn = TRY(store.connect());
    auto st = TRY(conn.prepare("SELECT cwd FROM sessions WHERE id = ?1"));
    TRY_STATUS(st.bind_all(session_id));
    if (!TRY(st.step())) return std::optional<std::string>{};
    return st.opt_text(0);
}

}  // namespace quorvane
