// The git and file work of a worktree's life on real folders: the names given to worktree and
// snapshot folders, the branch names git may be handed, the marker's exact text and what reads
// as one, copying trees so the destination ends equal to the source with links kept and never
// followed, snapshot folders never written through a link, and which folders may be removed.
#include "projects/worktree_lifecycle.h"
#include "projects/tree_copy.h"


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

// Asks about the entry itself. fs::status would follow the link and report its target, so a link
// would never be recognised as one.
bool is_link(const fs::path& path) { return fs::is_symlink(fs::symlink_status(path)); }

// A run of characters that cannot stay becomes one dash and dashes at either end are dropped, so "
// Fix login / api  " gives "Fix-login-api". When the name leaves nothing, worktree_slug tries the
// branch and then falls back to "worktree"; project_slug ignores the branch and falls back to
// "project".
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
    // The segment function has no fallback of its own, so a caller that needs a folder name has to
    // handle the empty result.
    EXPECT_EQ(sanitize_path_segment("Ωμέγα"), "");
}

// A leading dash would make git read the name as an option. The other refused names break git's
// rules for refs, such as "..", "@{", a lone "@", a control character, or a component that starts
// with a dot or ends in ".lock". "detached" is a valid branch name, which is why the marker needs
// a separate member to say that no branch was checked out.
TEST(WorktreeNames, BranchNamesGitWouldRefuseOrReadAsOptions) {
    const char* valid[] = {"main", "feature/login", "fix-1.2", "a_b/c-d", "detached", "user@host"};
    const char* invalid[] = {"",        "-b",          "--force",   "a b",    "a..b",   "a@{1}", "a~1",
                             "a^",      "a:b",         "a?",        "a*",     "a[b",    "a\\b",  "a\tb",
                             "a/",      "/a",          "a//b",      "a.",     ".a",     "a/.b",  "a.lock",
                             "a/b.lock", "@",          "a\x7f"};
    for (const char* name : valid) EXPECT_TRUE(is_valid_branch_name(name)) << name;
    for (const char* name : invalid) EXPECT_FALSE(is_valid_branch_name(name)) << name;
}

// Both refusals begin with the label the caller passes, so the message tells which root is wrong.
// A relative root would change its meaning with the working directory of the process.
TEST(WorktreeNames, RootsMustBeConfiguredAndAbsolute) {
    EXPECT_EQ(configured_root("", "archive root").error().message(), "archive root is not configured");
    EXPECT_EQ(configured_root("rel/dir", "active worktrees root").error().message(),
              "active worktrees root must be an absolute path");
    EXPECT_EQ(configured_root("/abs", "archive root")->string(), "/abs");
}

