// The local person, the personal workspace, their membership and the active-workspace setting.
// Only this file writes people, workspaces and workspace_memberships.
#include "core/local_user.h"
#include "core/text.h"
#include "core/time.h"
#include "db/database.h"
#include "db/settings_repository.h"
#include "db/workspace_repository.h"
#include "models/workspace.h"

namespace quorvane {

namespace {

// Both settings hold ids. The values this file stores are the fixed local ids or, for the
// workspace, an id that has passed the membership check in switch_active_workspace.
constexpr std::string_view kActivePersonKey = "active_person_id";
constexpr std::string_view kActiveWorkspaceKey = "active_workspace_id";

// The fallback is returned, not stored; storing it is left to ensure_local_workspace_foundation. A
// stored id is not checked against people, so one without active memberships leads to an empty
// list or an error in the functions below, not to the fallback.
Result<std::string> active_person_id(db::Connection& conn) {
    auto stored = TRY(app_setting_value(conn, kActivePersonKey));
    return stored ? *stored : std::string(kLocalPersonId);
}

}  // namespace

// Upserts three rows and then fills in the two settings if they are absent, so repeated calls
// settle on the same state. No transaction is opened here: unless the caller holds one, a failure
// partway keeps the earlier statements, and the next call completes the rest.
Status ensure_local_workspace_foundation(db::Connection& conn) {
    const std::string now = now_stored_timestamp();
    const std::string display_name = local_person_display_name();
    // A display name of "Ada" gives "Ada Personal Workspace". Both texts are computed on each
    // call, so a changed display name updates the person and the workspace rows, while their
    // created_at keeps its first value.
    const std::string workspace_name = display_name + " Personal Workspace";
    // Called before most reads of the workspace: a row that already holds these values is left
    // alone, so a read commits nothing (each commit waits for the disk).
    TRY_STATUS(conn.execute(
        "INSERT INTO people (id, display_name, email, source, created_at, updated_at) "
        "VALUES (?1, ?2, NULL, 'local', ?3, ?3) "
        "ON CONFLICT(id) DO UPDATE SET display_name = excluded.display_name, source = excluded.source, "
        "updated_at = excluded.updated_at "
        "WHERE display_name IS NOT excluded.display_name OR source IS NOT excluded.source",
        kLocalPersonId, display_name, now));
    // IS NOT compares NULL like a value; with <> a stored NULL would make the condition NULL and
    // the row would never be corrected. Unqualified columns mean the stored row, excluded the
    // proposed one.
    TRY_STATUS(conn.execute(
        "INSERT INTO workspaces (id, name, kind, created_at, updated_at) VALUES (?1, ?2, 'personal', ?3, ?3) "
        "ON CONFLICT(id) DO UPDATE SET name = excluded.name, kind = excluded.kind, updated_at = excluded.updated_at "
        "WHERE name IS NOT excluded.name OR kind IS NOT excluded.kind",
        kPersonalWorkspaceId, workspace_name, now));
    // Comes after the two inserts above because the membership refers to both ids. An existing row
    // is put back to owner and active if it differs, and its joined_at is left as it was.
    TRY_STATUS(conn.execute(
        "INSERT INTO workspace_memberships (workspace_id, person_id, role, status, joined_at) "
        "VALUES (?1, ?2, 'owner', 'active', ?3) "
        "ON CONFLICT(workspace_id, person_id) DO UPDATE SET role = excluded.role, status = excluded.status "
        "WHERE role IS NOT excluded.role OR status IS NOT excluded.status",
        kPersonalWorkspaceId, kLocalPersonId, now));
    // The settings are written only when absent. The functions below run this one first, so
    // overwriting here would undo an earlier switch_active_workspace.
    if (!TRY(app_setting_value(conn, kActivePersonKey))) TRY_STATUS(set_app_setting(conn, kActivePersonKey, kLocalPersonId));
    if (!TRY(app_setting_value(conn, kActiveWorkspaceKey)))
        TRY_STATUS(set_app_setting(conn, kActiveWorkspaceKey, kPersonalWorkspaceId));
    return {};
}

// Does not check that the workspace exists or that the person belongs to it; a caller that depends
// on this must join workspace_memberships, as active_workspace_summary does.
Result<std::string> active_workspace_id(db::Connection& conn) {
    auto stored = TRY(app_setting_value(conn, kActiveWorkspaceKey));
    return stored ? *stored : std::string(kPersonalWorkspaceId);
}

Result<std::vector<LocalWorkspaceSummary>> db::workspaces::list_local_workspaces(const Database& store) {
    auto conn = TRY(store.connect());
    TRY_STATUS(ensure_local_workspace_foundation(conn));
    const std::string active = TRY(active_workspace_id(conn));
    const std::string person = TRY(active_person_id(conn));
    auto st = TRY(conn.prepare(
        "SELECT w.id, w.name, w.kind, m.role FROM workspaces w "
        "JOIN workspace_memberships m ON m.workspace_id = w.id "
        "WHERE m.person_id = ?1 AND m.status = 'active' ORDER BY w.kind ASC, w.name ASC"));
    TRY_STATUS(st.bind_all(person));
    std::vector<LocalWorkspaceSummary> out;
    while (TRY(st.step())) {
        LocalWorkspaceSummary row{st.text(0), st.text(1), st.text(2), st.text(3), false};
        // If the stored active id is not among the listed workspaces, no row is marked active and
        // the list is still returned.
        row.is_active = row.id == active;
        out.push_back(std::move(row));
    }
    return out;
}

// Checks the membership before storing the id, on one connection, so a refused switch leaves the
// previous active workspace in place.
Status db::workspaces::switch_active_workspace(const Database& store, std::string_view workspace_id) {
    auto conn = TRY(store.connect());
    TRY_STATUS(ensure_local_workspace_foundation(conn));
    const std::string person = TRY(active_person_id(conn));
    auto st = TRY(conn.prepare(
        "SELECT COUNT(*) FROM workspace_memberships WHERE workspace_id = ?1 AND person_id = ?2 AND status = 'active'"));
    TRY_STATUS(st.bind_all(workspace_id, person));
    // COUNT(*) without GROUP BY yields one row even when nothing matches, so only a failed step
    // has to be handled here, not a missing row.
    TRY(st.step());
    // An unknown workspace, a membership of another person and a membership that is not active all
    // count 0 and give the same error.
    if (st.int64(0) == 0) return Error("workspace not found for active local membership");
    return set_app_setting(conn, kActiveWorkspaceKey, workspace_id);
}

Result<ActiveWorkspaceSummary> db::workspaces::active_workspace_summary(const Database& store) {
    auto conn = TRY(store.connect());
    TRY_STATUS(ensure_local_workspace_foundation(conn));
    const std::string person = TRY(active_person_id(conn));
    const std::string active = TRY(active_workspace_id(conn));
    constexpr const char* kMessage = "failed to resolve active workspace summary";
    // Kept as a Result instead of unwrapped with TRY, so that failures to prepare, bind or step
    // can carry kMessage. Errors from the earlier TRY calls are returned without it.
    auto st = conn.prepare(
        "SELECT w.id, w.name, w.kind, m.role FROM workspaces w "
        "JOIN workspace_memberships m ON m.workspace_id = w.id AND m.person_id = ?2 AND m.status = 'active' "
        "WHERE w.id = ?1 LIMIT 1");
    if (!st.ok()) return std::move(st).error().context(kMessage);
    if (auto bound = st->bind_all(active, person); !bound.ok()) return std::move(bound).error().context(kMessage);
    auto row = st->step();
    if (!row.ok()) return std::move(row).error().context(kMessage);
    // Reached when the active workspace id has no workspace row or no active membership for the
    // active person. This is an error, with no fallback to the personal workspace.
    if (!*row) return Error("Query returned no rows").context(kMessage);
    return ActiveWorkspaceSummary{st->text(0), st->text(1), st->text(2), st->text(3)};
}

}  // namespace quorvane
