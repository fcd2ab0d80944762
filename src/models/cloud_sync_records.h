// The cloud-sync records the page receives: this device's sync status with its choice per
// workspace, the result of one upload pass, the cloud's sessions as it lists and details them, and
// a restore. Every member is always written; an absent optional one as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "models/record_fields.h"

namespace quorvane {

// One workspace's row in CloudSyncStatusSnapshot::workspace_preferences. A record nobody has
// filled in already reads as a workspace without a choice: the three flags are false and
// local_sync_decision is absent. The strings start empty and are written as "" rather than null,
// so the ids and names have to be set before the record is sent.
struct CloudSyncWorkspacePreference {
    std::string workspace_id;
    std::string workspace_name;
    std::string workspace_kind;
    bool is_active = false;
    // Kept apart from the decision below, because false alone is ambiguous: together with
    // "disabled" it means sync was turned down on this device, and together with null it means
    // nothing was chosen here.
    bool sync_enabled = false;
    // Nothing in the type ties this flag to local_sync_decision, so code that fills the record
    // sets both: true with "enabled" or "disabled", false with no value.
    bool has_local_sync_decision = false;
    std::optional<std::string> local_sync_decision;  // "enabled" or "disabled"

    // A literal, so renaming the struct does not change it; the two have to be edited together if
    // they are to stay equal.
    static constexpr std::string_view record_name = "CloudSyncWorkspacePreference";
    // The one description of the record's JSON form. It pairs keys with pointers to members, not
    // with values, so it needs no object and can be evaluated at compile time. A member added to
    // the struct but not to this table compiles without complaint and is missing from the JSON.
    static constexpr auto record_fields() {
        using T = CloudSyncWorkspacePreference;
        using records::field;
        // A tuple, because the entries differ in type: string, bool and optional members each give
        // another pointer type. The order of the entries is the order of the keys, so moving one
        // moves it in the output.
        return std::make_tuple(field("workspaceId", &T::workspace_id), field("workspaceName", &T::workspace_name),
                               field("workspaceKind", &T::workspace_kind), field("isActive", &T::is_active),
                               field("syncEnabled", &T::sync_enabled),
                               field("hasLocalSyncDecision", &T::has_local_sync_decision),
                               field("localSyncDecision", &T::local_sync_decision));
    }
};

// Which person and settings keys the status was read for, so a wrong choice can be traced.
struct CloudSyncDebugIdentitySnapshot {
    // This and decision_key may be absent, while the workspace id and sync_enabled_key are plain
    // strings. A status read without a known person can therefore still say which workspace and
    // which sync setting it looked at.
    std::optional<std::string> resolved_person_id;
    std::string resolved_workspace_id;
    std::optional<std::string> decision_key;
    std::string sync_enabled_key;
    // The same flag and value pair as in the status, but for the resolved key. Holding the two
    // pairs next to each other shows whether the status and this key agree. As there, the flag and
    // the optional are set separately and have to match.
    bool has_decision_for_resolved_key = false;
    std::optional<std::string> local_decision_for_resolved_key;

    static constexpr std::string_view record_name = "CloudSyncDebugIdentitySnapshot";
    static constexpr auto record_fields() {
        using T = CloudSyncDebugIdentitySnapshot;
        using records::field;
        return std::make_tuple(field("resolvedPersonId", &T::resolved_person_id),
                               field("resolvedWorkspaceId", &T::resolved_workspace_id),
                               field("decisionKey", &T::decision_key), field("syncEnabledKey", &T::sync_enabled_key),
                               field("hasDecisionForResolvedKey", &T::has_decision_for_resolved_key),
                               field("localDecisionForResolvedKey", &T::local_decision_for_resolved_key));
    }
};

// The words of the outbox and the cloud, in the order the page lists them.
struct CloudSyncVocabulary {
    // Vectors, because position matters: sorting these words or passing them through a set would
    // change the order on the page. The same record is part of the status, the session list and
    // the session detail, so the three answers have to be filled from the same lists to agree.
    std::vector<std::string> upload_states;
    std::vector<std::string> projection_statuses;
    std::vector<std::string> outbox_statuses;

