// Cloud sync commands: the status the page polls, the sync switch, the onboarding choices, one
// upload pass, and the cloud's sessions with their restore. The status, the pass and the three
// session commands answer failures as the structured record the page retries on; the others as text.
#include "app_state/app_state.h"
#include "app_state/cloud_sync_operations.h"
#include "cloud_sync/engine.h"
#include "commands/arg_binder.h"
#include "commands/argument_names.h"
#include "commands/families.h"
#include "commands/input_records.h"

namespace quorvane::commands {
namespace {

// Folds the two ways a person can be missing, no input record at all and a record without
// `personId`, into one nullopt, so the engine calls below handle a single case. A record with
// personId "p1" gives "p1".
std::optional<std::string> hint_of(const std::optional<CloudSyncStatusRequestInput>& input) {
    return input ? input->person_id : std::nullopt;
}

// Each entry works in two steps: the binder decodes the arguments, then the returned Work runs
// with a clone of the state. The Work captures its values by copy because the binder and the
// ArgBinder it reads are gone from its view by then. The step that fails decides the error's form:
// a binding error is answered as text even for a Structured entry, while an error from the Work
// follows the entry's ErrorForm.
const CommandDef kCloudSyncCommands[] = {
    {"get_cloud_sync_status", Mode::Async, ErrorForm::Structured,
     [](ArgBinder& args) -> Result<Work> {
         auto input = TRY(args.optional_record<CloudSyncStatusRequestInput>(arg::kInput));
         return Work([=](AppState& state) -> Result<OrderedJson> {
             return answer(TRY(cloud_sync_engine(state).status_snapshot_with_hint(hint_of(input))));
         });
     }},
    {"set_cloud_sync_enabled", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto input = TRY(args.record<CloudSyncSetEnabledInput>(arg::kInput));
         return Work([=](AppState& state) -> Result<OrderedJson> {
             return answer(
                 TRY(cloud_sync_engine(state).set_sync_enabled_for_active_workspace(input.enabled, input.person_id)));
         });
     }},
    {"confirm_cloud_sync_onboarding_decision", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto enabled = TRY(args.boolean(arg::kEnabled));
         return Work([=](AppState& state) -> Result<OrderedJson> {
             return answer(
                 TRY(cloud_sync_engine(state).confirm_local_sync_onboarding_decision_for_active_workspace(enabled)));
         });
     }},
    {"confirm_cloud_sync_onboarding_decisions", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto input = TRY(args.record<CloudSyncOnboardingConfirmationInput>(arg::kInput));
         return Work([=](AppState& state) -> Result<OrderedJson> {
             // Two types share this name: the decoded record in quorvane::commands and the one in
             // cloud_sync that the operation takes. The qualified name picks the second, and the
             // loop copies one into the other.
             std::vector<cloud_sync::CloudSyncWorkspacePreferenceInput> preferences;
             // The braces fill the target by position, so workspace id and flag must stay in the
             // order of its members. Order and duplicates are kept, and an empty list stays empty.
             for (const auto& p : input.preferences) preferences.push_back({p.workspace_id, p.enabled});
             return answer(TRY(confirm_cloud_sync_onboarding_decisions(state, preferences, input.person_id)));
         });
     }},
    {"run_cloud_sync_outbox", Mode::Async, ErrorForm::Structured,
     [](ArgBinder& args) -> Result<Work> {
         auto input = TRY(args.optional_record<CloudSyncStatusRequestInput>(arg::kInput));
         return Work([=](AppState& state) -> Result<OrderedJson> {
             return answer(TRY(cloud_sync_engine(state).run_outbox_once(hint_of(input))));
         });
     }},
    {"get_cloud_session_list", Mode::Async, ErrorForm::Structured,
     [](ArgBinder& args) -> Result<Work> {
         // An absent limit or offset travels on as an empty optional; no default and no range is
         // applied here.
         auto limit = TRY(args.optional_integer(arg::kLimit));
         auto offset = TRY(args.optional_integer(arg::kOffset));
         return Work([=](AppState& state) -> Result<OrderedJson> {
             return answer(TRY(list_named_cloud_sessions(state, limit, offset)));
         });
     }},
    {"get_cloud_session_detail", Mode::Async, ErrorForm::Structured,
     [](ArgBinder& args) -> Result<Work> {
         auto id = TRY(args.text(arg::kCloudManifestId));
         return Work([=](AppState& state) -> Result<OrderedJson> {
             return answer(TRY(cloud_sync_engine(state).get_cloud_session_detail(id)));
         });
     }},
    {"restore_cloud_session_manifest", Mode::Async, ErrorForm::Structured,
     [](ArgBinder& args) -> Result<Work> {
         auto id = TRY(args.text(arg::kCloudManifestId));
         return Work([=](AppState& state) -> Result<OrderedJson> {
             return answer(TRY(cloud_sync_engine(state).restore_manifest_from_cloud(id)));
         });
     }},
};

}  // namespace

// The dispatcher's table keeps pointers to these elements, so the span must view the static array
// and not a temporary. A new entry also needs its row in command_names.h.
std::span<const CommandDef> cloud_sync_commands() { return kCloudSyncCommands; }

}  // namespace quorvane::commands