// Fixes the marker's text to the byte: two-space indent, the order of members, null for an absent
// value, [] for an empty list and no newline at the end. Then a fuller marker is written and read
// back, and finally single texts are parsed to find where reading becomes strict.
TEST(ArchiveMarker, WrittenTextAndWhatReadsAsAMarker) {
    ArchivedWorktreeSnapshotMetadata metadata{"2026-03-14T09:15:02+00:00", "/w/it's \"here\"", "feature/x", std::nullopt};
    EXPECT_EQ(archive_marker_text(metadata),
              "{\n  \"archived_at\": \"2026-03-14T09:15:02+00:00\",\n  \"original_path\": \"/w/it's \\\"here\\\"\",\n"
              "  \"branch_name\": \"feature/x\",\n  \"head_commit\": null,\n  \"detached\": false,\n"
              "  \"index_tree\": null,\n  \"kept_refs\": [],\n  \"not_kept\": [],\n  \"project_name\": null,\n"
              "  \"git_common_dir\": null,\n  \"size_bytes\": null\n}");
    // Forty hex digits, the length of a SHA-1 object id, so the value has the form of a real tree
    // id and survives the reading.
    const std::string tree(40, 'a');
    metadata.index_tree = tree;
    metadata.kept_refs = {"refs/quorvane/archive/w-1/head"};
    metadata.not_kept = {"the merge in progress"};
    metadata.git_common_dir = "/r/.git";
    metadata.size_bytes = 12;
    auto back = parse_archive_marker(archive_marker_text(metadata));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->original_path, metadata.original_path);
    // Written as null, it has to come back as no value and not as an empty string.
    EXPECT_FALSE(back->head_commit);
    EXPECT_EQ(back->index_tree, tree);
    EXPECT_EQ(back->kept_refs, metadata.kept_refs);
    EXPECT_EQ(back->not_kept, metadata.not_kept);
    EXPECT_EQ(back->git_common_dir, "/r/.git");
    EXPECT_EQ(back->size_bytes, 12u);

    struct Case {
        const char* id;
        std::string text;
        bool valid;
        std::optional<std::string> head;
        // Rows that leave this out expect a marker that is not detached. It is compared only when
        // the text parses.
        bool detached = false;
    };
    // The required members without the braces, so that each row can add its own members before it
    // closes the object.
    const std::string base = R"("archived_at":"t","original_path":"/p","branch_name":"b")";
    // In a marker without the "detached" member, this branch name means that no branch was checked
    // out. With an explicit false, the same name is an ordinary branch.
    const std::string old_detached = R"("archived_at":"t","original_path":"/p","branch_name":"detached")";
    // Reading is strict for some members and lenient for others. A missing original_path, a
    // branch_name that is not text or a bad head_commit refuses the whole marker, while odd forms
    // of the later members only read as absent. So "head_commit":5 gives no marker, but
    // "size_bytes":-1 gives a marker without a size.
    const Case cases[] = {
        {"head-text", "{" + base + R"(,"head_commit":"abc"})", true, "abc"},
        {"head-missing", "{" + base + "}", true, std::nullopt},
        {"other-members-ignored", "{" + base + R"(,"extra":[1]})", true, std::nullopt},
        {"white-space-after", "{" + base + "}\n\t ", true, std::nullopt},
        {"older-marker-on-no-branch", "{" + old_detached + "}", true, std::nullopt, true},
        {"branch-named-detached", "{" + old_detached + R"(,"detached":false})", true, std::nullopt, false},
        {"later-members-of-odd-forms-read-as-absent",
         "{" + base + R"(,"detached":"yes","index_tree":"--x","kept_refs":["refs/heads/main",3],"size_bytes":-1})", true,
         std::nullopt},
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
        // A refused text has no members to compare.
        if (!parsed) continue;
        EXPECT_EQ(parsed->head_commit, c.head) << c.id;
        EXPECT_EQ(parsed->detached, c.detached) << c.id;
        // No row gives a usable value for the tree, the refs or the size, so all three must be
        // absent wherever the text parses. In the row with odd forms, both "refs/heads/main" and 3
        // drop out of kept_refs.
        EXPECT_FALSE(parsed->index_tree) << c.id;
        EXPECT_TRUE(parsed->kept_refs.empty()) << c.id;
        EXPECT_FALSE(parsed->size_bytes) << c.id;
    }
}

// Gives each test its own temporary folder with paths for a source, a destination and a place
// outside both. The paths are only names at first: a test creates the folders it needs, and some
// rely on the destination not being there yet.
class TreeCopies : public ::testing::Test {
protected:
    // Declared before the paths because they are built from it, and members are initialised in the
    // order of their declaration.
    testing::TempDir dir;
    fs::path src = dir / "src", dst = dir / "dst", outside = dir / "outside";
};

