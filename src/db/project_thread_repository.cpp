// Rows of project_threads, project_thread_turns, project_thread_items,
// project_thread_runtime_events, project_thread_imports and project_thread_defaults. Every
// statement names the active workspace and commits on its own.
#include "db/project_thread_repository.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "core/hash.h"
#include "core/text.h"
#include "core/time.h"
#include "db/database.h"
#include "db/workspace_repository.h"

namespace quorvane {
namespace {

// The 30 members of the summary, in record order; ?1 is the workspace.
constexpr std::string_view kSummarySelect = R"sql(
SELECT t.id, t.workspace_id, t.project_id, p.display_name, t.worktree_id, w.name, t.account_id,
       t.codex_thread_id, t.title, t.status, t.repo_target_mode, t.cwd, t.codex_home_path, t.model,
       t.model_provider, t.approval_policy, t.sandbox_mode, t.web_search_mode, t.reasoning_effort,
       t.source_kind, t.is_imported, t.is_archived, t.created_at, t.updated_at,
       t.last_turn_started_at, t.last_turn_completed_at, t.last_error,
       (SELECT COUNT(*) FROM project_thread_turns x WHERE x.workspace_id = t.workspace_id AND x.thread_id = t.id),
       (SELECT COUNT(*) FROM project_thread_items x WHERE x.workspace_id = t.workspace_id AND x.thread_id = t.id),
       t.preview
FROM project_threads t
JOIN managed_projects p ON p.workspace_id = t.workspace_id AND p.id = t.project_id
LEFT JOIN project_worktrees w ON w.workspace_id = t.workspace_id AND w.id = t.worktree_id
WHERE t.workspace_id = ?1
)sql";

// Columns are read by position, so the indexes 0 to 29 must stay in step with the select list of
// kSummarySelect. A column added in the middle there shifts each index after it here; adding it at
// the end leaves the others alone.
ProjectThreadSummary map_project_thread_summary(const db::Statement& st) {
    ProjectThreadSummary v;
    v.id = st.text(0);
    v.workspace_id = st.text(1);
    v.project_id = st.text(2);
    v.project_name = st.text(3);
    v.worktree_id = st.opt_text(4);
    // Comes through a LEFT JOIN, so it is empty for a thread without a worktree and also when
    // worktree_id names a worktree row that is not there. The project is an inner join instead: a
    // thread whose project row is missing gives no summary at all.
    v.worktree_name = st.opt_text(5);
    v.account_id = st.opt_text(6);
    v.codex_thread_id = st.opt_text(7);
    v.title = st.opt_text(8);
    v.status = st.text(9);
    v.repo_target_mode = st.text(10);
    v.cwd = st.text(11);
    v.codex_home_path = st.text(12);
    v.model = st.opt_text(13);
    v.model_provider = st.opt_text(14);
    v.approval_policy = st.opt_text(15);
    v.sandbox_mode = st.opt_text(16);
    v.web_search_mode = st.opt_text(17);
    v.reasoning_effort = st.opt_text(18);
    v.source_kind = st.text(19);
    // Flags are stored as integers, and exactly 1 counts as true; another value reads as false.
    v.is_imported = st.int64(20) == 1;
    v.is_archived = st.int64(21) == 1;
    v.created_at = st.text(22);
    v.updated_at = st.text(23);
    v.last_turn_started_at = st.opt_text(24);
    v.last_turn_completed_at = st.opt_text(25);
    v.last_error = st.opt_text(26);
    // Both counts are computed by subqueries when the summary is read, so there is no stored
    // counter to keep up to date. Runtime events are not part of item_count.
    v.turn_count = st.int64(27);
    v.item_count = st.int64(28);
    v.preview = st.opt_text(29);
    return v;
}

// Runs on the caller's connection and with the workspace the caller has already looked up. An
// empty optional means that no such thread exists in that workspace, while an Error means that the
// query itself failed; callers tell the two apart.
Result<std::optional<ProjectThreadSummary>> read_summary(db::Connection& conn, std::string_view workspace_id,
                                                         std::string_view thread_id) {
    // kSummarySelect ends inside its WHERE clause, which is why a further condition can simply be
    // appended with AND. Its ?1 is already the workspace, so the thread id takes ?2.
    auto st = TRY(conn.prepare(fmt::format("{} AND t.id = ?2", kSummarySelect)));
    TRY_STATUS(st.bind_all(workspace_id, thread_id));
    if (!TRY(st.step())) return std::optional<ProjectThreadSummary>();
    return std::optional<ProjectThreadSummary>(map_project_thread_summary(st));
}

// The thread's project, or the store's no-row failure before anything is written.
Result<std::string> thread_project_id(db::Connection& conn, std::string_view workspace_id, std::string_view thread_id) {
    auto st = TRY(conn.prepare("SELECT project_id FROM project_threads WHERE workspace_id = ?1 AND id = ?2"));
    TRY_STATUS(st.bind_all(workspace_id, thread_id));
    // The insert methods call this first, so an unknown thread id, or one from another workspace,
    // ends here as an error and no turn, item or event row is written for it.
    if (!TRY(st.step())) return Error("Query returned no rows");
    return st.text(0);
}

// `payload` is the value the title and text rules read (only its string members among
// thread_timeline_members matter); `text` is its canonical JSON text.
ProjectThreadTimelineRow timeline_row(std::string_view prefix, std::int64_t id, std::optional<std::int64_t> turn_index,
                                      std::int64_t sequence, std::string kind, const Json& payload, std::string text,
                                      std::optional<std::string> subtitle, std::string created_at) {
    // Shared by the insert methods and by the history read, so a row handed back right after an
    // insert is built by the same rules as one loaded later. For prefix "item" and id 42 the row
    // id is "item-42".
    ProjectThreadTimelineRow row;
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so 24 are enough and
    // to_chars cannot run out of room. That is why its error code is not looked at. It writes no
    // terminating zero, so the append below works from the end pointer.
    char number[24];
    const auto written = std::to_chars(number, number + sizeof number, id).ptr;
    row.id.append(prefix).append("-").append(number, written);
    row.source_type = std::string(prefix);
    row.turn_index = turn_index;
    row.sequence = sequence;
    // Title and text are worked out from kind before kind is moved into the row a few lines down.
    // Moving it earlier would hand both functions a moved-from string.
    row.title = thread_timeline_title(kind, payload);
    row.text = thread_timeline_text(kind, payload);
    row.kind = std::move(kind);
    row.subtitle = std::move(subtitle);
    // adopt takes the text over as canonical JSON, so the caller must pass text that already has
    // that form: either the result of canonical_json or text that is_canonical_json accepted.
    row.payload = CanonicalJsonText::adopt(std::move(text));
    row.created_at = std::move(created_at);
    return row;
}

// A stored row. Text the writers stored is carried to the answer as it is; anything else (written
// by hand, or not JSON at all) is read and written again, and text that does not parse stands as
// the object {"raw": text}.
ProjectThreadTimelineRow stored_timeline_row(std::string_view prefix, std::int64_t id,
                                             std::optional<std::int64_t> turn_index, std::int64_t sequence,
                                             std::string kind, std::string stored,
                                             std::optional<std::string> subtitle, std::string created_at) {
    // Filled by the check below with the members that the title and text rules need. On that path
    // the payload is not parsed in full, and the stored string is moved on to the row instead of
    // being written again.
    Json members;
    if (is_canonical_json(stored, thread_timeline_members(), &members))
        return timeline_row(prefix, id, turn_index, sequence, std::move(kind), members, std::move(stored),
                            std::move(subtitle), std::move(created_at));
    auto parsed = parse_json(stored);
    // The stored text is moved only on the branch where parsing failed, after parse_json has
    // finished with it. A stored value of plain words such as hello becomes {"raw": "hello"}.
    Json payload = parsed ? std::move(parsed).value() : Json{{"raw", std::move(stored)}};
    // Rendering the parsed value again gives timeline_row the canonical text it requires, for
    // instance when the stored JSON had spacing of its own.
    std::string text = canonical_json(payload);
    return timeline_row(prefix, id, turn_index, sequence, std::move(kind), payload, std::move(text),
                        std::move(subtitle), std::move(created_at));
}

// The timeline's order: sequence, then time, then id text. No two rows are equal under it (ids
// are unique within a table and their prefixes differ), so any sort gives the one order.
bool timeline_before(const ProjectThreadTimelineRow& a, const ProjectThreadTimelineRow& b) {
    if (a.sequence != b.sequence) return a.sequence < b.sequence;
    if (a.created_at != b.created_at) return a.created_at < b.created_at;
    // Ids are compared as text, not as numbers: "item-10" comes before "item-9" because the
    // character 1 sorts before 9. The SQL order by numeric id therefore differs from this one when
    // sequence and time are both equal.
    return a.id < b.id;
}

// The rows are large, so their positions are sorted and the rows then follow their cycles in
// place, each moved once.
void sort_timeline(std::vector<ProjectThreadTimelineRow>& rows) {
    // After the sort, source[i] is the present position of the row that belongs at position i. The
    // comparison looks into rows, so no row may move until the sort is done.
    std::vector<std::size_t> source(rows.size());
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = i;
    std::sort(source.begin(), source.end(),
              [&](std::size_t a, std::size_t b) { return timeline_before(rows[a], rows[b]); });
    // Each round settles one whole cycle. With rows C, A, B the sorted positions are 1, 2, 0: C is
    // held, A moves to 0, B moves to 1, and C is put into 2. Every settled slot gets source[at] =
    // at, so later rounds skip it.
    for (std::size_t start = 0; start < source.size(); ++start) {
        if (source[start] == start) continue;
        ProjectThreadTimelineRow held = std::move(rows[start]);
        std::size_t at = start;
        // The cycle ends at the slot whose row belongs to start. That row was moved out into held,
        // so it must come from there and not from rows[start], which has been overwritten by then.
        while (source[at] != start) {
            const std::size_t from = source[at];
            rows[at] = std::move(rows[from]);
            source[at] = at;
            at = from;
        }
        rows[at] = std::move(held);
        source[at] = at;
    }
}

// All or nothing: text that does not parse, a value that is not an array, or a single element that
// is not a string gives an empty list. For example ["/a", 3] yields no directories rather than
// just "/a".
std::vector<std::string> parse_directories(const std::string& text) {
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_array()) return {};
    std::vector<std::string> out;
    for (const auto& v : *parsed) {
        if (!v.is_string()) return {};
        out.push_back(v.get<std::string>());
    }
    return out;
}

}  // namespace

