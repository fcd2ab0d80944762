// The names of the arguments the commands read, in one table: the binders name an argument from it
// and the page's `ArgumentName` type is generated from it (`quorvane-dev records`).
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace quorvane::commands::arg {

// The values are the exact member names `lookup` searches for, case included. Changing one changes
// what the page has to send, while renaming the constant alone does not.
inline constexpr std::string_view kAcceptLegalDocuments = "acceptLegalDocuments";
// `with_account_id` reads this name for the commands bound through it, so a new value here changes
// them all at once.
inline constexpr std::string_view kAccountId = "accountId";
inline constexpr std::string_view kApiKey = "apiKey";
inline constexpr std::string_view kCallId = "callId";
inline constexpr std::string_view kCloudManifestId = "cloudManifestId";
inline constexpr std::string_view kCode = "code";
inline constexpr std::string_view kDefaults = "defaults";
inline constexpr std::string_view kDeleteSnapshots = "deleteSnapshots";
inline constexpr std::string_view kDisplayName = "displayName";
inline constexpr std::string_view kEditorOverride = "editorOverride";
inline constexpr std::string_view kEmail = "email";
inline constexpr std::string_view kEnabled = "enabled";
inline constexpr std::string_view kIncludeArchived = "includeArchived";
inline constexpr std::string_view kIncludeTokenUsage = "includeTokenUsage";
inline constexpr std::string_view kInput = "input";
inline constexpr std::string_view kLimit = "limit";
inline constexpr std::string_view kMessage = "message";
inline constexpr std::string_view kOffset = "offset";
inline constexpr std::string_view kPassword = "password";
inline constexpr std::string_view kPath = "path";
inline constexpr std::string_view kPort = "port";
inline constexpr std::string_view kProjectId = "projectId";
inline constexpr std::string_view kReason = "reason";
inline constexpr std::string_view kSentiment = "sentiment";
inline constexpr std::string_view kSessionId = "sessionId";
inline constexpr std::string_view kSettings = "settings";
inline constexpr std::string_view kThreadId = "threadId";
inline constexpr std::string_view kValue = "value";
inline constexpr std::string_view kWorkspaceId = "workspaceId";
inline constexpr std::string_view kWorkspaceName = "workspaceName";
inline constexpr std::string_view kWorktreeId = "worktreeId";

// Filled by hand: a constant left out still compiles and still binds, but its name is then absent
// from the generated type. The order here is the order of the names in that type.
inline constexpr std::array kAll{
    kAcceptLegalDocuments, kAccountId, kApiKey, kCallId, kCloudManifestId, kCode, kDefaults, kDeleteSnapshots,
    kDisplayName, kEditorOverride, kEmail, kEnabled, kIncludeArchived, kIncludeTokenUsage, kInput, kLimit, kMessage,
    kOffset, kPassword, kPath, kPort, kProjectId, kReason, kSentiment, kSessionId, kSettings, kThreadId, kValue,
    kWorkspaceId, kWorkspaceName, kWorktreeId};

// `export type ArgumentName = 'a' | 'b' ...`, one name a line.
inline std::string argument_names_typescript() {
    // The text opens with a line break, so it can follow other generated text without running into
    // its last line.
    std::string out = "\n// Every argument name a command reads.\nexport type ArgumentName =\n";
    // The first name gets a leading `|` as well, which TypeScript allows, so no entry needs
    // special treatment: `accountId` gives the line "  | 'accountId'". Names are put between the
    // quotes unescaped and so must hold no quote or backslash.
    for (auto name : kAll) out += "  | '" + std::string(name) + "'\n";
    return out;
}

}  // namespace quorvane::commands::arg