    static constexpr std::string_view record_name = "CloudSyncVocabulary";
    static constexpr auto record_fields() {
        using T = CloudSyncVocabulary;
        using records::field;
        return std::make_tuple(field("uploadStates", &T::upload_states),
                               field("projectionStatuses", &T::projection_statuses),
                               field("outboxStatuses", &T::outbox_statuses));
    }
};

// The full sync state for one workspace, with the choices of the others attached. It holds the
// identity, preference and vocabulary records by value, so their definitions have to stay above
// it, and CloudSyncRunResult, which holds this one, has to stay below.
struct CloudSyncStatusSnapshot {
    std::string workspace_id;
    std::string workspace_name;
    std::string workspace_kind;
    bool sync_enabled = false;
    bool has_local_sync_decision = false;
    // Repeats the choice for the workspace named at the top of this record, with the same pairing
    // as in CloudSyncWorkspacePreference: absent exactly when has_local_sync_decision is false.
    std::optional<std::string> local_sync_decision;
    bool is_signed_in = false;
    // Separate from is_signed_in and sync_enabled and not computed from them here, so the code
    // that fills the record decides it. Starting at false means a half-filled status does not
    // offer an upload.
    bool can_upload = false;
    // Not optional, so a state left unset reaches the page as an empty string and not as null.
    std::string sync_state;
    // Six counts follow, one for each state an upload is counted under. There is no total and no
    // check between them: an upload that moves from pending to in flight has to leave the first
    // count and enter the second, or it shows up twice.
    std::int64_t pending_upload_count = 0;
    std::int64_t in_flight_upload_count = 0;
    std::int64_t failed_upload_count = 0;
    std::int64_t projected_upload_count = 0;
    std::int64_t superseded_upload_count = 0;
    std::int64_t blocked_upload_count = 0;
    // The attempt and the success are separate times, since one can exist without the other: after
    // a first attempt that failed, lastAttemptedSyncAt has a value and lastSuccessfulSyncAt is
    // null.
    std::optional<std::string> last_attempted_sync_at;
    std::optional<std::string> last_successful_sync_at;
    std::optional<std::string> last_error;
    // Becomes a nested object through its own field table, so a key added there appears under
    // debugIdentity without a change here.
    CloudSyncDebugIdentitySnapshot debug_identity;
    std::vector<CloudSyncWorkspacePreference> workspace_preferences;
    CloudSyncVocabulary vocabulary;

    static constexpr std::string_view record_name = "CloudSyncStatusSnapshot";
    static constexpr auto record_fields() {
        using T = CloudSyncStatusSnapshot;
        using records::field;
        return std::make_tuple(
            field("workspaceId", &T::workspace_id), field("workspaceName", &T::workspace_name),
            field("workspaceKind", &T::workspace_kind), field("syncEnabled", &T::sync_enabled),
            field("hasLocalSyncDecision", &T::has_local_sync_decision),
            field("localSyncDecision", &T::local_sync_decision), field("isSignedIn", &T::is_signed_in),
            field("canUpload", &T::can_upload), field("syncState", &T::sync_state),
            field("pendingUploadCount", &T::pending_upload_count),
            field("inFlightUploadCount", &T::in_flight_upload_count),
            field("failedUploadCount", &T::failed_upload_count),
            field("projectedUploadCount", &T::projected_upload_count),
            field("supersededUploadCount", &T::superseded_upload_count),
            field("blockedUploadCount", &T::blocked_upload_count),
            field("lastAttemptedSyncAt", &T::last_attempted_sync_at),
            field("lastSuccessfulSyncAt", &T::last_successful_sync_at), field("lastError", &T::last_error),
            field("debugIdentity", &T::debug_identity), field("workspacePreferences", &T::workspace_preferences),
            field("vocabulary", &T::vocabulary));
    }
};

// The counts describe a single pass and start at zero, so a pass that found nothing to do is a
// valid result with four zeros and a status.
struct CloudSyncRunResult {
    std::int64_t scanned_manifest_count = 0;
    std::int64_t attempted_upload_count = 0;
    std::int64_t completed_upload_count = 0;
    // Shares its key with a count inside the status, one level down. The two answer different
    // questions: a pass with one failure gives failedUploadCount 1 here, while
    // status.failedUploadCount can be higher if earlier failures are still on record.
    std::int64_t failed_upload_count = 0;
    // Sent along with the counts, so the page can update its view from this one answer instead of
    // pairing it with a separately fetched status.
    CloudSyncStatusSnapshot status;

    static constexpr std::string_view record_name = "CloudSyncRunResult";
    static constexpr auto record_fields() {
        using T = CloudSyncRunResult;
        using records::field;
        return std::make_tuple(field("scannedManifestCount", &T::scanned_manifest_count),
                               field("attemptedUploadCount", &T::attempted_upload_count),
                               field("completedUploadCount", &T::completed_upload_count),
                               field("failedUploadCount", &T::failed_upload_count), field("status", &T::status));
    }
};

// Has neither an optional member nor an error text, so it can describe only a restore that went
// through. A failed one has to be reported in some other way than by leaving these strings empty.
struct CloudSessionRestoreResult {
    // This id, the session id and the version hash have the same keys as in CloudSessionSummary,
    // which lets the page match a restore to the row it was started from.
    std::string cloud_manifest_id;
    std::string session_id;
    std::string session_version_sha256;
    std::string local_source_path;
    std::string restored_at;

