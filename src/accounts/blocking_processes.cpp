/*
 * Turns snapshots of running Codex processes into rows for display, and decides whether a switch
 * may go ahead while they run. Each process gets a label, which for a CLI session comes from its
 * working directory: the session id in the command leads to a directory, and that to a project
 * name and git branch. Labels are kept in a cache keyed by session id, filled in one pass before
 * the rows are built. Command text is redacted first, then has the home directory replaced by a
 * tilde, and only then is cut down to a preview. The switch decision stands apart from the rows
 * and compares the processes with the terminals reported by the VS Code bridge.
 */
#include "accounts/blocking_processes.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "codex/codex_home.h"
#include "codex/command_intent.h"
#include "codex/session_parser.h"
#include "core/home_dir.h"
#include "core/text.h"
#include "core/working_directory.h"
#include "platform/git.h"
#include "project_name/project_name.h"
#include "runtime_processes/runtime_processes.h"

namespace quorvane::accounts {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPreviewChars = 140;
constexpr std::string_view kActiveSession = "Codex CLI - Active session";

// Gives the home path without trailing slashes, as the boundary checks expect. An unknown home and
// "/" both become empty, which turns the tilde replacement off; with "/" as home, a root path
// would otherwise count as home.
std::string home_text() {
    auto home = home_directory();
    if (!home) return {};
    std::string text = home->string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text == "/" ? std::string() : text;
}

// Empty pieces are dropped, so "//a//b/" gives a and b. The pieces are views into `text`, whose
// storage must outlive them.
std::vector<std::string_view> split_path(std::string_view text) {
    std::vector<std::string_view> pieces;
    while (!text.empty()) {
        const auto slash = text.find('/');
        const auto piece = text.substr(0, slash);
        if (!piece.empty()) pieces.push_back(piece);
        if (slash == std::string_view::npos) break;
        text.remove_prefix(slash + 1);
    }
    return pieces;
}

// Tells whether a path can start at `at`. With /home/ann as home, "--dir=/home/ann" passes because
// of the equals sign, while "/backup/home/ann" fails on the p before the match.
bool path_boundary_before(std::string_view text, std::size_t at) {
    if (at == 0) return true;
    const char c = text[at - 1];
    return c == ' ' || c == '\t' || c == '\n' || c == '"' || c == '\'' || c == '=' || c == ':';
}

// The slash lets paths below home match, while a longer name doesn't: /home/ann is found in
// /home/ann/src but not in /home/anna.
bool path_boundary_after(std::string_view text, std::size_t end) {
    if (end == text.size()) return true;
    const char c = text[end];
    return c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '"' || c == '\'';
}

// Working directories of the wanted sessions: what the lookup knows, then one walk of the session
// files for the rest, files named after a wanted session first (Codex names them that way).
std::map<std::string, std::optional<std::string>> session_directories(const std::set<std::string>& ids,
                                                                       const fs::path& codex_home,
                                                                       const SessionDirectoryLookup& lookup) {
    // Ends up with one entry for each id in `ids`, with nullopt where no directory was found.
    // build_blocking_process_label relies on this when it calls at().
    std::map<std::string, std::optional<std::string>> found;
    std::set<std::string> missing;
    for (const auto& id : ids) {
        std::optional<std::string> dir = lookup ? lookup(id) : std::nullopt;
        if (dir) found[id] = std::move(dir);
        else missing.insert(id);
    }
    if (missing.empty()) return found;

    const auto files = list_session_files(codex_home);
    auto named_after_missing = [&](const fs::path& file) {
        const std::string name = file.filename().string();
        return std::any_of(missing.begin(), missing.end(), [&](const std::string& id) { return contains(name, id); });
    };
    // Holds pointers into `files`, which must stay unchanged until the walk is over. Two passes
    // put the likely files first and keep the listed order within each group.
    std::vector<const fs::path*> order;
    order.reserve(files.size());
    for (const auto& f : files)
        if (named_after_missing(f)) order.push_back(&f);
    for (const auto& f : files)
        if (!named_after_missing(f)) order.push_back(&f);

    const SessionIndex index = load_session_index(codex_home);
    for (const fs::path* file : order) {
        // Parsing is the costly part, so the walk stops as soon as the last wanted session is
        // found.
        if (missing.empty()) break;
        auto parsed = parse_session_file(*file, codex_home, index);
        if (!parsed) continue;
        // The id inside the file decides, as the file name only sets the order. The first file
        // with a wanted id settles it, even if it carries no directory, because the id is then
        // erased.
        auto it = missing.find(parsed->id);
        if (it == missing.end()) continue;
        found[parsed->id] = parsed->cwd;
        missing.erase(it);
    }
    for (const auto& id : missing) found[id] = std::nullopt;
    return found;
}

// Gives "shop - main" for project shop on branch main. Without a project name it returns nullopt,
// and the caller falls back to the general label for an active session.
std::optional<std::string> cli_label(const std::string& cwd) {
    const std::string project = resolve_project_name(cwd);
    if (project.empty()) return std::nullopt;
    // Only a plain directory of this user: a session's directory may have come from elsewhere
    // (a cloud restore), and git run there would act on whatever it names.
    if (is_trusted_working_directory(cwd)) {
        auto run = platform::run_git({"-C", cwd, "branch", "--show-current"});
        if (run && run->status.success()) {
            const std::string branch(trim(utf8_lossy(run->out)));
            // Git prints nothing for a detached HEAD, so that case falls through to the label
            // without a branch, as does a failed run.
            if (!branch.empty()) return fmt::format("{} - {}", project, branch);
        }
    }
    return fmt::format("{} - Codex CLI", project);
}

}  // namespace

