// Adding, rescanning and listing projects over real temporary repositories and a temporary store:
// which project a path becomes, which sessions a rescan links and unlinks, and which repositories
// are offered.
#include "app_state/project_operations.h"

#include <fstream>
#include <iterator>
#include <map>

#include <gtest/gtest.h>

#include "app_state/capture.h"
#include "db/directory_name_repository.h"
#include "db/project_repository.h"
#include "db/views_fixture.h"
#include "support/codex_fixture.h"
#include "support/git_repos.h"
#include "support/scoped_env.h"
#include "support/temp_store.h"
#include "views/dashboard.h"
#include "views/session_browser.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::git_in;
using testing::init_repo;
using testing::insert_session;
using testing::sh;
// Paths go through this wherever they are put into a shell command string, so a space or other
// special character in the temporary directory's path does not split the command.
const auto q = testing::shell_quoted;

// Each test starts with one repository, root/tools, that has a second worktree at
// root/tools-feature on branch feature, and with a store that holds no projects yet. The
// constructor gives state the store's database, so calls made through state and queries made
// through conn see the same rows.
class ProjectOperations : public ::testing::Test {
protected:
    ProjectOperations() {
        state.database = store.db();
        state.codex_home = dir / "codex";
        root = dir.path();
        tools = root / "tools";
        init_repo(tools);
        fs::create_directories(tools / "src");
        git_in(tools, "worktree add -q " + q(root / "tools-feature") + " -b feature");
    }
    // The column name is formatted into the SQL because a bound parameter can stand for a value
    // but not for a name. The result is nullopt when the column is NULL, which is how the tests
    // recognise an unlinked session; the session's row itself must exist.
    std::optional<std::string> link_of(const std::string& session, const char* column) {
        auto st = conn.prepare(fmt::format("SELECT {} FROM sessions WHERE id = ?1", column));
        EXPECT_TRUE(st.ok() && st->bind_all(session).ok() && *st->step()) << session;
        return st->opt_text(0);
    }
    // Matches the stored path as an exact string. A miss is recorded as a failure and gives an
    // empty id, so the test goes on and its later comparisons fail too.
    std::string worktree_id(const ManagedProjectDetail& detail, const fs::path& path) {
        for (const auto& w : detail.worktrees)
            if (w.path == path.string()) return w.id;
        ADD_FAILURE() << "no worktree at " << path;
        return {};
    }

    // Declaration order matters: conn is initialised from store, so store must come before it.
    // Destruction runs the other way, closing the connection before the store goes, and the
    // temporary directory goes last.
    testing::TempDir dir;
    testing::TempStore store;
    db::Connection conn = store.connect();
    AppState state;
    fs::path root, tools;
};

