// Rows of managed_projects, project_worktrees, project_scan_roots and the project-manager keys of
// app_settings, and the project links of sessions. Every statement names the active workspace.
//
// Worktree ids come from the workspace, project, path and name of the row's first scan and never
// change. A row archived at a directory keeps its id after its path moves to the snapshot, so a
// later scan can list a new working tree at that directory under the same name while the id it
// computes is taken: the new row then gets the same parts plus ":1", ":2", ... until one is free,
// and the archived row stays restorable.
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/hash.h"
#include "core/home_dir.h"
#include "core/json.h"
#include "core/text.h"
#include "core/time.h"
#include "db/database.h"
#include "db/project_repository.h"
#include "db/settings_repository.h"
#include "db/workspace_repository.h"
#include "models/project_records.h"

namespace quorvane {

namespace {

// Stores managed projects, their worktrees, the sessions linked to them and the per-workspace
// settings around them. Each operation opens a connection and resolves the active workspace on it,
// then binds that id into its statements, so rows of other workspaces stay out of reach. Reads go
// through two shared projections and the mappers that match them by column position. Writes that
// return a record commit first and then read the row back over a fresh connection, so the caller
// gets what the store holds, joined columns included. A scan, an archiving and a restore all act
// on the same worktree rows, told apart by is_archived.
constexpr std::string_view kActiveWorktreesRootSetting = "project_manager_active_worktrees_root";
constexpr std::string_view kArchiveRootSetting = "project_manager_archive_root";
constexpr std::string_view kDefaultEditorSetting = "project_manager_default_editor";
constexpr std::string_view kCustomEditorCommandSetting = "project_manager_custom_editor_command";
// The archive roots snapshots were written under, as a JSON array of path texts: a root the
// settings no longer name still holds snapshots that must stay reachable.
constexpr std::string_view kArchiveRootsWrittenSetting = "project_manager_archive_roots_written";
// Given out when the workspace has no stored editor; reading the settings does not write it to the
// store.
constexpr std::string_view kDefaultEditor = "vscode";

// The summary projection; ?1 is the workspace. A session linked to the project and to one of
// its worktrees counts once.
constexpr std::string_view kSummarySelect = R"sql(
SELECT p.id, p.workspace_id, p.display_name, p.canonical_repo_root, p.canonical_git_common_dir,
       p.created_at, p.updated_at, p.last_scanned_at,
       (SELECT COUNT(*) FROM project_worktrees w
         WHERE w.workspace_id = p.workspace_id AND w.project_id = p.id AND w.is_archived = 0),
       (SELECT COUNT(*) FROM project_worktrees w
         WHERE w.workspace_id = p.workspace_id AND w.project_id = p.id AND w.is_archived = 1),
       (SELECT COUNT(*) FROM sessions s WHERE s.workspace_id = p.workspace_id AND s.project_id = p.id)
       + (SELECT COUNT(*) FROM sessions s
            JOIN project_worktrees w ON w.workspace_id = s.workspace_id AND w.id = s.worktree_id
           WHERE s.workspace_id = p.workspace_id AND w.project_id = p.id AND s.project_id IS NOT p.id)
FROM managed_projects p
WHERE p.workspace_id = ?1
)sql";

// The worktree projection, joined with its project in the same workspace; ?1 is the workspace.
constexpr std::string_view kWorktreeSelect = R"sql(
SELECT w.id, w.workspace_id, w.project_id, p.display_name, w.path = p.canonical_repo_root,
       w.name, w.branch_name, w.head_commit, w.path, w.snapshot_path, w.is_archived = 1, w.archived_at,
       w.created_at, w.last_seen_at, w.last_opened_at, w.is_dirty = 1
FROM project_worktrees w
JOIN managed_projects p ON p.workspace_id = w.workspace_id AND p.id = w.project_id
WHERE w.workspace_id = ?1
)sql";

// Active rows come before archived ones, the working tree at the repository root before the linked
// ones, and the rest by name. It compares with p.canonical_repo_root, so it fits only statements
// that join the project as p.
constexpr std::string_view kWorktreeOrderInProject =
    " ORDER BY w.is_archived ASC, CASE WHEN w.path = p.canonical_repo_root THEN 0 ELSE 1 END, w.name ASC";

// The indexes follow the column order of kSummarySelect. A column put in the middle of that
// projection shifts every index after it, so both must change together.
ManagedProjectSummary map_managed_project_summary(const db::Statement& st) {
    ManagedProjectSummary v;
    v.id = st.text(0);
    v.workspace_id = st.text(1);
    v.display_name = st.text(2);
    v.canonical_repo_root = st.text(3);
    v.canonical_git_common_dir = st.text(4);
    v.created_at = st.text(5);
    v.updated_at = st.text(6);
    v.last_scanned_at = st.opt_text(7);
    // Columns 8 to 10 are the three counting subqueries. COUNT gives 0 rather than NULL for a
    // project with no rows, so they need no optional.
    v.active_worktree_count = st.int64(8);
    v.archived_worktree_count = st.int64(9);
    v.related_session_count = st.int64(10);
    return v;
}

