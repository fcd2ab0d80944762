// The workspace scope: the local person, the personal workspace and which workspace is active.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "db/connection.h"
#include "db/database.h"

namespace quorvane {

// Fixed identities of the local scope.
inline constexpr std::string_view kLocalPersonId = "person-local-default";
inline constexpr std::string_view kPersonalWorkspaceId = "workspace-personal-default";

// --- workspace scope, on the caller's connection ---
Status ensure_local_workspace_foundation(db::Connection& conn);
// The stored active workspace id, exactly as stored; the personal workspace when absent.
Result<std::string> active_workspace_id(db::Connection& conn);

struct ActiveWorkspaceSummary;
struct LocalWorkspaceSummary;

namespace db::workspaces {

Result<std::vector<LocalWorkspaceSummary>> list_local_workspaces(const Database& store);
Status switch_active_workspace(const Database& store, std::string_view workspace_id);
Result<ActiveWorkspaceSummary> active_workspace_summary(const Database& store);

}  // namespace db::workspaces

}  // namespace quorvane