// `cache` is read and extended here, so one map should serve all the processes of a call. A CLI
// process without a session id gets the general label and leaves the cache alone.
std::string build_blocking_process_label(const ProcessSnapshot& process, const fs::path& codex_home,
                                         const SessionDirectoryLookup& lookup,
                                         std::map<std::string, std::optional<std::string>>& cache) {
    if (process.runtime_type == "codex_app") {
        const auto words = split_whitespace(process.command);
        // Compares whole words, so a path that merely contains "app-server" doesn't count. It
        // comes before the bundle checks and so wins over them.
        if (std::find(words.begin(), words.end(), "app-server") != words.end()) return "Codex app-server";
        const char* kind = contains(process.command, "Zezur Irovazav.app")  ? "Switcher"
                           : contains(process.command, "Codex Helper.app") ? "Helper"
                                                                            : "App";
        return fmt::format("Codex - {}", kind);
    }
    if (process.runtime_type != "codex_cli") return "Codex - Process";
    const auto session_id = extract_session_id_from_command(process.command);
    if (!session_id) return std::string(kActiveSession);
    auto cached = cache.find(*session_id);
    // A nullopt label is cached too, so a session that can't be resolved doesn't cause a second
    // walk of the files.
    if (cached == cache.end()) {
        const auto dirs = session_directories({*session_id}, codex_home, lookup);
        const auto& dir = dirs.at(*session_id);
        cached = cache.emplace(*session_id, dir ? cli_label(*dir) : std::nullopt).first;
    }
    return cached->second ? *cached->second : std::string(kActiveSession);
}

std::vector<CodexBlockingProcess> blocking_processes(const std::vector<ProcessSnapshot>& processes,
                                                     const fs::path& codex_home, const SessionDirectoryLookup& lookup,
                                                     const ProcessDirectoryLookup& directory) {
    const auto kept = dedupe_codex_blocking_processes(processes);
    const std::string home = home_text();

    // Every session's directory in one pass, so the files are walked at most once per call.
    std::set<std::string> sessions;
    for (const auto& p : kept)
        if (p.runtime_type == "codex_cli")
            if (auto id = extract_session_id_from_command(p.command)) sessions.insert(*id);
    // Filled for every session id among the kept processes, so the label calls below find their
    // entry and start no walk of their own.
    std::map<std::string, std::optional<std::string>> cache;
    for (auto& [id, dir] : session_directories(sessions, codex_home, lookup))
        cache.emplace(id, dir ? cli_label(*dir) : std::nullopt);

    std::vector<CodexBlockingProcess> out;
    out.reserve(kept.size());
    for (const auto& p : kept) {
        CodexBlockingProcess row;
        row.pid = p.pid;
        // The preview below is built from this redacted text and not from p.command, so what is
        // hidden here stays hidden there. The label still needs the raw command to extract the
        // session id.
        row.command = displayed_command(p.command, home);
        row.runtime_type = p.runtime_type;
        row.display_label = build_blocking_process_label(p, codex_home, lookup, cache);
        row.command_preview = shorten_command_preview(row.command, home);
        if (auto cwd = directory ? directory(p.pid) : std::nullopt) row.working_directory = displayed_command(*cwd, home);
        out.push_back(std::move(row));
    }
    // Rows come out by rising pid, and rows with equal pids keep the order of the kept list.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    return out;
}

// Redaction happens before the check for an empty home, so it applies to each result. With
// /home/ann as home, "cat /home/ann/x /home/anna/y" becomes "cat ~/x /home/anna/y".
std::string displayed_command(std::string_view command, std::string_view home) {
    std::string text = redact_command_secrets(utf8_lossy(command));
    if (home.empty()) return text;
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(home); at != std::string::npos; at = text.find(home, at + 1)) {
        // A rejected match stays in the text, since `from` doesn't move and the next append copies
        // it. The first test skips a match that starts inside text already replaced.
        if (at < from || !path_boundary_before(text, at) || !path_boundary_after(text, at + home.size())) continue;
        out.append(text, from, at - from);
        out += '~';
        from = at + home.size();
    }
    out.append(text, from, std::string::npos);
    return out;
}

