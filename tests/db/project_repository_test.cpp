// The project store over a temporary file: ids that never move, the scan's upsert by path, the
// orderings the page relies on, session links, and the per-workspace settings.
#include <gtest/gtest.h>

#include "core/hash.h"
#include "db/database.h"
#include "db/project_repository.h"
#include "db/settings_repository.h"
#include "db/views_fixture.h"
#include "models/project_records.h"
#include "support/scoped_env.h"
#include "support/temp_store.h"

namespace quorvane {
namespace {

using testing::exec_sql;
using testing::insert_session;
using testing::kPersonal;

// The fourth field is the same for each tree, since no test here looks at it. Names, paths and
// branches are passed on untrimmed, which lets a test hand in padded or blank ones.
LinkedWorktreeInfo tree(std::string name, std::string path, std::string branch = "main", bool dirty = false) {
    return {std::move(name), std::move(path), std::move(branch), std::string("abc123"), dirty};
}

// Fixture with a fresh store for each test. The repository calls go through db(), while conn is a
// second way into the same file, used to plant rows, change settings and read columns directly.
class ProjectStore : public ::testing::Test {
protected:
    const Database& db() const { return store.db(); }

    // The common dir is derived from the root, so different roots give different projects. The
    // check is EXPECT because gtest's ASSERT needs a function returning void; after a failure the
    // caller gets an empty summary and its own checks fail in turn.
    ManagedProjectSummary project(const std::string& name, const std::string& root) {
        auto p = db::projects::upsert_managed_project(db(), name, root, root + "/.git", std::nullopt);
        EXPECT_TRUE(p.ok()) << p.error().full();
        return p.ok() ? *p : ManagedProjectSummary{};
    }
    // The list stands for the complete result of one scan, so an active row whose path is not in
    // it is deleted. To add a tree to a project, pass the earlier ones again.
    std::vector<ProjectWorktreeRecord> scan(const std::string& project_id, std::vector<LinkedWorktreeInfo> trees) {
        auto rows = db::projects::replace_active_project_worktrees(db(), project_id, trees);
        EXPECT_TRUE(rows.ok()) << rows.error().full();
        return rows.ok() ? *rows : std::vector<ProjectWorktreeRecord>{};
    }
    // A column name cannot be bound as a parameter, so it is formatted into the SQL; pass only
    // fixed column names. The session must exist, as the step is expected to find a row. An empty
    // result then means the column is NULL.
    std::optional<std::string> link_of(const std::string& session, const char* column) {
        auto st = conn.prepare(fmt::format("SELECT {} FROM sessions WHERE id = ?1", column));
        EXPECT_TRUE(st.ok());
        EXPECT_TRUE(st->bind_all(session).ok());
        EXPECT_TRUE(*st->step());
        return st->opt_text(0);
    }
    // The repository functions take no workspace argument: they work in the one this setting
    // names. A test that switches must switch back before it looks at its first workspace again.
    void use_workspace(const std::string& id) { ASSERT_TRUE(set_app_setting(conn, "active_workspace_id", id).ok()); }

    // The order of these two matters: conn is made from store, and members are destroyed in
    // reverse, so the connection closes before the store goes away.
    testing::TempStore store;
    db::Connection conn = store.connect();
};

TEST_F(ProjectStore, UpsertKeepsIdAndCreationAndSurvivesARestart) {
    auto first = db::projects::upsert_managed_project(db(), " tools ", "/r/tools", "/r/tools/.git",
                                                      "2026-01-01T00:00:00+00:00");
    ASSERT_TRUE(first.ok()) << first.error().full();
    // The id is the prefix and the first 20 hex digits of a hash over workspace and common dir.
    // Name and root are not part of it, which is why renaming or reaching the repository through
    // another root leaves the id alone.
    EXPECT_EQ(first->id, "project-" + sha256_hex(std::string(kPersonal) + ":/r/tools/.git").substr(0, 20));
    EXPECT_EQ(first->display_name, "tools");
    EXPECT_EQ(first->last_scanned_at, "2026-01-01T00:00:00+00:00");

    // Reached again through another working tree: same row, new name and root, scan time kept.
    auto second = db::projects::upsert_managed_project(db(), "renamed", "/r/tools-main", "/r/tools/.git", std::nullopt);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->id, first->id);
    EXPECT_EQ(second->created_at, first->created_at);
    EXPECT_EQ(second->display_name, "renamed");
    EXPECT_EQ(second->canonical_repo_root, "/r/tools-main");
    EXPECT_EQ(second->last_scanned_at, first->last_scanned_at);