TEST_F(ProjectOperations, AddingThroughAnyWorktreeGivesOneProjectAndAPathOutsideGivesNone) {
    // The path given is the linked worktree, yet the project's root must be root/tools: the
    // project is identified by its main worktree, not by the path someone happened to add.
    auto added = add_managed_project(state, (root / "tools-feature").string());
    ASSERT_TRUE(added.ok()) << added.error().full();
    EXPECT_EQ(added->project.canonical_repo_root, tools.string());
    EXPECT_EQ(added->project.display_name, "tools");
    ASSERT_EQ(added->worktrees.size(), 2u);
    EXPECT_TRUE(added->worktrees[0].is_root);
    EXPECT_EQ(added->worktrees[1].branch_name, "feature");
    EXPECT_TRUE(added->project.last_scanned_at);

    // A folder below the root leads to the same project. The equal id and created_at show that the
    // existing row is kept rather than deleted and written anew.
    auto again = add_managed_project(state, (tools / "src").string());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->project.id, added->project.id);
    EXPECT_EQ(again->project.created_at, added->project.created_at);
    EXPECT_EQ(testing::count_rows(store.db(), "managed_projects"), 1);
    {
        // With HOME set to root, "~/tools/src" means root/tools/src. The second spelling has a
        // space before and a tab after, so blanks around the path have to be dropped before the
        // tilde is expanded. The block ends the override before the remaining checks.
        testing::ScopedEnv home("HOME", root.c_str());
        for (const char* text : {"~/tools/src", " ~/tools/src\t"}) {
            auto typed = add_managed_project(state, text);
            ASSERT_TRUE(typed.ok()) << text << ": " << typed.error().full();
            EXPECT_EQ(typed->project.id, added->project.id);
        }
    }

    // A bare repository is a git repository but has no working tree, so it must be refused with
    // the same message as a folder that is in no repository.
    sh("git clone -q --bare " + q(tools) + " " + q(root / "bare.git"));
    fs::create_directories(root / "plain");
    for (const fs::path& path : {root / "plain", root / "bare.git"}) {
        auto refused = add_managed_project(state, path.string());
        ASSERT_FALSE(refused.ok()) << path;
        EXPECT_EQ(refused.error().message(), "failed to resolve a git project from " + path.string());
    }
    auto missing = add_managed_project(state, (root / "missing").string());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), (root / "missing").string() + " does not exist");
    // The link itself exists but its target root/moved does not. The existence check therefore has
    // to follow the link, and the message names the path as given, not the target.
    fs::create_directory_symlink(root / "moved", root / "gone");
    auto dangling = add_managed_project(state, (root / "gone").string());
    ASSERT_FALSE(dangling.ok());
    EXPECT_EQ(dangling.error().message(), (root / "gone").string() + " does not exist");
    // None of the four refused paths left a row behind.
    EXPECT_EQ(testing::count_rows(store.db(), "managed_projects"), 1);
}