std::string shorten_command_token(std::string_view token, std::string_view home) {
    if (token.empty()) return {};
    std::string prefix, suffix;
    std::string_view text = token;
    // A quote may stand at just one end of the token, so each end is taken off and put back
    // separately. A lone quote is returned as it is, as it can't be both prefix and suffix.
    if (text.front() == '"') {
        if (text.size() == 1) return std::string(token);
        prefix = "\"";
        text.remove_prefix(1);
        if (!text.empty() && text.back() == '"') {
            suffix = "\"";
            text.remove_suffix(1);
        }
    } else if (text.back() == '"') {
        suffix = "\"";
        text.remove_suffix(1);
    }

    std::string value(text);
    // Indexing at home.size() is in range: a value equal to home has already matched, so one that
    // starts with home is longer. The slash test keeps /home/anna from matching /home/ann.
    if (!home.empty() && (value == home || (value.starts_with(home) && value[home.size()] == '/'))) {
        std::string rest;
        for (auto piece : split_path(std::string_view(value).substr(home.size()))) {
            if (!rest.empty()) rest += '/';
            rest += piece;
        }
        value = rest.empty() ? std::string("~") : "~/" + rest;
    }

    if (value.find('/') != std::string::npos) {
        std::string_view root = value.starts_with("~/") ? "~/" : value.starts_with("/") ? "/" : "";
        // The root is set aside first, so it doesn't count as a piece. The pieces are views into
        // `value`, which is valid because format builds the whole new string before the assignment
        // replaces the old one.
        const auto pieces = split_path(std::string_view(value).substr(root.size()));
        // Keeps the first two and last two pieces, so five is the smallest count that drops one:
        // ~/a/b/c/d/e becomes ~/a/b/.../d/e, while ~/a/b/c/d stays.
        if (pieces.size() >= 5)
            value = fmt::format("{}{}/{}/.../{}/{}", root, pieces[0], pieces[1], pieces[pieces.size() - 2], pieces.back());
    }
    return prefix + value + suffix;
}

std::string shorten_command_preview(std::string_view command, std::string_view home) {
    std::string joined;
    for (auto token : split_whitespace(command)) {
        if (!joined.empty()) joined += ' ';
        joined += shorten_command_token(token, home);
    }
    // Counted after the tokens are shortened and joined by single spaces, so a long command with
    // long paths may still fit. Exactly 140 characters pass unchanged.
    if (char_count(joined) <= kPreviewChars) return joined;
    return preview_with_ellipsis(joined, kPreviewChars - 1);
}

// Returns pointers into `bridge`, which must outlive the result and keep its terminal list
// unchanged. Each state other than "idle" counts as active.
std::vector<const VscodeBridgeTerminal*> active_terminals(const VscodeBridgeSnapshot& bridge) {
    std::vector<const VscodeBridgeTerminal*> out;
    for (const auto& t : bridge.tracked_terminals)
        if (!t.is_disposed && t.state != "idle") out.push_back(&t);
    return out;
}

std::set<std::string> tracked_session_ids(const VscodeBridgeSnapshot& bridge) {
    std::set<std::string> out;
    for (const auto* t : active_terminals(bridge))
        if (t->last_seen_codex_session_id) out.insert(*t->last_seen_codex_session_id);
    return out;
}

// An absent status becomes a default snapshot, so callers needn't handle the optional.
VscodeBridgeSnapshot bridge_snapshot(const std::optional<VscodeBridgeSnapshot>& status) {
    return status ? *status : VscodeBridgeSnapshot{};
}

// With nothing blocking, the bridge isn't consulted at all. Otherwise it must be connected, and
// the processes are then checked against its active terminals.
bool can_switch(const std::vector<ProcessSnapshot>& blocking, const std::optional<VscodeBridgeSnapshot>& status) {
    if (blocking.empty()) return true;
    if (!status || !status->connected) return false;
    const auto active = active_terminals(*status);
    const auto tracked = tracked_session_ids(*status);
    const auto cli = static_cast<std::size_t>(
        std::count_if(blocking.begin(), blocking.end(), [](const auto& p) { return p.runtime_type == "codex_cli"; }));
    // Requires that all blocking processes are CLI ones and that there is an active terminal for
    // each. Two CLI processes pass with three terminals but not with one, and a single app process
    // refuses the switch however many terminals there are.
    if (active.empty() || active.size() < cli || cli != blocking.size()) return false;
    return std::all_of(blocking.begin(), blocking.end(), [&](const ProcessSnapshot& p) {
        const auto id = extract_session_id_from_command(p.command);
        // Only a known id that is absent from a non-empty tracked set refuses the switch. A
        // process without an id passes, and if no terminal has reported a session, the count above
        // decides alone.
        return !id || tracked.empty() || tracked.count(*id) > 0;
    });
}

}  // namespace quorvane::accounts