// Hashes the workspace, the project and a random 64-bit number, then keeps the first 20 hex
// digits, which is 80 bits. The result is "thread-" plus 20 characters, 27 in all. The random part
// makes two threads of one project differ; there is no look-up for an id already in use.
Result<std::string> build_project_thread_id(std::string_view workspace_id, std::string_view project_id) {
    const std::string bytes = TRY(random_bytes(8));
    std::uint64_t number = 0;
    // The copy takes the eight bytes in the machine's own byte order, which does not matter
    // because they are random. It needs random_bytes to have delivered all eight.
    std::memcpy(&number, bytes.data(), sizeof number);
    return "thread-" + sha256_hex(fmt::format("{}:{}:{}", workspace_id, project_id, number)).substr(0, 20);
}

// Stands in for a project that has no stored defaults. Members not set here keep the initial
// values of ProjectThreadDefaults, and nothing is written to the database, so updated_at is simply
// the time of the call.
ProjectThreadDefaults default_project_thread_defaults(std::string_view project_id) {
    ProjectThreadDefaults d;
    d.project_id = std::string(project_id);
    d.updated_at = now_stored_timestamp();
    return d;
}

// Builds the statement from the shared select plus the filters asked for. Without a project id,
// threads of all projects in the active workspace are listed, the most recently updated first and,
// at equal update times, the most recently created first.
Result<std::vector<ProjectThreadSummary>> db::project_threads::list_project_threads(
    const Database& store, const std::optional<std::string>& project_id, bool include_archived) {
    auto conn = TRY(store.connect());
    const std::string workspace_id = TRY(active_workspace_id(conn));
    std::string sql(kSummarySelect);
    // ?2 exists in the statement only when this condition is added, so the bind further down
    // depends on the same test. The archive filter uses a literal and needs no parameter, which
    // keeps the numbering fixed.
    if (project_id) sql += " AND t.project_id = ?2";
    if (!include_archived) sql += " AND t.is_archived = 0";
    sql += " ORDER BY t.updated_at DESC, t.created_at DESC";
    auto st = TRY(conn.prepare(sql));
    TRY_STATUS(st.bind(1, workspace_id));
    if (project_id) TRY_STATUS(st.bind(2, *project_id));
    std::vector<ProjectThreadSummary> out;
    while (TRY(st.step())) out.push_back(map_project_thread_summary(st));
    return out;
}