TEST_F(ProjectOperations, RescanLinksSessionsByWorktreeThenRepositoryAndClearsOnlyItsOwn) {
    git_in(tools, "worktree add -q " + q(tools / "inner") + " -b inner");  // inside the root's folder
    // This worktree is removed and its row archived below, to give a session a link to a worktree
    // that git no longer lists.
    git_in(tools, "worktree add -q " + q(root / "old") + " -b old");
    fs::create_directories(root / "tools-feature" / "nested" / "deeper");
    // Two kinds of link: alias/src is a real directory reached through a link higher up in the
    // path, while alias-dir/src-link is a link in its own last component. The rescan treats them
    // differently.
    fs::create_directory_symlink(tools, root / "alias");
    fs::create_directories(root / "alias-dir");
    fs::create_directory_symlink(tools / "src", root / "alias-dir" / "src-link");
    init_repo(root / "other");

    auto added = add_managed_project(state, tools.string());
    ASSERT_TRUE(added.ok()) << added.error().full();
    const auto& p = added->project;
    const auto root_tree = worktree_id(*added, tools);
    const auto feature_tree = worktree_id(*added, root / "tools-feature");
    const auto old_tree = worktree_id(*added, root / "old");
    // The worktree leaves the disk and git's list first, then its row is marked archived. The
    // rescan must keep that row although git no longer reports the path.
    sh("git -C " + q(tools) + " worktree remove " + q(root / "old"));
    ASSERT_TRUE(db::projects::mark_project_worktree_archived(store.db(), old_tree, (root / "snap").string(), "t").ok());
    // The second project is managed as well, so the cases can show that rescanning one project
    // neither takes over nor adds links that concern the other.
    auto other = add_managed_project(state, (root / "other").string());
    ASSERT_TRUE(other.ok());

    // The links of one session before and after the rescan; an empty optional is a NULL column.
    struct Case {
        const char* id;
        std::string cwd;
        std::optional<std::string> project_before, worktree_before;
        std::optional<std::string> project_after, worktree_after;
    };
    // Matching goes by whole path components: tools-feature-2 starts with the text tools-feature
    // but does not lie below it, so it stays unlinked. The two sessions in root/gone differ in one
    // point: the one with only a project link loses it, the one that also names an archived
    // worktree keeps both. A session already linked to the other project keeps that link even
    // though its directory is this project's feature worktree.
    const Case cases[] = {
        {"nested-in-feature", (root / "tools-feature" / "nested" / "deeper").string(), {}, {}, p.id, feature_tree},
        {"trailing-separator", (root / "tools-feature").string() + "/", {}, {}, p.id, feature_tree},
        {"deleted-below-feature", (root / "tools-feature" / "gone").string(), {}, {}, p.id, feature_tree},
        // The inner worktree lies in the root's folder: the root row comes first and takes it.
        {"inside-inner", (tools / "inner" / "x").string(), {}, {}, p.id, root_tree},
        {"name-prefix-only", (root / "tools-feature-2").string(), {}, {}, {}, {}},
        // Another spelling through a link matches no worktree path; git still finds the repository.
        {"through-link", (root / "alias" / "src").string(), {}, {}, p.id, {}},
        // A directory that is itself a link is not acted on: no git, no link.
        {"link-itself", (root / "alias-dir" / "src-link").string(), {}, {}, {}, {}},
        {"own-but-gone", (root / "gone").string(), p.id, {}, {}, {}},
        {"archived-link", (root / "gone").string(), p.id, old_tree, p.id, old_tree},
        {"other-project", (root / "tools-feature").string(), other->project.id, {}, other->project.id, {}},
        {"unlinked-elsewhere", (root / "other").string(), {}, {}, {}, {}},
    };
    // The sessions are inserted after both projects were added, because adding a project links
    // sessions too. Links found below therefore come from the rescan alone.
    for (const auto& c : cases)
        insert_session(conn, {.id = c.id, .cwd = c.cwd, .project_id = c.project_before, .worktree_id = c.worktree_before});
    // Kept from a time the directory was in no repository: the rescan asks git again.
    ASSERT_TRUE(db::directory_names::keep_repository_identities(conn, {{(root / "alias" / "src").string(), false, {}, {}, {}}}));

    auto rescanned = rescan_managed_project(state, p.id);
    ASSERT_TRUE(rescanned.ok()) << rescanned.error().full();
    for (const auto& c : cases) {
        EXPECT_EQ(link_of(c.id, "project_id"), c.project_after) << c.id;
        EXPECT_EQ(link_of(c.id, "worktree_id"), c.worktree_after) << c.id;
    }
    std::map<std::string, std::string> kept;
    const auto identities = db::directory_names::kept_repository_identities(store.db());
    ASSERT_TRUE(identities.ok()) << identities.error().full();
    for (const auto& row : *identities)
        kept[row.directory] = row.in_repository ? row.canonical_git_common_dir : "none";
    // The entry seeded as being in no repository has been replaced by git's answer, the common
    // directory of tools.
    EXPECT_EQ(kept[(root / "alias" / "src").string()], (tools / ".git").string());
    // This directory was asked about too, and its answer kept, although it belongs to another
    // project and its session stayed unlinked.
    EXPECT_EQ(kept[(root / "other").string()], (root / "other" / ".git").string());
    EXPECT_FALSE(kept.count((root / "alias-dir" / "src-link").string()));  // never asked about
    // Active are tools, tools-feature and tools/inner; archived is old. The six sessions are the
    // three around tools-feature, inside-inner, through-link and archived-link.
    EXPECT_EQ(rescanned->project.active_worktree_count, 3);
    EXPECT_EQ(rescanned->project.archived_worktree_count, 1);
    EXPECT_EQ(rescanned->project.related_session_count, 6);
    EXPECT_EQ(rescanned->related_sessions.size(), 6u);

    // The feature worktree removed behind our back: its row goes, and so do the links to it.
    sh("git -C " + q(tools) + " worktree remove --force " + q(root / "tools-feature"));
    auto after = rescan_managed_project(state, p.id);
    ASSERT_TRUE(after.ok()) << after.error().full();
    // Left are tools and tools/inner. The archived row is counted as before, since a rescan
    // replaces the active rows only.
    EXPECT_EQ(after->project.active_worktree_count, 2);
    EXPECT_EQ(after->project.archived_worktree_count, 1);
    for (const char* id : {"nested-in-feature", "trailing-separator", "deleted-below-feature"}) {
        EXPECT_FALSE(link_of(id, "project_id")) << id;
        EXPECT_FALSE(link_of(id, "worktree_id")) << id;
    }
    EXPECT_EQ(link_of("archived-link", "worktree_id"), old_tree);
    EXPECT_EQ(link_of("other-project", "project_id"), other->project.id);

    EXPECT_EQ(rescan_managed_project(state, "project-none").error().message(), "managed project not found: project-none");
}