// Copies onto a destination that already holds clashing entries. Writing the source's files over
// it would not be enough: entries the source lacks have to go, and an entry of another kind has to
// make way before the new one can be written.
TEST_F(TreeCopies, TheDestinationEndsEqualToTheSourceBesidesItsOwnGitLink) {
    write_file(src / "a.txt", "alpha");
    write_file(src / "bin" / "run.sh", "#!/bin/sh\n");
    ::chmod((src / "bin" / "run.sh").c_str(), 0750);
    write_file(src / ".git", "gitdir: /elsewhere\n");
    write_file(src / "vendor" / ".git" / "HEAD", "ref\n");  // only the top-level .git is the worktree's own
    // Holds no file that would bring it along, so it arrives only if folders are created for their
    // own sake.
    fs::create_directories(src / "empty");
    write_file(outside / "secret", "outside");
    // Following this link would copy "secret" into the destination, so it has to arrive as a link
    // with the same target.
    fs::create_directory_symlink(outside, src / "to-outside");
    fs::create_symlink("a.txt", src / "rel-link");
    // Opening a pipe for reading can block until a writer appears, so a copy that treated it as a
    // file could hang. It is skipped, and the copy still succeeds.
    ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0600), 0);
    // A fresh checkout: its own git link, files the source deleted, a folder where the source has
    // a file.
    write_file(dst / ".git", "gitdir: /checkout\n");
    write_file(dst / "only-here", "deleted before the snapshot");
    write_file(dst / "gone" / "deep" / "file", "deleted with its folder");
    write_file(dst / "bin" / "old.sh", "deleted inside a kept folder");
    write_file(dst / "a.txt" / "inner", "a folder the source replaced by a file");

    auto copied = copy_directory_contents(src, dst);
    ASSERT_TRUE(copied.ok()) << copied.error().full();
    // The result counts bytes of regular files: 5 for "alpha", 10 for the script with its newline
    // and 4 for the HEAD file under vendor. The top-level .git, the links and the pipe add
    // nothing.
    EXPECT_EQ(*copied, 5u + 10u + 4u);
    EXPECT_EQ(read_file(dst / "a.txt"), "alpha");
    EXPECT_EQ(read_file(dst / ".git"), "gitdir: /checkout\n");
    // "bin" exists on both sides and stays, yet old.sh inside it goes, so the clearing has to
    // reach into kept folders too.
    for (const char* gone : {"only-here", "gone", "bin/old.sh"}) EXPECT_FALSE(fs::exists(dst / gone)) << gone;
    // Mode 0750 means all rights for the owner, read and execute for the group and none for
    // others. The copy has to carry it over, or the script could lose its execute bit.
    EXPECT_EQ(fs::status(dst / "bin" / "run.sh").permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_EQ(read_file(dst / "vendor" / ".git" / "HEAD"), "ref\n");
    EXPECT_TRUE(fs::is_directory(dst / "empty"));
    // read_symlink throws on anything but a link, so the test stops here if a real folder was made
    // instead.
    ASSERT_TRUE(is_link(dst / "to-outside"));
    EXPECT_EQ(fs::read_symlink(dst / "to-outside"), outside);
    EXPECT_EQ(fs::read_symlink(dst / "rel-link"), "a.txt");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dst / "pipe")));
    // The one entry is still "secret", so nothing was added through the link.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

// A plain write to dst/config would follow the link and overwrite the file outside, and a check
// for an existing folder would accept dst/docs. Each link therefore has to be removed before the
// new entry takes its place.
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
    fs::create_directory_symlink(outside, dst / "extra");    // only in the destination

    ASSERT_TRUE(copy_directory_contents(src, dst).ok());
    EXPECT_FALSE(fs::exists(fs::symlink_status(dst / "extra")));
    // Still guide.md and config: clearing the links took neither file away, and the copy added no
    // third.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 2);
    EXPECT_EQ(read_file(outside / "guide.md"), "victim");
    EXPECT_EQ(read_file(outside / "config"), "victim");
    // The new guide would also be readable through a link that was kept, so the link itself has to
    // be ruled out.
    EXPECT_FALSE(is_link(dst / "docs"));
    EXPECT_EQ(read_file(dst / "docs" / "guide.md"), "new guide");
    EXPECT_FALSE(is_link(dst / "config"));
    EXPECT_EQ(read_file(dst / "config"), "new config");
    // The target is carried over as text and not resolved against either tree, so it now leads to
    // the copied guide.
    EXPECT_EQ(fs::read_symlink(dst / "latest"), "docs/guide.md");
}