Result<std::optional<ProjectThreadSummary>> db::project_threads::get_project_thread_summary(
    const Database& store, std::string_view thread_id) {
    auto conn = TRY(store.connect());
    const std::string workspace_id = TRY(active_workspace_id(conn));
    return read_summary(conn, workspace_id, thread_id);
}

// Inserts the row and then answers with the summary read back from the database, because project
// name, worktree name and counts come from other tables. A new thread starts idle, not archived,
// without a codex_thread_id, a model_provider or any turn times.
Result<ProjectThreadSummary> db::project_threads::create_project_thread(const Database& store,
                                                                        const NewProjectThread& t) {
    std::string id;
    {
        auto conn = TRY(store.connect());
        const std::string workspace_id = TRY(active_workspace_id(conn));
        id = TRY(build_project_thread_id(workspace_id, t.project_id));
        const std::string now = now_stored_timestamp();
        auto st = TRY(conn.prepare(R"sql(
INSERT INTO project_threads (id, workspace_id, project_id, worktree_id, account_id, codex_thread_id, title, status,
    repo_target_mode, cwd, codex_home_path, model, model_provider, approval_policy, sandbox_mode, web_search_mode,
    reasoning_effort, source_kind, is_imported, is_archived, archived_at, created_at, updated_at,
    last_turn_started_at, last_turn_completed_at, last_error, preview)
VALUES (?1, ?2, ?3, ?4, ?5, NULL, ?6, 'idle', ?7, ?8, ?9, ?10, NULL, ?11, ?12, ?13, ?14, ?15, ?16, 0, NULL,
    ?17, ?17, NULL, NULL, NULL, ?18)
)sql"));
        // The order here must match ?1 to ?18. is_imported is not a field of its own in the input:
        // it is derived from source_kind, 1 for "imported" and 0 otherwise. The time is bound once
        // as ?17 and used for both created_at and updated_at, so they are equal on a new row.
        TRY_STATUS(st.bind_all(id, workspace_id, t.project_id, t.worktree_id, t.account_id, t.title, t.repo_target_mode,
                               t.cwd, t.codex_home_path, t.model, t.approval_policy, t.sandbox_mode, t.web_search_mode,
                               t.reasoning_effort, t.source_kind, std::int64_t(t.source_kind == "imported" ? 1 : 0),
                               now, t.preview));
        TRY_STATUS(st.run());
    }
    auto read = TRY(get_project_thread_summary(store, id));
    // The summary joins managed_projects, so a thread whose project has no row in this workspace
    // can be inserted and still not be found here. The inserted row stays in place when this error
    // is returned.
    if (!read) return Error("project thread not readable after creation");
    return std::move(*read);
}

// Two kinds of column are mixed here. status and last_error are always overwritten, so an empty
// last_error clears an earlier failure. The ones wrapped in COALESCE change only when a value is
// given: leaving title empty keeps the stored title, and it cannot be reset to NULL this way.
Status db::project_threads::update_project_thread_state(const Database& store, std::string_view thread_id,
                                                        const ProjectThreadStateUpdate& u) {
    auto conn = TRY(store.connect());
    const std::string workspace_id = TRY(active_workspace_id(conn));
    return conn.execute(R"sql(
UPDATE project_threads SET status = ?1, codex_thread_id = COALESCE(?2, codex_thread_id), title = COALESCE(?3, title),
    model_provider = COALESCE(?4, model_provider), preview = COALESCE(?5, preview),
    last_turn_started_at = COALESCE(?6, last_turn_started_at),
    last_turn_completed_at = COALESCE(?7, last_turn_completed_at), last_error = ?8, updated_at = ?9
WHERE workspace_id = ?10 AND id = ?11
)sql",
                        u.status, u.codex_thread_id, u.title, u.model_provider, u.preview, u.last_turn_started_at,
                        u.last_turn_completed_at, u.last_error, now_stored_timestamp(), workspace_id, thread_id);
}