// Follows the choice of the directory in which git is run: the root row, then the first active
// row, then an error when no active row is left.
TEST_F(ProjectOperations, RescanFallsBackToTheFirstActiveRowWhenTheRootIsGone) {
    auto added = add_managed_project(state, tools.string());
    ASSERT_TRUE(added.ok());
    const auto& id = added->project.id;
    // Renaming breaks the feature worktree as well: its folder still exists, but its .git file
    // points into root/tools/.git. That is why git fails there too in the second step.
    fs::rename(tools, root / "moved");
    // The root row comes first and is taken as it is, gone or not.
    EXPECT_TRUE(rescan_managed_project(state, id).error().message().starts_with("git worktree list failed for " +
                                                                                 tools.string() + ": "));
    // The active rows now hold the feature worktree and no root row, so the path named in the
    // error shows that the fallback was taken.
    ASSERT_TRUE(db::projects::replace_active_project_worktrees(
        store.db(), id, {{"tools-feature", (root / "tools-feature").string(), "feature"}}).ok());
    EXPECT_TRUE(rescan_managed_project(state, id).error().message().starts_with(
        "git worktree list failed for " + (root / "tools-feature").string() + ": "));
    // With no active rows there is no directory to run git in, so the error is the rescan's own
    // and carries no git output.
    ASSERT_TRUE(db::projects::replace_active_project_worktrees(store.db(), id, {}).ok());
    EXPECT_EQ(rescan_managed_project(state, id).error().message(),
              "no live worktree path was available to rescan the project");
}

TEST_F(ProjectOperations, LinkedSessionsAreNamedByTheirProjectInTheSessionViews) {
    // The folder does not exist, so the link has to come from its path lying below the feature
    // worktree.
    insert_session(conn, {.id = "s-linked", .cwd = (root / "tools-feature" / "removed-subfolder").string()});
    ASSERT_TRUE(add_managed_project(state, tools.string()).ok());
    // Adding has linked the session to a project named tools. This upsert for the same repository
    // renames that project, so "Tools Project" can reach the two views only through the session's
    // link, not from a folder name.
    ASSERT_TRUE(db::projects::upsert_managed_project(store.db(), "Tools Project", tools.string(),
                                                     (tools / ".git").string(), std::nullopt).ok());

    auto browser = build_session_browser_snapshot(store.db());
    ASSERT_TRUE(browser.ok()) << browser.error().full();
    ASSERT_EQ(browser->sessions.size(), 1u);
    EXPECT_EQ(browser->sessions[0].project_name, "Tools Project");
    auto dashboard = build_dashboard_snapshot(store.db(), {}, {}, std::nullopt);
    ASSERT_TRUE(dashboard.ok()) << dashboard.error().full();
    ASSERT_EQ(dashboard->recent_sessions.size(), 1u);
    EXPECT_EQ(dashboard->recent_sessions[0].project_name, "Tools Project");
}