    // The common dir is the key exactly as passed, and per workspace.
    use_workspace("ws-other");
    auto elsewhere = db::projects::upsert_managed_project(db(), "tools", "/r/tools", "/r/tools/.git", std::nullopt);
    ASSERT_TRUE(elsewhere.ok());
    EXPECT_NE(elsewhere->id, first->id);
    // Two rows are stored by now, one for each workspace, but the list shows only the active
    // one's.
    EXPECT_EQ(db::projects::list_managed_projects(db())->size(), 1u);
    // Without this the reopened store would list the other workspace's project, which is still
    // called tools.
    use_workspace(kPersonal);

    const Database reopened = store.reopen();
    auto listed = db::projects::list_managed_projects(reopened);
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].id, first->id);
    EXPECT_EQ((*listed)[0].display_name, "renamed");
}

TEST_F(ProjectStore, ScanUpsertsByPathAndDeletesOnlyVanishedActiveRows) {
    const auto p = project("tools", "/r/tools");
    // Five entries make three rows: the blank path is skipped and the two entries for /r/dup
    // become one. The padding around feat is there to show what is trimmed before storing and what
    // goes into the id.
    auto rows = scan(p.id, {tree("tools", "/r/tools"), tree("  feat  ", " /r/feat ", " feature/x ", true),
                            tree("blank", "   "), tree("dup", "/r/dup", "one"), tree("dup-again", "/r/dup", "two")});
    ASSERT_EQ(rows.size(), 3u);
    // The root first, then by name.
    EXPECT_TRUE(rows[0].is_root);
    EXPECT_EQ(rows[0].path, "/r/tools");
    EXPECT_EQ(rows[1].name, "dup-again");  // the later entry for a path wins
    EXPECT_EQ(rows[1].branch_name, "two");
    EXPECT_EQ(rows[2].name, "feat");
    EXPECT_EQ(rows[2].path, "/r/feat");
    EXPECT_EQ(rows[2].branch_name, "feature/x");
    EXPECT_TRUE(rows[2].is_dirty);
    // The id comes from the trimmed path and the name as delivered.
    EXPECT_EQ(rows[2].id, build_worktree_id(kPersonal, p.id, "/r/feat", "  feat  "));

    // Copied out because rows is assigned again by the next scan, and the archived row must be
    // followed by its id once its path has changed.
    const auto feat_id = rows[2].id;
    // Archiving moves the row to the path given here and clears the time it was last seen, but
    // keeps its id.
    auto archived = db::projects::mark_project_worktree_archived(db(), feat_id, "/r/archive/feat",
                                                                 "2026-02-02T00:00:00+00:00");
    ASSERT_TRUE(archived.ok()) << archived.error().full();
    EXPECT_TRUE(archived->is_archived);
    EXPECT_EQ(archived->path, "/r/archive/feat");
    EXPECT_FALSE(archived->last_seen_at);

    // A scan without the other rows deletes them but keeps the archived one; a new working tree at
    // the archived row's former place and under its name gets a fresh id beside it.
    rows = scan(p.id, {tree("tools", "/r/tools"), tree("  feat  ", "/r/feat")});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].path, "/r/tools");
    EXPECT_EQ(rows[1].path, "/r/feat");
    EXPECT_FALSE(rows[1].is_archived);
    // The archived row still holds the id built from workspace, project, /r/feat and the padded
    // name. The new row would get the same one, so a "1" is added as a fifth part to make it
    // differ.
    EXPECT_EQ(rows[1].id, make_prefixed_id("worktree-", {kPersonal, p.id, "/r/feat", "  feat  ", "1"}));
    EXPECT_EQ(rows[2].id, feat_id);
    EXPECT_TRUE(rows[2].is_archived);

    // An empty scan clears every active row; the archived one stays restorable.
    EXPECT_EQ(scan(p.id, {}).size(), 1u);
    // Restoring works on the same row: it keeps the id, takes the new path, drops the snapshot
    // path and takes its dirty flag from the last argument.
    auto restored = db::projects::restore_project_worktree(db(), feat_id, "/r/feat-back", std::nullopt,
                                                           "2026-03-03T00:00:00+00:00", true);
    ASSERT_TRUE(restored.ok()) << restored.error().full();
    EXPECT_FALSE(restored->is_archived);
    EXPECT_EQ(restored->path, "/r/feat-back");
    EXPECT_FALSE(restored->snapshot_path);
    EXPECT_TRUE(restored->is_dirty);
    // An UPDATE that matches no row is not an error in SQLite, so an unknown id is noticed only
    // when the row is read back.
    EXPECT_EQ(db::projects::mark_project_worktree_archived(db(), "worktree-missing", "/x", "t").error().message(),
              "archived worktree was not readable after update");
}

