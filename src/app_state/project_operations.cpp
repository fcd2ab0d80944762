#include "app_state/project_operations.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "app_state/directory_names.h"
#include "core/home_dir.h"
#include "core/time.h"
#include "core/working_directory.h"
#include "db/project_repository.h"
#include "projects/git_repository.h"
#include "projects/project_detail.h"

namespace quorvane {

namespace {

using projects::IdentityResolver;
using projects::ResolvedProjectIdentity;

Error project_not_found(std::string_view project_id) {
    return Error::format("managed project not found: {}", project_id);
}

bool is_empty(const std::optional<std::string>& id) { return !id || id->empty(); }

// The non-empty steps of a path text and whether it is absolute: "/a/b/" and "/a//b" have the
// same steps, so a trailing or doubled separator makes no difference to a match.
struct PathSteps {
    bool absolute = false;
    std::vector<std::string> steps;

    explicit PathSteps(std::string_view path) : absolute(!path.empty() && path.front() == '/') {
        std::size_t start = 0;
        while (start <= path.size()) {
            const std::size_t slash = std::min(path.find('/', start), path.size());
            if (slash > start) steps.emplace_back(path.substr(start, slash - start));
            start = slash + 1;
        }
    }

    // This path or a directory below it, whole steps compared.
    bool holds(const PathSteps& other) const {
        return absolute == other.absolute && steps.size() <= other.steps.size() &&
               std::equal(steps.begin(), steps.end(), other.steps.begin());
    }
};

struct ActiveWorktree {
    std::string id;
    PathSteps steps;
};

// A session's working directory is acted on only when it is a plain directory of this user: a
// row restored from the cloud may name any place.
const std::optional<ResolvedProjectIdentity>& identity_of_session_directory(IdentityResolver& resolver,
                                                                            const std::string& cwd) {
    static const std::optional<ResolvedProjectIdentity> none;
    if (!is_trusted_working_directory(cwd)) return none;
    return resolver.resolve(cwd);
}

// The live directory of a project: its main checkout, else the first active worktree row.
Result<std::string> live_project_path(const Database& db, const ManagedProjectSummary& project) {
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::status(project.canonical_repo_root, ec))) return project.canonical_repo_root;
    for (const ProjectWorktreeRecord& row : TRY(db::projects::list_project_worktrees_for_project(db, project.id)))
        if (!row.is_archived) return row.path;
    return Error("no live worktree path was available to rescan the project");
}

}  // namespace

Result<ManagedProjectDetail> add_managed_project(const AppState& state, const std::string& typed) {
    const std::string path = typed_path(typed);
    if (nothing_at(path)) return Error::format("{} does not exist", path);
    auto identity = projects::resolve_git_project_identity(path);
    if (!identity) return Error::format("failed to resolve a git project from {}", path);
    const auto project =
        TRY(db::projects::upsert_managed_project(state.database, identity->display_name, identity->canonical_repo_root,
                                                 identity->canonical_git_common_dir, now_stored_timestamp()));
    return rescan_managed_project(state, project.id);
}

Result<ProjectManagerSettings> set_project_manager_settings(const AppState& state, ProjectManagerSettings settings) {
    for (std::string& root : settings.scan_roots) root = typed_path(root);
    settings.active_worktrees_root = typed_path(settings.active_worktrees_root);
    settings.archive_root = typed_path(settings.archive_root);
    return db::projects::set_project_manager_settings(state.database, settings);
}