TEST_F(ProjectOperations, CandidatesCountCapturedSessionsPerRepositoryAndLeaveManagedOnesOut) {
    // The tools repository is on disk, but no session and no scan root leads to it, so nothing is
    // offered.
    EXPECT_TRUE(list_project_candidates(state)->empty());

    const auto scan = root / "scan";
    init_repo(scan / "beta");
    init_repo(scan / "alpha");
    init_repo(scan / "unused");
    init_repo(root / "managed");
    fs::create_directories(scan / "beta" / "src");
    fs::create_directory_symlink(scan / "alpha", root / "alpha-link");
    // The scan root covers beta, alpha and unused; tools and managed lie outside it and can be
    // found through their sessions only.
    ASSERT_TRUE(db::projects::set_project_manager_settings(store.db(),
                                                           {{scan.string()}, "", "", "vscode", std::nullopt}).ok());
    ASSERT_TRUE(add_managed_project(state, (root / "managed").string()).ok());

    // Sessions as Codex wrote them, captured from a temporary Codex home.
    const std::map<std::string, fs::path> sessions = {
        {"0199aaaa-0000-7000-8000-000000000001", scan / "beta" / "src"},
        {"0199aaaa-0000-7000-8000-000000000002", scan / "beta"},
        {"0199aaaa-0000-7000-8000-000000000003", scan / "alpha"},
        {"0199aaaa-0000-7000-8000-000000000004", root / "tools-feature"},  // outside the scan root
        {"0199aaaa-0000-7000-8000-000000000005", root / "tools"},
        {"0199aaaa-0000-7000-8000-000000000006", root / "managed"},
        {"0199aaaa-0000-7000-8000-000000000007", root / "alpha-link"},  // a link: not acted on
        {"0199aaaa-0000-7000-8000-000000000008", root / "nowhere"},
    };
    // Each session gets its own file in the day folder, with a meta line that carries its id and
    // working directory; the capture below reads them from there.
    for (const auto& [id, cwd] : sessions)
        testing::append_line(testing::day_file(state.codex_home / "sessions", "2026/12/15", id),
                             testing::session_meta_line(id, "2026-12-15T10:00:00.000Z", cwd.string()));
    auto captured = sync_all(state);
    ASSERT_TRUE(captured.ok()) << captured.error().full();
    // All eight sessions are imported, including those whose directory is a link or does not
    // exist. Any that are absent from the counts below were left out by the listing, not by the
    // capture.
    ASSERT_EQ(captured->imported_sessions, sessions.size());

    // Every start of git is counted by a `git` ahead of the real one.
    const fs::path shim = root / "counting-git";
    fs::create_directories(shim);
    fs::path real_git = "/usr/bin/git";
    // Walks PATH before the shim is put ahead of it and takes the first git found. For "/a:/b" the
    // first pass tries /a and drops three characters, the second finds no colon, tries /b and
    // empties the rest, which ends the loop.
    for (std::string_view rest = std::getenv("PATH"); !rest.empty();) {
        const auto colon = rest.find(':');
        if (fs::path candidate = fs::path(std::string(rest.substr(0, colon))) / "git"; fs::exists(candidate)) {
            real_git = candidate;
            break;
        }
        rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
    }
    {
        // Each start appends its arguments as one line to the log and then replaces itself with
        // the real git by absolute path, so it cannot find itself again through PATH. The block
        // closes the stream, so the script is complete before anything runs it.
        std::ofstream git(shim / "git");
        git << "#!/bin/sh\necho \"$*\" >> " << q(shim / "starts") << "\nexec " << q(real_git)
            << " \"$@\"\n";
    }
    fs::permissions(shim / "git", fs::perms(0755));
    testing::ScopedEnv path("PATH", (shim.string() + ":" + std::getenv("PATH")).c_str());
    // Removing the log after counting makes each call report the starts since the previous call.
    // If git was not started there is no log, the loop reads nothing and the result is 0.
    auto starts = [&] {
        std::ifstream in(shim / "starts");
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        fs::remove(shim / "starts");
        return n;
    };
    // Turns each candidate into "name source count", so one comparison checks order, source and
    // number together.
    auto listed = [&] {
        auto candidates = list_project_candidates(state);
        EXPECT_TRUE(candidates.ok()) << candidates.error().full();
        std::vector<std::string> rows;
        for (const auto& c : *candidates) {
            rows.push_back(fmt::format("{} {} {}", c.display_name, c.source, c.matched_session_count));
            EXPECT_EQ(c.sample_path, c.canonical_repo_root);
            EXPECT_FALSE(c.is_managed);
        }
        return rows;
    };
    // Equal counts by name: beta before tools.
    const std::vector<std::string> expected{"beta session 2", "tools session 2", "alpha session 1", "unused scan_root 0"};
    // beta has two sessions, one in its src folder. tools has two, one of them in the feature
    // worktree, which counts for its repository. alpha has one, as the session in alpha-link is
    // not counted. unused comes from the scan root with none; managed and the missing directory do
    // not appear.
    EXPECT_EQ(listed(), expected);
    // The capture kept what git said of the sessions' directories: only the scan root itself and
    // the repository no session names are asked about.
    EXPECT_EQ(starts(), 2u);
    EXPECT_EQ(listed(), expected);
    // The first listing's answers were kept as well, so the second gives the same rows without
    // starting git.
    EXPECT_EQ(starts(), 0u);
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// A repository can name programs in its own configuration (filter drivers, a file-system monitor,
// a hooks folder) and bring its own hooks; looking at it runs none of them, while its changes are
// still seen.
TEST_F(ProjectOperations, LookingAtARepositoryRunsNoneOfItsPrograms) {
    const fs::path ran = root / "ran";
    const fs::path repo = root / "hostile";
    init_repo(repo);
    {
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before git adds the file.
        std::ofstream(repo / "notes.txt") << "hello\n";
        git_in(repo, "add notes.txt");
        git_in(repo, "commit -q -m notes");
    }
    // Writes a script that logs its name to ran and then copies its input to its output, so as a
    // clean or smudge filter it leaves the content unchanged.
    auto program = [&](const std::string& name) {
        const fs::path file = root / "programs" / name;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "#!/bin/sh\necho " << name << " >> " << q(ran) << "\ncat\n";
        fs::permissions(file, fs::perms(0755));
        return file.string();
    };
    const std::vector<std::string> hooks = {"post-index-change", "reference-transaction", "post-checkout",
                                            "pre-auto-gc", "fsmonitor-watchman", "post-rewrite"};
    // The same hooks are placed in the repository's own hooks folder and in the one named by
    // core.hooksPath, since git uses the latter instead when it is set. The config- prefix tells
    // in the log which of the two ran.
    for (const auto& hook : hooks) fs::copy_file(program(hook), repo / ".git" / "hooks" / hook);
    const fs::path config_hooks = root / "config-hooks";
    fs::create_directories(config_hooks);
    for (const auto& hook : hooks) fs::copy_file(program("config-" + hook), config_hooks / hook);
    // Appended after the commit above, so that the setup's own git commands do not start these
    // programs and fill the log. The driver's name has a capital and a dot, so its keys, such as
    // filter.Evil.driver.clean, must be handled with case kept and without splitting at the first
    // dots.
    std::ofstream(repo / ".git" / "config", std::ios::app)
        << "[filter \"Evil.driver\"]\n\tclean = " << program("clean") << "\n\tsmudge = " << program("smudge")
        << "\n\tprocess = " << program("process") << "\n\trequired = true\n"
        << "[core]\n\tfsmonitor = " << program("fsmonitor") << "\n\thooksPath = " << config_hooks.string()
        << "\n\tuntrackedCache = true\n";
    // Attributes in .git/info apply the filter to each path without adding a file to the working
    // tree, which would itself make the tree dirty.
    std::ofstream(repo / ".git" / "info" / "attributes") << "* filter=Evil.driver\n";
    // Same content, newer stat data: git must look at the file again, through its clean filter.
    fs::last_write_time(repo / "notes.txt", fs::last_write_time(repo / "notes.txt") + std::chrono::seconds(5));

    auto added = add_managed_project(state, repo.string());
    ASSERT_TRUE(added.ok()) << added.error().full();
    ASSERT_EQ(added->worktrees.size(), 1u);
    // The newer time alone must not count as a change, because the content is the same.
    EXPECT_FALSE(added->worktrees[0].is_dirty);
    std::ofstream(repo / "untracked.txt") << "new\n";
    auto rescanned = rescan_managed_project(state, added->project.id);
    ASSERT_TRUE(rescanned.ok()) << rescanned.error().full();
    EXPECT_TRUE(rescanned->worktrees[0].is_dirty);
    // The log is created by the first program that runs, so failing to open it is the proof that
    // none did. If it does open, the message prints the names in it.
    std::ifstream log(ran);
    EXPECT_FALSE(log.is_open()) << "ran: " << std::string(std::istreambuf_iterator<char>(log), {});
}

}  // namespace
}  // namespace quorvane