TEST_F(ProjectStore, OrderingsCountsAndFlagsReadAsStored) {
    const auto zeta = project("Zeta", "/r/zeta");
    const auto alpha = project("alpha", "/r/alpha");
    // The root's path is given with a trailing slash on purpose, so that it differs from the
    // stored root /r/alpha by that one character.
    scan(alpha.id, {tree("alpha", "/r/alpha/"), tree("b-tree", "/r/b"), tree("a-tree", "/r/a")});
    scan(zeta.id, {tree("zeta", "/r/zeta")});
    ASSERT_TRUE(db::projects::mark_project_worktree_archived(db(),
                                                             build_worktree_id(kPersonal, alpha.id, "/r/a", "a-tree"),
                                                             "/s/a", "t").ok());
    // Written with plain SQL because the bool in the scan input can only give 0 or 1.
    exec_sql(conn, "UPDATE project_worktrees SET is_dirty = 2 WHERE path = '/r/b'");
    // Three of these count for alpha: direct by its project, through-tree by its worktree, and
    // both once although it matches either way. The foreign session names the same project but
    // belongs to another workspace, so it is left out.
    insert_session(conn, {.id = "direct", .project_id = alpha.id});
    insert_session(conn, {.id = "through-tree", .worktree_id = build_worktree_id(kPersonal, alpha.id, "/r/b", "b-tree")});
    insert_session(conn, {.id = "both", .project_id = alpha.id,
                          .worktree_id = build_worktree_id(kPersonal, alpha.id, "/r/b", "b-tree")});
    insert_session(conn, {.id = "foreign", .workspace = "ws-other", .project_id = alpha.id});

    auto projects = db::projects::list_managed_projects(db());
    ASSERT_TRUE(projects.ok());
    ASSERT_EQ(projects->size(), 2u);
    EXPECT_EQ((*projects)[0].display_name, "Zeta");  // byte order: upper case first
    const auto& a = (*projects)[1];
    EXPECT_EQ(a.active_worktree_count, 2);
    EXPECT_EQ(a.archived_worktree_count, 1);
    EXPECT_EQ(a.related_session_count, 3);

    auto all = db::projects::list_project_worktrees(db());
    ASSERT_TRUE(all.ok());
    std::vector<std::string> order;
    // Within a project, archived rows come after the active ones. By name alone a-tree would be
    // first, since '-' sorts before 'l', yet it ends up last.
    for (const auto& w : *all) order.push_back(w.project_name + ":" + w.name);
    // A path that differs from the root by a trailing separator is not the root.
    EXPECT_EQ(order, (std::vector<std::string>{"Zeta:zeta", "alpha:alpha", "alpha:b-tree", "alpha:a-tree"}));
    EXPECT_TRUE((*all)[0].is_root);
    EXPECT_FALSE((*all)[1].is_root);
    EXPECT_FALSE((*all)[2].is_dirty);  // 2 is not 1
    EXPECT_TRUE((*all)[3].is_archived);

    auto related = db::projects::list_related_sessions(db(), alpha.id);
    ASSERT_TRUE(related.ok());
    EXPECT_EQ(related->size(), 3u);
    // An unknown project is not an error: the list is empty, and the single lookup succeeds with
    // no value.
    EXPECT_TRUE(db::projects::list_project_worktrees_for_project(db(), "project-none")->empty());
    EXPECT_FALSE(*db::projects::get_managed_project(db(), "project-none"));
}