// The destination lies in the tree being walked, so a walk that did not leave it out would meet
// its own output and nest copies ever deeper. Its parent "snapshots" is ordinary source content
// and is copied, but without "one" inside it.
TEST_F(TreeCopies, ADestinationInsideTheSourceIsNotCopiedIntoItself) {
    write_file(src / "a.txt", "alpha");
    const fs::path inner = src / "snapshots" / "one";
    ASSERT_TRUE(copy_directory_contents(src, inner).ok());
    EXPECT_EQ(read_file(inner / "a.txt"), "alpha");
    EXPECT_TRUE(fs::is_directory(inner / "snapshots"));
    EXPECT_FALSE(fs::exists(inner / "snapshots" / "one"));
}

// Asks for the same folder name several times. The name carries a time in whole seconds, so two
// archives can want the same one; later ones get -2, -3 and so on rather than being mixed into the
// first.
TEST_F(TreeCopies, SnapshotsNeverReuseAFolderAndRestoreDropsTheMarker) {
    write_file(src / "a.txt", "alpha");
    const ArchivedWorktreeSnapshotMetadata metadata{"t", src.string(), "main", "abc"};
    const fs::path root = dir / "archive";
    const fs::path wanted = root / "proj" / "api-20260314T091502Z";
    auto first = archive_worktree_snapshot(src, root, "proj", wanted.filename(), metadata);
    // Changed between the calls so that the contents tell the snapshots apart: the first must
    // still hold "alpha" when the others are done.
    write_file(src / "a.txt", "changed");
    auto second = archive_worktree_snapshot(src, root, "proj", wanted.filename(), metadata);
    auto third = archive_worktree_snapshot(src, root, "proj", wanted.filename(), metadata);
    ASSERT_TRUE(first.ok() && second.ok() && third.ok());
    EXPECT_EQ(*first, wanted);
    EXPECT_EQ(second->string(), wanted.string() + "-2");
    EXPECT_EQ(third->string(), wanted.string() + "-3");
    EXPECT_EQ(read_file(wanted / "a.txt"), "alpha");
    auto written = read_archive_marker(*second);
    ASSERT_TRUE(written.ok());
    // The metadata passed in has no size, so archiving fills it in: 7 bytes for "changed", with
    // the marker itself not counted.
    EXPECT_EQ(written->size_bytes, 7u);
    EXPECT_EQ(written->head_commit, "abc");

    ASSERT_TRUE(restore_archived_snapshot(*second, dst).ok());
    EXPECT_EQ(read_file(dst / "a.txt"), "changed");
    // The marker describes the snapshot and not the worktree. Left behind, it would also make
    // remove_archive_snapshot take the restored worktree for a snapshot.
    EXPECT_FALSE(fs::exists(dst / kArchiveMarkerName));

    // A worktree holding a file of the marker's name still gets the real marker.
    write_file(src / std::string(kArchiveMarkerName), "not a marker");
    // If the copied file won over the real marker, the snapshot would no longer read as one and
    // its removal would be refused.
    auto fourth = archive_worktree_snapshot(src, root, "proj", wanted.filename(), metadata);
    ASSERT_TRUE(fourth.ok());
    EXPECT_EQ(read_archive_marker(*fourth)->original_path, src.string());
}

