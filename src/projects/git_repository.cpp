// The git command lines read here, and what of their output is used:
//   git -C PATH rev-parse --path-format=absolute --show-toplevel --git-common-dir
//       first two non-empty trimmed lines: the top level, then the common dir
//   git -C ROOT worktree list --porcelain
//       blocks of "worktree PATH", "HEAD SHA", "branch REF" closed by an empty line or the end;
//       every other line (bare, detached, locked, prunable) is ignored
//   git -C GITDIR rev-parse --show-toplevel
//       the checkout of a submodule, whose main entry in that list is its git folder
//   git -c core.fsmonitor=false --no-optional-locks -C PATH status --porcelain
//       dirty when it succeeds and prints anything but white space
#include "projects/git_repository.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <map>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "core/text.h"
#include "platform/git.h"
#include "project_name/project_name.h"

namespace quorvane::projects {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 10> kSkippedDirectories = {
    ".git", "dist", "build", ".next", ".nuxt", ".venv", ".yarn", "target", ".pnpm-store", "node_modules"};

constexpr std::string_view kHeadsPrefix = "refs/heads/";

bool path_exists(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    std::error_code ec;
    return fs::exists(fs::status(path, ec));
}

// A git folder in the place of the main working tree (it holds HEAD and objects, and no ".git")
// stands for the checkout git keeps elsewhere: the top level git reports from inside it.
std::string main_working_tree(std::string listed) {
    std::error_code ec;
    const fs::path dir(listed);
    if (fs::exists(fs::symlink_status(dir / ".git", ec)) || !fs::is_regular_file(dir / "HEAD", ec) ||
        !fs::is_directory(dir / "objects", ec))
        return listed;
    auto run = platform::run_git({"-C", listed, "rev-parse", "--show-toplevel"});
    if (!run || !run->status.success() || !is_valid_utf8(run->out)) return listed;
    const std::string top(trim(run->out));
    return top.empty() || top.front() != '/' ? listed : top;
}

bool is_dirty(const std::string& path) {
    auto run = platform::run_git_status_porcelain(path);
    return run && run->status.success() && !trim(utf8_lossy(run->out)).empty();
}

// The directories below `root` (the root first), depth first in listing order, each reported
// with whether it holds a ".git" entry. Only real directories are entered.
template <typename Visit>
void walk_directories(const fs::path& root, Visit&& visit) {
    std::vector<fs::path> pending{root};
    std::vector<fs::path> children;
    while (!pending.empty()) {
        const fs::path dir = std::move(pending.back());
        pending.pop_back();
        std::error_code ec;
        fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
        if (ec) continue;
        bool holds_git = false;
        children.clear();
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const fs::directory_entry& entry = *it;
            const std::string name = entry.path().filename().string();
            std::error_code type_ec;
            if (name == ".git" && entry.exists(type_ec)) holds_git = true;
            if (entry.is_symlink(type_ec) || !entry.is_directory(type_ec) || type_ec) continue;
            if (should_descend(utf8_lossy(name), true)) children.push_back(entry.path());
        }
        visit(dir, holds_git);
        // Pushed in reverse, so the first listed child is walked next.
        for (auto c = children.rbegin(); c != children.rend(); ++c) pending.push_back(std::move(*c));
    }
}

}  // namespace

std::string canonical_repo_root_from_git_common_dir(std::string_view top_level, std::string_view common_dir) {
    if (project_name::final_component(common_dir) == std::optional<std::string>(".git")) {
        const std::string parent(project_name::parent_text(common_dir));
        if (path_exists(parent)) return parent;
    }
    return std::string(top_level);
}

std::optional<ResolvedProjectIdentity> identity_from_lookup(const std::optional<std::string>& output) {
    if (!output) return std::nullopt;
    std::vector<std::string_view> lines;
    for (std::string_view line : project_name::git_output_lines(*output))
        if (!line.empty()) lines.push_back(line);
    if (lines.size() < 2) return std::nullopt;
    ResolvedProjectIdentity identity;
    identity.canonical_repo_root = canonical_repo_root_from_git_common_dir(lines[0], lines[1]);
    identity.canonical_git_common_dir = std::string(lines[1]);
    auto last = project_name::final_component(identity.canonical_repo_root);
    if (!last) return std::nullopt;
    identity.display_name = project_name::normalize_label(*last);
    if (identity.display_name.empty()) return std::nullopt;
    return identity;
}

std::optional<ResolvedProjectIdentity> resolve_git_project_identity(const std::string& path) {
    if (!path_exists(path)) return std::nullopt;
    return identity_from_lookup(project_name::run_git_project_lookup(path, project_name::GitPaths::Absolute));
}

db::directory_names::KeptRepositoryIdentity kept_identity(const std::string& directory,
                                                          const std::optional<ResolvedProjectIdentity>& identity) {
    if (!identity) return {directory, false, {}, {}, {}};
    return {directory, true, identity->canonical_repo_root, identity->canonical_git_common_dir, identity->display_name};
}

std::optional<ResolvedProjectIdentity> identity_of(const db::directory_names::KeptRepositoryIdentity& kept) {
    if (!kept.in_repository) return std::nullopt;
    return ResolvedProjectIdentity{kept.canonical_repo_root, kept.canonical_git_common_dir, kept.display_name};
}

