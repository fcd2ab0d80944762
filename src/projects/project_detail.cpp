#include "projects/project_detail.h"

#include "db/directory_name_repository.h"
#include "db/project_repository.h"
#include "project_name/kept_names.h"

namespace quorvane::projects {

Result<ManagedProjectDetail> get_managed_project_detail(const Database& db, std::string_view project_id) {
    auto project = TRY(db::projects::get_managed_project(db, project_id));
    if (!project) return Error::format("managed project not found: {}", project_id);
    ManagedProjectDetail detail;
    detail.project = std::move(*project);
    detail.worktrees = TRY(db::projects::list_project_worktrees_for_project(db, project_id));
    detail.related_sessions = TRY(db::projects::list_related_sessions(db, project_id));
    // The store falls back to the cwd when no project names the session; a project whose name
    // merely equals its cwd is treated the same way.
    project_name::KeptNameResolver names(TRY(db::directory_names::kept_project_names(db)));
    for (RelatedSessionRecord& session : detail.related_sessions)
        if (session.project_name == session.cwd) session.project_name = names.resolve(session.cwd);
    return detail;
}

}  // namespace quorvane::projects
