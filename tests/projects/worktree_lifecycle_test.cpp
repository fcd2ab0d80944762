// The git and file work of a worktree's life on real folders: the names given to worktree and
// snapshot folders, the branch names git may be handed, the marker's exact text and what reads
// as one, copying trees with links kept and never followed, and which folders may be removed.
#include "projects/worktree_lifecycle.h"


#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/files.h"
#include "support/git_repos.h"
#include "support/temp_store.h"

namespace quorvane::projects {
namespace {

namespace fs = std::filesystem;

using testing::read_file;
using testing::write_file;

bool is_link(const fs::path& path) { return fs::is_symlink(fs::symlink_status(path)); }

TEST(WorktreeNames, SlugsOfNamesAndBranches) {
    struct Case {
        const char* id;
        std::string name, branch;
        std::string worktree, project;
    };
    const Case cases[] = {
        {"spaces-and-slash", "  Fix login / api  ", "", "Fix-login-api", "Fix-login-api"},
        {"underscore-kept", "feature/a_b", "", "feature-a_b", "feature-a_b"},
        {"dashes-collapse", "--a---b--", "", "a-b", "a-b"},
        {"empty-name-uses-branch", "", "feature/login", "feature-login", "project"},
        {"punctuation-only", "!!!", "///", "worktree", "project"},
        {"non-ascii-only", "Ωμέγα", "", "worktree", "project"},
        {"non-ascii-run-is-one-dash", "café au lait", "", "caf-au-lait", "caf-au-lait"},
        {"case-kept", "API v2", "x", "API-v2", "API-v2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(worktree_slug(c.name, c.branch), c.worktree) << c.id;
        EXPECT_EQ(project_slug(c.name), c.project) << c.id;
    }
    EXPECT_EQ(sanitize_path_segment("Ωμέγα"), "");
}

TEST(WorktreeNames, BranchNamesGitWouldRefuseOrReadAsOptions) {
    const char* valid[] = {"main", "feature/login", "fix-1.2", "a_b/c-d", "detached", "user@host"};
    const char* invalid[] = {"",        "-b",          "--force",   "a b",    "a..b",   "a@{1}", "a~1",
                             "a^",      "a:b",         "a?",        "a*",     "a[b",    "a\\b",  "a\tb",
                             "a/",      "/a",          "a//b",      "a.",     ".a",     "a/.b",  "a.lock",
                             "a/b.lock", "@",          "a\x7f"};
    for (const char* name : valid) EXPECT_TRUE(is_valid_branch_name(name)) << name;
    for (const char* name : invalid) EXPECT_FALSE(is_valid_branch_name(name)) << name;
}

TEST(WorktreeNames, RootsMustBeConfiguredAndAbsolute) {
    EXPECT_EQ(configured_root("", "archive root").error().message(), "archive root is not configured");
    EXPECT_EQ(configured_root("rel/dir", "active worktrees root").error().message(),
              "active worktrees root must be an absolute path");
    EXPECT_EQ(configured_root("/abs", "archive root")->string(), "/abs");
}

TEST(ArchiveMarker, WrittenTextAndWhatReadsAsAMarker) {
    const ArchivedWorktreeSnapshotMetadata metadata{"2026-03-14T09:15:02+00:00", "/w/it's \"here\"", "feature/x",
                                                    std::nullopt};
    EXPECT_EQ(archive_marker_text(metadata),
              "{\n  \"archived_at\": \"2026-03-14T09:15:02+00:00\",\n  \"original_path\": \"/w/it's \\\"here\\\"\",\n"
              "  \"branch_name\": \"feature/x\",\n  \"head_commit\": null\n}");
    auto back = parse_archive_marker(archive_marker_text(metadata));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->original_path, metadata.original_path);
    EXPECT_FALSE(back->head_commit);

    struct Case {
        const char* id;
        std::string text;
        bool valid;
        std::optional<std::string> head;
    };
    const std::string base = R"("archived_at":"t","original_path":"/p","branch_name":"b")";
    const Case cases[] = {
        {"head-text", "{" + base + R"(,"head_commit":"abc"})", true, "abc"},
        {"head-missing", "{" + base + "}", true, std::nullopt},
        {"other-members-ignored", "{" + base + R"(,"extra":[1]})", true, std::nullopt},
        {"white-space-after", "{" + base + "}\n\t ", true, std::nullopt},
        {"original-path-missing", R"({"archived_at":"t","branch_name":"b"})", false, std::nullopt},
        {"branch-not-text", R"({"archived_at":"t","original_path":"/p","branch_name":1})", false, std::nullopt},
        {"head-not-text", "{" + base + R"(,"head_commit":5})", false, std::nullopt},
        {"head-like-an-option", "{" + base + R"(,"head_commit":"--orphan"})", false, std::nullopt},
        {"text-after-object", "{" + base + "} x", false, std::nullopt},
        {"not-an-object", "[]", false, std::nullopt},
        {"duplicate-member", "{" + base + R"(,"branch_name":"c"})", false, std::nullopt},
    };
    for (const Case& c : cases) {
        auto parsed = parse_archive_marker(c.text);
        ASSERT_EQ(parsed.has_value(), c.valid) << c.id;
        if (parsed) EXPECT_EQ(parsed->head_commit, c.head) << c.id;
    }
}

class TreeCopies : public ::testing::Test {
protected:
    testing::TempDir dir;
    fs::path src = dir / "src", dst = dir / "dst", outside = dir / "outside";
};

TEST_F(TreeCopies, FilesFoldersAndLinksCopiedSpecialFilesAndTopGitLeftOut) {
    write_file(src / "a.txt", "alpha");
    write_file(src / "bin" / "run.sh", "#!/bin/sh\n");
    ::chmod((src / "bin" / "run.sh").c_str(), 0750);
    write_file(src / ".git", "gitdir: /elsewhere\n");
    write_file(src / "vendor" / ".git" / "HEAD", "ref\n");  // only the top-level .git is the worktree's own
    fs::create_directories(src / "empty");
    write_file(outside / "secret", "outside");
    fs::create_directory_symlink(outside, src / "to-outside");
    fs::create_symlink("a.txt", src / "rel-link");
    ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0600), 0);
    write_file(dst / "only-here", "kept");

