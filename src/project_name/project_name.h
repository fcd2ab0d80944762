// Display names for working directories that no managed project names: the git repository the
// directory belongs to (the main checkout's folder, also from a linked worktree), else the
// directory's own name, else the text as given. Runs `git rev-parse` as a child process
// (argument vector, no shell, no input, bounded wait); never fails.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quorvane::project_name {

enum class GitPaths { Absolute, AsPrinted };

// git -C DIR rev-parse [--path-format=absolute] --show-toplevel --git-common-dir: its standard
// output, or none when git cannot start, exits non-zero, prints invalid UTF-8 or outlives `timeout`.
std::optional<std::string> run_git_project_lookup(const std::string& directory, GitPaths paths,
                                                  std::chrono::milliseconds timeout = std::chrono::seconds(5));

// The path itself when absolute, else base joined with it (textually).
std::string to_absolute_path(std::string_view base, std::string_view path);

// Trimmed; one trailing ".git" removed from a text longer than 4 bytes; blank gives "".
std::string normalize_label(std::string_view text);

std::string resolve_project_name(const std::string& directory);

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