TEST_F(ProjectStore, RelinkTakesTheWorktreesProjectAndRemovalUnlinksBothWays) {
    const auto one = project("one", "/r/one");
    const auto two = project("two", "/r/two");
    // The scans create the worktree rows. Relinking looks up the worktree's project there, so
    // without them two_tree would count as unknown.
    scan(one.id, {tree("one", "/r/one")});
    scan(two.id, {tree("two", "/r/two")});
    const auto two_tree = build_worktree_id(kPersonal, two.id, "/r/two", "two");
    for (const char* id : {"s1", "s2", "s3", "s4"}) insert_session(conn, {.id = id});

    struct Case {
        const char* id;
        SessionProjectLink link;
        std::optional<std::string> project;
        std::optional<std::string> worktree;
    };
    // A worktree, when given, decides the project. For s2 the link names project one, but its tree
    // belongs to two, so two is stored. For s3 the tree is unknown: its id is stored as given and
    // the project is dropped rather than taken from the link.
    const Case cases[] = {
        {"project-only", {"s1", one.id, std::nullopt}, one.id, std::nullopt},
        {"worktree-decides-project", {"s2", one.id, two_tree}, two.id, two_tree},
        {"unknown-worktree-drops-project", {"s3", one.id, "worktree-gone"}, std::nullopt, "worktree-gone"},
        {"unknown-session", {"s-none", one.id, std::nullopt}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(db::projects::relink_session_project(db(), c.link).ok()) << c.id;
        // Relinking a session that does not exist succeeds and changes nothing, so there is no row
        // for link_of to read.
        if (std::string(c.link.session_id) == "s-none") continue;
        EXPECT_EQ(link_of(c.link.session_id, "project_id"), c.project) << c.id;
        EXPECT_EQ(link_of(c.link.session_id, "worktree_id"), c.worktree) << c.id;
    }
    ASSERT_TRUE(db::projects::relink_session_project(db(), {"s4", std::nullopt, two_tree}).ok());
    // Only the session id clears both links.
    ASSERT_TRUE(db::projects::relink_session_project(db(), {"s1", std::nullopt, std::nullopt}).ok());
    EXPECT_FALSE(link_of("s1", "project_id"));

    // s2 and s4 are linked to two (s4 only through its worktree): both lose their links.
    ASSERT_TRUE(db::projects::remove_managed_project(db(), two.id).ok());
    // Both columns go into one check: it fails if either link is still set.
    EXPECT_FALSE(link_of("s2", "project_id") || link_of("s2", "worktree_id"));
    EXPECT_FALSE(link_of("s4", "project_id") || link_of("s4", "worktree_id"));
    // The worktree s3 names is not one of two's, so the removal leaves its dangling link alone.
    EXPECT_EQ(link_of("s3", "worktree_id"), "worktree-gone");
    EXPECT_EQ(testing::count_rows(db(), "project_worktrees", "project_id = '" + two.id + "'"), 0);
    EXPECT_EQ(testing::count_rows(db(), "managed_projects"), 1);
    // Removing a project that does not exist counts as success, so a repeated removal does no
    // harm.
    EXPECT_TRUE(db::projects::remove_managed_project(db(), "project-none").ok());
}

TEST_F(ProjectStore, AFailingRelinkKeepsTheOnesBeforeIt) {
    const auto p = project("one", "/r/one");
    for (const char* id : {"s1", "s2", "s3"}) insert_session(conn, {.id = id});
    // RAISE(ABORT) undoes only the statement that fired it and leaves earlier work in place. The
    // links are handled in order: s1 is stored, s2 fails, and s3 is not reached. A single
    // transaction around the batch would lose s1 as well.
    exec_sql(conn, "CREATE TRIGGER planted BEFORE UPDATE ON sessions WHEN NEW.id = 's2' "
                   "BEGIN SELECT RAISE(ABORT, 'planted fault'); END;");
    auto st = db::projects::relink_session_projects(
        db(), {{"s1", p.id, std::nullopt}, {"s2", p.id, std::nullopt}, {"s3", p.id, std::nullopt}});
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "planted fault");
    EXPECT_EQ(link_of("s1", "project_id"), p.id);
    EXPECT_FALSE(link_of("s3", "project_id"));
}