    ASSERT_TRUE(copy_directory_contents(src, dst).ok());
    EXPECT_EQ(read_file(dst / "a.txt"), "alpha");
    EXPECT_EQ(fs::status(dst / "bin" / "run.sh").permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dst / ".git")));
    EXPECT_EQ(read_file(dst / "vendor" / ".git" / "HEAD"), "ref\n");
    EXPECT_TRUE(fs::is_directory(dst / "empty"));
    ASSERT_TRUE(is_link(dst / "to-outside"));
    EXPECT_EQ(fs::read_symlink(dst / "to-outside"), outside);
    EXPECT_EQ(fs::read_symlink(dst / "rel-link"), "a.txt");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dst / "pipe")));
    EXPECT_EQ(read_file(dst / "only-here"), "kept");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

TEST_F(TreeCopies, LinksInTheDestinationAreReplacedNeverWrittenThrough) {
    write_file(src / "docs" / "guide.md", "new guide");
    write_file(src / "config", "new config");
    fs::create_symlink("docs/guide.md", src / "latest");
    write_file(outside / "guide.md", "victim");
    write_file(outside / "config", "victim");
    fs::create_directories(dst);
    fs::create_directory_symlink(outside, dst / "docs");    // a folder's place
    fs::create_symlink(outside / "config", dst / "config");  // a file's place
    fs::create_symlink(outside / "config", dst / "latest");  // a link's place

    ASSERT_TRUE(copy_directory_contents(src, dst).ok());
    EXPECT_EQ(read_file(outside / "guide.md"), "victim");
    EXPECT_EQ(read_file(outside / "config"), "victim");
    EXPECT_FALSE(is_link(dst / "docs"));
    EXPECT_EQ(read_file(dst / "docs" / "guide.md"), "new guide");
    EXPECT_FALSE(is_link(dst / "config"));
    EXPECT_EQ(read_file(dst / "config"), "new config");
    EXPECT_EQ(fs::read_symlink(dst / "latest"), "docs/guide.md");
}

TEST_F(TreeCopies, ADestinationInsideTheSourceIsNotCopiedIntoItself) {
    write_file(src / "a.txt", "alpha");
    const fs::path inner = src / "snapshots" / "one";
    ASSERT_TRUE(copy_directory_contents(src, inner).ok());
    EXPECT_EQ(read_file(inner / "a.txt"), "alpha");
    EXPECT_TRUE(fs::is_directory(inner / "snapshots"));
    EXPECT_FALSE(fs::exists(inner / "snapshots" / "one"));
}

TEST_F(TreeCopies, SnapshotsNeverReuseAFolderAndRestoreDropsTheMarker) {
    write_file(src / "a.txt", "alpha");
    const ArchivedWorktreeSnapshotMetadata metadata{"t", src.string(), "main", "abc"};
    const fs::path wanted = dir / "archive" / "proj" / "api-20260314T091502Z";
    auto first = archive_worktree_snapshot(src, wanted, metadata);
    write_file(src / "a.txt", "changed");
    auto second = archive_worktree_snapshot(src, wanted, metadata);
    auto third = archive_worktree_snapshot(src, wanted, metadata);
    ASSERT_TRUE(first.ok() && second.ok() && third.ok());
    EXPECT_EQ(*first, wanted);
    EXPECT_EQ(second->string(), wanted.string() + "-2");
    EXPECT_EQ(third->string(), wanted.string() + "-3");
    EXPECT_EQ(read_file(wanted / "a.txt"), "alpha");
    EXPECT_EQ(read_file(*second / kArchiveMarkerName), archive_marker_text(metadata));

    ASSERT_TRUE(restore_archived_snapshot(*second, dst).ok());
    EXPECT_EQ(read_file(dst / "a.txt"), "changed");
    EXPECT_FALSE(fs::exists(dst / kArchiveMarkerName));

    // A worktree holding a file of the marker's name still gets the real marker.
    write_file(src / std::string(kArchiveMarkerName), "not a marker");
    auto fourth = archive_worktree_snapshot(src, wanted, metadata);
    ASSERT_TRUE(fourth.ok());
    EXPECT_EQ(read_file(*fourth / kArchiveMarkerName), archive_marker_text(metadata));
}