Result<ManagedProjectDetail> rescan_managed_project(const AppState& state, const std::string& project_id) {
    const Database& db = state.database;
    auto project = TRY(db::projects::get_managed_project(db, project_id));
    if (!project) return project_not_found(project_id);
    const std::string live = TRY(live_project_path(db, *project));
    const auto scanned = TRY(projects::list_linked_worktrees(live));
    // The active rows before the scan: a session linked to one that the scan deletes is re-linked
    // like the others instead of keeping a link to a row that no longer exists.
    std::set<std::string, std::less<>> own_ids;
    for (const ProjectWorktreeRecord& row : TRY(db::projects::list_project_worktrees_for_project(db, project_id)))
        if (!row.is_archived) own_ids.insert(row.id);
    (void)TRY(db::projects::replace_active_project_worktrees(db, project_id, scanned));
    // The scan time is the project's: without it a rescan would leave the time of the first one.
    (void)TRY(db::projects::upsert_managed_project(db, project->display_name, project->canonical_repo_root,
                                                   project->canonical_git_common_dir, now_stored_timestamp()));

    project = TRY(db::projects::get_managed_project(db, project_id));
    if (!project) return project_not_found(project_id);
    std::vector<ActiveWorktree> active;
    for (ProjectWorktreeRecord& row : TRY(db::projects::list_project_worktrees_for_project(db, project_id))) {
        if (row.is_archived) continue;
        own_ids.insert(row.id);
        active.push_back({std::move(row.id), PathSteps(row.path)});
    }

    // Sessions under a worktree path are linked without git; the others need their directory's
    // repository, asked once per directory for all of them together. The re-links are written in
    // the order the sessions were read.
    const auto sessions = TRY(db::projects::list_project_session_candidates(db));
    std::vector<std::optional<SessionProjectLink>> decided(sessions.size());
    std::vector<std::pair<std::size_t, bool>> pending;  // session index, linked to this project
    std::vector<std::string> directories;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        const SessionLinkCandidate& session = sessions[i];
        const bool own_project = !is_empty(session.project_id) && *session.project_id == project_id;
        const bool own_worktree = !is_empty(session.worktree_id) && own_ids.count(*session.worktree_id);
        if (!(is_empty(session.project_id) || own_project) || !(is_empty(session.worktree_id) || own_worktree))
            continue;
        const PathSteps cwd(session.cwd);
        const auto worktree = std::find_if(active.begin(), active.end(),
                                           [&](const ActiveWorktree& row) { return row.steps.holds(cwd); });
        if (worktree != active.end()) {
            decided[i] = SessionProjectLink{session.id, project_id, worktree->id};
            continue;
        }
        pending.emplace_back(i, own_project || own_worktree);
        if (is_trusted_working_directory(session.cwd)) directories.push_back(session.cwd);
    }
    // A rescan is where what git says of these directories is found again: one run each gives
    // the repository the links follow and the name the views show, both kept.
    IdentityResolver resolver(keep_directory_names(state, directories));
    resolver.resolve_all(directories);
    for (const auto& [i, owned] : pending) {
        const auto& identity = identity_of_session_directory(resolver, sessions[i].cwd);
        if (identity && identity->canonical_git_common_dir == project->canonical_git_common_dir)
            decided[i] = SessionProjectLink{sessions[i].id, project_id, std::nullopt};
        else if (owned)
            decided[i] = SessionProjectLink{sessions[i].id, std::nullopt, std::nullopt};
    }
    std::vector<SessionProjectLink> links;
    for (auto& link : decided)
        if (link) links.push_back(std::move(*link));
    TRY_STATUS(db::projects::relink_session_projects(db, links));
    return projects::get_managed_project_detail(db, project_id);
}

Status relink_session_project(const AppState& state, const SessionProjectLink& link) {
    return db::projects::relink_session_project(state.database, link);
}

Result<std::vector<ProjectCandidate>> list_project_candidates(const AppState& state) {
    const Database& db = state.database;
    const auto settings = TRY(db::projects::get_project_manager_settings(db));
    std::set<std::string> managed;
    for (const ManagedProjectSummary& project : TRY(db::projects::list_managed_projects(db)))
        managed.insert(project.canonical_git_common_dir);

    struct Found {
        ResolvedProjectIdentity identity;
        std::uint64_t sessions = 0;
    };
    std::map<std::string, Found> found;
    // What the store keeps of each directory answers; git is asked only about the others, and
    // its answers are kept for the next call.
    IdentityResolver resolver = IdentityResolver::kept_in(db);
    for (ResolvedProjectIdentity& identity : projects::discover_repositories(settings.scan_roots, resolver)) {
        const std::string key = identity.canonical_git_common_dir;
        found.try_emplace(key, Found{std::move(identity), 0});
    }
    const auto sessions = TRY(db::projects::list_project_session_candidates(db));
    std::vector<std::string> directories;
    for (const SessionLinkCandidate& session : sessions)
        if (is_trusted_working_directory(session.cwd)) directories.push_back(session.cwd);
    resolver.resolve_all(directories);
    for (const SessionLinkCandidate& session : sessions) {
        const auto& identity = identity_of_session_directory(resolver, session.cwd);
        if (!identity) continue;
        found.try_emplace(identity->canonical_git_common_dir, Found{*identity, 0}).first->second.sessions += 1;
    }
    keep_repository_identities(state, resolver.asked());

    std::vector<ProjectCandidate> candidates;
    for (auto& [key, entry] : found) {
        if (managed.count(key)) continue;
        ResolvedProjectIdentity& id = entry.identity;
        candidates.push_back({id.canonical_repo_root, std::move(id.canonical_git_common_dir), std::move(id.display_name),
                              entry.sessions > 0 ? "session" : "scan_root", entry.sessions, false,
                              id.canonical_repo_root});
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const ProjectCandidate& a, const ProjectCandidate& b) {
        if (a.matched_session_count != b.matched_session_count) return a.matched_session_count > b.matched_session_count;
        if (a.display_name != b.display_name) return a.display_name < b.display_name;
        return a.canonical_repo_root < b.canonical_repo_root;
    });
    return candidates;
}

}  // namespace quorvane