// Leaves updated_at alone, unlike the other updates of project_threads, so attaching the id does
// not move the thread up in the list, which is sorted by that column.
Status db::project_threads::set_project_thread_codex_thread_id(const Database& store, std::string_view thread_id,
                                                               std::string_view codex_thread_id) {
    auto conn = TRY(store.connect());
    const std::string workspace_id = TRY(active_workspace_id(conn));
    return conn.execute("UPDATE project_threads SET codex_thread_id = ?1 WHERE workspace_id = ?2 AND id = ?3",
                        codex_thread_id, workspace_id, thread_id);
}

// Opens a connection for one call and hands over to the overload below, which works on a
// connection the caller already holds. The turn, sequence, item and event methods come in the same
// pairs; the connection form lets a caller make several writes without connecting each time.
Result<std::int64_t> db::project_threads::next_project_thread_turn_index(const Database& store,
                                                                         std::string_view thread_id) {
    auto conn = TRY(store.connect());
    return next_project_thread_turn_index(conn, thread_id);
}

Result<std::int64_t> db::project_threads::next_project_thread_turn_index(db::Connection& conn,
                                                                         std::string_view thread_id) {
    const std::string workspace_id = TRY(active_workspace_id(conn));
    // MAX over no rows is NULL, and NULL + 1 stays NULL, so COALESCE turns a thread without turns
    // into index 0. With turns 0, 1 and 2 the answer is 3. The index is not reserved: until the
    // turn is inserted, another call gets the same number.
    auto st = TRY(conn.prepare(
        "SELECT COALESCE(MAX(turn_index) + 1, 0) FROM project_thread_turns WHERE workspace_id = ?1 AND thread_id = ?2"));
    TRY_STATUS(st.bind_all(workspace_id, thread_id));
    (void)TRY(st.step());
    // An aggregate without GROUP BY gives one row even for an unknown thread, so the result of
    // step needs no test beyond its error, and an unknown thread reads as 0.
    return st.int64(0);
}

Status db::project_threads::insert_project_thread_turn(const Database& store, std::string_view thread_id,
                                                       std::int64_t turn_index, std::string_view input_text,
                                                       std::string_view status) {
    auto conn = TRY(store.connect());
    return insert_project_thread_turn(conn, thread_id, turn_index, input_text, status);
}

// Writing a turn index that already exists updates that row instead of failing: input_text, status
// and updated_at change, while turn_id, started_at, completed_at, usage_json, error_text and
// created_at keep their stored values. On a first insert one timestamp fills started_at,
// created_at and updated_at.
Status db::project_threads::insert_project_thread_turn(db::Connection& conn, std::string_view thread_id,
                                                       std::int64_t turn_index, std::string_view input_text,
                                                       std::string_view status) {
    const std::string workspace_id = TRY(active_workspace_id(conn));
    const std::string project_id = TRY(thread_project_id(conn, workspace_id, thread_id));
    return conn.execute(R"sql(
INSERT INTO project_thread_turns (thread_id, workspace_id, project_id, turn_id, turn_index, input_text, status,
    started_at, completed_at, usage_json, error_text, created_at, updated_at)
VALUES (?1, ?2, ?3, NULL, ?4, ?5, ?6, ?7, NULL, NULL, NULL, ?7, ?7)
ON CONFLICT (workspace_id, thread_id, turn_index)
DO UPDATE SET input_text = excluded.input_text, status = excluded.status, updated_at = excluded.updated_at
)sql",
                        thread_id, workspace_id, project_id, turn_index, input_text, status, now_stored_timestamp());
}

// As in the thread update, COALESCE keeps turn_id, completed_at and usage_json when the caller has
// nothing new, whereas status and error_text are replaced each time. Passing no error_text
// therefore removes an earlier one.
Status db::project_threads::update_project_thread_turn(const Database& store, std::string_view thread_id,
                                                       std::int64_t turn_index, const ProjectThreadTurnUpdate& u) {
    auto conn = TRY(store.connect());
    const std::string workspace_id = TRY(active_workspace_id(conn));
    // Stays empty when no usage is given, which binds NULL and keeps the stored usage_json.
    std::optional<std::string> usage;
    if (u.usage) usage = canonical_json(*u.usage);
    return conn.execute(R"sql(
UPDATE project_thread_turns SET turn_id = COALESCE(?1, turn_id), status = ?2,
    completed_at = COALESCE(?3, completed_at), usage_json = COALESCE(?4, usage_json), error_text = ?5,
    updated_at = ?6
WHERE workspace_id = ?7 AND thread_id = ?8 AND turn_index = ?9
)sql",
                        u.turn_id, u.status, u.completed_at, usage, u.error_text, now_stored_timestamp(), workspace_id,
                        thread_id, turn_index);
}

// The test for status 'running' is part of the UPDATE itself, so a turn that has already finished
// keeps its outcome, and no separate read can go stale in between. The row in project_threads is
// not touched; its status has to be set separately.
Status db::project_threads::interrupt_running_project_thread_turn(const Database& db, std::string_view thread_id,
                                                                  std::int64_t turn_index,
                                                                  std::string_view error_text) {
    auto conn = TRY(db.connect());
    const std::string workspace_id = TRY(active_workspace_id(conn));
    const std::string now = now_stored_timestamp();
    return conn.execute(R"sql(
UPDATE project_thread_turns SET status = 'interrupted', completed_at = ?1, error_text = ?2, updated_at = ?1
WHERE workspace_id = ?3 AND thread_id = ?4 AND turn_index = ?5 AND status = 'running'
)sql",
                        now, error_text, workspace_id, thread_id, turn_index);
}

Result<std::int64_t> db::project_threads::next_project_thread_sequence(const Database& store,
                                                                       std::string_view thread_id) {
    auto conn = TRY(store.connect());
    return next_project_thread_sequence(conn, thread_id);
}

