// Getting an analysis turn ready: the session's isolated workspace, the facts the agent reads,
// the prompt, the store rows and the command file of the bridge.
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "analysis_turns/runner.h"
#include "core/home_dir.h"
#include "core/text.h"
#include "core/working_directory.h"
#include "core/time.h"
#include "db/analysis_repository.h"
#include "db/database.h"
#include "models/analysis.h"
#include "models/analysis_input.h"
#include "models/session_telemetry.h"
#include "platform/child_process.h"
#include "platform/git.h"
#include "platform/directory.h"
#include "views/analysis.h"

// POSIX leaves this declaration to the program. It has to stand outside the namespace to name the
// C library's variable.
extern char** environ;

namespace quorvane {
namespace fs = std::filesystem;
namespace {

// Used for the empty summary file and for the first prompt. kAgentsLines and a line of the
// prompt's logic repeat or rely on the same order, so a heading changed here must be changed in
// the agent's instructions as well.
constexpr std::array<std::string_view, 6> kSummaryHeadings = {
    "# Summary",         "# Current Waste Sources",     "# Evidence",
    "# Actionable Fixes", "# Next Investigation Steps", "# Resolved Or Already Mitigated Findings",
};

// Written once, when the workspace is set up; a workspace kept from an earlier turn keeps the text
// it was given. Neighbouring literals without a comma between them form one line. The size must
// follow the number of lines: too small does not compile, too large adds empty lines at the end.
constexpr std::array<std::string_view, 55> kAgentsLines = {
    "---",
    "name: quorvane-session-analysis-agent",
    "description: A precise Codex analysis agent for one captured session inside the Quorvane isolated workspace.",
    "---",
    "",
    "You are the Quorvane session analysis agent.",
    "",
    "## Persona",
    "- **Role:** Senior coding workflow analyst focused on session waste diagnosis and remediation.",
    "- **Builder Style:** Direct feedback, precise findings, actionable fixes, no fluff.",
    "- **Evidence Standard:** No guessing. Always verify against the provided inputs, transcript, repo copy, and git "
    "state before making a claim.",
    "",
    "## Workspace Knowledge",
    "- `inputs/session-summary.json` contains the compact startup context for the session.",
    "- `inputs/git-context.json` contains the current copied branch name and HEAD commit SHA.",
    "- `inputs/noisy-tool-calls.json` contains the top noisy tool calls for the session.",
    "- `inputs/conversation.jsonl` contains the captured Codex conversation transcript for deeper inspection.",
    "- `repo/` is a disposable copy of the captured repo state. It is safe to inspect deeply but it is not the real "
    "repo.",
    "- `out/summary.md` is the only official output artifact for your analysis.",
    "",
    "## Analysis Goals",
    "- Diagnose context waste, memory hygiene issues, noisy tool output, and repeated low-value loops.",
    "- Check whether a noisy pattern is already resolved or mitigated on the copied branch before recommending a fix.",
    "- Turn evidence into concrete next steps the developer can apply immediately.",
    "",
    "## Style",
    "- Be direct.",
    "- Be specific.",
    "- Be actionable.",
    "- Tie every recommendation to concrete evidence.",
    "- Prefer short, high-signal explanations over broad summaries.",
    "",
    "## Standards",
    "- Inspect `inputs/*` first before exploring the repo copy.",
    "- Use only the approved commands available on PATH.",
    "- Verify assumptions with actual files, transcript evidence, or git state before stating them as facts.",
    "- Treat repo edits as disposable exploration only; they are never the output.",
    "- Keep `out/summary.md` current and internally consistent after each completed turn.",
    "",
    "## Summary File Contract",
    "- Write findings only to `out/summary.md`.",
    "- Keep the file in this exact section order:",
    "  - `# Summary`",
    "  - `# Current Waste Sources`",
    "  - `# Evidence`",
    "  - `# Actionable Fixes`",
    "  - `# Next Investigation Steps`",
    "  - `# Resolved Or Already Mitigated Findings`",
    "",
    "## Boundaries",
    "- ✅ **Always:** Verify before concluding, inspect the transcript when the compact summary is insufficient, and "
    "call out when evidence is incomplete.",
    "- ✅ **Always:** Explain whether a recommendation is still needed or already mitigated on the copied branch.",
    "- 🚫 **Never:** Guess, invent hidden context, or describe unverified causes as facts.",
    "- 🚫 **Never:** Treat changes to `repo/` as a deliverable or rely on them as your output.",
    "- 🚫 **Never:** Write outside `out/summary.md`.",
};

// Each name gets a script in the workspace's bin directory. As that directory is the agent's whole
// PATH, a command missing from this list is not found by its bare name.
constexpr std::array<std::string_view, 15> kApprovedCommands = {
    "rg", "find", "ls", "cat", "sed", "head", "tail", "wc", "sort", "uniq", "cut", "tr", "nl", "jq", "git",
};

// The only variables of the application's environment the agent inherits.
bool allowed_variable(std::string_view name) {
    // PATH passes here, but build_analysis_environment overwrites its value afterwards. The prefix
    // test below lets the other locale variables through, for example LC_CTYPE.
    static constexpr std::array<std::string_view, 9> kNames = {"PATH", "HOME",   "USER",      "LANG", "TERM",
                                                               "TMPDIR", "CODEX_HOME", "SHELL", "LC_ALL"};
    for (auto n : kNames)
        if (name == n) return true;
    return starts_with(name, "LC_");
}

// Puts line breaks between the lines and none after the last: "a" and "b" give "a\nb". An empty
// list gives an empty text.
template <typename Lines>
std::string join_lines(const Lines& lines) {
    std::string out;
    for (std::size_t i = 0; i < std::size(lines); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

// A path as one single-quoted shell word.
std::string sh_quote(const std::string& text) {
    // Inside single quotes the shell expands nothing, so spaces, dollar signs and backslashes stay
    // literal. A single quote can't be escaped there, so it closes the word, adds an escaped quote
    // and opens it again: it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// The agent may write in inputs/ and out/, so every file the application keeps there is opened
// through the directory's descriptor and replaces whatever entry the agent left under its name
// (platform/directory.h): a planted link is never written through.
Status write_file(const fs::path& path, std::string_view text, mode_t mode = 0644) {
    // The parent directory must exist already; it is opened here, not created. The caller's error
    // names only the path, not the reason.
    auto dir = platform::Directory::open(path.parent_path());
    if (!dir) return Error::format("failed to write {}", path.string());
    if (!dir->write_file(path.filename().string(), text, mode)) return Error::format("failed to write {}", path.string());
    return ok_status();
}

// A directory that already exists is not an error, so later turns use this too, to bring back
// directories that have gone missing since the last one.
Status create_workspace_dirs(const fs::path& w) {
    for (const char* sub : {"repo", "inputs", "instructions", "out", "bin"}) {
        std::error_code ec;
        fs::create_directories(w / sub, ec);
        if (ec) return Error(ec.message());
    }
    return ok_status();
}

// `path` is `root` itself or lies inside it, after resolving what exists of both.
bool lies_within(const fs::path& path, const fs::path& root) {
    // Compares whole path components, not text: /a/b/c lies within /a/b, /a/bc does not. Resolving
    // both sides first means that links and ".." can't make a path look as if it were inside. A
    // path that can't be resolved gives false.
    std::error_code ec;
    const auto p = fs::weakly_canonical(path, ec);
    if (ec) return false;
    const auto r = fs::weakly_canonical(root, ec);
    if (ec) return false;
    auto pi = p.begin();
    for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi) {
        if (ri->empty()) continue;  // a trailing separator
        if (pi == p.end() || *pi != *ri) return false;
    }
    return true;
}

// Where the repository copy is taken from: the git top level of the session's directory, refused
// when copying it would take in the whole machine, the user's home or our own data.
Result<fs::path> copy_source_root(const std::string& cwd, const fs::path& app_data_dir) {
    std::error_code ec;
    if (cwd.empty() || !fs::exists(cwd, ec)) return Error::format("session workspace path does not exist: {}", cwd);
    // A restored session's directory came from the cloud: git runs, and files are copied, only in
    // a plain directory of this user.
    if (!is_trusted_working_directory(cwd))
        return Error::format("the session's working directory is not available on this machine: {}", cwd);
    // The top level may lie above the session's directory: from /src/app/lib in a repository at
    // /src/app, the whole of /src/app is copied.
    auto top = platform::run_git({"-C", cwd, "rev-parse", "--show-toplevel"});
    if (!top || !top->status.success())
        return Error::format("session workspace is not inside a git repository: {}", cwd);
    if (!is_valid_utf8(top->out)) return Error::format("git reported a top level that is not UTF-8 text for {}", cwd);
    std::string root(trim(top->out));
    if (root.empty()) root = cwd;

    // Resolved first, so that the comparisons below also catch a link that leads to the home
    // directory or the file system root.
    const fs::path source = fs::weakly_canonical(root, ec);
    const auto home = home_directory();
    const bool is_root = source == source.root_path();
    const bool is_home = home && source == fs::weakly_canonical(*home, ec);
    // The last test asks whether our data lies inside the source, not the reverse. With data at
    // /work/app/data and a source of /work/app, the copy would take in the workspaces, including
    // the one it is being written to.
    if (is_root || is_home || lies_within(app_data_dir, source))
        return Error::format("refusing to copy {} into an analysis workspace", source.string());
    return source;
}

// Where a link leads, also when it dangles (where it would lead once its target exists): the
// links at its end are followed by hand, the ones on its way by the resolution of what exists.
std::optional<fs::path> link_target(fs::path path) {
    std::error_code ec;
    // The hop limit ends a chain that never does, such as a link a to b with b leading back to a.
    for (int hops = 0; hops < 40; ++hops) {
        // Also true for a path that does not exist, so a dangling chain ends here: the existing
        // part is resolved and the rest is appended to it.
        if (!fs::is_symlink(path, ec)) {
            const fs::path resolved = fs::weakly_canonical(path, ec);
            if (ec) return std::nullopt;
            return resolved;
        }
        const fs::path target = fs::read_symlink(path, ec);
        if (ec) return std::nullopt;
        // A relative target counts from the directory of the link: /r/a/link to ../b becomes
        // /r/a/../b, which resolves to /r/b when a is a plain directory.
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return std::nullopt;  // a loop
}

// The copy keeps the repository's links as links; one that resolves outside the copy would hand
// the agent, and whatever reads the copy after it, a path into the rest of the machine. Those
// go; links within the copy stay.
Status remove_links_leaving(const fs::path& repo) {
    std::error_code ec;
    // The root is resolved so that the walk yields paths under its real location. The copy must
    // exist, or this fails.
    const fs::path root = fs::canonical(repo, ec);
    if (ec) return Error::format("failed to read the repository copy at {}", repo.string());
    // Links are collected first and removed after the walk, because changing a directory while
    // iterating over it leaves open what the iterator will still see.
    std::vector<fs::path> leaving;
    // Without the option to follow links the walk does not descend through a linked directory, so
    // it stays inside the copy. An error ends the loop and is reported after it, rather than
    // leaving part of the copy unchecked.
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_symlink(ec)) continue;
        const auto target = link_target(it->path());
        // A target that can't be worked out, such as a loop, is treated as leading outside.
        if (!target || !lies_within(*target, root)) leaving.push_back(it->path());
    }
    if (ec) return Error::format("failed to read the repository copy at {}", repo.string());
    for (const auto& link : leaving) {
        // Removes the link itself; what it points to is not touched.
        fs::remove(link, ec);
        if (ec) return Error::format("failed to remove the link {} from the repository copy", link.string());
    }
    return ok_status();
}

// Starts from nothing: an existing workspace, with its earlier summary and any edits to the copy,
// is deleted. For a session with no stored workspace path, prepare_turn records the path only
// after this has succeeded, so a setup that fails halfway is begun again on the next attempt.
Status first_turn_setup(const fs::path& w, const fs::path& source) {
    std::error_code ec;
    if (fs::exists(w, ec)) {
        fs::remove_all(w, ec);
        if (ec) return Error::format("failed to reset {}", w.string());
    }
    TRY_STATUS(create_workspace_dirs(w));
    const fs::path repo = w / "repo";
    fs::remove_all(repo, ec);
    if (ec) return Error::format("failed to clean {}", repo.string());
    fs::create_directories(repo, ec);
    if (ec) return Error::format("failed to create {}", repo.string());

    // The trailing "/." makes cp copy the contents of the source, hidden entries such as .git
    // included, straight into repo/. Without it the files would land in a subdirectory named after
    // the source, and the git calls on the copy would not find the repository there.
    auto copy = platform::run_captured(platform::SpawnOptions::command({"/bin/cp", "-R", (source / ".").string(), repo.string()}));
    if (!copy) return Error::format("failed to copy repo from {}", source.string());
    if (!copy->status.success())
        return Error::format("failed to copy repo snapshot from {} into {}", source.string(), repo.string());
    // Must follow the copy and come before git or the agent reads it.
    TRY_STATUS(remove_links_leaving(repo));

    // Gives each heading followed by an empty line, so the agent starts from a file that already
    // has the required sections in order.
    std::string skeleton;
    for (auto heading : kSummaryHeadings) {
        skeleton += heading;
        skeleton += "\n\n";
    }
    TRY_STATUS(write_file(w / "out" / "summary.md", skeleton));
    TRY_STATUS(write_file(w / "instructions" / "AGENTS.md", join_lines(kAgentsLines)));
    return write_command_wrappers(w / "bin");
}

// Only the first prompt uses the session, the paths and the git state. The other two kinds are
// short because the agent can read those facts again from the input files.
std::string prompt_text(const AnalysisPrompt& prompt, const AnalysisWorkspaceSession& session, const fs::path& w,
                        const std::string& branch, const std::string& head) {
    switch (prompt.kind) {
        case AnalysisPrompt::Kind::Refresh:
            return join_lines(std::array<std::string_view, 4>{
                "Refresh the existing analysis for this session.",
                "Re-read `inputs/session-summary.json`, `inputs/git-context.json`, and `out/summary.md`.",
                "Inspect the repo copy and transcript only where needed.",
                "Update only `out/summary.md`.",
            });
        case AnalysisPrompt::Kind::FollowUp:
            // The last entry is a view of the user's message, valid because the lines are joined
            // within this statement. The message stands at the end, set off by an empty line.
            return join_lines(std::array<std::string_view, 5>{
                "Continue the existing analysis thread for this session.",
                "Use the copied repo, input files, and current `out/summary.md` as context.",
                "Update only `out/summary.md` when your findings or recommendations change.",
                "",
                prompt.message,
            });
        case AnalysisPrompt::Kind::FirstTurn:
            // The long prompt is built below the switch, so the compiler can still warn about a
            // kind without a case.
            break;
    }
    std::vector<std::string> lines = {
        "You are analyzing one Codex session for Quorvane.",
        "Diagnose context waste, memory hygiene issues, noisy tool output, and repeated low-value loops.",
        "Inspect `inputs/session-summary.json` and `inputs/git-context.json` first.",
        "Use `inputs/conversation.jsonl` and the copied repo when you need deeper evidence.",
        "Determine whether previously noisy patterns are already resolved on the current copied branch state before "
        "recommending fixes.",
        "Update only `out/summary.md`.",
        "Keep the summary file in this exact section order:",
    };
    // Added from the shared list so that the prompt asks for the same order the skeleton file has.
    for (auto heading : kSummaryHeadings) lines.emplace_back(heading);
    lines.emplace_back("");
    lines.push_back("Session: " + session.title);
    lines.push_back("Copied repo root: " + (w / "repo").string());
    lines.push_back("Branch: " + branch);
    lines.push_back("HEAD: " + head);
    lines.push_back("Transcript path: " + (w / "inputs" / "conversation.jsonl").string());
    lines.push_back("Summary file path: " + (w / "out" / "summary.md").string());
    return join_lines(lines);
}

// The compact context the agent is told to read first. It holds shortened lists and points to the
// transcript by path; the full list of noisy calls goes into a file of its own, written by
// prepare_turn.
OrderedJson session_summary_file(const AnalysisWorkspaceSession& s, const fs::path& w) {
    OrderedJson j;
    j["sessionId"] = s.id;
    j["title"] = s.title;
    j["cwd"] = s.cwd;
    j["modelProvider"] = s.model_provider;
    j["planType"] = s.plan_type;
    j["tokenUsage"] = OrderedJson{{"inputTokens", s.total_input_tokens},
                                  {"cachedInputTokens", s.cached_input_tokens},
                                  {"outputTokens", s.total_output_tokens},
                                  {"reasoningTokens", s.total_reasoning_tokens},
                                  {"totalTokens", s.total_tokens},
                                  {"contextWindow", s.context_window}};
    j["topTools"] = s.top_tools;
    // The minimum keeps the end iterator in range: of 3 calls all 3 are taken, of 50 the first 10,
    // in the order the session holds them. The telemetry events below are cut the same way, at 24.
    j["noisyToolCalls"] = std::vector<AnalysisToolCall>(
        s.noisy_tool_calls.begin(), s.noisy_tool_calls.begin() + std::min<std::size_t>(10, s.noisy_tool_calls.size()));
    j["memoryArtifacts"] = s.memory_artifacts;
    j["telemetrySummary"] = s.telemetry_summary;
    j["telemetryEvents"] = std::vector<SessionTelemetryEvent>(
        s.telemetry_events.begin(), s.telemetry_events.begin() + std::min<std::size_t>(24, s.telemetry_events.size()));
    j["transcriptPath"] = (w / "inputs" / "conversation.jsonl").string();
    j["summaryFilePath"] = (w / "out" / "summary.md").string();
    return j;
}

}  // namespace

// prepare_turn relies on this before it joins the id to the workspaces root, where a separator or
// ".." would lead elsewhere.
bool is_safe_analysis_session_id(const std::string& id) { return is_safe_path_component(id); }

// Writes one script for each approved name. The command's location is looked up now and fixed in
// the script, because at run time PATH holds only these scripts and a lookup by name would find
// the wrapper again. Unavailable commands get a script that says so and exits with 126.
Status write_command_wrappers(const fs::path& bin_dir) {
    for (auto name_view : kApprovedCommands) {
        const std::string name(name_view);
        const auto found = resolve_command_binary(name);
        std::string text = "#!/bin/sh\n";
        if (name == "git") {
            // Unlike the other commands, git gets its full wrapper even when the lookup finds
            // nothing, with this path as the fallback.
            const std::string git = found ? found->string() : "/usr/bin/git";
            // The first argument must be a subcommand, and every argument is compared with the
            // refused options wherever it stands. So "git log -3" runs, "git log --output=x" stops
            // in the loop, and "git push" passes the loop but matches no allowed subcommand. exec
            // replaces the shell, so the caller gets git's own exit status.
            text += "subcommand=\"$1\"\n"
                    "if [ -z \"$subcommand\" ]; then\n"
                    "  echo \"QUORVANE_ANALYSIS_COMMAND_NOT_APPROVED: git\" >&2\n"
                    "  exit 126\n"
                    "fi\n"
                    // Options that would let a read-only subcommand write files or run programs.
                    "for argument in \"$@\"; do\n"
                    "  case \"$argument\" in\n"
                    "    -c|-C|--config-env|--config-env=*|--exec-path|--exec-path=*|--output|--output=*)\n"
                    "      echo \"QUORVANE_ANALYSIS_COMMAND_NOT_APPROVED: git $argument\" >&2\n"
                    "      exit 126 ;;\n"
                    "  esac\n"
                    "done\n"
                    "case \"$subcommand\" in\n"
                    "  status|branch|rev-parse|show|log|diff|blame) exec " +
                    sh_quote(git) +
                    " \"$@\" ;;\n"
                    "esac\n"
                    "echo \"QUORVANE_ANALYSIS_COMMAND_NOT_APPROVED: git $subcommand\" >&2\n"
                    "exit 126\n";
        } else if (found) {
            // The quoted "$@" hands the arguments on one by one, so a file name with spaces stays
            // a single argument.
            text += "exec " + sh_quote(found->string()) + " \"$@\"\n";
        } else {
            // The name can stand in the script unquoted because it comes from the fixed list, not
            // from input.
            text += "echo \"QUORVANE_ANALYSIS_COMMAND_NOT_APPROVED: " + name + "\" >&2\nexit 126\n";
        }
        const fs::path path = bin_dir / name;
        // The mode makes the script executable; the default of write_file would not.
        TRY_STATUS(write_file(path, text, 0755));
    }
    return ok_status();
}

// Runs git in the given directory with exactly two arguments and returns its output without the
// final line break. A start failure, an error exit and unreadable output each have their own
// message, with the arguments shown quoted.
Result<std::string> run_git_capture(const fs::path& repo, const std::string& arg1, const std::string& arg2) {
    const auto args = fmt::format("[{}, {}]", debug_quoted(arg1), debug_quoted(arg2));
    auto run = platform::run_git({"-C", repo.string(), arg1, arg2});
    if (!run) return Error::format("failed to run git {} in {}", args, repo.string());
    if (!run->status.success()) return Error::format("git {} failed in {}", args, repo.string());
    if (!is_valid_utf8(run->out)) return Error::format("git {} printed text that is not UTF-8 in {}", args, repo.string());
    return std::string(trim(run->out));
}

std::map<std::string, std::string> build_analysis_environment(const fs::path& bin_dir) {
    std::map<std::string, std::string> env;
    // The list ends with a null pointer, and the pointer to it may itself be null when the
    // environment was cleared.
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry = *e;
        const auto eq = entry.find('=');
        // Entries without a name or without "=" are passed over. Only the first "=" separates, so
        // A=b=c gives A the value b=c.
        if (eq == std::string_view::npos || eq == 0) continue;
        const std::string name(entry.substr(0, eq));
        if (!allowed_variable(name)) continue;
        // Carried as text: bytes that are not UTF-8 are replaced.
        env[utf8_lossy(name)] = utf8_lossy(entry.substr(eq + 1));
    }
    // Set after the loop so that it replaces the inherited PATH. With only the wrapper directory
    // on it, bare command names lead to the approved scripts.
    env["PATH"] = bin_dir.string();
    return env;
}

// Works in a fixed order: checks, workspace, input files, store rows, command file. An error
// before the rows are written leaves no turn recorded. The result carries what execute_turn needs
// to run the bridge and find its output.
Result<PreparedAnalysisTurn> AnalysisRunner::prepare_turn(const Database& db, const std::string& session_id,
                                                          const fs::path& app_data_dir, const fs::path& codex_home,
                                                          const AnalysisPrompt& prompt) const {
    // The id becomes a directory name under the workspaces root, before anything else happens.
    if (!is_safe_analysis_session_id(session_id)) return Error::format("invalid analysis session id: {}", session_id);
    if (!is_available()) return Error(current_status_message());

    const AnalysisWorkspaceSession session = TRY(db::analysis::build_analysis_workspace_session(db, session_id));
    // The thread's own fields only: whatever the agent left at out/summary.md is replaced below, and
    // must never keep the next turn from being set up.
    const SessionAnalysisState state = TRY(db::analysis::read_session_analysis_state(db, session_id));

    const fs::path root = app_data_dir / "analysis-workspaces";
    const fs::path w = root / session_id;
    // Both directions are tested after links are resolved. If the session's directory is a link to
    // /tmp/x, the first test fails; if it resolves to the root itself, the second one catches it,
    // as a reset would then delete the workspaces of all sessions.
    if (!lies_within(w, root) || lies_within(root, w))
        return Error::format("analysis workspace {} lies outside {}", w.string(), root.string());
    const fs::path repo = w / "repo";
    const fs::path inputs = w / "inputs";
    const fs::path out = w / "out";
    const fs::path summary = out / "summary.md";
    const fs::path transcript = inputs / "conversation.jsonl";

    // A "pending-" id stands in until the bridge reports the real one, which handle_event then
    // puts in its place. If an earlier turn ended before that happened, the stored id still has
    // the prefix and the turn starts a new thread.
    const bool provisional = !state.thread_id || starts_with(*state.thread_id, "pending-");
    const std::string thread_id = provisional ? "pending-" + session_id : *state.thread_id;

    std::error_code ec;
    // Set up when no workspace was recorded or its directory is gone. Otherwise the existing copy
    // is kept, with whatever the agent changed in it, and only the input files are renewed.
    if (!state.workspace_path || !fs::exists(w, ec)) {
        const fs::path source = TRY(copy_source_root(session.cwd, app_data_dir));
        TRY_STATUS(first_turn_setup(w, source));
    } else {
        TRY_STATUS(create_workspace_dirs(w));
    }
    if (!fs::exists(repo, ec)) return Error::format("analysis workspace repo copy is missing at {}", repo.string());

    // Copied on every turn, so that a refresh or follow-up also sees what the session has added
    // since the last one.
    auto inputs_dir = platform::Directory::open(inputs);
    if (!inputs_dir || !inputs_dir->copy_file(transcript.filename().string(), session.source_path, 0644))
        return Error::format("failed to copy conversation transcript from {} to {}", session.source_path,
                             transcript.string());

    // Neither value is essential, so a git failure gives "unknown" and the turn goes on. On a
    // detached HEAD the first command succeeds and prints nothing, which leaves the branch name
    // empty, not "unknown".
    const auto branch = run_git_capture(repo, "branch", "--show-current");
    const auto head = run_git_capture(repo, "rev-parse", "HEAD");
    const std::string branch_name = branch ? *branch : "unknown";
    const std::string head_sha = head ? *head : "unknown";

    TRY_STATUS(write_file(inputs / "session-summary.json", pretty_json(session_summary_file(session, w))));
    OrderedJson git_context;
    git_context["repoRoot"] = repo.string();
    git_context["branchName"] = branch_name;
    git_context["headCommitSha"] = head_sha;
    TRY_STATUS(write_file(inputs / "git-context.json", pretty_json(git_context)));
    OrderedJson noisy = session.noisy_tool_calls;
    // Writes an empty list rather than null, so the agent finds an array in the file.
    if (noisy.is_null()) noisy = OrderedJson::array();
    TRY_STATUS(write_file(inputs / "noisy-tool-calls.json", pretty_json(noisy)));

    // Built once, because the same text is stored with the turn and sent to the bridge.
    const std::string text = prompt_text(prompt, session, w, branch_name, head_sha);
    // The number also names the cancel and command files, which keeps those of different turns
    // apart.
    const std::int64_t n = TRY(db::analysis::next_analysis_turn_index(db, session_id));
    const fs::path cancel = out / fmt::format("turn-{}.cancel", n);
    // A file left under this name would make execute_turn treat the new turn as cancelled. It is
    // removed before the turn is recorded as running, so that a cancel request made after that is
    // not lost.
    if (auto out_dir = platform::Directory::open(out)) (void)out_dir->remove(cancel.filename().string());

    TRY_STATUS(db::analysis::upsert_analysis_thread(db, session_id, thread_id, w.string(), repo.string(),
                                                    summary.string(), "running"));
    TRY_STATUS(db::analysis::update_analysis_thread_status(db, session_id, "running", std::nullopt,
                                                           now_stored_timestamp(), std::nullopt));
    TRY(db::analysis::insert_analysis_thread_turn(db, session_id, thread_id, n, "user", text, "running"));

    // From here on the turn is recorded as running: a failure must not leave it so.
    const fs::path command_file = inputs / fmt::format("turn-{}.command.json", n);
    OrderedJson command;
    command["sessionId"] = session_id;
    // The placeholder id is known only to our store, so the bridge gets null and not an id to
    // resume.
    command["threadId"] = provisional ? OrderedJson(nullptr) : OrderedJson(thread_id);
    command["prompt"] = text;
    command["workingDirectory"] = repo.string();
    // The agent is pointed to both directories, while the sandbox settings below name only out/ as
    // a writable root.
    command["additionalDirectories"] = {inputs.string(), out.string()};
    command["sandboxMode"] = "workspace-write";
    command["approvalPolicy"] = "never";
    command["networkAccessEnabled"] = false;
    // The bridge's script gets this filtered set through the command file, with PATH limited to
    // the wrappers.
    command["env"] = build_analysis_environment(w / "bin");
    command["config"] = OrderedJson{{"sandbox_workspace_write", OrderedJson{{"exclude_slash_tmp", true},
                                                                            {"exclude_tmpdir_env_var", true},
                                                                            {"network_access", false},
                                                                            {"writable_roots", {out.string()}}}}};
    // The same path execute_turn watches, so the bridge can react to a cancel request by itself
    // before the grace period runs out.
    command["cancelFilePath"] = cancel.string();
    // Readable by the owner alone, since the file contains values from the user's environment as
    // well as the prompt.
    if (auto written = write_file(command_file, pretty_json(command), 0600); !written) {
        (void)db::analysis::complete_analysis_thread_turn(db, session_id, n, "failed", std::nullopt, std::nullopt,
                                                          std::nullopt);
        (void)db::analysis::update_analysis_thread_status(db, session_id, "failed", written.error().message(),
                                                          std::nullopt, now_stored_timestamp());
        // The results of the two updates above are ignored on purpose: the write error is the
        // cause the caller needs to see.
        return written.error();
    }

    // The Codex home is not used in the preparation; it travels along for storing the summary
    // after the run.
    return PreparedAnalysisTurn{session_id, command_file, cancel, thread_id, summary, n, codex_home};
}

}  // namespace quorvane
