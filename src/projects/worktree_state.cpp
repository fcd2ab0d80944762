// The git command lines run here:
//   git -C WORKTREE rev-parse --absolute-git-dir   git's folder for the worktree
//   git -C WORKTREE write-tree                     the index as a tree object (fails on unmerged paths)
//   git -C WORKTREE read-tree TREE                 the index set to a tree, files untouched
//   git -C REPO update-ref REF OBJECT              a snapshot's ref written
//   git -C REPO update-ref -d REF                  and taken away
// Object ids and ref names reach git only after the checks below, so none can read as an option.
#include "projects/worktree_state.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <sys/stat.h>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "platform/git.h"
#include "projects/worktree_lifecycle.h"

namespace quorvane::projects {

namespace fs = std::filesystem;

namespace {

// git's folder for a worktree holds an operation's state under these names while it runs.
struct OperationMark {
    std::string_view name;
    std::string_view phrase;
};
constexpr std::array<OperationMark, 6> kOperationMarks = {{
    {"MERGE_HEAD", "the merge in progress"},
    {"CHERRY_PICK_HEAD", "the cherry-pick in progress"},
    {"REVERT_HEAD", "the revert in progress"},
    {"rebase-merge", "the rebase in progress"},
    {"rebase-apply", "the rebase in progress"},
    {"BISECT_LOG", "the bisect in progress"},
}};

bool exists_entry(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool holds_entries(const fs::path& dir) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(dir, ec)) && !fs::is_empty(dir, ec) && !ec;
}

std::string first_line(std::string_view text) {
    const std::string line(trim(text.substr(0, text.find('\n'))));
    return line.empty() ? std::string("no reason given") : line;
}

}  // namespace

bool is_object_id(std::string_view text) {
    return (text.size() == 40 || text.size() == 64) &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_snapshot_ref(std::string_view ref) {
    return ref.size() > kSnapshotRefPrefix.size() && starts_with(ref, kSnapshotRefPrefix) &&
           is_valid_branch_name(ref.substr(5));
}

Result<WorktreeGitState> read_worktree_git_state(const std::string& worktree) {
    auto where = TRY(platform::run_git({"-C", worktree, "rev-parse", "--absolute-git-dir"}));
    const std::string dir(trim(utf8_lossy(where.out)));
    if (!where.status.success() || dir.empty())
        return Error::format("git could not name the folder of the worktree {}: {}", worktree, first_line(utf8_lossy(where.err)));
    WorktreeGitState state;
    state.git_dir = dir;
    if (holds_entries(fs::path(dir) / "modules")) state.submodule_repositories = (fs::path(dir) / "modules").string();
    for (const OperationMark& mark : kOperationMarks) {
        const std::string phrase(mark.phrase);
        if (exists_entry(fs::path(dir) / mark.name) &&
            std::find(state.not_kept.begin(), state.not_kept.end(), phrase) == state.not_kept.end())
            state.not_kept.push_back(phrase);
    }
    auto tree = platform::run_git({"-C", worktree, "write-tree"});
    if (tree && tree->status.success() && is_object_id(trim(tree->out))) {
        state.index_tree = std::string(trim(tree->out));
    } else {
        const std::string why = tree ? first_line(utf8_lossy(tree->err)) : tree.error().message();
        state.not_kept.push_back(fmt::format("the staged changes, which come back unstaged (git could not record the index: {})", why));
    }
    return state;
}

Status keep_snapshot_refs(const std::string& repo, const std::vector<std::pair<std::string, std::string>>& refs) {
    std::vector<std::string> written;
    for (const auto& [ref, object] : refs) {
        std::string why;
        if (!is_snapshot_ref(ref) || !is_object_id(object)) {
            why = "not a snapshot ref and object id";
        } else {
            auto run = platform::run_git({"-C", repo, "update-ref", ref, object});
            if (!run) why = run.error().message();
            else if (!run->status.success()) why = first_line(utf8_lossy(run->err));
        }
        if (!why.empty()) {
            drop_snapshot_refs(repo, written);
            return Error::format("failed to keep {} in {}: {}", ref, repo, why);
        }
        written.push_back(ref);
    }
    return ok_status();
}

void drop_snapshot_refs(const std::string& repo, const std::vector<std::string>& refs) {
    for (const std::string& ref : refs) {
        if (!is_snapshot_ref(ref)) continue;
        auto run = platform::run_git({"-C", repo, "update-ref", "-d", ref});
        if (!run || !run->status.success())
            log::error("worktrees", fmt::format("could not delete {} in {}: {}", ref, repo,
                                                run ? first_line(utf8_lossy(run->err)) : run.error().full()));
    }
}

Status restore_index_tree(const std::string& worktree, const std::string& tree) {
    if (!is_object_id(tree)) return Error::format("not an object id: {}", tree);
    auto run = TRY(platform::run_git({"-C", worktree, "read-tree", tree}));
    if (!run.status.success())
        return Error::format("git read-tree failed for {}: {}", worktree, first_line(utf8_lossy(run.err)));
    return ok_status();
}

}  // namespace quorvane::projects
