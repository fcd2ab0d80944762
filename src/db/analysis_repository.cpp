// The analysis store: a session's analysis thread, its turns, the events they streamed (kept
// within the workspace's event budget) and the stored analyses with their rule findings.
// Every call opens its own connection, works in the active workspace and takes "now" once.
#include <algorithm>

#include "core/time.h"
#include "db/analysis_input_repository.h"
#include "db/analysis_repository.h"
#include "db/settings_repository.h"
#include "db/workspace_repository.h"
#include "models/analysis.h"
#include "models/analysis_input.h"

namespace quorvane {

namespace {

constexpr std::int64_t kBytesPerMib = 1'048'576;

// Lowers the running total in enforce_event_budget. A size of zero or less leaves the total as it
// is, so (500, -20) gives 500 and a negative stored size cannot make the total grow. On overflow
// the result is the smallest value, which ends the deletion loop.
std::int64_t saturating_sub(std::int64_t total, std::int64_t size) {
    if (size <= 0) return total;
    std::int64_t r;
    if (__builtin_sub_overflow(total, size, &r)) return INT64_MIN;
    return r;
}

// The text is taken as stored (not trimmed); anything but a signed decimal gives the default.
Result<std::int64_t> event_budget_bytes(db::Connection& conn) {
    // A missing row or text that is not an integer leaves the default in place. A parsed value is
    // clamped before the multiplication, so the product is bounded by the largest allowed setting;
    // a setting of 2 within the limits gives 2,097,152 bytes.
    auto st = TRY(conn.prepare("SELECT value FROM app_settings WHERE key = 'analysis_event_budget_mb'"));
    std::int64_t mib = kAnalysisEventBudgetMbDefault;
    if (TRY(st.step())) {
        if (auto parsed = parse_setting_integer(st.text(0)))
            mib = std::clamp(*parsed, kAnalysisEventBudgetMbMin, kAnalysisEventBudgetMbMax);
    }
    return mib * kBytesPerMib;
}

// Rows without a positive payload_bytes fall back to the length of the stored text, which SQLite
// counts in characters. The sum and the walk in enforce_event_budget must use this same
// expression, or the running total would drift from the real one. It is SQL and not a value, so it
// is formatted into the query instead of bound.
constexpr std::string_view kEventSize =
    "CASE WHEN payload_bytes > 0 THEN payload_bytes ELSE length(payload_json) END";

// Oldest events of the workspace go first, whichever session or turn they belong to.
Status enforce_event_budget(db::Connection& conn, const std::string& workspace) {
    // Measures all events of the workspace and, when they exceed the budget, deletes from the
    // lowest id upward until the rest fits. With a budget of 100 and sizes 60, 50 and 40, the
    // total of 150 drops to 90 after the first event, so only that one goes.
    const std::int64_t budget = TRY(event_budget_bytes(conn));
    std::int64_t total = 0;
    {
        auto st = TRY(conn.prepare(fmt::format(
            "SELECT COALESCE(SUM({}), 0) FROM analysis_thread_events WHERE workspace_id = ?1", kEventSize)));
        TRY_STATUS(st.bind_all(workspace));
        if (TRY(st.step())) total = st.int64(0);
    }
    if (total <= budget) return ok_status();

    // Decide the victims first, then delete, so no statement reads a table it is changing.
    std::vector<std::int64_t> victims;
    {
        auto st = TRY(conn.prepare(fmt::format(
            "SELECT id, {} FROM analysis_thread_events WHERE workspace_id = ?1 ORDER BY id ASC", kEventSize)));
        TRY_STATUS(st.bind_all(workspace));
        std::int64_t remaining = total;
        // The budget is tested before the step, so no row is read after the last victim. A row of
        // size 0 met on the way is deleted too, although it frees nothing.
        while (remaining > budget && TRY(st.step())) {
            victims.push_back(st.int64(0));
            remaining = saturating_sub(remaining, st.int64(1));
        }
    }
    auto del = TRY(conn.prepare("DELETE FROM analysis_thread_events WHERE workspace_id = ?1 AND id = ?2"));
    for (auto id : victims) {
        // SQLite refuses new bindings on a statement that has run and was not reset, so the reset
        // has to come before the bind in each round.
        TRY_STATUS(del.reset());
        TRY_STATUS(del.bind_all(workspace, id));
        TRY_STATUS(del.run());
    }
    return ok_status();
}

// Reads columns by position and so depends on the select list in read_session_analysis_state. The
// three token counts and the completion time are optional because they are NULL while a turn is
// open.
AnalysisThreadTurn read_turn(const db::Statement& st) {
    return AnalysisThreadTurn{st.int64(0),     st.int64(1),     st.text(2),      st.text(3),  st.text(4),
                              st.opt_int64(5), st.opt_int64(6), st.opt_int64(7), st.text(8),  st.opt_text(9)};
}

// Text that does not parse becomes a JSON null, so one such event does not make the whole session
// state unreadable.
OrderedJson parse_payload(const std::string& text) {
    auto parsed = parse_json_ordered(text);
    return parsed.ok() ? std::move(parsed).value() : OrderedJson(nullptr);
}

}  // namespace

// Keeps one thread row for each session. On a conflict the paths, ids and status are replaced,
// while created_at, the two turn times and last_error are not in the update list and keep their
// stored values. A new row starts with those last three as NULL, and with created_at equal to
// updated_at because both use ?8.
Status db::analysis::upsert_analysis_thread(const Database& store, const std::string& session_id,
                                            const std::string& thread_id, const std::string& workspace_path,
                                            const std::string& repo_copy_path, const std::string& summary_file_path,
                                            const std::string& status) {
    auto conn = TRY(store.connect());
    const std::string workspace = TRY(active_workspace_id(conn));
    const std::string now = now_stored_timestamp();
    return conn.execute(
        "INSERT INTO analysis_threads (session_id, workspace_id, thread_id, workspace_path, repo_copy_path, "
        "summary_file_path, status, created_at, updated_at, last_turn_started_at, last_turn_completed_at, "
        "last_error) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8, NULL, NULL, NULL) "
        "ON CONFLICT(session_id) DO UPDATE SET thread_id = excluded.thread_id, "
        "workspace_id = excluded.workspace_id, workspace_path = excluded.workspace_path, "
        "repo_copy_path = excluded.repo_copy_path, summary_file_path = excluded.summary_file_path, "
        "status = excluded.status, updated_at = excluded.updated_at",
        session_id, workspace, thread_id, workspace_path, repo_copy_path, summary_file_path, status, now);
}

// Gives 0 for a session without turns, where MAX is NULL, and 2 when turns 0 and 1 exist. The
// number is only read and not reserved, so a second call before the insert returns the same one.
Result<std::int64_t> db::analysis::next_analysis_turn_index(const Database& store, const std::string& session_id) {
    auto conn = TRY(store.connect());
    const std::string workspace = TRY(active_workspace_id(conn));
    auto st = TRY(conn.prepare(
        "SELECT COALESCE(MAX(turn_index) + 1, 0) FROM analysis_thread_turns WHERE workspace_id = ?1 AND "
        "session_id = ?2"));
    TRY_STATUS(st.bind_all(workspace, session_id));
    // An aggregate without GROUP BY yields exactly one row, so whether a row came back is not
    // tested; only an error matters.
    TRY(st.step());
    return st.int64(0);
}

// Opens a turn with its token counts and completion time NULL; complete_analysis_thread_turn fills
// them later. The returned row id is not the turn index, and completing a turn needs the index.
Result<std::int64_t> db::analysis::insert_analysis_thread_turn(const Database& store, const std::string& session_id,
                                                               const std::string& thread_id, std::int64_t turn_index,
                                                               const std::string& prompt_role,
                                                               const std::string& prompt_text,
                                                               const std::string& status) {
    auto conn = TRY(store.connect());
    const std::string workspace = TRY(active_workspace_id(conn));
    TRY_STATUS(conn.execute(
        "INSERT INTO analysis_thread_turns (session_id, workspace_id, thread_id, turn_index, prompt_role, "
        "prompt_text, status, input_tokens, cached_input_tokens, output_tokens, created_at, completed_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL, NULL, NULL, ?8, NULL)",
        session_id, workspace, thread_id, turn_index, prompt_role, prompt_text, status, now_stored_timestamp()));
    // SQLite keeps this value per connection, so it must be asked of the connection that did the
    // insert.
    return conn.last_insert_rowid();
}

// The optional arguments do not all behave alike. last_error is written as given, so passing none
// clears an earlier error, while a turn time passed as none keeps the stored one through COALESCE.
// A call that ends a turn can therefore give only the completion time and leave the start time
// intact.
Status db::analysis::update_analysis_thread_status(const Database& store, const std::string& session_id,
                                                   const std::string& status,
                                                   const std::optional<std::string>& last_error,
                                                   const std::optional<std::string>& turn_started_at,
                                                   const std::optional<std::string>& turn_completed_at) {
    auto conn = TRY(store.connect());
    const std::string workspace = TRY(active_workspace_id(conn));
    return conn.execute(
        "UPDATE analysis_threads SET status = ?1, updated_at = ?2, last_error = ?3, "
        "last_turn_started_at = COALESCE(?4, last_turn_started_at), "
        "last_turn_completed_at = COALESCE(?5, last_turn_completed_at) "
        "WHERE workspace_id = ?6 AND session_id = ?7",
        status, now_stored_timestamp(), last_error, turn_started_at, turn_completed_at, workspace, session_id);
}

// Moves a session's thread, turns and events from one thread id to another. The three updates
// share a transaction so that the tables cannot end up naming different threads. Each update also
// matches the old id, so a call with an outdated one changes nothing, and rows recorded under some
// other thread id stay as they are.
Status db::analysis::replace_analysis_thread_id(const Database& store, const std::string& session_id,
                                                const std::string& old_thread_id, const std::string& new_thread_id) {
    auto conn = TRY(store.connect());
    const std::string now = now_stored_timestamp();
    return conn.transaction([&]() -> Status {
        const std::string workspace = TRY(active_workspace_id(conn));
        TRY_STATUS(conn.execute(
            "UPDATE analysis_threads SET thread_id = ?1, updated_at = ?2 "
            "WHERE workspace_id = ?3 AND session_id = ?4 AND thread_id = ?5",
            new_thread_id, now, workspace, session_id, old_thread_id));
        TRY_STATUS(conn.execute(
            "UPDATE analysis_thread_turns SET thread_id = ?1 WHERE workspace_id = ?2 AND session_id = ?3 AND "
            "thread_id = ?4",
            new_thread_id, workspace, session_id, old_thread_id));
        return conn.execute(
            "UPDATE analysis_thread_events SET thread_id = ?1 WHERE workspace_id = ?2 AND session_id = ?3 AND "
            "thread_id = ?4",
            new_thread_id, workspace, session_id, old_thread_id);
    });
}

// Stores one streamed event and then trims the workspace to its budget. The size is taken from the
// same serialized text that is stored, so payload_bytes matches payload_json exactly.
Result<AnalysisThreadEventRecord> db::analysis::insert_analysis_thread_event(
    const Database& store, const std::string& session_id, const std::string& thread_id, std::int64_t turn_index,
    std::int64_t sequence, const std::string& event_type, const std::optional<std::string>& item_type,
    const std::optional<std::string>& item_id, const OrderedJson& payload) {
    const std::string payload_json = compact_json(payload);
    const auto payload_bytes = static_cast<std::int64_t>(payload_json.size());
    auto conn = TRY(store.connect());
    const std::string workspace = TRY(active_workspace_id(conn));
    const std::string now = now_stored_timestamp();
    TRY_STATUS(conn.execute(
        "INSERT INTO analysis_thread_events (session_id, workspace_id, thread_id, turn_index, sequence, "
        "event_type, item_type, item_id, payload_json, payload_bytes, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
        session_id, workspace, thread_id, turn_index, sequence, event_type, item_type, item_id, payload_json,
        payload_bytes, now));
    // The row id is taken right after the insert, and the record carries the same time as the row,
    // so the caller need not read it back.
    AnalysisThreadEventRecord record{conn.last_insert_rowid(), turn_index, sequence, event_type, item_type,
                                     item_id, payload, now};
    // Trimming comes after the insert so that the new event is counted as well. An event larger
    // than the whole budget is deleted again here together with the older ones, and the caller
    // still receives its record.
    TRY_STATUS(enforce_event_budget(conn, workspace));
    return record;
}

// Finds the turn by session and index, not by thread id, so it still matches after
// replace_analysis_thread_id. The token counts are written as given: none stores NULL even over an
// earlier number. The thread row is left alone; its status has its own update.
Status db::analysis::complete_analysis_thread_turn(const Database& store, const std::string& session_id,
                                                   std::int64_t turn_index, const std::string& status,
                                                   std::optional<std::int64_t> input_tokens,
                                                   std::optional<std::int64_t> cached_input_tokens,
                                                   std::optional<std::int64_t> output_tokens) {
    auto conn = TRY(store.connect());
    const std::string workspace = TRY(active_workspace_id(conn));
    return conn.execute(
        "UPDATE analysis_thread_turns SET status = ?1, input_tokens = ?2, cached_input_tokens = ?3, "
        "output_tokens = ?4, completed_at = ?5 WHERE workspace_id = ?6 AND session_id = ?7 AND turn_index = ?8",
        status, input_tokens, cached_input_tokens, output_tokens, now_stored_timestamp(), workspace, session_id,
        turn_index);
}

// Adds a new row on each call, so earlier analyses of the session remain. The record is taken by
// value and handed back with the id and creation time of the stored row, replacing whatever the
// caller had put there. The raw response is stored but is not added to the returned record.
Result<AnalysisRecord> db::analysis::insert_analysis(const Database& store, AnalysisRecord record,
                                                     const std::string& raw_response) {
    const std::string recommendations_json = compact_json(OrderedJson(record.recommendations));
    const std::string findings_json = compact_json(OrderedJson(record.findings));

    auto conn = TRY(store.connect());
    const std::string workspace = TRY(active_workspace_id(conn));
    record.created_at = now_stored_timestamp();
    TRY_STATUS(conn.execute(
        "INSERT INTO analyses (workspace_id, session_id, created_at, summary, raw_response, recommendations_json, "
        "findings_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        workspace, record.session_id, record.created_at, record.summary, raw_response, recommendations_json,
        findings_json));
    record.id = conn.last_insert_rowid();
    return record;
}

// Puts the thread row, the turns and the events of a session into one state. A session that has no
// thread yet is not an error: it yields the status "idle", and the other thread fields keep their
// defaults.
Result<SessionAnalysisState> db::analysis::read_session_analysis_state(const Database& store,
                                                                       const std::string& session_id) {
    auto conn = TRY(store.connect());
    const std::string workspace = TRY(active_workspace_id(conn));
    SessionAnalysisState state;
    state.session_id = session_id;
    state.status = "idle";
    {
        auto st = TRY(conn.prepare(
            "SELECT thread_id, workspace_path, repo_copy_path, summary_file_path, status, created_at, updated_at, "
            "last_turn_started_at, last_turn_completed_at, last_error FROM analysis_threads "
            "WHERE workspace_id = ?1 AND session_id = ?2"));
        TRY_STATUS(st.bind_all(workspace, session_id));
        if (TRY(st.step())) {
            state.thread_id = st.text(0);
            state.workspace_path = st.text(1);
            state.repo_copy_path = st.text(2);
            state.summary_file_path = st.text(3);
            state.status = st.text(4);
            state.created_at = st.text(5);
            state.updated_at = st.text(6);
            state.last_turn_started_at = st.opt_text(7);
            state.last_turn_completed_at = st.opt_text(8);
            state.last_error = st.opt_text(9);
        }
    }
    {
        // Ordered by turn index, with the row id deciding between turns that share one. The first
        // ten positions feed read_turn.
        auto st = TRY(conn.prepare(
            "SELECT id, turn_index, prompt_role, prompt_text, status, input_tokens, cached_input_tokens, "
            "output_tokens, created_at, completed_at FROM analysis_thread_turns "
            "WHERE workspace_id = ?1 AND session_id = ?2 ORDER BY turn_index ASC, id ASC"));
        TRY_STATUS(st.bind_all(workspace, session_id));
        while (TRY(st.step())) state.turns.push_back(read_turn(st));
    }
    {
        // Events follow their turn and then their sequence within it. Older turns may come back
        // with few events or none, since enforce_event_budget deletes by age without regard to
        // turns.
        auto st = TRY(conn.prepare(
            "SELECT id, turn_index, sequence, event_type, item_type, item_id, payload_json, created_at "
            "FROM analysis_thread_events WHERE workspace_id = ?1 AND session_id = ?2 "
            "ORDER BY turn_index ASC, sequence ASC, id ASC"));
        TRY_STATUS(st.bind_all(workspace, session_id));
        while (TRY(st.step()))
            state.events.push_back(AnalysisThreadEventRecord{st.int64(0), st.int64(1), st.int64(2), st.text(3),
                                                             st.opt_text(4), st.opt_text(5),
                                                             parse_payload(st.text(6)), st.text(7)});
    }
    return state;
}

// Reads the full analysis input and carries over the part that the workspace session has fields
// for. An unknown session comes back as the error from read_analysis_input. The complete call
// list, the conversation and the turn events are not passed on.
Result<AnalysisWorkspaceSession> db::analysis::build_analysis_workspace_session(const Database& store,
                                                                                const std::string& session_id) {
    AnalysisInput in = TRY(db::analysis_input::read_analysis_input(store, session_id));
    // The input was read from the session row of the active workspace in one transaction.
    AnalysisWorkspaceSession out;
    // The texts and lists are moved out, so in must not be read for them afterwards; the token
    // counts are plain numbers and are copied.
    out.id = std::move(in.session_id);
    out.title = std::move(in.title);
    out.cwd = std::move(in.cwd);
    out.source_path = std::move(in.source_path);
    out.model_provider = std::move(in.model_provider);
    out.plan_type = std::move(in.plan_type);
    out.total_input_tokens = in.total_input_tokens;
    out.cached_input_tokens = in.cached_input_tokens;
    out.total_output_tokens = in.total_output_tokens;
    out.total_reasoning_tokens = in.total_reasoning_tokens;
    out.total_tokens = in.total_tokens;
    out.context_window = in.context_window;
    out.top_tools = std::move(in.top_tools);
    out.noisy_tool_calls = std::move(in.noisy_tool_calls);
    out.memory_artifacts = std::move(in.memory_artifacts);
    out.telemetry_summary = std::move(in.telemetry_summary);
    out.telemetry_events = std::move(in.telemetry_events);
    return out;
}

// Marks each thread and turn still stored as running as interrupted, in all workspaces and not
// just the active one. It cannot tell an abandoned run from a live one, so it must be called while
// no analysis is in progress. Both updates share one transaction and one time, so a thread and its
// open turn agree on when they ended.
Status db::analysis::settle_interrupted_analysis_runs(const Database& store) {
    auto conn = TRY(store.connect());
    const std::string now = now_stored_timestamp();
    return conn.transaction([&]() -> Status {
        TRY_STATUS(conn.execute(
            "UPDATE analysis_threads SET status = 'interrupted', updated_at = ?1, last_turn_completed_at = ?1 "
            "WHERE status = 'running'",
            now));
        // Token counts are left as they are, so a turn interrupted before completion keeps them
        // NULL.
        return conn.execute(
            "UPDATE analysis_thread_turns SET status = 'interrupted', completed_at = ?1 WHERE status = 'running'",
            now);
    });
}

}  // namespace quorvane