    static constexpr std::string_view record_name = "CloudSessionRestoreResult";
    static constexpr auto record_fields() {
        using T = CloudSessionRestoreResult;
        using records::field;
        return std::make_tuple(field("cloudManifestId", &T::cloud_manifest_id), field("sessionId", &T::session_id),
                               field("sessionVersionSha256", &T::session_version_sha256),
                               field("localSourcePath", &T::local_source_path),
                               field("restoredAt", &T::restored_at));
    }
};

// One stored version of a session in the cloud, as the cloud's list gives it, with the title and
// project name this device's store gives the session when it holds it: the cloud knows neither,
// and its reply is read without them (cloud_sync/cloud_records.h).
struct CloudSessionSummary {
    std::string cloud_manifest_id;
    // Not unique within a list: two stored versions of one session give two summaries with the
    // same session_id. Tell them apart by the manifest id or the version hash.
    std::string session_id;
    std::string session_version_sha256;
    std::optional<std::string> started_at;
    std::optional<std::string> updated_at;
    std::string committed_at;
    // Optional where committed_at is not: a version has a commit time as soon as it is listed, but
    // may have no projection time yet. In that case projectedAt is null and projection_status
    // still carries a word.
    std::optional<std::string> projected_at;
    std::string projection_status;
    bool is_canonical_version = false;
    // The list carries numbers where CloudSessionDetailSnapshot carries the turns and calls
    // themselves, so a long list stays small.
    std::int64_t turn_count = 0;
    std::int64_t tool_call_count = 0;
    // Added from this device's store after the cloud's reply has been read. A session the device
    // does not hold keeps both local fields null, and the page then has only the ids and times to
    // show.
    std::optional<std::string> local_title;
    std::optional<std::string> local_project_name;

    static constexpr std::string_view record_name = "CloudSessionSummary";
    static constexpr auto record_fields() {
        using T = CloudSessionSummary;
        using records::field;
        return std::make_tuple(field("cloudManifestId", &T::cloud_manifest_id), field("sessionId", &T::session_id),
                               field("sessionVersionSha256", &T::session_version_sha256),
                               field("startedAt", &T::started_at), field("updatedAt", &T::updated_at),
                               field("committedAt", &T::committed_at), field("projectedAt", &T::projected_at),
                               field("projectionStatus", &T::projection_status),
                               field("isCanonicalVersion", &T::is_canonical_version),
                               field("turnCount", &T::turn_count), field("toolCallCount", &T::tool_call_count),
                               field("localTitle", &T::local_title),
                               field("localProjectName", &T::local_project_name));
    }
};

// The answer for the session list. Its rows are held by value, so CloudSessionSummary has to be
// defined first.
struct CloudSessionListSnapshot {
    std::vector<CloudSessionSummary> sessions;
    // Set on its own and not derived from sessions.size(), so both have to be filled. If the list
    // holds only part of the sessions, say 50 of 120, this is the member that can say 120.
    std::int64_t total_count = 0;
    CloudSyncVocabulary vocabulary;

    static constexpr std::string_view record_name = "CloudSessionListSnapshot";
    static constexpr auto record_fields() {
        using T = CloudSessionListSnapshot;
        using records::field;
        return std::make_tuple(field("sessions", &T::sessions), field("totalCount", &T::total_count),
                               field("vocabulary", &T::vocabulary));
    }
};

// The measurable side of one turn: its place, role, times and token counts. The text of the turn
// has no member here, unlike in ConversationTurnData.
struct CloudSessionTurnFact {
    std::string turn_id;
    // The turn's position as a number of its own, so order does not have to be read from turn_id
    // or from a start time that may be absent.
    std::int64_t turn_index = 0;
    std::string role;
    std::optional<std::string> started_at;
    // Absent on its own when a turn has a start but no recorded end; a reader computing a duration
    // has to check both times.
    std::optional<std::string> completed_at;
    std::int64_t input_tokens = 0;
    std::int64_t output_tokens = 0;
    std::int64_t reasoning_tokens = 0;

