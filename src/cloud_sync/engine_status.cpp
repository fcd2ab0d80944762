// The sync choices of this device and the one status record the page reads.
#include <fmt/format.h>

#include "cloud_sync/engine.h"
#include "cloud_sync/outbox_store.h"
#include "core/text.h"
#include "db/settings_repository.h"
#include "db/workspace_repository.h"
#include "models/workspace.h"

namespace quorvane::cloud_sync {

namespace {

// The switch is keyed by workspace alone, the decision by person and workspace. Changing either
// prefix would orphan the values already stored under it.
constexpr std::string_view kEnabledPrefix = "cloud_sync_enabled:";
constexpr std::string_view kDecisionPrefix = "cloud_sync_onboarding_decision:";
constexpr std::string_view kPersonSetting = "desktop_cloud_auth_person_id";
constexpr std::string_view kMissingPerson = "Missing desktop cloud person id for local sync onboarding decision.";

// Person p1 in workspace w1 gives "cloud_sync_onboarding_decision:p1:w1". The status record shows
// this same key in its debug fields, so both must be built here.
std::string decision_key(std::string_view person, std::string_view workspace) {
    return fmt::format("{}{}:{}", kDecisionPrefix, person, workspace);
}

// Sync is off unless the stored word is "true" after trimming and lowercasing: " TRUE " counts as
// on, while "1", "yes" or no row at all count as off.
Result<bool> read_workspace_sync_enabled(db::Connection& conn, std::string_view workspace) {
    auto stored = TRY(app_setting_value(conn, workspace_scoped_setting_key(kEnabledPrefix, workspace)));
    return stored && ascii_lower(trim(*stored)) == "true";
}

// A missing row and an unknown word both mean that no decision was made, which callers must keep
// apart from a clear "disabled".
Result<std::optional<std::string>> read_local_sync_decision(db::Connection& conn, std::string_view person,
                                                           std::string_view workspace) {
    auto stored = TRY(app_setting_value(conn, decision_key(person, workspace)));
    if (!stored) return std::optional<std::string>();
    std::string word = ascii_lower(trim(*stored));
    if (word != "enabled" && word != "disabled") return std::optional<std::string>();
    return std::optional<std::string>(std::move(word));
}

// Writes both records so that the person's decision and the shared switch agree. The decision goes
// first; if that write fails, the switch is left as it was.
Status set_local_sync_decision(db::Connection& conn, std::string_view person, std::string_view workspace, bool enabled) {
    TRY_STATUS(set_app_setting(conn, decision_key(person, workspace), enabled ? "enabled" : "disabled"));
    return set_app_setting(conn, workspace_scoped_setting_key(kEnabledPrefix, workspace), enabled ? "true" : "false");
}

// Turns blank text into nullopt, so that an empty id cannot pass for a person or become part of a
// key.
std::optional<std::string> non_blank(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string_view trimmed = trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace

// The person the decisions are kept for. A hint from the page counts only when it is the person
// signed in here; the page may hold a stale or foreign id, and taking it would file this device's
// choice under someone else.
Result<std::optional<std::string>> CloudSyncEngine::resolve_person(const std::optional<std::string>& hint,
                                                                   bool store_restored) const {
    // The hint does not change which person is returned, just whether a person found through the
    // session is stored. With hint p2, session person p1 and `store_restored` false, the answer is
    // p1 and nothing is written.
    const auto wanted = non_blank(hint);
    std::optional<std::string> stored;
    {
        // The block closes this connection before the session is restored below.
        auto conn = TRY(database_.connect());
        stored = non_blank(TRY(app_setting_value(conn, kPersonSetting)));
    }
    // A stored id wins at once, without restoring the session or looking at the hint.
    if (stored) return stored;
    const auto client = TRY(cloud_auth_client());
    const auto state = TRY(client.restore_session());
    // Being signed out is a normal answer here, not an error; callers that cannot go on without a
    // person turn it into one.
    if (!state.session) return std::optional<std::string>();
    auto person = non_blank(state.session->person.id);
    if (!person) return std::optional<std::string>();
    // `person` is known to be set here, so an absent hint cannot match it by both being empty.
    if (store_restored || wanted == person) {
        auto conn = TRY(database_.connect());
        TRY_STATUS(set_app_setting(conn, kPersonSetting, *person));
    }
    return person;
}

// For callers that must have a person to file a decision under. It passes false, so a restored id
// is stored just when the hint agrees with it.
Result<std::string> CloudSyncEngine::resolve_current_cloud_person_id(const std::optional<std::string>& hint) const {
    auto person = TRY(resolve_person(hint, false));
    if (!person) return Error(std::string(kMissingPerson));
    return std::move(*person);
}

Result<bool> CloudSyncEngine::sync_enabled_for(std::string_view workspace_id) const {
    auto conn = TRY(database_.connect());
    return read_workspace_sync_enabled(conn, workspace_id);
}

// The switch is the workspace's, shared by every account signed in here; what this person said on
// this device is the decision. Nothing goes up for someone who has not chosen on, whatever another
// account left the switch at.
Result<bool> CloudSyncEngine::person_chose_sync(std::string_view person, std::string_view workspace_id) const {
    auto conn = TRY(database_.connect());
    // An absent decision compares unequal to "enabled", so someone who has not been asked yet
    // counts as not having chosen sync.
    return TRY(read_local_sync_decision(conn, person, workspace_id)) == std::optional<std::string>("enabled");
}

// Besides reading, this may write: it can store the restored person id, and it adopts the outbox
// for that person. The adoption has to come before the counts below, or they would describe the
// outbox as it stood for whoever used it before.
Result<CloudSyncStatusSnapshot> CloudSyncEngine::status_snapshot_with_hint(const std::optional<std::string>& hint) const {
    const ActiveWorkspaceSummary active = TRY(db::workspaces::active_workspace_summary(database_));
    auto conn = TRY(database_.connect());
    const auto person = non_blank(TRY(resolve_person(hint, true)));

    // Counted for the account asked about, never another account's uploads read as its own.
    if (person) TRY(adopt_outbox_for_person(conn, active.id, *person, now()));

    CloudSyncStatusSnapshot s;
    s.workspace_id = active.id;
    s.workspace_name = active.name;
    s.workspace_kind = active.kind;
    auto& debug = s.debug_identity;
    debug.resolved_person_id = person;
    debug.resolved_workspace_id = active.id;
    // Without a person there is no decision key to show, so these fields keep their defaults,
    // while the switch's key below depends on the workspace alone.
    if (person) {
        debug.decision_key = decision_key(*person, active.id);
        debug.local_decision_for_resolved_key = TRY(read_local_sync_decision(conn, *person, active.id));
        debug.has_decision_for_resolved_key = debug.local_decision_for_resolved_key.has_value();
    }
    debug.sync_enabled_key = workspace_scoped_setting_key(kEnabledPrefix, active.id);

    for (const auto& w : TRY(db::workspaces::list_local_workspaces(database_))) {
        // Starts from the shared switch with no decision. That stands for workspaces of another
        // kind and when no person is known.
        CloudSyncWorkspacePreference p{w.id, w.name, w.kind, w.is_active, TRY(read_workspace_sync_enabled(conn, w.id)),
                                       false, std::nullopt};
        if (person && is_personal_workspace_kind(w.kind)) {
            p.local_sync_decision = TRY(read_local_sync_decision(conn, *person, w.id));
            // On for this person only when they chose it: another account's switch is not their word.
            p.sync_enabled = p.sync_enabled && p.local_sync_decision == std::optional<std::string>("enabled");
        }
        // Set after the decision has been read. With the switch on and no decision by this person,
        // the entry ends up as off and undecided.
        p.has_local_sync_decision = p.local_sync_decision.has_value();
        s.workspace_preferences.push_back(std::move(p));
    }
    // The top-level fields are copied from the active workspace's entry instead of being worked
    // out again, so the two cannot disagree. If the list has no such entry, they keep their
    // defaults.
    for (const auto& p : s.workspace_preferences) {
        if (p.workspace_id != active.id) continue;
        s.sync_enabled = p.sync_enabled;
        s.has_local_sync_decision = p.has_local_sync_decision;
        s.local_sync_decision = p.local_sync_decision;
        break;
    }

    // Signed in means here that a refresh token is stored; it does not depend on whether a person
    // was resolved above.
    s.is_signed_in = TRY(TRY(cloud_auth_client()).has_stored_refresh_token());
    // Pending covers the four in-flight statuses plus "queued", so the two counts overlap and must
    // not be added up. Two queued rows and one uploading give 3 pending and 1 in flight.
    s.pending_upload_count =
        TRY(count_outbox_statuses(conn, active.id, {"queued", "awaiting_projection", "pending", "in_progress", "uploading"}));
    s.in_flight_upload_count =
        TRY(count_outbox_statuses(conn, active.id, {"uploading", "awaiting_projection", "pending", "in_progress"}));
    s.failed_upload_count = TRY(count_outbox_statuses(conn, active.id, {"failed"}));
    s.projected_upload_count = TRY(count_outbox_statuses(conn, active.id, {"projected"}));
    s.superseded_upload_count = TRY(count_outbox_statuses(conn, active.id, {"superseded"}));
    s.blocked_upload_count = TRY(count_outbox_statuses(conn, active.id, {"blocked"}));

    const bool personal = is_personal_workspace_kind(active.kind);
    // Failed uploads do not enter into this, so a "degraded" workspace can still upload.
    s.can_upload = s.is_signed_in && s.sync_enabled && personal;
    // The first match wins, so the order is the priority. One failed and five pending uploads read
    // as "degraded", not "syncing", and a workspace of another kind with its switch off reads as
    // "disabled", not "blocked_workspace_kind".
    s.sync_state = !s.is_signed_in                ? "signed_out"
                   : !s.sync_enabled              ? "disabled"
                   : !personal                    ? "blocked_workspace_kind"
                   : s.failed_upload_count > 0    ? "degraded"
                   : s.pending_upload_count > 0   ? "syncing"
                                                  : "healthy";
    s.last_attempted_sync_at =
        TRY(app_setting_value(conn, workspace_scoped_setting_key(kLastAttemptedPrefix, active.id)));
    s.last_successful_sync_at =
        TRY(app_setting_value(conn, workspace_scoped_setting_key(kLastSuccessPrefix, active.id)));
    s.last_error = TRY(app_setting_value(conn, workspace_scoped_setting_key(kLastErrorPrefix, active.id)));
    s.vocabulary = sync_vocabulary();
    return s;
}

Result<CloudSyncStatusSnapshot> CloudSyncEngine::set_sync_enabled_for_active_workspace(
    bool enabled, const std::optional<std::string>& hint) const {
    const ActiveWorkspaceSummary active = TRY(db::workspaces::active_workspace_summary(database_));
    // Switching sync in the settings is the signed-in person's word for this workspace, kept as
    // their decision too: the switch alone is shared with every other account of this device.
    const auto person = TRY(resolve_person(hint, true));
    {
        auto conn = TRY(database_.connect());
        // Without a known person, or in another kind of workspace, there is nobody to file a
        // decision for and just the switch is written.
        if (person && is_personal_workspace_kind(active.kind))
            TRY_STATUS(set_local_sync_decision(conn, *person, active.id, enabled));
        else
            TRY_STATUS(set_app_setting(conn, workspace_scoped_setting_key(kEnabledPrefix, active.id),
                                       enabled ? "true" : "false"));
    }
    // Read back from the database after the block has closed its connection, so the caller sees
    // what was stored and not what was asked for.
    return status_snapshot_with_hint(hint);
}

Result<CloudSyncStatusSnapshot> CloudSyncEngine::confirm_local_sync_onboarding_decisions(
    const std::vector<CloudSyncWorkspacePreferenceInput>& preferences, const std::optional<std::string>& hint) const {
    const ActiveWorkspaceSummary active = TRY(db::workspaces::active_workspace_summary(database_));
    const auto workspaces = TRY(db::workspaces::list_local_workspaces(database_));
    auto conn = TRY(database_.connect());
    // Resolved before the loop, so a missing person ends the call before any preference is
    // written.
    const std::string person = TRY(resolve_current_cloud_person_id(hint));
    bool active_enabled = false;
    for (const auto& preference : preferences) {
        // Ids are matched against this device's own list, so a preference for a workspace that is
        // not on it is refused instead of leaving a stray setting behind.
        auto found = std::find_if(workspaces.begin(), workspaces.end(),
                                  [&](const LocalWorkspaceSummary& w) { return w.id == preference.workspace_id; });
        if (found == workspaces.end())
            return Error::format("Unknown workspace id for local sync onboarding decision: {}", preference.workspace_id);
        if (is_personal_workspace_kind(found->kind)) {
            TRY_STATUS(set_local_sync_decision(conn, person, found->id, preference.enabled));
        } else {
            // Turning sync off is accepted for these workspaces, so the page may send its whole
            // list; turning it on is refused. No personal decision is recorded for them.
            if (preference.enabled) return Error("Cloud sync onboarding decisions are personal-workspace only in v1.");
            TRY_STATUS(set_app_setting(conn, workspace_scoped_setting_key(kEnabledPrefix, found->id), "false"));
        }
        if (found->id == active.id && preference.enabled) active_enabled = true;
    }
    // Leaving the active workspace out of the list counts as off. This clears just the switch: a
    // workspace that was not named gets no "disabled" decision for this person.
    if (!active_enabled)
        TRY_STATUS(set_app_setting(conn, workspace_scoped_setting_key(kEnabledPrefix, active.id), "false"));
    return status_snapshot_with_hint(std::nullopt);
}

Result<CloudSyncStatusSnapshot> CloudSyncEngine::confirm_local_sync_onboarding_decision_for_active_workspace(
    bool enabled) const {
    const ActiveWorkspaceSummary active = TRY(db::workspaces::active_workspace_summary(database_));
    // Stricter than the list form above: for a workspace of another kind even "off" is an error
    // here.
    if (!is_personal_workspace_kind(active.kind))
        return Error("Local sync onboarding decisions are personal-workspace only in v1.");
    auto conn = TRY(database_.connect());
    const std::string person = TRY(resolve_current_cloud_person_id(std::nullopt));
    TRY_STATUS(set_local_sync_decision(conn, person, active.id, enabled));
    return status_snapshot_with_hint(std::nullopt);
}

}  // namespace quorvane::cloud_sync
