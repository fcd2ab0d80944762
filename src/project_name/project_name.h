// Display names for working directories that no managed project names: the git repository the
// directory belongs to (the main checkout's folder, also from a linked worktree), else the
// directory's own name, else the text as given. Runs `git rev-parse` through the program's git
// launcher, and only in a directory that may be acted on (core/working_directory.h); never fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvane::project_name {

enum class GitPaths { Absolute, AsPrinted };

// git -C DIR rev-parse [--path-format=absolute] --show-toplevel --git-common-dir: its standard
// output, or none when git cannot start, exits non-zero, prints invalid UTF-8 or outlives its limit.
std::optional<std::string> run_git_project_lookup(const std::string& directory, GitPaths paths);

// The path itself when absolute, else base joined with it (textually).
std::string to_absolute_path(std::string_view base, std::string_view path);

// Trimmed; one trailing ".git" removed from a text longer than 4 bytes; blank gives "".
std::string normalize_label(std::string_view text);

// git's output split at "\n" (one "\r" before it dropped), each line trimmed; empty lines kept.
std::vector<std::string_view> git_output_lines(std::string_view output);

// The last step of a path text, trailing separators ignored; none for the root, an empty text,
// "." or "..", and for bytes that are not valid UTF-8.
std::optional<std::string> final_component(std::string_view path);
// The path text without its last step ("/" for a step just below the root; empty for none).
std::string_view parent_text(std::string_view path);

std::string resolve_project_name(const std::string& directory);
// The name of `directory` from the output of its lookup (none when git gave no answer).
std::string project_name_from_lookup(const std::string& directory, const std::optional<std::string>& output);

// Reuses answers per directory text for the length of one view call; the git state can change
// between calls, so a resolver is never kept longer than that.
class ProjectNameResolver {
public:
    const std::string& resolve(const std::string& directory);

private:
    std::unordered_map<std::string, std::string> names_;
};

}  // namespace quorvane::project_name

namespace quorvane {
using project_name::resolve_project_name;
}