    static constexpr std::string_view record_name = "CloudSessionTurnFact";
    static constexpr auto record_fields() {
        using T = CloudSessionTurnFact;
        using records::field;
        return std::make_tuple(field("turnId", &T::turn_id), field("turnIndex", &T::turn_index),
                               field("role", &T::role), field("startedAt", &T::started_at),
                               field("completedAt", &T::completed_at), field("inputTokens", &T::input_tokens),
                               field("outputTokens", &T::output_tokens),
                               field("reasoningTokens", &T::reasoning_tokens));
    }
};

// One tool call as figures and labels. It gives the size of the output but neither the output nor
// the arguments, which ConversationToolCallData has in full.
struct CloudSessionToolCallFact {
    // The link to CloudSessionTurnFact::turn_id. Calls are not nested in their turn, so this is
    // how a reader groups them.
    std::string turn_id;
    std::string tool_call_id;
    std::string wrapper_tool;
    std::optional<std::string> operation_intent;
    std::optional<std::string> intent_category;
    std::string status;
    // Not optional, so an unset duration is written as 0, where ConversationToolCallData would
    // write null.
    std::int64_t duration_ms = 0;
    std::int64_t output_bytes = 0;
    std::optional<std::string> started_at;
    std::optional<std::string> completed_at;

    static constexpr std::string_view record_name = "CloudSessionToolCallFact";
    static constexpr auto record_fields() {
        using T = CloudSessionToolCallFact;
        using records::field;
        return std::make_tuple(field("turnId", &T::turn_id), field("toolCallId", &T::tool_call_id),
                               field("wrapperTool", &T::wrapper_tool),
                               field("operationIntent", &T::operation_intent),
                               field("intentCategory", &T::intent_category), field("status", &T::status),
                               field("durationMs", &T::duration_ms), field("outputBytes", &T::output_bytes),
                               field("startedAt", &T::started_at), field("completedAt", &T::completed_at));
    }
};

// One version with its turns and tool calls; the list's two counts are not part of it.
struct CloudSessionDetailSnapshot {
    std::string cloud_manifest_id;
    std::string session_id;
    std::string session_version_sha256;
    std::optional<std::string> started_at;
    std::optional<std::string> updated_at;
    std::string committed_at;
    std::optional<std::string> projected_at;
    std::string projection_status;
    bool is_canonical_version = false;
    // Turns and tool calls are two flat lists side by side, joined by turn_id. For example, two
    // turns with three calls in the second give two entries here and three in tool_calls, those
    // three sharing one turn_id. Because both lists are present, their lengths replace the counts
    // of the summary.
    std::vector<CloudSessionTurnFact> turns;
    std::vector<CloudSessionToolCallFact> tool_calls;
    CloudSyncVocabulary vocabulary;

    static constexpr std::string_view record_name = "CloudSessionDetailSnapshot";
    static constexpr auto record_fields() {
        using T = CloudSessionDetailSnapshot;
        using records::field;
        // The first nine entries use the same keys in the same order as the summary's, so the page
        // can read the shared part of both records alike. A key changed in one table has to be
        // changed in the other too.
        return std::make_tuple(field("cloudManifestId", &T::cloud_manifest_id), field("sessionId", &T::session_id),
                               field("sessionVersionSha256", &T::session_version_sha256),
                               field("startedAt", &T::started_at), field("updatedAt", &T::updated_at),
                               field("committedAt", &T::committed_at), field("projectedAt", &T::projected_at),
                               field("projectionStatus", &T::projection_status),
                               field("isCanonicalVersion", &T::is_canonical_version), field("turns", &T::turns),
                               field("toolCalls", &T::tool_calls), field("vocabulary", &T::vocabulary));
    }
};

// These overloads sit in the namespace of the records so that argument-dependent lookup finds them
// from generic JSON code. A new record needs its declaration here and its definition in the .cpp;
// with the first alone, a use of it fails at link time.
void to_json(OrderedJson& j, const CloudSyncWorkspacePreference& v);
void to_json(OrderedJson& j, const CloudSyncDebugIdentitySnapshot& v);
void to_json(OrderedJson& j, const CloudSyncVocabulary& v);
void to_json(OrderedJson& j, const CloudSyncStatusSnapshot& v);
void to_json(OrderedJson& j, const CloudSyncRunResult& v);
void to_json(OrderedJson& j, const CloudSessionSummary& v);
void to_json(OrderedJson& j, const CloudSessionListSnapshot& v);
void to_json(OrderedJson& j, const CloudSessionTurnFact& v);
void to_json(OrderedJson& j, const CloudSessionToolCallFact& v);
void to_json(OrderedJson& j, const CloudSessionDetailSnapshot& v);
void to_json(OrderedJson& j, const CloudSessionRestoreResult& v);

}  // namespace quorvane