// The indexes follow the column order of kWorktreeSelect, under the same rule as the project
// mapper above.
ProjectWorktreeRecord map_project_worktree_record(const db::Statement& st) {
    ProjectWorktreeRecord v;
    v.id = st.text(0);
    v.workspace_id = st.text(1);
    v.project_id = st.text(2);
    v.project_name = st.text(3);
    // Column 4 is a comparison made in SQL: 1 when the worktree's path is the project's repository
    // root, 0 otherwise. It is not stored, so it follows the row when its path changes.
    v.is_root = st.int64(4) == 1;
    v.name = st.text(5);
    v.branch_name = st.text(6);
    v.head_commit = st.opt_text(7);
    v.path = st.text(8);
    v.snapshot_path = st.opt_text(9);
    v.is_archived = st.int64(10) == 1;
    v.archived_at = st.opt_text(11);
    v.created_at = st.text(12);
    v.last_seen_at = st.opt_text(13);
    v.last_opened_at = st.opt_text(14);
    v.is_dirty = st.int64(15) == 1;
    return v;
}

// The condition is pasted into the SQL text and so must be a column name written in the code, as
// both callers do; only the value is bound, as ?2. The projection already ends in a WHERE clause,
// which is why the condition is joined with AND.
Result<std::optional<ManagedProjectSummary>> read_project_where(db::Connection& conn, std::string_view workspace_id,
                                                                std::string_view condition, std::string_view value) {
    auto st = TRY(conn.prepare(fmt::format("{} AND {} = ?2", kSummarySelect, condition)));
    TRY_STATUS(st.bind_all(workspace_id, value));
    if (!TRY(st.step())) return std::optional<ManagedProjectSummary>();
    return std::optional<ManagedProjectSummary>(map_managed_project_summary(st));
}

// Runs any statement built on kWorktreeSelect. The key must be given exactly when the SQL names
// ?2: left out, the parameter stays NULL and the comparison matches no row.
Result<std::vector<ProjectWorktreeRecord>> read_worktrees(db::Connection& conn, std::string_view sql,
                                                          std::string_view workspace_id,
                                                          std::optional<std::string_view> key = std::nullopt) {
    auto st = TRY(conn.prepare(sql));
    TRY_STATUS(st.bind(1, workspace_id));
    if (key) TRY_STATUS(st.bind(2, *key));
    std::vector<ProjectWorktreeRecord> out;
    while (TRY(st.step())) out.push_back(map_project_worktree_record(st));
    return out;
}

// Opens its own connection, so the functions that write first call it after the block holding
// theirs has ended.
Result<std::optional<ProjectWorktreeRecord>> read_worktree(const Database& db, std::string_view worktree_id) {
    auto conn = TRY(db.connect());
    const std::string workspace_id = TRY(active_workspace_id(conn));
    auto rows = TRY(read_worktrees(conn, fmt::format("{} AND w.id = ?2", kWorktreeSelect), workspace_id, worktree_id));
    // An unknown id and an id of another workspace look the same here: an empty optional.
    if (rows.empty()) return std::optional<ProjectWorktreeRecord>();
    return std::optional<ProjectWorktreeRecord>(std::move(rows.front()));
}

// A free id for a new row: the computed one, else the same parts with a counter (see the top).
Result<std::string> free_worktree_id(db::Connection& conn, std::string_view workspace_id, std::string_view project_id,
                                     std::string_view path, std::string_view name) {
    // The lookup leaves out the workspace because an id must be free in the whole table. Call this
    // inside the transaction that inserts the row, or another writer could take the id between the
    // check and the insert.
    auto taken = TRY(conn.prepare("SELECT 1 FROM project_worktrees WHERE id = ?1"));
    std::string id = build_worktree_id(workspace_id, project_id, path, name);
    // For the name "feature" the first try hashes "feature"; if that id is taken the next ones
    // hash "feature:1", then "feature:2", and so on. The counter goes into the id only, not into
    // the name the row stores.
    for (std::uint64_t counter = 1;; ++counter) {
        // SQLite refuses to bind a statement that has been stepped and not reset, so each round
        // resets before it binds the next id.
        TRY_STATUS(taken.reset());
        TRY_STATUS(taken.bind(1, id));
        if (!TRY(taken.step())) return id;
        id = build_worktree_id(workspace_id, project_id, path, fmt::format("{}:{}", name, counter));
    }
}

