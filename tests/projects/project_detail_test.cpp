/*
 * Fills a temporary store with two managed projects, an active worktree of the first and two
 * sessions, then reads the first project's detail and checks the sessions it lists. Projects and
 * worktrees go in through the repository functions and sessions through the raw connection, all
 * into the same store.
 */
#include "projects/project_detail.h"

#include <gtest/gtest.h>

#include "db/project_repository.h"
#include "db/views_fixture.h"
#include "support/temp_store.h"

namespace quorvane::projects {
namespace {

using testing::insert_session;
using testing::kPersonal;

TEST(ProjectDetail, RelatedSessionsAreNamedByTheirOwnProjectFirst) {
    testing::TempStore store;
    auto conn = store.connect();
    const Database& db = store.db();
    // A project whose name is the very text of its sessions' directory.
    const std::string odd_cwd = "/nonexistent/place/named-dir";
    auto odd = db::projects::upsert_managed_project(db, odd_cwd, "/r/odd", "/r/odd/.git", std::nullopt);
    auto other = db::projects::upsert_managed_project(db, "other", "/r/other", "/r/other/.git", std::nullopt);
    ASSERT_TRUE(odd.ok() && other.ok());
    ASSERT_TRUE(db::projects::replace_active_project_worktrees(db, odd->id, {{"odd", "/r/odd", "main"}}).ok());
    // Built from the same project, path and name as the worktree stored just above, so a session
    // carrying this id points at that worktree.
    const auto odd_tree = build_worktree_id(kPersonal, odd->id, "/r/odd", "odd");
    insert_session(conn, {.id = "own", .updated_at = "2026-03-03T00:00:00+00:00", .cwd = odd_cwd, .project_id = odd->id});
    // Belongs to the other project by its project_id but lies in the first one's worktree, so it
    // is listed here and still named "other".
    insert_session(conn, {.id = "claimed-elsewhere", .updated_at = "2026-03-02T00:00:00+00:00", .cwd = "/r/odd",
                          .project_id = other->id, .worktree_id = odd_tree});

    auto detail = get_managed_project_detail(db, odd->id);
    ASSERT_TRUE(detail.ok()) << detail.error().full();
    ASSERT_EQ(detail->related_sessions.size(), 2u);
    // The session updated on 3 March comes before the one of 2 March, so index 0 is "own".
    EXPECT_EQ(detail->related_sessions[0].project_name, "named-dir");  // from the directory, not its text
    EXPECT_EQ(detail->related_sessions[1].project_name, "other");
    EXPECT_EQ(detail->related_sessions[1].worktree_name, "odd");
    EXPECT_EQ(detail->worktrees.size(), 1u);

    EXPECT_EQ(get_managed_project_detail(db, "project-none").error().message(), "managed project not found: project-none");
}

}  // namespace
}  // namespace quorvane::projects