TEST_F(TreeCopies, ALinkInTheArchiveRootReceivesNoSnapshotAndAHalfSnapshotIsRemoved) {
    write_file(src / "a.txt", "alpha");
    const ArchivedWorktreeSnapshotMetadata metadata{"t", src.string(), "main", std::nullopt};
    const fs::path root = dir / "archive";
    fs::create_directories(root);
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, root / "proj");
    // "proj" leads to the outside folder, so creating api-1 below it would write there. The
    // refusal names the link and not the snapshot folder, and nothing may have been created by
    // then.
    auto through_link = archive_worktree_snapshot(src, root, "proj", "api-1", metadata);
    ASSERT_FALSE(through_link.ok());
    EXPECT_EQ(through_link.error().message(), "refusing to go through the link " + (root / "proj").string());
    EXPECT_TRUE(fs::is_empty(outside));

    // The marker cannot be written over a folder of its name: the copied files go again.
    fs::remove(root / "proj");
    // The copy takes this folder along, so it occupies the very path at which the marker file must
    // be written.
    fs::create_directories(src / std::string(kArchiveMarkerName));
    auto half = archive_worktree_snapshot(src, root, "proj", "api-1", metadata);
    ASSERT_FALSE(half.ok());
    EXPECT_EQ(half.error().message(), "failed to write " + (root / "proj" / "api-1" / kArchiveMarkerName).string());
    // Only the unfinished api-1 goes and its parent stays; is_empty would throw if "proj" had been
    // removed as well.
    EXPECT_TRUE(fs::is_empty(root / "proj"));
}

// Two kinds of failure are kept apart. A missing marker, or a link in place of the marker or its
// folder, reports "failed to read"; a real file whose text is no marker reports "failed to parse".
TEST_F(TreeCopies, MarkerReadRefusesLinksAndNonMarkers) {
    const fs::path snap = dir / "snap";
    write_file(snap / std::string(kArchiveMarkerName), archive_marker_text({"t", "/p", "main", std::nullopt}));
    fs::create_directory_symlink(snap, dir / "snap-link");
    // This file only brings the folder into being, since a link can be created only in a folder
    // that exists.
    write_file(dir / "linked-marker" / "x", "");
    fs::create_symlink(snap / kArchiveMarkerName, dir / "linked-marker" / kArchiveMarkerName);
    // Well-formed JSON that lacks original_path, so it is the content that fails and not the
    // syntax.
    write_file(dir / "bad" / std::string(kArchiveMarkerName), R"({"archived_at":"t","branch_name":"b"})");

    EXPECT_TRUE(read_archive_marker(snap).ok());
    const auto marker = [&](const char* folder) { return (dir / folder / kArchiveMarkerName).string(); };
    EXPECT_EQ(read_archive_marker(dir / "snap-link").error().message(), "failed to read " + marker("snap-link"));
    EXPECT_EQ(read_archive_marker(dir / "linked-marker").error().message(), "failed to read " + marker("linked-marker"));
    EXPECT_EQ(read_archive_marker(dir / "none").error().message(), "failed to read " + marker("none"));
    EXPECT_EQ(read_archive_marker(dir / "bad").error().message(), "failed to parse " + marker("bad"));
}