// One re-link on prepared statements: a given worktree decides the project (none when the
// workspace has no such row).
struct Relinker {
    // Looks up the project that owns a worktree, within the workspace.
    db::Statement worktree_project;
    // Writes both link columns of one session together, so a new project cannot be left beside an
    // old worktree.
    db::Statement update;
    std::string workspace_id;

    // A factory rather than a constructor, because preparing a statement can fail and the error
    // has to be returned. Both statements belong to the given connection, so the object must not
    // outlive it.
    static Result<Relinker> prepare(db::Connection& conn, std::string workspace_id) {
        Relinker r;
        r.worktree_project =
            TRY(conn.prepare("SELECT project_id FROM project_worktrees WHERE workspace_id = ?1 AND id = ?2"));
        r.update = TRY(conn.prepare("UPDATE sessions SET project_id = ?1, worktree_id = ?2 "
                                    "WHERE workspace_id = ?3 AND id = ?4"));
        r.workspace_id = std::move(workspace_id);
        return r;
    }

    Status relink(const SessionProjectLink& link) {
        // The link's own project counts only when it names no worktree. With project "A" and a
        // worktree that belongs to "B", the session is stored under "B".
        std::optional<std::string> project_id = link.project_id;
        if (link.worktree_id) {
            TRY_STATUS(worktree_project.reset());
            TRY_STATUS(worktree_project.bind_all(workspace_id, *link.worktree_id));
            // When the worktree is not found the project becomes NULL, but the given worktree id
            // is still written by the update below.
            project_id = TRY(worktree_project.step()) ? worktree_project.opt_text(0) : std::nullopt;
        }
        TRY_STATUS(update.reset());
        // An absent project or worktree is bound as NULL, so a link with neither clears the
        // session's two columns. A session id the workspace does not have changes no row and still
        // succeeds.
        TRY_STATUS(update.bind_all(project_id, link.worktree_id, workspace_id, link.session_id));
        return update.run();
    }
};

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.string()); }

// The stored list of written archive roots; a value that is not a list of texts reads as empty.
std::vector<std::string> archive_roots_of(const std::optional<std::string>& stored) {
    std::vector<std::string> roots;
    if (!stored) return roots;
    auto parsed = parse_json(*stored);
    if (!parsed || !parsed->is_array()) return roots;
    // Items that are not texts are passed over one by one: ["/a", 3, "/b"] reads as "/a" and "/b".
    for (const Json& item : *parsed)
        if (item.is_string()) roots.push_back(item.get<std::string>());
    return roots;
}

}  // namespace

// The id depends on the workspace and the git common directory, the same pair the upsert takes as
// its conflict key. Scanning a repository again therefore arrives at the same project, even after
// its root or display name has changed.
std::string build_project_id(std::string_view workspace_id, std::string_view canonical_git_common_dir) {
    return make_prefixed_id("project-", {std::string(workspace_id), std::string(canonical_git_common_dir)});
}

// Changing the parts or their order would give new rows ids unlike those of the rows already
// stored. free_worktree_id passes its counter through the name part.
std::string build_worktree_id(std::string_view workspace_id, std::string_view project_id, std::string_view path,
                              std::string_view name) {
    return make_prefixed_id("worktree-",
                            {std::string(workspace_id), std::string(project_id), std::string(path), std::string(name)});
}

// Joins the two with a colon, setting first: for a workspace "w1" the editor is kept under
// "project_manager_default_editor:w1". This lets the one app_settings table hold separate values
// for each workspace.
std::string project_manager_setting_key(std::string_view workspace_id, std::string_view setting_name) {
    return fmt::format("{}:{}", setting_name, workspace_id);
}

// Gives the "worktrees" directory under the home directory and does not create it. Without a home
// directory this is an error, which the settings reader turns into empty texts.
Result<std::filesystem::path> default_active_worktrees_root() {
    auto home = home_directory();
    if (!home) return Error("failed to resolve home directory");
    return *home / "worktrees";
}

Result<std::vector<ManagedProjectSummary>> db::projects::list_managed_projects(const Database& store) {
    auto conn = TRY(store.connect());
    const std::string workspace_id = TRY(active_workspace_id(conn));
    // The projection carries the workspace condition, so only the order is added. Projects of the
    // same display name are listed oldest first.
    auto st = TRY(conn.prepare(fmt::format("{} ORDER BY p.display_name ASC, p.created_at ASC", kSummarySelect)));
    TRY_STATUS(st.bind(1, workspace_id));
    std::vector<ManagedProjectSummary> out;
    while (TRY(st.step())) out.push_back(map_managed_project_summary(st));
    return out;
}

Result<std::optional<ManagedProjectSummary>> db::projects::get_managed_project(const Database& store,
                                                                               std::string_view project_id) {
    auto conn = TRY(store.connect());
    const std::string workspace_id = TRY(active_workspace_id(conn));
    return read_project_where(conn, workspace_id, "p.id", project_id);
}

