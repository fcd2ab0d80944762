/*
 * Derives a display name for a directory from two paths git prints, the work tree's top level and
 * the common git directory, falling back to the directory's own text. Resolution runs git only for
 * a trusted directory, hands the raw output to a purely textual step, and that step tries the
 * common directory, then the top level, then the given path. The resolver class caches the result
 * per directory text.
 */
#include "project_name/project_name.h"

#include <vector>

#include "core/text.h"
#include "core/working_directory.h"
#include "platform/git.h"

namespace quorvane::project_name {

namespace {

// An empty string stands for no name here, so callers move on to their next candidate on either a
// missing or a blank one.
std::string non_empty_or(std::optional<std::string> name) { return name ? normalize_label(*name) : std::string(); }

}  // namespace

std::optional<std::string> run_git_project_lookup(const std::string& directory, GitPaths paths) {
    std::vector<std::string> args{"-C", directory, "rev-parse"};
    if (paths == GitPaths::Absolute) args.emplace_back("--path-format=absolute");
    args.emplace_back("--show-toplevel");
    args.emplace_back("--git-common-dir");
    auto run = platform::run_git(args);
    // Truncated output is refused because a path cut short would still yield a plausible but wrong
    // name.
    if (!run || !run->status.success() || run->out_truncated || !is_valid_utf8(run->out)) return std::nullopt;
    return std::move(run->out);
}

// The views point into output, so its owner must outlive them. A final newline adds no extra line:
// "a\nb\n" gives two.
std::vector<std::string_view> git_output_lines(std::string_view output) {
    std::vector<std::string_view> lines;
    while (!output.empty()) {
        const auto nl = output.find('\n');
        std::string_view line = output.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(trim(line));
        if (nl == std::string_view::npos) break;
        output.remove_prefix(nl + 1);
    }
    return lines;
}

std::optional<std::string> final_component(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path.empty() || path == "/") return std::nullopt;
    auto slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return std::nullopt;
    if (!is_valid_utf8(last)) return std::nullopt;
    return std::string(last);
}

std::string_view parent_text(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    // For "/srv" the only slash is the first byte, which is kept so that the parent reads "/" and
    // not empty.
    if (slash == 0) return path.substr(0, 1);
    return path.substr(0, slash);
}

std::string to_absolute_path(std::string_view base, std::string_view path) {
    if (!path.empty() && path.front() == '/') return std::string(path);
    std::string out(base);
    if (!out.empty() && out.back() != '/') out += '/';
    out += path;
    return out;
}

std::string normalize_label(std::string_view text) {
    std::string_view t = trim(text);
    // "app.git" becomes "app", while a bare ".git" is exactly 4 bytes and stays.
    if (t.size() > 4 && ends_with(t, ".git")) t.remove_suffix(4);
    return std::string(t);
}

std::string project_name_from_lookup(const std::string& directory, const std::optional<std::string>& output) {
    if (output) {
        std::vector<std::string_view> lines;
        for (std::string_view line : git_output_lines(*output))
            if (!line.empty()) lines.push_back(line);
        if (!lines.empty()) {
            // The order follows the lookup's arguments: lines[0] is the top level, lines[1] the
            // common git directory. A worktree at /w/fix whose common directory is /src/app/.git
            // is named "app". A common directory not ending in .git, such as /srv/app.git, falls
            // through to "fix".
            if (lines.size() > 1) {
                std::string common = to_absolute_path(directory, lines[1]);
                if (final_component(common) == std::optional<std::string>(".git")) {
                    std::string name = non_empty_or(final_component(parent_text(common)));
                    if (!name.empty()) return name;
                }
            }
            std::string name = non_empty_or(final_component(to_absolute_path(directory, lines[0])));
            if (!name.empty()) return name;
        }
    }
    std::string name = non_empty_or(final_component(directory));
    if (!name.empty()) return name;
    // Reached for a path without a last step, such as "/", which is then its own name.
    return directory;
}

std::string resolve_project_name(const std::string& directory) {
    // A directory that is missing, not this user's, or spelled with "." or ".." steps is named from
    // its text: the row it came from may have been written on another machine.
    std::optional<std::string> output;
    if (is_trusted_working_directory(directory)) {
        output = run_git_project_lookup(directory, GitPaths::Absolute);
        if (!output) output = run_git_project_lookup(directory, GitPaths::AsPrinted);
    }
    return project_name_from_lookup(directory, output);
}

const std::string& ProjectNameResolver::resolve(const std::string& directory) {
    auto it = names_.find(directory);
    if (it != names_.end()) return it->second;
    // References to unordered_map elements survive rehashing, so names returned earlier stay valid
    // while the resolver lives.
    return names_.emplace(directory, resolve_project_name(directory)).first->second;
}

}  // namespace quorvane::project_name