// Items and runtime events share one numbering, so that the two tables can be merged into one
// timeline. The next number is one above the highest in either: with items up to 4 and events up
// to 6 it is 7.
Result<std::int64_t> db::project_threads::next_project_thread_sequence(db::Connection& conn,
                                                                       std::string_view thread_id) {
    const std::string workspace_id = TRY(active_workspace_id(conn));
    // The outer MAX has two arguments and is SQLite's scalar form, which returns NULL as soon as
    // one argument is NULL. Turning an empty table into -1 avoids that, and with both tables empty
    // the sum gives 0 as the first sequence.
    auto st = TRY(conn.prepare(R"sql(
SELECT MAX(COALESCE((SELECT MAX(sequence) FROM project_thread_items WHERE workspace_id = ?1 AND thread_id = ?2), -1),
           COALESCE((SELECT MAX(sequence) FROM project_thread_runtime_events WHERE workspace_id = ?1 AND thread_id = ?2), -1)) + 1
)sql"));
    TRY_STATUS(st.bind_all(workspace_id, thread_id));
    (void)TRY(st.step());
    return st.int64(0);
}

Result<db::Connection> db::project_threads::connect_project_thread_writer(const Database& store) {
    auto conn = TRY(store.connect());
    // The setting belongs to this connection and not to the database file, so it applies only to
    // writes made through the connection returned here. NORMAL waits for the disk less often than
    // FULL, which helps when many small rows are written one after another.
    TRY_STATUS(conn.exec("PRAGMA synchronous = NORMAL"));
    return conn;
}

Result<ProjectThreadTimelineRow> db::project_threads::insert_project_thread_item(
    const Database& store, std::string_view thread_id, std::optional<std::int64_t> turn_index, std::int64_t sequence,
    std::string_view item_kind, const std::optional<std::string>& item_id, const Json& payload,
    const std::optional<std::string>& summary_text) {
    auto conn = TRY(store.connect());
    return insert_project_thread_item(conn, thread_id, turn_index, sequence, item_kind, item_id, payload, summary_text);
}

// Stores the canonical text of the payload and builds the returned row from the same values
// without reading the table again. The stored text passes the canonical check in
// stored_timeline_row later on, so it need not be rendered again there.
Result<ProjectThreadTimelineRow> db::project_threads::insert_project_thread_item(
    db::Connection& conn, std::string_view thread_id, std::optional<std::int64_t> turn_index, std::int64_t sequence,
    std::string_view item_kind, const std::optional<std::string>& item_id, const Json& payload,
    const std::optional<std::string>& summary_text) {
    const std::string workspace_id = TRY(active_workspace_id(conn));
    const std::string project_id = TRY(thread_project_id(conn, workspace_id, thread_id));
    // Taken once, so that the stored created_at and the one in the returned row are identical. The
    // timeline sorts by this value when sequences are equal.
    const std::string now = now_stored_timestamp();
    const std::string text = canonical_json(payload);
    auto st = TRY(conn.prepare(R"sql(
INSERT INTO project_thread_items (thread_id, workspace_id, project_id, turn_index, sequence, item_kind, item_id,
    payload_json, summary_text, created_at)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) RETURNING id
)sql"));
    TRY_STATUS(st.bind_all(thread_id, workspace_id, project_id, turn_index, sequence, item_kind, item_id, text,
                           summary_text, now));
    (void)TRY(st.step());
    // RETURNING supplies the number the database gave the row. This number, not item_id, goes into
    // the timeline id; item_id is stored but is not part of the returned row.
    const std::int64_t id = st.int64(0);
    return timeline_row("item", id, turn_index, sequence, std::string(item_kind), payload, text, summary_text, now);
}

Result<ProjectThreadTimelineRow> db::project_threads::insert_project_thread_runtime_event(
    const Database& store, std::string_view thread_id, std::optional<std::int64_t> turn_index, std::int64_t sequence,
    std::string_view event_type, const Json& payload) {
    auto conn = TRY(store.connect());
    return insert_project_thread_runtime_event(conn, thread_id, turn_index, sequence, event_type, payload);
}

// Works like the item insert, with two differences: there is no summary text, so the returned row
// has no subtitle, and the size of the payload is stored next to it.
Result<ProjectThreadTimelineRow> db::project_threads::insert_project_thread_runtime_event(
    db::Connection& conn, std::string_view thread_id, std::optional<std::int64_t> turn_index, std::int64_t sequence,
    std::string_view event_type, const Json& payload) {
    const std::string workspace_id = TRY(active_workspace_id(conn));
    const std::string project_id = TRY(thread_project_id(conn, workspace_id, thread_id));
    const std::string now = now_stored_timestamp();
    const std::string text = canonical_json(payload);
    auto st = TRY(conn.prepare(R"sql(
INSERT INTO project_thread_runtime_events (thread_id, workspace_id, project_id, turn_index, sequence, event_type,
    payload_json, payload_bytes, created_at)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) RETURNING id
)sql"));
    // payload_bytes is the size of the canonical text in bytes, not in characters.
    // copy_project_thread_history computes the same measure in SQL, so a change here has to be
    // made there too.
    TRY_STATUS(st.bind_all(thread_id, workspace_id, project_id, turn_index, sequence, event_type, text,
                           static_cast<std::int64_t>(text.size()), now));
    (void)TRY(st.step());
    const std::int64_t id = st.int64(0);
    return timeline_row("event", id, turn_index, sequence, std::string(event_type), payload, text, std::nullopt, now);
}

// Collects summary, defaults, turns, timeline and import record of one thread. These are separate
// reads, the first two on connections of their own and none inside a shared transaction, so a
// writer active at the same time may show up in one part and not in another.
Result<ProjectThreadDetail> db::project_threads::get_project_thread_detail(const Database& store,
                                                                           std::string_view thread_id) {
    ProjectThreadDetail detail;
    // Comes first for two reasons: a missing thread ends the call with a named error, and the
    // defaults are looked up by the project id that the summary carries.
    auto summary = TRY(get_project_thread_summary(store, thread_id));
    if (!summary) return Error(fmt::format("project thread not found: {}", thread_id));
    detail.thread = std::move(*summary);
    detail.defaults = TRY(get_project_thread_defaults(store, detail.thread.project_id));

    auto conn = TRY(store.connect());
    const std::string workspace_id = TRY(active_workspace_id(conn));
    {
        // Room for every row up front: a long history would otherwise be moved several times.
        auto st = TRY(conn.prepare(
            "SELECT (SELECT COUNT(*) FROM project_thread_items WHERE workspace_id = ?1 AND thread_id = ?2), "
            "(SELECT COUNT(*) FROM project_thread_runtime_events WHERE workspace_id = ?1 AND thread_id = ?2)"));
        TRY_STATUS(st.bind_all(workspace_id, thread_id));
        // The counts only size the buffer. Should rows be added before they are read below, the
        // vector grows as usual.
        if (TRY(st.step())) detail.timeline.reserve(static_cast<std::size_t>(st.int64(0) + st.int64(1)));
    }
    {
        auto st = TRY(conn.prepare(R"sql(
SELECT turn_index, turn_id, status, input_text, started_at, completed_at, usage_json, error_text
FROM project_thread_turns WHERE workspace_id = ?1 AND thread_id = ?2 ORDER BY turn_index ASC
)sql"));
        TRY_STATUS(st.bind_all(workspace_id, thread_id));
        while (TRY(st.step())) {
            ProjectThreadTurnRecord turn;
            turn.turn_index = st.int64(0);
            turn.turn_id = st.opt_text(1);
            turn.status = st.text(2);
            turn.input_text = st.text(3);
            turn.started_at = st.opt_text(4);
            turn.completed_at = st.opt_text(5);
            if (auto usage = st.opt_text(6)) {
                auto parsed = parse_json(*usage);
                // Usage text that does not parse leaves usage_json as it was initialised; the turn
                // itself is still returned.
                if (parsed) turn.usage_json = std::move(parsed).value();
            }
            turn.error_text = st.opt_text(7);
            detail.turns.push_back(std::move(turn));
        }
    }
    {
        // Each table comes in its own order, which is nearly always the timeline's: the two are
        // merged as they are read, and sorted afterwards only when a table's order differed.
        auto items = TRY(conn.prepare(R"sql(
SELECT id, turn_index, sequence, item_kind, payload_json, summary_text, created_at
FROM project_thread_items WHERE workspace_id = ?1 AND thread_id = ?2 ORDER BY sequence ASC, id ASC
)sql"));
        TRY_STATUS(items.bind_all(workspace_id, thread_id));
        auto events = TRY(conn.prepare(R"sql(
SELECT id, turn_index, sequence, event_type, payload_json, created_at
FROM project_thread_runtime_events WHERE workspace_id = ?1 AND thread_id = ?2 ORDER BY sequence ASC, id ASC
)sql"));
        TRY_STATUS(events.bind_all(workspace_id, thread_id));
        // Both statements are kept one row ahead: each flag says whether its statement now stands
        // on a row not yet taken. Columns may be read from a statement only while its flag is
        // true.
        bool item_pending = TRY(items.step());
        bool event_pending = TRY(events.step());
        bool in_order = true;
        while (item_pending || event_pending) {
            // At one sequence and time an event row comes first ("event-" sorts before "item-").
            bool item_next = !event_pending;
            if (item_pending && event_pending) {
                const std::int64_t a = items.int64(2), b = events.int64(2);
                // The creation time is column 6 for items but column 5 for events, because only
                // items select a summary_text before it. An item at sequence 3 goes ahead of an
                // event at 5; at equal sequences the earlier time wins.
                item_next = a != b ? a < b : items.text(6) < events.text(5);
            }
            // Columns 0 to 4 mean the same in both selects, so one reference serves for either.
            // The row is copied into the timeline before the chosen statement steps on, and the
            // other statement stays where it is.
            auto& st = item_next ? items : events;
            if (item_next)
                detail.timeline.push_back(stored_timeline_row("item", st.int64(0), st.opt_int64(1), st.int64(2),
                                                              st.text(3), st.text(4), st.opt_text(5), st.text(6)));
            else
                detail.timeline.push_back(stored_timeline_row("event", st.int64(0), st.opt_int64(1), st.int64(2),
                                                              st.text(3), st.text(4), std::nullopt, st.text(5)));
            (item_next ? item_pending : event_pending) = TRY(st.step());
            const auto n = detail.timeline.size();
            // Comparing each new row with the one before it is enough, since a list whose
            // neighbours are all in order is in order as a whole. Items 9 and 10 with the same
            // sequence and time arrive in that order, but "item-10" sorts before "item-9", so the
            // flag drops and the sort below runs.
            if (in_order && n > 1 && timeline_before(detail.timeline[n - 1], detail.timeline[n - 2])) in_order = false;
        }
        if (!in_order) sort_timeline(detail.timeline);
    }
    {
        auto st = TRY(conn.prepare(R"sql(
SELECT source_codex_home, source_thread_id, source_path, imported_at
FROM project_thread_imports WHERE workspace_id = ?1 AND thread_id = ?2
)sql"));
        TRY_STATUS(st.bind_all(workspace_id, thread_id));
        // A thread has at most one import row, as the upsert uses thread_id as its conflict key.
        // Without one, import_record keeps its initial state.
        if (TRY(st.step()))
            detail.import_record = ProjectThreadImportRecord{st.text(0), st.text(1), st.opt_text(2), st.text(3)};
    }
    return detail;
}

// A project without a stored row is not an error: the caller gets fresh defaults and cannot tell
// from the result that nothing was stored.
Result<ProjectThreadDefaults> db::project_threads::get_project_thread_defaults(const Database& store,
                                                                               std::string_view project_id) {
    auto conn = TRY(store.connect());
    const std::string workspace_id = TRY(active_workspace_id(conn));
    auto st = TRY(conn.prepare(R"sql(
SELECT project_id, account_id, model, approval_policy, sandbox_mode, web_search_mode, reasoning_effort,
       repo_target_mode, additional_directories_json, instructions_text, updated_at
FROM project_thread_defaults WHERE workspace_id = ?1 AND project_id = ?2
)sql"));
    TRY_STATUS(st.bind_all(workspace_id, project_id));
    if (!TRY(st.step())) return default_project_thread_defaults(project_id);
    ProjectThreadDefaults d;
    d.project_id = st.text(0);
    d.account_id = st.opt_text(1);
    d.model = st.opt_text(2);
    d.approval_policy = st.text(3);
    d.sandbox_mode = st.text(4);
    d.web_search_mode = st.text(5);
    d.reasoning_effort = st.opt_text(6);
    d.repo_target_mode = st.text(7);
    // The column holds a JSON array in text form; content of another shape reads as no directories
    // and does not fail the call.
    d.additional_directories = parse_directories(st.text(8));
    d.instructions_text = st.opt_text(9);
    d.updated_at = st.text(10);
    return d;
}

// Replaces the whole set, so a member left empty in the argument overwrites what was stored. The
// conflict key is project_id, which allows one row per project. The updated_at in the argument is
// ignored in favour of the current time.
Result<ProjectThreadDefaults> db::project_threads::set_project_thread_defaults(const Database& store,
                                                                               const ProjectThreadDefaults& d) {
    {
        auto conn = TRY(store.connect());
        const std::string workspace_id = TRY(active_workspace_id(conn));
        const std::string now = now_stored_timestamp();
        TRY_STATUS(conn.execute(R"sql(
INSERT INTO project_thread_defaults (project_id, workspace_id, account_id, model, approval_policy, sandbox_mode,
    web_search_mode, reasoning_effort, repo_target_mode, additional_directories_json, instructions_text, updated_at)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)
ON CONFLICT (project_id) DO UPDATE SET workspace_id = excluded.workspace_id, account_id = excluded.account_id,
    model = excluded.model, approval_policy = excluded.approval_policy, sandbox_mode = excluded.sandbox_mode,
    web_search_mode = excluded.web_search_mode, reasoning_effort = excluded.reasoning_effort,
    repo_target_mode = excluded.repo_target_mode, additional_directories_json = excluded.additional_directories_json,
    instructions_text = excluded.instructions_text, updated_at = excluded.updated_at
)sql",
                                d.project_id, workspace_id, d.account_id, d.model, std::string(trim(d.approval_policy)),
                                std::string(trim(d.sandbox_mode)), std::string(trim(d.web_search_mode)),
                                d.reasoning_effort, std::string(trim(d.repo_target_mode)),
                                compact_json(Json(d.additional_directories)), d.instructions_text, now));
    }
    // Reads the row back so that the caller sees what was stored, with the four mode and policy
    // fields trimmed and the new updated_at, rather than its own argument.
    return get_project_thread_defaults(store, d.project_id);
}

// Marks whatever is still 'running' as interrupted, in all workspaces, since neither condition
// names one. Calling it while a turn is really in progress would mark that turn too. A second call
// finds nothing left to change.
Status db::project_threads::settle_interrupted_project_threads(const Database& store, std::string_view message) {
    auto conn = TRY(store.connect());
    const std::string now = now_stored_timestamp();
    // Turns go first, and a failure here returns before the threads are touched. A completed_at
    // already present is kept, while on the thread last_turn_completed_at is set to the current
    // time regardless of its old value.
    TRY_STATUS(conn.execute("UPDATE project_thread_turns SET status = 'interrupted', error_text = ?1, "
                            "completed_at = COALESCE(completed_at, ?2), updated_at = ?2 WHERE status = 'running'",
                            message, now));
    return conn.execute("UPDATE project_threads SET status = 'interrupted', last_error = ?1, "
                        "last_turn_completed_at = ?2, updated_at = ?2 WHERE status = 'running'",
                        message, now);
}

}  // namespace quorvane

namespace quorvane {

// The title is replaced outright, unlike in update_project_thread_state, where an empty optional
// keeps the old one. A title of nothing but blanks is stored as an empty string, not as NULL.
// updated_at moves, so the thread rises in the list.
Status db::project_threads::rename_project_thread(const Database& store, std::string_view thread_id,
                                                  std::string_view title) {
    auto conn = TRY(store.connect());
    const std::string workspace_id = TRY(active_workspace_id(conn));
    return conn.execute("UPDATE project_threads SET title = ?1, updated_at = ?2 WHERE workspace_id = ?3 AND id = ?4",
                        std::string(trim(title)), now_stored_timestamp(), workspace_id, thread_id);
}

Result<ProjectThreadSummary> db::project_threads::set_project_thread_archived(const Database& store,
                                                                              std::string_view thread_id,
                                                                              bool archived) {
    {
        auto conn = TRY(store.connect());
        const std::string workspace_id = TRY(active_workspace_id(conn));
        const std::string now = now_stored_timestamp();
        // Stays empty when the thread is taken out of the archive, which stores NULL and clears
        // the earlier time, so archived_at is set exactly when is_archived is 1. Archiving a
        // thread again refreshes the time.
        std::optional<std::string> archived_at;
        if (archived) archived_at = now;
        TRY_STATUS(conn.execute("UPDATE project_threads SET is_archived = ?1, archived_at = ?2, updated_at = ?3 "
                                "WHERE workspace_id = ?4 AND id = ?5",
                                std::int64_t(archived ? 1 : 0), archived_at, now, workspace_id, thread_id));
    }
    auto read = TRY(get_project_thread_summary(store, thread_id));
    // An UPDATE that matches no row is not an error in SQL, so an unknown thread id shows up only
    // here, when the summary cannot be read.
    if (!read) return Error("project thread not found after archive update");
    return std::move(*read);
}

// Importing into the same thread again replaces the source fields and imported_at. workspace_id
// and project_id are not in the update list and keep the values from the first insert.
Status db::project_threads::upsert_project_thread_import(const Database& store, std::string_view thread_id,
                                                         std::string_view project_id,
                                                         std::string_view source_codex_home,
                                                         std::string_view source_thread_id,
                                                         const std::optional<std::string>& source_path) {
    auto conn = TRY(store.connect());
    const std::string workspace_id = TRY(active_workspace_id(conn));
    return conn.execute(R"sql(
INSERT INTO project_thread_imports (thread_id, workspace_id, project_id, source_codex_home, source_thread_id,
    source_path, imported_at)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)
ON CONFLICT (thread_id) DO UPDATE SET source_codex_home = excluded.source_codex_home,
    source_thread_id = excluded.source_thread_id, source_path = excluded.source_path,
    imported_at = excluded.imported_at
)sql",
                        thread_id, workspace_id, project_id, source_codex_home, source_thread_id, source_path,
                        now_stored_timestamp());
}

// Copies turns, items and runtime events between two threads of the active workspace. Only the
// target is looked up, and its project id is written to the copies, so the threads may belong to
// different projects. A source id without rows copies nothing and is not reported.
Status db::project_threads::copy_project_thread_history(const Database& store, std::string_view source_id,
                                                        std::string_view target_id) {
    auto conn = TRY(store.connect());
    const std::string workspace_id = TRY(active_workspace_id(conn));
    // One statement per table inside one transaction: a long history copies in a fraction of the
    // time a write per row takes, and a failure leaves none of it half copied.
    return conn.transaction([&]() -> Status {
        const std::string project_id = TRY(thread_project_id(conn, workspace_id, target_id));
        // One time for all copied rows. An item and an event copied at the same sequence therefore
        // tie on created_at, and the event comes first in the target's timeline, whatever their
        // order was in the source.
        const std::string now = now_stored_timestamp();
        // A turn index the target already has keeps the target's row. Copied turns take the
        // current time as started_at but keep the source's completed_at, and usage that is not
        // valid JSON becomes NULL. The WHERE clause also matters to the parser: without one,
        // SQLite could read ON CONFLICT after a SELECT as a join condition.
        TRY_STATUS(conn.execute(R"sql(
INSERT INTO project_thread_turns (thread_id, workspace_id, project_id, turn_id, turn_index, input_text, status,
    started_at, completed_at, usage_json, error_text, created_at, updated_at)
SELECT ?1, ?2, ?3, turn_id, turn_index, input_text, status, ?4, completed_at,
    CASE WHEN json_valid(usage_json) THEN usage_json END, error_text, ?4, ?4
FROM project_thread_turns WHERE workspace_id = ?2 AND thread_id = ?5 ORDER BY turn_index
ON CONFLICT (workspace_id, thread_id, turn_index) DO NOTHING
)sql",
                                target_id, workspace_id, project_id, now, source_id));
        // item_id is not carried over and is NULL in the copies. A payload that is not valid JSON
        // is wrapped as {"raw": text}, the same form that stored_timeline_row gives it on reading.
        // Sequences are kept, and rows are inserted in sequence and id order.
        TRY_STATUS(conn.execute(R"sql(
INSERT INTO project_thread_items (thread_id, workspace_id, project_id, turn_index, sequence, item_kind, item_id,
    payload_json, summary_text, created_at)
SELECT ?1, ?2, ?3, turn_index, sequence, item_kind, NULL,
    CASE WHEN json_valid(payload_json) THEN payload_json ELSE json_object('raw', payload_json) END, summary_text, ?4
FROM project_thread_items WHERE workspace_id = ?2 AND thread_id = ?5 ORDER BY sequence, id
)sql",
                                target_id, workspace_id, project_id, now, source_id));
        // The inner select names the possibly wrapped payload so that the stored text and its size
        // come from the same value. The cast to BLOB makes length count bytes; on text it counts
        // characters, and é is one character but two bytes in UTF-8.
        return conn.execute(R"sql(
INSERT INTO project_thread_runtime_events (thread_id, workspace_id, project_id, turn_index, sequence, event_type,
    payload_json, payload_bytes, created_at)
SELECT ?1, ?2, ?3, turn_index, sequence, event_type, copied, length(CAST(copied AS BLOB)), ?4
FROM (SELECT turn_index, sequence, event_type, id,
          CASE WHEN json_valid(payload_json) THEN payload_json ELSE json_object('raw', payload_json) END AS copied
      FROM project_thread_runtime_events WHERE workspace_id = ?2 AND thread_id = ?5)
ORDER BY sequence, id
)sql",
                            target_id, workspace_id, project_id, now, source_id);
    });
}

}  // namespace quorvane