// Keyed by the workspace and the git common directory: a known repository has its name and root
// replaced and keeps its id and created_at, an unknown one gets a new row.
Result<ManagedProjectSummary> db::projects::upsert_managed_project(const Database& store, std::string_view display_name,
                                                                   std::string_view canonical_repo_root,
                                                                   std::string_view canonical_git_common_dir,
                                                                   const std::optional<std::string>& last_scanned_at) {
    {
        auto conn = TRY(store.connect());
        TRY_STATUS(conn.transaction([&]() -> Status {
            const std::string workspace_id = TRY(active_workspace_id(conn));
            const std::string now = now_stored_timestamp();
            // The parameter ?6 serves both created_at and updated_at of a new row. The COALESCE
            // keeps the stored scan time when the caller passes none, so an edit without a scan
            // does not erase when the last one ran.
            return conn.execute(
                "INSERT INTO managed_projects (id, workspace_id, display_name, canonical_repo_root, "
                "canonical_git_common_dir, created_at, updated_at, last_scanned_at) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6, ?7) "
                "ON CONFLICT(workspace_id, canonical_git_common_dir) DO UPDATE SET "
                "display_name = excluded.display_name, canonical_repo_root = excluded.canonical_repo_root, "
                "updated_at = excluded.updated_at, "
                "last_scanned_at = COALESCE(excluded.last_scanned_at, managed_projects.last_scanned_at)",
                build_project_id(workspace_id, canonical_git_common_dir), workspace_id, trim(display_name),
                canonical_repo_root, canonical_git_common_dir, now, last_scanned_at);
        }));
    }
    auto conn = TRY(store.connect());
    const std::string workspace_id = TRY(active_workspace_id(conn));
    // Read back by the conflict key, since an updated row may hold values the caller did not pass,
    // such as the kept scan time and the three counts.
    auto stored = TRY(read_project_where(conn, workspace_id, "p.canonical_git_common_dir", canonical_git_common_dir));
    if (!stored) return Error("managed project was not readable after upsert");
    return std::move(*stored);
}

// Removes the project, its worktree rows and the session links in one transaction; the sessions
// themselves stay. No file or directory is touched.
Status db::projects::remove_managed_project(const Database& store, std::string_view project_id) {
    auto conn = TRY(store.connect());
    return conn.transaction([&]() -> Status {
        const std::string workspace_id = TRY(active_workspace_id(conn));
        // This has to come first: its subquery finds sessions linked through a worktree alone, and
        // once the worktree rows are gone those sessions could no longer be found.
        TRY_STATUS(conn.execute(
            "UPDATE sessions SET project_id = NULL, worktree_id = NULL WHERE workspace_id = ?1 AND "
            "(project_id = ?2 OR worktree_id IN "
            "(SELECT id FROM project_worktrees WHERE workspace_id = ?1 AND project_id = ?2))",
            workspace_id, project_id));
        TRY_STATUS(conn.execute("DELETE FROM project_worktrees WHERE workspace_id = ?1 AND project_id = ?2",
                                workspace_id, project_id));
        return conn.execute("DELETE FROM managed_projects WHERE workspace_id = ?1 AND id = ?2", workspace_id,
                            project_id);
    });
}

