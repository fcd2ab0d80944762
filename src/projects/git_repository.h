// What git says a directory is: the repository a path belongs to (its main working tree's root,
// the shared git directory that keys a project, a display name), the repositories below a set of
// scan roots, and the working trees of a repository with their branch, head and dirty state.
// The one place that asks; git runs through platform/git.h. What git said of a directory is kept
// in the store (db/directory_name_repository.h) by the callers, through the resolver's answers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "db/database.h"
#include "db/directory_name_repository.h"
#include "models/project_records.h"

namespace quorvane::projects {

struct ResolvedProjectIdentity {
    std::string canonical_repo_root;
    std::string canonical_git_common_dir;  // as git printed it in absolute form: the project key
    std::string display_name;
};

// Absent for a missing path, a path outside any working tree (a bare repository included) and
// whenever git fails; never an error.
std::optional<ResolvedProjectIdentity> resolve_git_project_identity(const std::string& path);

// The common dir's parent when it is a ".git" folder whose parent exists (textually, no link
// resolved); the top level otherwise (bare repositories, submodules).
std::string canonical_repo_root_from_git_common_dir(std::string_view top_level, std::string_view common_dir);

// The identity in the output of project_name::run_git_project_lookup with absolute paths; absent
// for no output and for the same answers resolve_git_project_identity refuses.
std::optional<ResolvedProjectIdentity> identity_from_lookup(const std::optional<std::string>& output);

using KnownIdentities = std::unordered_map<std::string, std::optional<ResolvedProjectIdentity>>;

// Identities by path text: each distinct directory costs one git run however often it comes up,
// and none when the resolver starts knowing it (what the store keeps).
class IdentityResolver {
public:
    IdentityResolver() = default;
    explicit IdentityResolver(KnownIdentities known) : known_(std::move(known)) {}
    // Knowing what the store keeps, and what a failing read leaves out: nothing.
    static IdentityResolver kept_in(const Database& store);

    const std::optional<ResolvedProjectIdentity>& resolve(const std::string& path);
    // Resolves the paths not known yet side by side (a few git runs at a time), so that a long
    // list costs the time of its git runs divided by the workers; answers stay per path.
    void resolve_all(const std::vector<std::string>& paths);
    // The answers git gave this resolver (not those it started with), to keep.
    std::vector<db::directory_names::KeptRepositoryIdentity> asked() const;

private:
    KnownIdentities known_;
    std::vector<std::string> asked_;
};

// What the store keeps of a directory's identity, and back.
db::directory_names::KeptRepositoryIdentity kept_identity(const std::string& directory,
                                                          const std::optional<ResolvedProjectIdentity>& identity);
std::optional<ResolvedProjectIdentity> identity_of(const db::directory_names::KeptRepositoryIdentity& kept);

// Whether the walk reports an entry and enters it: every non-directory does; a directory does
// unless its name is one of the version-control, build-output and dependency folders.
bool should_descend(std::string_view name, bool is_directory);

// One identity per common dir, ordered by it, found at the scan roots themselves and at every
// directory below them that holds ".git". Links are never followed below a root; unreadable
// entries are skipped. Never fails.
std::vector<ResolvedProjectIdentity> discover_repositories(const std::vector<std::string>& scan_roots,
                                                           IdentityResolver& resolver);

// The working trees of the repository at `repo_root` as git lists them, the main one first.
// Fails when git cannot run or refuses; a dirty check that fails counts the tree as clean.
Result<std::vector<LinkedWorktreeInfo>> list_linked_worktrees(const std::string& repo_root);

}  // namespace quorvane::projects
