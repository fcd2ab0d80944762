// Command-intent classification: the program a shell call really runs, its operation intent,
// intent category and shape, and a redacted signature of the command line. Pure functions,
// no state, safe on any thread; the regular expressions are compiled once per process.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// The version of the classification rules below. Bump it with every change to what they derive:
// a store whose shell calls were classified under another version has them classified again,
// once, at its next start (and never at a start after that).
inline constexpr int kCommandIntentRulesVersion = 3;

struct CommandIntentMetadata {
    std::string command_text;      // after the shell wrappers were peeled off, trimmed
    std::string program_word;      // normalised, never empty
    std::string operation_intent;  // program word, maybe with one or two subcommand words
    std::string intent_category;   // read, write, discover, execute, orchestrate, browse, external-act, other
    std::string command_shape;     // simple, piped, chained, subshell
};

// From an exec_command arguments text ({"cmd": ..., "args": [...]}); nothing when the text
// is not JSON or carries no usable command.
std::optional<CommandIntentMetadata> derive_command_intent(std::string_view arguments_json);

// Whether the tool runs its command as an argument vector (`shell`'s {"command": [...]}, a
// `local_shell_call`'s action) rather than as exec_command's "cmd" text.
bool runs_argv_commands(std::string_view tool_name);

// The command of one tool call: the argument vector's command for those tools, read as
// exec_command's "cmd" would be; for any other tool, derive_command_intent of its arguments.
std::optional<CommandIntentMetadata> derive_tool_command_intent(std::string_view tool_name,
                                                                std::string_view arguments_json);

// The intent columns of one stored shell call.
struct StoredIntentColumns {
    std::optional<std::string> operation_intent;
    std::optional<std::string> intent_category;
};

// The intent columns a call stored by older capture code holds under the current classifier. A
// shell call's blank or shell-word intent, a bare program word the classifier now refines, or a
// prefix it now looks past (`cd DIR &&`, `timeout`), gives way to the derived one; its category is
// the classifier's unless it answers "other", then the stored one unless that is blank or "other",
// else inferred from the intent. Another tool's blank or "other" category is inferred again. The
// result is a fixed point: refreshing it again changes nothing.
StoredIntentColumns refresh_stored_intent_columns(std::string_view tool_name, std::string_view arguments_json,
                                                  const StoredIntentColumns& stored,
                                                  const std::optional<std::string>& extracted_command,
                                                  const std::optional<std::string>& command_category);

std::string infer_tool_category(std::string_view tool_name,
                                std::optional<std::string_view> operation_intent,
                                std::optional<std::string_view> command_category,
                                std::optional<std::string_view> intent_category);

std::vector<std::string> tokenize_shell_words(std::string_view text);

std::string normalize_command_token(std::string_view token);

std::optional<std::size_t> command_index_for_tokens(const std::vector<std::string>& words);

std::optional<std::string> derive_operation_intent(const std::vector<std::string>& words,
                                                   std::size_t program_index, std::size_t k);

std::string classify_intent_category(const std::vector<std::string>& words,
                                     std::size_t program_index, std::string_view text);

// The command line with the values of credential flags, authorization headers, secret-named
// assignments and URL user-info replaced by placeholders ("--token {token}"); the rest unchanged.
// Also what a program's error output is cleaned with before an error quotes it.
std::string redact_command_secrets(std::string_view command);

std::string build_command_signature(std::string_view working_directory,
                                    std::string_view command_text);

}  // namespace quorvane