Result<std::vector<RelatedSessionRecord>> db::projects::list_related_sessions(const Database& store,
                                                                              std::string_view project_id) {
    auto conn = TRY(store.connect());
    const std::string workspace_id = TRY(active_workspace_id(conn));
    // A session belongs here when it names the project itself or when its worktree is one of the
    // project's. The name shown falls back to the session's working directory when there is no
    // project name, and the order falls back from the update time to the start and then to the
    // import time, with the id settling ties.
    auto st = TRY(conn.prepare(R"sql(
SELECT s.id, s.title, s.cwd, COALESCE(sp.project_name, s.cwd),
       s.worktree_id, sp.worktree_name, s.updated_at
FROM sessions s
JOIN session_projects sp ON sp.workspace_id = s.workspace_id AND sp.session_id = s.id
WHERE s.workspace_id = ?1 AND (s.project_id = ?2 OR sp.worktree_project_id = ?2)
ORDER BY COALESCE(s.updated_at, s.started_at, s.imported_at) DESC, s.id ASC
)sql"));
    TRY_STATUS(st.bind_all(workspace_id, project_id));
    std::vector<RelatedSessionRecord> out;
    while (TRY(st.step()))
        out.push_back({st.text(0), st.text(1), st.text(2), st.text(3), st.opt_text(4), st.opt_text(5), st.opt_text(6)});
    return out;
}

// Lists the worktrees of all projects in the workspace, grouped by project name. Within a project
// the order is the one kWorktreeOrderInProject gives.
Result<std::vector<ProjectWorktreeRecord>> db::projects::list_project_worktrees(const Database& store) {
    auto conn = TRY(store.connect());
    const std::string workspace_id = TRY(active_workspace_id(conn));
    return read_worktrees(conn,
                          fmt::format("{} ORDER BY p.display_name ASC, w.is_archived ASC, "
                                      "CASE WHEN w.path = p.canonical_repo_root THEN 0 ELSE 1 END, w.name ASC",
                                      kWorktreeSelect),
                          workspace_id);
}

Result<std::vector<ProjectWorktreeRecord>> db::projects::list_project_worktrees_for_project(
    const Database& store, std::string_view project_id) {
    auto conn = TRY(store.connect());
    const std::string workspace_id = TRY(active_workspace_id(conn));
    return read_worktrees(conn, fmt::format("{} AND w.project_id = ?2{}", kWorktreeSelect, kWorktreeOrderInProject),
                          workspace_id, project_id);
}

Result<std::optional<ProjectWorktreeRecord>> db::projects::get_project_worktree(const Database& store,
                                                                                std::string_view worktree_id) {
    return read_worktree(store, worktree_id);
}

// Makes the project's active rows match a scan. With "/r", "/r-a" and "/r-b" stored and "/r",
// "/r-a" and "/r-c" scanned, the first two are updated, "/r-c" is inserted and "/r-b" is deleted.
// Archived rows whose path is not in the scan are left alone.
Result<std::vector<ProjectWorktreeRecord>> db::projects::replace_active_project_worktrees(
    const Database& store, std::string_view project_id, const std::vector<LinkedWorktreeInfo>& scanned) {
    {
        auto conn = TRY(store.connect());
        TRY_STATUS(conn.transaction([&]() -> Status {
            const std::string workspace_id = TRY(active_workspace_id(conn));
            // One timestamp for the whole scan, so all rows it touches carry the same updated_at
            // and last_seen_at.
            const std::string now = now_stored_timestamp();
            std::set<std::string> seen;
            // Looks a path up across the whole workspace, whatever the project and whether or not
            // the row is archived. A row found under another project is moved to this one by the
            // update below.
            auto by_path = TRY(conn.prepare("SELECT id FROM project_worktrees WHERE workspace_id = ?1 AND path = ?2"));
            // Also clears the archive columns, so a row found at a scanned path becomes active
            // again. It leaves id, created_at and last_opened_at as they were.
            auto update = TRY(conn.prepare(
                "UPDATE project_worktrees SET project_id = ?1, name = ?2, branch_name = ?3, head_commit = ?4, "
                "updated_at = ?5, last_seen_at = ?5, is_dirty = ?6, snapshot_path = NULL, is_archived = 0, "
                "archived_at = NULL WHERE id = ?7"));
            // The parameter ?8 fills created_at, updated_at and last_seen_at alike; last_opened_at
            // stays NULL until the worktree is opened.
            auto insert = TRY(conn.prepare(
                "INSERT INTO project_worktrees (id, workspace_id, project_id, name, branch_name, head_commit, path, "
                "snapshot_path, is_archived, archived_at, created_at, updated_at, last_seen_at, last_opened_at, "
                "is_dirty) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL, 0, NULL, ?8, ?8, ?8, NULL, ?9)"));
            for (const LinkedWorktreeInfo& entry : scanned) {
                const std::string path(trim(entry.path));
                // An entry whose path is blank after trimming is passed over and does not count as
                // seen.
                if (path.empty()) continue;
                // Recorded in the trimmed form, the same text the insert stores, since the search
                // for vanished rows compares the two exactly.
                seen.insert(path);
                const std::string name(trim(entry.name));
                const std::string branch(trim(entry.branch_name));
                TRY_STATUS(by_path.reset());
                TRY_STATUS(by_path.bind_all(workspace_id, path));
                if (TRY(by_path.step())) {
                    const std::string id = by_path.text(0);
                    TRY_STATUS(update.reset());
                    TRY_STATUS(update.bind_all(project_id, name, branch, entry.head_commit, now, entry.is_dirty, id));
                    TRY_STATUS(update.run());
                    continue;
                }
                // Reached only when no row of the workspace has this path. The computed id can
                // still be taken by a row that was archived from here, as its path is now the
                // snapshot's.
                const std::string id = TRY(free_worktree_id(conn, workspace_id, project_id, path, entry.name));
                TRY_STATUS(insert.reset());
                TRY_STATUS(insert.bind_all(id, workspace_id, project_id, name, branch, entry.head_commit, path, now,
                                           entry.is_dirty));
                TRY_STATUS(insert.run());
            }
            // The paths are collected first and deleted after the reading statement has ended, so
            // no row is removed from under a running SELECT. An empty scan puts every active path
            // of the project in this list.
            std::vector<std::string> vanished;
            {
                auto active = TRY(conn.prepare(
                    "SELECT path FROM project_worktrees WHERE workspace_id = ?1 AND project_id = ?2 AND is_archived = 0"));
                TRY_STATUS(active.bind_all(workspace_id, project_id));
                while (TRY(active.step()))
                    if (std::string path = active.text(0); !seen.count(path)) vanished.push_back(std::move(path));
            }
            // Repeats the is_archived = 0 condition of the search, so the deletion cannot reach an
            // archived row.
            for (const std::string& path : vanished)
                TRY_STATUS(conn.execute("DELETE FROM project_worktrees WHERE workspace_id = ?1 AND project_id = ?2 "
                                        "AND path = ?3 AND is_archived = 0",
                                        workspace_id, project_id, path));
            return ok_status();
        }));
    }
    // Runs after the commit on a connection of its own and returns the archived rows too, not just
    // those scanned.
    return list_project_worktrees_for_project(store, project_id);
}

// Turns an active row into an archived one under the same id. Only the row changes here; the
// snapshot must be made by the caller.
Result<ProjectWorktreeRecord> db::projects::mark_project_worktree_archived(const Database& store,
                                                                           std::string_view worktree_id,
                                                                           std::string_view snapshot_path,
                                                                           std::string_view archived_at) {
    {
        auto conn = TRY(store.connect());
        const std::string workspace_id = TRY(active_workspace_id(conn));
        // Both path and snapshot_path take the snapshot's location. That frees the old directory
        // for a later scan, which looks rows up by path and would otherwise find this one and make
        // it active again.
        TRY_STATUS(conn.execute(
            "UPDATE project_worktrees SET path = ?1, snapshot_path = ?1, is_archived = 1, archived_at = ?2, "
            "updated_at = ?2, last_seen_at = NULL, is_dirty = 0 WHERE workspace_id = ?3 AND id = ?4",
            snapshot_path, archived_at, workspace_id, worktree_id));
    }
    auto row = TRY(read_worktree(store, worktree_id));
    // An id the workspace does not have updates no row and raises no SQL error, so this read is
    // what reports it.
    if (!row) return Error("archived worktree was not readable after update");
    return std::move(*row);
}

// The reverse of archiving: the row goes back to a working directory and loses its snapshot and
// archive time. The name, branch and id stay as stored.
Result<ProjectWorktreeRecord> db::projects::restore_project_worktree(const Database& store,
                                                                     std::string_view worktree_id,
                                                                     std::string_view path,
                                                                     const std::optional<std::string>& head_commit,
                                                                     std::string_view restored_at, bool is_dirty) {
    {
        auto conn = TRY(store.connect());
        const std::string workspace_id = TRY(active_workspace_id(conn));
        // The head commit is overwritten even when none is given, which stores NULL. The restore
        // time also counts as the last time the worktree was seen.
        TRY_STATUS(conn.execute(
            "UPDATE project_worktrees SET path = ?1, snapshot_path = NULL, is_archived = 0, archived_at = NULL, "
            "updated_at = ?2, last_seen_at = ?2, head_commit = ?3, is_dirty = ?4 WHERE workspace_id = ?5 AND id = ?6",
            path, restored_at, head_commit, is_dirty, workspace_id, worktree_id));
    }
    auto row = TRY(read_worktree(store, worktree_id));
    if (!row) return Error("restored worktree was not readable after update");
    return std::move(*row);
}

// Adds a row that is archived from the start, for a snapshot that has no row yet. With no working
// directory to name, the snapshot path stands in both path columns and in the id.
Result<ProjectWorktreeRecord> db::projects::insert_archived_project_worktree(
    const Database& store, std::string_view project_id, std::string_view name, std::string_view branch_name,
    const std::optional<std::string>& head_commit, std::string_view snapshot_path, std::string_view archived_at) {
    // Declared outside the block because it is computed inside the transaction and needed again
    // for the read after it.
    std::string id;
    {
        auto conn = TRY(store.connect());
        TRY_STATUS(conn.transaction([&]() -> Status {
            const std::string workspace_id = TRY(active_workspace_id(conn));
            // Chosen in the same transaction as the insert, so the id found free is still free
            // when the row is written.
            id = TRY(free_worktree_id(conn, workspace_id, project_id, snapshot_path, name));
            const std::string now = now_stored_timestamp();
            // archived_at comes from the caller, while created_at and updated_at take the present
            // time, so a snapshot older than its row keeps its own date.
            return conn.execute(
                "INSERT INTO project_worktrees (id, workspace_id, project_id, name, branch_name, head_commit, path, "
                "snapshot_path, is_archived, archived_at, created_at, updated_at, last_seen_at, last_opened_at, "
                "is_dirty) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7, 1, ?8, ?9, ?9, NULL, NULL, 0)",
                id, workspace_id, project_id, trim(name), trim(branch_name), head_commit, snapshot_path, archived_at, now);
        }));
    }
    auto row = TRY(read_worktree(store, id));
    if (!row) return Error("archived worktree was not readable after insert");
    return std::move(*row);
}

Status db::projects::remember_archive_root(const Database& store, std::string_view root) {
    auto conn = TRY(store.connect());
    // The list is read, extended and written back in one transaction, so that two writers adding
    // different roots do not overwrite each other's entry.
    return conn.transaction([&]() -> Status {
        const std::string workspace_id = TRY(active_workspace_id(conn));
        const std::string key = project_manager_setting_key(workspace_id, kArchiveRootsWrittenSetting);
        std::vector<std::string> roots = archive_roots_of(TRY(app_setting_value(conn, key)));
        // Roots are compared as exact texts: "/a" and "/a/" are two entries. A root already listed
        // causes no write.
        if (std::find(roots.begin(), roots.end(), root) != roots.end()) return ok_status();
        roots.emplace_back(root);
        return set_app_setting(conn, key, OrderedJson(roots).dump());
    });
}

// Gives the roots in the order they were first remembered, and an empty list when none has been.
// The archive root in the present settings is not added.
Result<std::vector<std::string>> db::projects::list_archive_roots(const Database& store) {
    auto conn = TRY(store.connect());
    const std::string workspace_id = TRY(active_workspace_id(conn));
    return archive_roots_of(TRY(app_setting_value(conn, project_manager_setting_key(workspace_id, kArchiveRootsWrittenSetting))));
}

// Deletes the row whether it is active or archived, and touches no directory. An id that is not
// there is a success with nothing changed.
Status db::projects::delete_project_worktree(const Database& store, std::string_view worktree_id) {
    auto conn = TRY(store.connect());
    const std::string workspace_id = TRY(active_workspace_id(conn));
    return conn.execute("DELETE FROM project_worktrees WHERE workspace_id = ?1 AND id = ?2", workspace_id,
                        worktree_id);
}

// Matches by the exact stored path. A directory that is no known worktree updates nothing and
// still succeeds, so a caller can report any opened path.
Status db::projects::touch_project_worktree_last_opened_by_path(const Database& store, std::string_view path) {
    auto conn = TRY(store.connect());
    const std::string workspace_id = TRY(active_workspace_id(conn));
    return conn.execute("UPDATE project_worktrees SET last_opened_at = ?1, updated_at = ?2 "
                        "WHERE workspace_id = ?3 AND path = ?4",
                        now_stored_timestamp(), now_stored_timestamp(), workspace_id, path);
}

// Returns all sessions of the workspace, linked or not, with their present links, so the caller
// can tell which ones need a change. The most recent come first, and the id makes the order stable
// where times are equal.
Result<std::vector<SessionLinkCandidate>> db::projects::list_project_session_candidates(const Database& store) {
    auto conn = TRY(store.connect());
    const std::string workspace_id = TRY(active_workspace_id(conn));
    auto st = TRY(conn.prepare("SELECT id, cwd, project_id, worktree_id FROM sessions WHERE workspace_id = ?1 "
                               "ORDER BY COALESCE(updated_at, started_at, imported_at) DESC, id ASC"));
    TRY_STATUS(st.bind(1, workspace_id));
    std::vector<SessionLinkCandidate> out;
    while (TRY(st.step())) out.push_back({st.text(0), st.text(1), st.opt_text(2), st.opt_text(3)});
    return out;
}

// A batch of one, so a single link follows the same worktree rule and commit path as many.
Status db::projects::relink_session_project(const Database& store, const SessionProjectLink& link) {
    return relink_session_projects(store, {link});
}

Status db::projects::relink_session_projects(const Database& store, const std::vector<SessionProjectLink>& links) {
    auto conn = TRY(store.connect());
    // Taking the write lock at the start puts any wait for another writer before the first link
    // rather than in the middle of the batch.
    TRY_STATUS(conn.exec("BEGIN IMMEDIATE"));
    // The work runs in a lambda called on the spot, so an error inside it ends up in the outcome
    // instead of leaving this function with the transaction still open.
    auto outcome = [&]() -> Status {
        const std::string workspace_id = TRY(active_workspace_id(conn));
        auto relinker = TRY(Relinker::prepare(conn, workspace_id));
        // Stops at the first failure: of links A, B and C with B failing, A is kept, C is not
        // tried and B's error is returned.
        for (const SessionProjectLink& link : links) TRY_STATUS(relinker.relink(link));
        return ok_status();
    }();
    // What was written before a failing re-link is kept, as the separate writes it stands for
    // would have been.
    if (conn.in_transaction()) {
        // Reached after a failure too, provided the transaction is still open; SQLite ends it by
        // itself on some errors, such as a full disk, and a COMMIT would then only add an error of
        // its own.
        auto committed = conn.exec("COMMIT");
        if (!committed.ok()) {
            // A COMMIT that fails can leave the transaction open, so it is rolled back here. The
            // commit's error is returned only when no link failed before it, since the earlier
            // error is the cause worth reporting.
            if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
            if (outcome.ok()) return committed;
        }
    }
    return outcome;
}

Result<ProjectManagerSettings> db::projects::get_project_manager_settings(const Database& store) {
    auto conn = TRY(store.connect());
    const std::string workspace_id = TRY(active_workspace_id(conn));
    ProjectManagerSettings settings;
    {
        auto st = TRY(conn.prepare("SELECT path FROM project_scan_roots WHERE workspace_id = ?1 ORDER BY path ASC"));
        TRY_STATUS(st.bind(1, workspace_id));
        while (TRY(st.step())) settings.scan_roots.push_back(st.text(0));
    }
    // Reads one setting under its key for this workspace; an empty result means the setting was
    // not stored.
    auto setting = [&](std::string_view name) {
        return app_setting_value(conn, project_manager_setting_key(workspace_id, name));
    };
    // The defaults need the home directory only; without one they read as empty texts.
    auto default_root = default_active_worktrees_root();
    auto stored_root = TRY(setting(kActiveWorktreesRootSetting));
    // A stored value comes first, then the default under the home directory, then an empty text.
    settings.active_worktrees_root = stored_root ? *stored_root : default_root ? path_text(*default_root) : "";
    auto stored_archive = TRY(setting(kArchiveRootSetting));
    // The default hangs below the default worktrees root, not below a stored one: with a home of
    // "/home/u" it is "/home/u/worktrees/.archived", whatever active root the user has chosen.
    settings.archive_root = stored_archive ? *stored_archive : default_root ? path_text(*default_root / ".archived") : "";
    auto stored_editor = TRY(setting(kDefaultEditorSetting));
    settings.default_editor = stored_editor ? *stored_editor : std::string(kDefaultEditor);
    // The one setting without a default; it stays empty when no command is stored.
    settings.custom_editor_command = TRY(setting(kCustomEditorCommandSetting));
    return settings;
}

// Replaces all the settings of the active workspace at once and returns them as read back, so the
// caller sees the trimmed texts and the scan roots in path order.
Result<ProjectManagerSettings> db::projects::set_project_manager_settings(const Database& store,
                                                                          const ProjectManagerSettings& settings) {
    {
        auto conn = TRY(store.connect());
        TRY_STATUS(conn.transaction([&]() -> Status {
            const std::string workspace_id = TRY(active_workspace_id(conn));
            // The scan roots are replaced as a whole, so a root left out of the given list is
            // dropped. Being in the same transaction as the inserts, the deletion does not show
            // other connections an empty list.
            TRY_STATUS(conn.execute("DELETE FROM project_scan_roots WHERE workspace_id = ?1", workspace_id));
            auto insert = TRY(conn.prepare("INSERT INTO project_scan_roots (workspace_id, path, created_at) "
                                           "VALUES (?1, ?2, ?3) ON CONFLICT(workspace_id, path) DO NOTHING"));
            std::set<std::string_view> given;
            for (const std::string& root : settings.scan_roots) {
                const std::string_view path = trim(root);
                // Blank roots and repeats are passed over after trimming: " /src", "/src" and ""
                // store the one row "/src".
                if (path.empty() || !given.insert(path).second) continue;
                TRY_STATUS(insert.reset());
                TRY_STATUS(insert.bind_all(workspace_id, path, now_stored_timestamp()));
                TRY_STATUS(insert.run());
            }
            auto key = [&](std::string_view name) { return project_manager_setting_key(workspace_id, name); };
            TRY_STATUS(set_app_setting(conn, key(kActiveWorktreesRootSetting), trim(settings.active_worktrees_root)));
            TRY_STATUS(set_app_setting(conn, key(kArchiveRootSetting), trim(settings.archive_root)));
            TRY_STATUS(set_app_setting(conn, key(kDefaultEditorSetting), trim(settings.default_editor)));
            const std::string_view command = settings.custom_editor_command ? trim(*settings.custom_editor_command) : "";
            // A missing or blank command removes the key, so the next read gives no command rather
            // than an empty one.
            if (command.empty()) return clear_app_setting(conn, key(kCustomEditorCommandSetting));
            return set_app_setting(conn, key(kCustomEditorCommandSetting), command);
        }));
    }
    // Called once the block above has committed, as it reads through a new connection.
    return get_project_manager_settings(store);
}

}  // namespace quorvane
