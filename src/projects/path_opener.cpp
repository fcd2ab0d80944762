#include "projects/path_opener.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <sys/stat.h>

#include <fmt/format.h>

#include "core/text.h"
#include "platform/child_process.h"
#include "platform/opener.h"

namespace quorvane::projects {
namespace {

struct KnownEditor {
    std::string_view name;
    std::string_view tool;        // the editor's own command-line program
    std::string_view desktop_id;  // its desktop entry
};

constexpr std::array<KnownEditor, 3> kEditors = {{
    {"vscode", "code", "code"},
    {"cursor", "cursor", "cursor"},
    {"windsurf", "windsurf", "windsurf"},
}};

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    for (std::size_t at = 0;;) {
        const std::size_t hit = text.find(from, at);
        out.append(text.substr(at, hit - at));
        if (hit == std::string_view::npos) return out;
        out.append(to);
        at = hit + from.size();
    }
}

// Why `path` cannot be handed to a program, if it cannot: only an absolute path is one argument
// that no program takes for an option, and one that names nothing would open an empty window.
std::optional<std::string_view> unusable_path(const std::string& path) {
    if (path.empty() || path.front() != '/') return "path must be absolute";
    struct stat st {};
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) return "path does not exist";
    return std::nullopt;
}

// The program of an attempt and its arguments but the path: what the user would type to try it.
std::string attempt_label(const std::vector<std::string>& argv, std::size_t words) {
    std::string label;
    for (std::size_t i = 0; i < std::min(words, argv.size()); ++i) label += (i ? " " : "") + argv[i];
    return label;
}

// Why a program could not start, in the user's words: most often it is not installed.
std::string start_failure(const std::string& label, const Error& error) {
    if (error.root() == os_error("posix_spawn", ENOENT).message())
        return fmt::format("{} is not installed (not found on the search path)", label);
    return fmt::format("{} could not start ({})", label, error.root());
}

std::string exit_failure(const std::string& label, const platform::ExitStatus& status, std::string_view err) {
    const std::string how = status.exited ? fmt::format("exited with status {}", status.code)
                                          : fmt::format("was stopped ({})", status.describe());
    const std::string_view said = trim(err);
    return said.empty() ? fmt::format("{} {}", label, how) : fmt::format("{} {}: {}", label, how, said);
}

Status open_with_custom_command(const std::string& path, const std::optional<std::string>& custom_command) {
    const std::string_view command = custom_command ? trim(*custom_command) : std::string_view();
    if (command.empty()) return Error("custom editor command is required");
    const std::string line = replace_all(command, "{path}", shell_quote(path));
    const auto argv = platform::login_shell_command(line);
    auto run = platform::run_launcher(argv);
    if (!run)
        return Error::format("failed to launch custom editor command: {}", start_failure(argv.front(), run.error()))
            .add_context(run.error().full());
    if (run->status.success()) return ok_status();
    // What the command printed names its own trouble best; without it, say who ended how.
    if (!trim(run->err).empty()) return Error::format("custom editor command failed: {}", utf8_lossy(run->err));
    return Error::format("custom editor command failed: {}", exit_failure(argv.front() + " -lc", run->status, ""));
}

}  // namespace

std::string shell_quote(std::string_view text) {
    return "'" + replace_all(text, "'", R"('"'"')") + "'";
}

Status open_path_in_editor(const std::string& path, std::string_view editor,
                           const std::optional<std::string>& custom_command) {
    const auto known = std::find_if(kEditors.begin(), kEditors.end(),
                                    [&](const KnownEditor& e) { return e.name == editor; });
    if (known == kEditors.end() && editor != "custom") return Error::format("unsupported editor: {}", editor);
    if (known == kEditors.end() && !(custom_command && !trim(*custom_command).empty()))
        return Error("custom editor command is required");
    if (auto why = unusable_path(path)) return Error::format("failed to open {} in editor: {}", path, *why);
    if (known == kEditors.end()) return open_with_custom_command(path, custom_command);
    return run_open_candidates({{std::string(known->tool), path}, platform::desktop_entry_command(known->desktop_id, path)},
                               path);
}

Status run_open_candidates(const std::vector<std::vector<std::string>>& attempts, const std::string& path_text) {
    std::string said;
    for (const auto& argv : attempts) {
        if (argv.empty()) continue;
        // The path is the attempt's last argument; the rest names the tool.
        const std::string label = attempt_label(argv, argv.size() > 1 ? argv.size() - 1 : 1);
        std::string outcome;
        auto run = platform::run_launcher(argv);
        if (!run) outcome = start_failure(label, run.error());
        else if (run->status.success()) return ok_status();
        else outcome = exit_failure(label, run->status, utf8_lossy(run->err));
        said = said.empty() ? outcome : fmt::format("{}, and the fallback {}", said, outcome);
    }
    return Error::format("failed to open {} in editor: {}", path_text, said.empty() ? "unknown error" : said);
}

Status reveal_path_in_finder(const std::string& path) {
    if (auto why = unusable_path(path)) return Error::format("failed to reveal {}: {}", path, *why);
    return platform::reveal_in_file_manager(path);
}

}  // namespace quorvane::projects
