// The page's TypeScript interfaces of the records the commands receive whole, generated from the
// field tables the commands decode them with, and the names of the arguments the commands read;
// `quorvane-dev records` writes them after the records the page receives.
#pragma once

#include <string>

#include "commands/argument_names.h"
#include "commands/input_records.h"
#include "models/record_fields.h"

namespace quorvane::commands {

template <quorvane::records::Record... Ts>
std::string input_interfaces() {
    std::string out;
    ((out += "\n" + quorvane::records::typescript_interface<Ts>(true)), ...);
    return out;
}

inline std::string page_inputs_typescript() {
    return input_interfaces<CreateProjectThreadInput, ImportProjectThreadInput, SendProjectThreadMessageInput,
                            SteerProjectThreadInput, ForkProjectThreadInput, RenameProjectThreadInput,
                            RespondProjectThreadApprovalInput, CreateProjectWorktreeInput, RelinkSessionProjectInput,
                            CloudSyncStatusRequestInput, CloudSyncSetEnabledInput, CloudSyncWorkspacePreferenceInput,
                            CloudSyncOnboardingConfirmationInput>() +
           arg::argument_names_typescript();
}

}  // namespace quorvane::commands