IdentityResolver IdentityResolver::kept_in(const Database& store) {
    KnownIdentities known;
    if (auto kept = db::directory_names::kept_repository_identities(store))
        for (const auto& row : *kept) known.emplace(row.directory, identity_of(row));
    return IdentityResolver(std::move(known));
}

const std::optional<ResolvedProjectIdentity>& IdentityResolver::resolve(const std::string& path) {
    if (auto it = known_.find(path); it != known_.end()) return it->second;
    asked_.push_back(path);
    return known_.emplace(path, resolve_git_project_identity(path)).first->second;
}

void IdentityResolver::resolve_all(const std::vector<std::string>& paths) {
    std::vector<std::string> unknown;
    std::unordered_set<std::string_view> listed;
    for (const std::string& path : paths)
        if (!known_.count(path) && listed.insert(path).second) unknown.push_back(path);
    std::vector<std::optional<ResolvedProjectIdentity>> answers(unknown.size());
    // Each git run mostly waits for a process to start and end, so a few overlap well even on
    // two cores.
    const std::size_t workers =
        std::min<std::size_t>(unknown.size(), std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (std::size_t w = 0; w < workers; ++w)
        threads.emplace_back([&] {
            for (std::size_t i = next++; i < unknown.size(); i = next++) answers[i] = resolve_git_project_identity(unknown[i]);
        });
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < unknown.size(); ++i) {
        asked_.push_back(unknown[i]);
        known_.emplace(std::move(unknown[i]), std::move(answers[i]));
    }
}

std::vector<db::directory_names::KeptRepositoryIdentity> IdentityResolver::asked() const {
    std::vector<db::directory_names::KeptRepositoryIdentity> out;
    out.reserve(asked_.size());
    for (const std::string& path : asked_) out.push_back(kept_identity(path, known_.at(path)));
    return out;
}

bool should_descend(std::string_view name, bool is_directory) {
    if (!is_directory) return true;
    return std::find(kSkippedDirectories.begin(), kSkippedDirectories.end(), name) == kSkippedDirectories.end();
}

std::vector<ResolvedProjectIdentity> discover_repositories(const std::vector<std::string>& scan_roots,
                                                           IdentityResolver& resolver) {
    std::map<std::string, ResolvedProjectIdentity> found;
    auto keep = [&](const std::optional<ResolvedProjectIdentity>& identity) {
        if (identity) found.try_emplace(identity->canonical_git_common_dir, *identity);
    };
    // Every place to ask about, in the order the walks meet them: the first identity found for a
    // common dir is the one kept.
    std::vector<std::string> places;
    for (const std::string& root : scan_roots) {
        if (!path_exists(root)) continue;
        places.push_back(root);
        const auto root_name = project_name::final_component(root);
        if (root_name && !should_descend(utf8_lossy(*root_name), true)) continue;
        walk_directories(fs::path(root), [&](const fs::path& dir, bool holds_git) {
            if (holds_git) places.push_back(dir.string());
        });
    }
    resolver.resolve_all(places);
    for (const std::string& place : places) keep(resolver.resolve(place));
    std::vector<ResolvedProjectIdentity> out;
    out.reserve(found.size());
    for (auto& [key, identity] : found) out.push_back(std::move(identity));
    return out;
}

Result<std::vector<LinkedWorktreeInfo>> list_linked_worktrees(const std::string& repo_root) {
    auto run = platform::run_git({"-C", repo_root, "worktree", "list", "--porcelain"});
    if (!run) return std::move(run).error().context(fmt::format("failed to inspect linked worktrees for {}", repo_root));
    if (!run->status.success())
        return Error::format("git worktree list failed for {}: {}", repo_root, utf8_lossy(run->err));
    if (run->out_truncated)
        return Error::format("git worktree list failed for {}: it printed more than {} bytes", repo_root,
                             platform::kGitOutputCap);
    if (!is_valid_utf8(run->out))
        return Error("the output is not valid UTF-8").context("invalid utf8 from git worktree list");

    std::vector<LinkedWorktreeInfo> out;
    std::optional<std::string> path, head, branch;
    auto close_entry = [&] {
        if (path) {
            LinkedWorktreeInfo info;
            info.detached = !branch;
            if (!branch) info.branch_name = "detached";
            else if (starts_with(*branch, kHeadsPrefix))
                info.branch_name = branch->substr(kHeadsPrefix.size());
            else info.branch_name = *branch;
            // The first entry is the main working tree; for a submodule git names its own
            // folder there (super/.git/modules/lib), which is no place to work in.
            if (out.empty()) path = main_working_tree(std::move(*path));
            info.name = project_name::final_component(*path).value_or(info.branch_name);
            info.path = *path;
            info.is_dirty = is_dirty(*path);
            info.head_commit = head;
            out.push_back(std::move(info));
        }
        path.reset();
        head.reset();
        branch.reset();
    };
    for (std::string_view line : project_name::git_output_lines(run->out)) {
        if (line.empty()) {
            close_entry();
        } else if (starts_with(line, "worktree ")) {
            close_entry();
            path = std::string(line.substr(9));
        } else if (starts_with(line, "HEAD ")) {
            head = std::string(line.substr(5));
        } else if (starts_with(line, "branch ")) {
            branch = std::string(line.substr(7));
        }
    }
    close_entry();
    return out;
}

}  // namespace quorvane::projects