TEST_F(TreeCopies, MarkerReadRefusesLinksAndNonMarkers) {
    const fs::path snap = dir / "snap";
    write_file(snap / std::string(kArchiveMarkerName), archive_marker_text({"t", "/p", "main", std::nullopt}));
    fs::create_directory_symlink(snap, dir / "snap-link");
    write_file(dir / "linked-marker" / "x", "");
    fs::create_symlink(snap / kArchiveMarkerName, dir / "linked-marker" / kArchiveMarkerName);
    write_file(dir / "bad" / std::string(kArchiveMarkerName), R"({"archived_at":"t","branch_name":"b"})");

    EXPECT_TRUE(read_archive_marker(snap).ok());
    const auto marker = [&](const char* folder) { return (dir / folder / kArchiveMarkerName).string(); };
    EXPECT_EQ(read_archive_marker(dir / "snap-link").error().message(), "failed to read " + marker("snap-link"));
    EXPECT_EQ(read_archive_marker(dir / "linked-marker").error().message(), "failed to read " + marker("linked-marker"));
    EXPECT_EQ(read_archive_marker(dir / "none").error().message(), "failed to read " + marker("none"));
    EXPECT_EQ(read_archive_marker(dir / "bad").error().message(), "failed to parse " + marker("bad"));
}

TEST(SnapshotRemoval, OnlyAMarkedRealFolderBelowTheArchiveRoot) {
    testing::TempDir dir;
    const fs::path root = dir / "archive";
    const auto marked = [&](const fs::path& folder) {
        write_file(folder / "file", "x");
        write_file(folder / std::string(kArchiveMarkerName), "{}");
    };
    marked(root / "p" / "snap");
    marked(root / "p" / "kept");
    marked(dir / "elsewhere");
    write_file(root / "p" / "unmarked" / "file", "x");
    fs::create_directory_symlink(root / "p" / "kept", root / "p" / "link");
    fs::create_directory_symlink(root, dir / "root-link");
    marked(root / "p" / "via-link");

    struct Case {
        const char* id;
        fs::path folder;
        std::string root;
        bool removed;
    };
    const Case cases[] = {
        {"unmarked", root / "p" / "unmarked", root.string(), false},
        {"a-link-to-a-snapshot", root / "p" / "link", root.string(), false},
        {"outside-the-root", dir / "elsewhere", root.string(), false},
        {"the-root-itself", root, root.string(), false},
        {"relative-root", root / "p" / "snap", "archive", false},
        {"marked-below-the-root", root / "p" / "snap", root.string(), true},
        {"root-named-through-a-link", root / "p" / "via-link", (dir / "root-link").string(), true},
    };
    write_file(root / std::string(kArchiveMarkerName), "{}");
    for (const Case& c : cases) {
        auto status = remove_archive_snapshot(c.folder.string(), c.root);
        if (c.removed) {
            EXPECT_TRUE(status.ok()) << c.id << ": " << status.error().message();
            EXPECT_FALSE(fs::exists(fs::symlink_status(c.folder))) << c.id;
        } else {
            ASSERT_FALSE(status.ok()) << c.id;
            EXPECT_EQ(status.error().message(), "refusing to remove " + c.folder.string() + ": not an archive snapshot")
                << c.id;
            EXPECT_TRUE(fs::exists(fs::symlink_status(c.folder))) << c.id;
        }
    }
    EXPECT_EQ(read_file(root / "p" / "kept" / "file"), "x");
    EXPECT_TRUE(remove_archive_snapshot((root / "p" / "gone").string(), root.string()).ok());
}

TEST(LinkedWorktrees, OptionLikeBranchesAndBasesAreRefusedBeforeAnythingIsWritten) {
    testing::TempDir dir;
    testing::init_repo(dir / "repo");
    const fs::path target = dir / "trees" / "proj" / "x";
    struct Case {
        const char* id;
        std::string branch;
        bool create;
        std::optional<std::string> base;
        std::string message;
    };
    const Case cases[] = {
        {"branch-option", "--orphan", true, std::nullopt, "invalid branch name: --orphan"},
        {"branch-with-space", "a b", false, std::nullopt, "invalid branch name: a b"},
        {"base-option", "ok", true, "--detach", "invalid base ref: --detach"},
    };
    for (const Case& c : cases) {
        auto created = create_linked_worktree((dir / "repo").string(), target, c.branch, c.create, c.base);
        ASSERT_FALSE(created.ok()) << c.id;
        EXPECT_EQ(created.error().message(), c.message) << c.id;
    }
    EXPECT_FALSE(fs::exists(dir / "trees"));
}

}  // namespace
}  // namespace quorvane::projects