TEST_F(ProjectStore, TouchMatchesTheExactPathAndCandidatesComeNewestFirst) {
    const auto p = project("one", "/r/one");
    scan(p.id, {tree("one", "/r/one")});
    // The path with a trailing slash matches no row, and the call still succeeds. Success
    // therefore does not show that a worktree was touched; the row has to be read.
    ASSERT_TRUE(db::projects::touch_project_worktree_last_opened_by_path(db(), "/r/one/").ok());
    EXPECT_FALSE(db::projects::list_project_worktrees(db())->at(0).last_opened_at);
    ASSERT_TRUE(db::projects::touch_project_worktree_last_opened_by_path(db(), "/r/one").ok());
    EXPECT_TRUE(db::projects::list_project_worktrees(db())->at(0).last_opened_at);

    // Session b goes in before a with equal times and comes out after it, so a tie is not left in
    // insertion order. The session of the other workspace is not a candidate.
    insert_session(conn, {.id = "b", .updated_at = std::nullopt, .started_at = "2026-03-02T00:00:00+00:00"});
    insert_session(conn, {.id = "a", .updated_at = std::nullopt, .started_at = "2026-03-02T00:00:00+00:00"});
    insert_session(conn, {.id = "newest", .updated_at = "2026-03-05T00:00:00+00:00", .project_id = p.id});
    insert_session(conn, {.id = "other-workspace", .workspace = "ws-other"});
    auto candidates = db::projects::list_project_session_candidates(db());
    ASSERT_TRUE(candidates.ok());
    std::vector<std::string> ids;
    for (const auto& c : *candidates) ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"newest", "a", "b"}));
    EXPECT_EQ((*candidates)[0].project_id, p.id);
}

TEST_F(ProjectStore, SettingsDefaultTrimAndStayPerWorkspace) {
    // The default folders lie under HOME, so it is set to a known value; otherwise the expected
    // paths would depend on the machine.
    testing::ScopedEnv home("HOME", "/home/tester");
    auto defaults = db::projects::get_project_manager_settings(db());
    ASSERT_TRUE(defaults.ok()) << defaults.error().full();
    // The JSON is compared as text, so the key names, their order and the explicit null are all
    // part of what is checked.
    OrderedJson j = *defaults;
    EXPECT_EQ(j.dump(), R"({"scanRoots":[],"activeWorktreesRoot":"/home/tester/worktrees",)"
                        R"("archiveRoot":"/home/tester/worktrees/.archived","defaultEditor":"vscode","customEditorCommand":null})");

    // A stored worktrees root does not move the archive default.
    ASSERT_TRUE(set_app_setting(conn, project_manager_setting_key(kPersonal, "project_manager_active_worktrees_root"), "/srv/trees").ok());
    EXPECT_EQ(db::projects::get_project_manager_settings(db())->archive_root, "/home/tester/worktrees/.archived");

    // The four scan roots become two: entries are trimmed, the empty one is dropped, the repeated
    // /a is kept once and the rest is sorted. Blank text is treated differently by field: the
    // worktrees root is stored as empty, while the custom editor command becomes no value.
    auto saved = db::projects::set_project_manager_settings(
        db(), {{"/b", " /a ", "/a", ""}, " ", " /arch ", " cursor ", " "});
    ASSERT_TRUE(saved.ok()) << saved.error().full();
    EXPECT_EQ(saved->scan_roots, (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(saved->active_worktrees_root, "");  // stored empty, not the default
    EXPECT_EQ(saved->archive_root, "/arch");
    EXPECT_EQ(saved->default_editor, "cursor");
    EXPECT_FALSE(saved->custom_editor_command);
    ASSERT_TRUE(db::projects::set_project_manager_settings(db(), {{"/c"}, "/t", "/arch", "custom", " code -n "}).ok());
    EXPECT_EQ(db::projects::get_project_manager_settings(db())->custom_editor_command, "code -n");

    // Another workspace still reads the defaults; the first one's survive a restart.
    use_workspace("ws-other");
    EXPECT_TRUE(db::projects::get_project_manager_settings(db())->scan_roots.empty());
    use_workspace(kPersonal);
    const Database reopened = store.reopen();
    auto back = db::projects::get_project_manager_settings(reopened);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->scan_roots, (std::vector<std::string>{"/c"}));
    EXPECT_EQ(back->custom_editor_command, "code -n");
}

}  // namespace
}  // namespace quorvane