// The call is given no archive root, so the folder itself has to prove that it is a snapshot. This
// lets a snapshot made under an earlier root still be removed after the root has changed.
TEST(SnapshotRemoval, OnlyARealFolderHoldingAMarkerWhereverItLies) {
    testing::TempDir dir;
    const fs::path root = dir / "archive";
    const std::string marker = archive_marker_text({"t", "/p", "main", std::nullopt});
    // The extra file means that removal has to clear a folder with contents besides the marker.
    const auto marked = [&](const fs::path& folder, const std::string& text) {
        write_file(folder / "file", "x");
        write_file(folder / std::string(kArchiveMarkerName), text);
    };
    marked(root / "p" / "snap", marker);
    marked(root / "p" / "kept", marker);
    marked(dir / "former-root" / "p" / "snap", marker);
    // The file has the marker's name, but {} lacks the required members, so the name alone must
    // not be enough.
    marked(root / "p" / "not-a-marker", "{}");
    write_file(root / "p" / "unmarked" / "file", "x");
    fs::create_directory_symlink(root / "p" / "kept", root / "p" / "link");

    struct Case {
        const char* id;
        std::string folder;
        bool removed;
    };
    // A folder that is already gone counts as removed, as the last check of this test shows. The
    // relative row must therefore be refused for the form of its path and not because nothing is
    // found there.
    const Case cases[] = {
        {"unmarked", (root / "p" / "unmarked").string(), false},
        {"marker-that-is-none", (root / "p" / "not-a-marker").string(), false},
        {"a-link-to-a-snapshot", (root / "p" / "link").string(), false},
        {"relative", "archive/p/snap", false},
        {"under-the-root", (root / "p" / "snap").string(), true},
        {"under-a-former-root", (dir / "former-root" / "p" / "snap").string(), true},
    };
    for (const Case& c : cases) {
        auto status = remove_archive_snapshot(c.folder);
        if (c.removed) {
            // The streamed text is evaluated only when the expectation fails, so error() is not
            // called on a good status.
            EXPECT_TRUE(status.ok()) << c.id << ": " << status.error().message();
            // Asking for the link's own status also catches a dangling link, which exists() on the
            // plain path would report as nothing there.
            EXPECT_FALSE(fs::exists(fs::symlink_status(c.folder))) << c.id;
        } else {
            ASSERT_FALSE(status.ok()) << c.id;
            EXPECT_EQ(status.error().message(), "refusing to remove " + c.folder + ": not an archive snapshot") << c.id;
        }
    }
    // "link" points at this folder, so its file shows that refusing the link also left the target
    // whole.
    EXPECT_EQ(read_file(root / "p" / "kept" / "file"), "x");
    EXPECT_TRUE(fs::exists(root / "p" / "unmarked" / "file"));
    // Removing what is no longer there succeeds, so a removal can be repeated after it was done
    // once.
    EXPECT_TRUE(remove_archive_snapshot((root / "p" / "gone").string()).ok());
}

