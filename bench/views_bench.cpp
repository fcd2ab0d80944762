// Session view timings on a generated store: 10,000 sessions, 1,000,000 tool calls (one session
// holds 5,000 of them), written directly with SQL. Every session points at this source tree. The
// dashboard and the browser are measured twice in the same run: with the directory's name not
// kept (each call asks git once, as before the capture kept names) and kept as the capture keeps
// it; beside each, the git processes a call started, counted by a `git` on PATH that notes each
// start before it runs the real one.
//
//   views_bench [--store PATH] [--runs N] [--print]
// An existing store at PATH is reused (generation takes a while); the default is under /tmp. A
// store written before the dashboard's call totals existed gets them on the first run (one pass
// over every call). --print writes the dashboard's overview, top tools and top commands as JSON
// first, to compare the answer of two builds on the same store.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app_state/startup.h"
#include "core/json.h"
#include "core/time.h"
#include "db/database.h"
#include "db/directory_name_repository.h"
#include "db/lifecycle_repository.h"
#include "db/paths.h"
#include "platform/program_search.h"
#include "project_name/project_name.h"
#include "views/dashboard.h"
#include "views/session_browser.h"
#include "views/session_tools.h"
#include "build_paths.h"
#include "table_row.h"

using namespace quorvane;

namespace {

// Fills a SQLite store with generated sessions and tool calls unless one is already there, then
// times the views that read it. main brings the store up to date, optionally prints the
// dashboard's answer, and puts a counting git at the front of PATH before the first measurement.
// The dashboard and browser timings alternate between an emptied and a filled table of directory
// names, and the two views of a single session follow. The generator and main share fixed ids: the
// session and call looked up at the end exist because of how the generator numbers its rows.
constexpr int kSessions = 10'000;
constexpr int kToolCalls = 1'000'000;
// The calls of session 0, the one main opens for the single-session views.
constexpr int kBigSessionCalls = 5'000;

// One shell command and the values stored beside it: `cmd` goes into the arguments and the
// signature, `program` into extracted_command, `intent` into operation_intent, and `category` into
// both category columns. `cmd` is pasted into JSON text unescaped, so an entry must hold no double
// quote or backslash.
struct Command {
    const char* cmd;
    const char* program;
    const char* intent;
    const char* category;
};
constexpr Command kCommands[] = {
    {"git status --short", "git", "git status", "read"},
    {"rg -n TODO src", "rg", "rg", "discover"},
    {"sed -n 1,80p src/main.cpp", "sed", "sed", "read"},
    {"cat package.json", "cat", "cat", "read"},
    {"npm test -- --run", "npm", "npm test", "execute"},
    {"ls -la", "ls", "ls", "discover"},
    {"git diff --stat", "git", "git diff", "read"},
    {"cargo build --release", "cargo", "cargo build", "execute"},
    {"python3 -m pytest -q", "python3", "python3", "execute"},
    {"mkdir -p build", "mkdir", "mkdir", "write"},
};
// Tools for the calls that are not shell commands; their name also stands in for the program and
// the intent.
constexpr const char* kOtherTools[] = {"apply_patch", "update_plan", "write_stdin", "view_image"};

// Creates the schema, then inserts all rows through two prepared statements inside one
// transaction, which spares SQLite a commit per row. The first error ends the work and is
// returned.
Status generate(const Database& db) {
    TRY_STATUS(db::lifecycle::initialize(db));
    auto conn = TRY(db.connect());
    // As the capture writer does: the statement journals of inserts that fire the totals
    // triggers stay in memory.
    TRY_STATUS(conn.exec("PRAGMA temp_store = MEMORY"));
    // A fixed seed repeats the same sequence of draws on each run. The rows share this one
    // generator, so an added or removed draw changes the data of all rows after it.
    std::mt19937_64 rng(42);
    const std::string repo = QUORVANE_SOURCE_DIR;
    const SysTime base = *parse_rfc3339_instant("2026-01-01T00:00:00+00:00");
    // Padding that brings each stored output to 408 characters for a success or 414 for a failure.
    std::string filler(400, 'x');
    return conn.transaction([&]() -> Status {
        auto session = TRY(conn.prepare(
            "INSERT INTO sessions (id, workspace_id, title, source_path, started_at, updated_at, cwd, originator, "
            "cli_version, source, model_provider, total_tokens, plan_type, tool_call_count, imported_at) VALUES "
            "(?1, 'workspace-personal-default', ?2, ?3, ?4, ?5, ?6, ?7, '0.177.3', 'cli', 'openai', ?8, ?9, ?10, ?11)"));
        auto call = TRY(conn.prepare(
            "INSERT INTO tool_calls (call_id, workspace_id, session_id, turn_id, event_time, tool_name, arguments_json, "
            "output_text, output_bytes, extracted_command, command_category, operation_intent, intent_category, "
            "command_signature, duration_ms, started_at, completed_at) VALUES (?1, 'workspace-personal-default', ?2, "
            "?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?4, ?4)"));
        int call_number = 0;
        // Integer division: 995,000 / 9,999 gives 99 calls for each session between the first and
        // the last.
        const int regular = (kToolCalls - kBigSessionCalls) / (kSessions - 1);
        for (int s = 0; s < kSessions; ++s) {
            // The number appears in both the first and the last group, so ids stay distinct;
            // session 255 becomes 019a00ff-0000-7000-8000-0000000000ff. Session 0 has zeros there,
            // which is the id main spells out.
            const std::string id = fmt::format("019a{:04x}-0000-7000-8000-{:012x}", s % 65536, s);
            // Starts lie 50 minutes apart and a session is marked updated after 40, so sessions do
            // not overlap; 10,000 of them cover about 347 days.
            const SysTime start = base + std::chrono::minutes(50 * s);
            // The last session takes what is left so that the total is exact: 5,000 + 9,998 * 99 =
            // 994,802 calls come before it, which leaves 5,198.
            const int calls = s == 0 ? kBigSessionCalls : (s == kSessions - 1 ? kToolCalls - call_number : regular);
            // The stored call count is the same `calls` that bounds the loop below, so the two
            // must change together.
            TRY_STATUS(session.bind_all(id, fmt::format("Session {}", s), fmt::format("/gen/sessions/{}.jsonl", id),
                                        format_stored_timestamp(start),
                                        format_stored_timestamp(start + std::chrono::minutes(40)), repo,
                                        s % 3 ? "codex_cli_rs" : "codex_vscode", std::int64_t(rng() % 2'000'000),
                                        s % 4 ? "plus" : "pro", std::int64_t(calls),
                                        format_stored_timestamp(start + std::chrono::minutes(41))));
            TRY_STATUS(session.run());
            // SQLite refuses new bindings on a statement that has been stepped and not reset.
            TRY_STATUS(session.reset());
            // `c` restarts with each session while `call_number` runs on through the whole store,
            // which keeps call ids unique.
            for (int c = 0; c < calls; ++c, ++call_number) {
                // Calls are 400 ms apart, so even 5,198 of them end within 35 minutes, before the
                // session's updated time.
                const std::string time = format_stored_timestamp(start + std::chrono::milliseconds(400 * c));
                // About eight calls in ten are shell commands.
                const bool shell = rng() % 10 < 8;
                // Drawn for other tools as well, where the command goes unused.
                const auto& cmd = kCommands[rng() % std::size(kCommands)];
                const char* tool = shell ? "exec_command" : kOtherTools[rng() % std::size(kOtherTools)];
                const std::string args = shell ? fmt::format(R"({{"cmd":"{}","workdir":"{}"}})", cmd.cmd, repo)
                                               : std::string(R"({"input":"*** Begin Patch"})");
                // One output in seven, on average, reads as an error.
                const std::string output = fmt::format("{} {}", rng() % 7 ? "ok done" : "error: failed", filler);
                const std::string intent = shell ? cmd.intent : tool;
                // Six calls in a row share a turn: calls 0 to 5 are turn-0, call 6 opens turn-1.
                // The byte count is the text's own length plus up to 4,999, and the signature is
                // null for calls that are not shell commands.
                TRY_STATUS(call.bind_all(fmt::format("call_{:07}", call_number), id, fmt::format("turn-{}", c / 6),
                                         time, tool, args, output, std::int64_t(output.size() + rng() % 5000),
                                         shell ? cmd.program : tool, shell ? cmd.category : "other", intent,
                                         shell ? cmd.category : "other",
                                         shell ? std::optional<std::string>(cmd.cmd) : std::nullopt,
                                         std::int64_t(rng() % 4000)));
                TRY_STATUS(call.run());
                TRY_STATUS(call.reset());
            }
        }
        return ok_status();
    });
}

// Times `body` `runs` times and reports the median and the minimum. `body` returns whether it
// succeeded; the first failure prints a message and leaves without a result line or table row.
// `runs` must be at least 1, as the figures are read from the sorted list without a check for an
// empty one.
template <typename F>
void measure(const char* name, int runs, F&& body) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        if (!body()) {
            std::fprintf(stderr, "%s failed\n", name);
            return;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    // The element at half the count is the middle one for an odd number, index 3 of 7, and the
    // upper of the two middle ones for an even number.
    std::printf("%-34s median %8.1f ms   min %8.1f ms   (%d runs)\n", name, ms[ms.size() / 2], ms.front(), runs);
    bench::table_row(fmt::format("{} (10,000 sessions, 1,000,000 calls)", name),
                     fmt::format("{:.1f} ms median of {}", ms[ms.size() / 2], runs));
}

// A `git` ahead of the real one on PATH that appends a line to `count` for every start.
std::filesystem::path install_counting_git(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    const auto count = dir / "starts";
    const char* path = std::getenv("PATH");
    // Looked up before PATH changes below; afterwards the search would find the script itself,
    // which would then start itself over and over.
    const auto found = platform::find_program_on_path("git");
    const std::string real = found ? found->string() : "git";
    {
        // The inner block closes the script, so it is complete on disk before anything can run it.
        std::ofstream script(dir / "git");
        // The echo adds one empty line per start. exec then replaces the shell with the real git,
        // so the caller gets git's own output and exit status.
        script << "#!/bin/sh\necho >> '" << count.string() << "'\nexec '" << real << "' \"$@\"\n";
    }
    std::filesystem::permissions(dir / "git", std::filesystem::perms::owner_all);
    // Changes this process's environment, which the processes it starts later inherit.
    setenv("PATH", (dir.string() + ":" + (path ? path : "")).c_str(), 1);
    return count;
}

// Gives 0 for a file that does not exist, as is the case before the first counted start.
std::size_t lines_in(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

// `body` measured, then the git processes it started per call.
template <typename F>
void measure_with_git(const char* name, int runs, const std::filesystem::path& starts, F&& body) {
    // The file of starts is kept between runs of the program and grows, so the difference is what
    // counts: 7 more lines over 7 runs print as 1.0.
    const std::size_t before = lines_in(starts);
    measure(name, runs, body);
    std::printf("%-34s %.1f git processes per call\n", "",
                static_cast<double>(lines_in(starts) - before) / static_cast<double>(runs));
}

Status set_names_kept(const Database& db, bool kept) {
    auto conn = TRY(db.connect());
    // Emptied in both cases, so that filling starts from the same state whatever the previous
    // round left.
    TRY_STATUS(conn.exec("DELETE FROM directory_project_names"));
    if (!kept) return ok_status();
    std::vector<std::pair<std::string, std::string>> names;
    // Names are resolved here, ahead of the measurement, so the git starts this may take are not
    // charged to a view.
    for (const std::string& directory : TRY(db::directory_names::unnamed_directories(conn)))
        names.emplace_back(directory, resolve_project_name(directory));
    return db::directory_names::keep_project_names(conn, names);
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path store = "/tmp/quorvane-views-bench/quorvane.sqlite";
    int runs = 7;
    bool print = false;
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        // A flag that takes a value is matched only when another argument follows; anything
        // unknown is passed over. A run count that is zero, negative or not a number becomes 1, as
        // measure() needs.
        if (flag == "--print") print = true;
        else if (i + 1 < argc && flag == "--store") store = argv[++i];
        else if (i + 1 < argc && flag == "--runs") runs = std::max(1, std::atoi(argv[++i]));
    }
    Database db(store);
    if (!std::filesystem::exists(store)) {
        std::filesystem::create_directories(store.parent_path());
        std::printf("generating %d sessions and %d tool calls in %s ...\n", kSessions, kToolCalls, store.c_str());
        auto t0 = std::chrono::steady_clock::now();
        if (auto st = generate(db); !st.ok()) {
            std::fprintf(stderr, "generation failed: %s\n", st.error().full().c_str());
            // Removed so that the next run generates again and does not take a partly filled file
            // for a finished store.
            std::filesystem::remove(store);
            return 1;
        }
        std::printf("generated in %.1f s\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    // Runs for a reused store as well as a new one, ahead of the first view.
    if (auto st = initialize_store(db); !st.ok()) {
        std::fprintf(stderr, "initialize failed: %s\n", st.error().full().c_str());
        return 1;
    }
    if (print) {
        auto snapshot = build_dashboard_snapshot(db, {}, {}, std::nullopt);
        if (!snapshot.ok()) {
            std::fprintf(stderr, "dashboard snapshot failed: %s\n", snapshot.error().full().c_str());
            return 1;
        }
        // Keeps the keys in the order they are added, so the text of two runs can be compared
        // directly.
        OrderedJson answer = OrderedJson::object();
        answer["overview"] = snapshot->overview;
        answer["topTools"] = snapshot->top_tools;
        answer["topCommands"] = snapshot->top_commands;
        std::printf("%s\n", answer.dump().c_str());
    }
    const std::string big_session = "019a0000-0000-7000-8000-000000000000";
    // Must come before the first measurement with git; the initialization and the printed snapshot
    // above have already run with the PATH as it was.
    const auto starts = install_counting_git(store.parent_path() / "counting-git");
    auto dashboard = [&] { return build_dashboard_snapshot(db, {}, {}, std::nullopt).ok(); };
    auto browser = [&] { return build_session_browser_snapshot(db).ok(); };
    // Rotated: names not kept, kept, not kept, kept, each round a few calls of each view.
    for (int round = 0; round < 2; ++round) {
        for (bool kept : {false, true}) {
            // Switches the table outside the timed calls; a failure stops the program, as the
            // labels below would no longer match the state.
            if (auto st = set_names_kept(db, kept); !st.ok()) {
                std::fprintf(stderr, "keeping the names failed: %s\n", st.error().full().c_str());
                return 1;
            }
            measure_with_git(kept ? "Dashboard snapshot" : "Dashboard snapshot, names not kept", runs, starts,
                             dashboard);
            measure_with_git(kept ? "Session browser snapshot" : "Session browser, names not kept", runs, starts,
                             browser);
        }
    }
    measure("Tools snapshot of a 5,000-call session", runs, [&] { return build_session_tools_snapshot(db, big_session).ok(); });
    // Call numbers 0 to 4,999 belong to session 0, so this one lies halfway through it.
    measure("Tool-call detail in a 5,000-call session", runs,
            [&] { return build_session_tool_call_detail(db, big_session, "call_0002500").ok(); });
    return 0;
}