// Puts a link at the project folder, at the snapshot folder and at the marker in turn. Because
// outside/snap holds a valid marker, following any of them would find what looks like a removable
// snapshot, so each step has to be checked for links before the marker can count.
TEST(SnapshotRemoval, ALinkAtAnyStepBelowTheRootRemovesNothingOutside) {
    testing::TempDir dir;
    const fs::path root = dir / "archive", outside = dir / "outside";
    ArchivedWorktreeSnapshotMetadata metadata;
    metadata.archived_at = "t";
    metadata.original_path = "/p";
    metadata.branch_name = "main";
    const std::string marker = archive_marker_text(metadata);
    const auto marked = [&](const fs::path& folder) {
        write_file(folder / "file", "x");
        write_file(folder / std::string(kArchiveMarkerName), marker);
    };
    // Outside the root, a folder that reads as a snapshot.
    marked(outside / "snap");
    write_file(outside / "secret", "kept");
    // Creates the root as well as "p", which the links below need as their parents.
    fs::create_directories(root / "p");
    fs::create_directory_symlink(outside, root / "linked-project");
    fs::create_directory_symlink(outside / "snap", root / "p" / "linked-snapshot");
    write_file(root / "p" / "linked-marker" / "file", "x");
    fs::create_symlink(outside / "snap" / kArchiveMarkerName, root / "p" / "linked-marker" / kArchiveMarkerName);
    marked(root / "p" / "links-inside");
    // This link and the next have to be removed as entries of their own. A removal that went into
    // to-outside would delete the outside folder's contents, the secret among them.
    fs::create_directory_symlink(outside, root / "p" / "links-inside" / "to-outside");
    fs::create_symlink(outside / "secret", root / "p" / "links-inside" / "to-secret");
    marked(root / "p" / "real");
    // This link lies above the project folder, where links are allowed: root-link/p/real is
    // removed, while linked-project/snap is refused.
    fs::create_directory_symlink(root, dir / "root-link");

    struct Case {
        const char* id;
        fs::path folder;
        const char* cause;  // what the log adds to the refusal; nullptr: removed
    };
    const Case cases[] = {
        {"the-project-folder-a-link", root / "linked-project" / "snap", "linked-project is a link"},
        {"the-snapshot-folder-a-link", root / "p" / "linked-snapshot", "linked-snapshot is a link"},
        {"the-marker-a-link", root / "p" / "linked-marker", "not an archive snapshot"},
        {"links-inside-go-as-links", root / "p" / "links-inside", nullptr},
        {"the-root-itself-reached-as-configured", dir / "root-link" / "p" / "real", nullptr},
    };
    for (const Case& c : cases) {
        auto status = remove_archive_snapshot(c.folder.string());
        if (!c.cause) {
            EXPECT_TRUE(status.ok()) << c.id << ": " << status.error().full();
            EXPECT_FALSE(fs::exists(fs::symlink_status(c.folder))) << c.id;
        } else {
            ASSERT_FALSE(status.ok()) << c.id;
            EXPECT_EQ(status.error().message(), "refusing to remove " + c.folder.string() + ": not an archive snapshot")
                << c.id;
            // message() is the same for each refusal and only full() adds the cause. Without this
            // search, a row refused for the wrong reason would still pass.
            EXPECT_NE(status.error().full().find(c.cause), std::string::npos) << c.id << ": " << status.error().full();
            EXPECT_TRUE(fs::exists(fs::symlink_status(c.folder))) << c.id;
        }
        // Checked after each row, so that damage outside the root is reported under the row that
        // caused it. The two entries counted below are "snap" and "secret".
        EXPECT_EQ(read_file(outside / "snap" / "file"), "x") << c.id;
        EXPECT_EQ(read_file(outside / "snap" / kArchiveMarkerName), marker) << c.id;
        EXPECT_EQ(read_file(outside / "secret"), "kept") << c.id;
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 2) << c.id;
    }
}

// Values that git could take for options, and a branch name with a space, have to be stopped
// before folders are made or git is run for them.
TEST(LinkedWorktrees, OptionLikeBranchesAndBasesAreRefusedBeforeAnythingIsWritten) {
    testing::TempDir dir;
    testing::init_repo(dir / "repo");
    // Neither "trees" nor "proj" exists yet, so creating the parents too early would leave a trace
    // for the last check to find.
    const fs::path target = dir / "trees" / "proj" / "x";
    struct Case {
        const char* id;
        std::string ref;
        WorktreeCheckout checkout;
        std::optional<std::string> base;
        std::string message;
    };
    // The message depends on how the ref is used: "--orphan" is an invalid branch name for
    // NewBranch but an invalid commit for Detached. In the base-option row the branch "ok" passes,
    // so the base is what gets refused.
    const Case cases[] = {
        {"branch-option", "--orphan", WorktreeCheckout::NewBranch, std::nullopt, "invalid branch name: --orphan"},
        {"branch-with-space", "a b", WorktreeCheckout::ExistingBranch, std::nullopt, "invalid branch name: a b"},
        {"base-option", "ok", WorktreeCheckout::NewBranch, "--detach", "invalid base ref: --detach"},
        {"commit-option", "--orphan", WorktreeCheckout::Detached, std::nullopt, "invalid commit: --orphan"},
    };
    for (const Case& c : cases) {
        auto created = create_linked_worktree((dir / "repo").string(), target, c.ref, c.checkout, c.base);
        ASSERT_FALSE(created.ok()) << c.id;
        EXPECT_EQ(created.error().message(), c.message) << c.id;
    }
    EXPECT_FALSE(fs::exists(dir / "trees"));
}

}  // namespace
}  // namespace quorvane::projects
