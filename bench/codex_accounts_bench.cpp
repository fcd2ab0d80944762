// The accounts snapshot as the page asks for it while ten Codex CLI sessions run, in a Codex home
// of 10,000 session files (about 1.3 GB): once with every running session captured in the store, so
// its directory comes from there, and once with none of them stored, so the labels walk the
// session files. Each session ran in a git repository of its own, so every label asks git for the
// branch. Three saved accounts, one of them the live login.
//   codex_accounts_bench [RUNS]   (default 3)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "accounts/codex_accounts.h"
#include "app_state/app_state.h"
#include "app_state/codex_accounts.h"
#include "app_state/process_sampler.h"
#include "capture_bench_support.h"
#include "db/database.h"
#include "db/lifecycle_repository.h"
#include "session_rows.h"
#include "table_row.h"

using namespace quorvane;
namespace fs = std::filesystem;

namespace {

// Has to stay a multiple of kRunning large enough for running_index: with 10,000 files and 10
// sessions the stride is 1,000 and the highest index 9,007.
constexpr int kSessionFiles = 10'000;
constexpr int kRunning = 10;
constexpr int kCallsPerFile = 100;         // 100 calls of 1 KB output: about 134 KB a file
constexpr std::size_t kOutputBytes = 1'000;

// Runs the command through the shell with its output discarded, and ends the bench with code 2 on
// a non-zero status, so no timing is taken over a half-built set-up.
void sh(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        std::fprintf(stderr, "set-up failed: %s\n", command.c_str());
        std::exit(2);
    }
}

// Single quotes keep spaces in a path from splitting it into several shell words. The path itself
// must hold no single quote.
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// Spreads the running sessions evenly over the files: 0 gives 7, 1 gives 1007, 9 gives 9007. The
// session files, the stored rows and the process command lines all take their ids from here, so
// they name the same sessions.
int running_index(int r) { return r * (kSessionFiles / kRunning) + 7; }

// The doubled braces are how fmt writes a literal brace. The id and the directory go in unescaped,
// so neither may hold a quote or a backslash.
std::string meta(const std::string& id, const std::string& cwd) {
    return fmt::format(
        R"({{"timestamp":"2026-12-15T10:00:00.000Z","type":"session_meta","payload":{{"id":"{}",)"
        R"("timestamp":"2026-12-15T10:00:00.000Z","cwd":"{}","originator":"codex_cli_rs","cli_version":"0.177.3",)"
        R"("source":"cli","model_provider":"openai"}}}})",
        id, cwd);
}

// Returns the bytes of all the lines written. Files go round 12 months of 28 days, 336 directories
// with about 30 files each: file 1007 has 1007 / 28 = 35, so month 12, and 1007 % 28 = 27, so day
// 28.
std::uint64_t write_codex_home(const fs::path& home, const std::vector<std::string>& running_cwds) {
    std::uint64_t bytes = 0;
    std::string body;
    // Built once and reused, since the files differ in their first line alone.
    for (int c = 0; c < kCallsPerFile; ++c)
        body += bench::tool_call_lines(fmt::format("call_{}", c), "2026-12-15T10:00:01.000Z", kOutputBytes) + "\n";
    for (int i = 0; i < kSessionFiles; ++i) {
        const auto dir = home / "sessions" / fmt::format("2026/{:02}/{:02}", 1 + (i / 28) % 12, 1 + i % 28);
        fs::create_directories(dir);
        std::string cwd = "/home/dev/project";
        // The running indexes are distinct, so a file matches at most one of them; the rest keep
        // the shared directory, which is no repository of this bench.
        for (int r = 0; r < kRunning; ++r)
            if (running_index(r) == i) cwd = running_cwds[static_cast<std::size_t>(r)];
        const auto id = bench::session_id(static_cast<std::size_t>(i));
        std::ofstream out(dir / fmt::format("rollout-2026-12-15T10-00-00-{}.jsonl", id), std::ios::binary);
        const std::string head = meta(id, cwd) + "\n";
        out << head << body;
        bytes += head.size() + body.size();
    }
    return bytes;
}

void store_running_sessions(const Database& db, const std::vector<std::string>& cwds) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (int r = 0; r < kRunning; ++r)
        rows.emplace_back(bench::session_id(static_cast<std::size_t>(running_index(r))), cwds[static_cast<std::size_t>(r)]);
    bench::store_sessions(db, rows);
}

// Needs at least one run, because front() and back() are read after sorting; main clamps the
// count.
void timed(const char* what, int runs, const AppState& state) {
    std::vector<double> seconds;
    std::size_t labelled = 0;
    for (int i = 0; i < runs; ++i) {
        const double t0 = bench::wall_seconds();
        auto snapshot = codex_accounts_snapshot(state);
        seconds.push_back(bench::wall_seconds() - t0);
        if (!snapshot) std::fprintf(stderr, "%s\n", snapshot.error().message().c_str()), std::exit(2);
        // Overwritten on each run, so the printed count is that of the last one. A label counts
        // when it holds the branch name main that git init was given.
        labelled = static_cast<std::size_t>(std::count_if(
            snapshot->blocking_processes.begin(), snapshot->blocking_processes.end(),
            [](const CodexBlockingProcess& p) { return p.display_label.find(" - main") != std::string::npos; }));
    }
    std::sort(seconds.begin(), seconds.end());
    // The target is judged by the slowest run, not the best or the median.
    std::printf("%s: best %.3f s, slowest %.3f s over %d runs (%zu of %d labels name the branch); target < 0.3 s: %s\n",
                what, seconds.front(), seconds.back(), runs, labelled, kRunning,
                seconds.back() < 0.3 ? "met" : "not met");
    bench::table_row(what, fmt::format("{:.2f}-{:.2f} s", seconds.front(), seconds.back()));
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is no number, which the clamp turns into one run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const auto dir = bench::make_temp_dir("accounts");
    // No editor bridge is found: its connection files are looked for under this configuration home.
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);

    std::vector<std::string> cwds;
    for (int r = 0; r < kRunning; ++r) {
        const auto repo = dir / "repos" / fmt::format("project{}", r);
        fs::create_directories(repo);
        // Naming the branch here makes the result independent of the user's git default, and timed
        // searches the labels for exactly this name.
        sh("git init -q -b main " + q(repo));
        cwds.push_back(repo.string());
    }

    AppState state;
    state.app_data_dir = dir / "data";
    state.codex_home = dir / "codex";
    const auto bytes = write_codex_home(state.codex_home, cwds);
    std::fprintf(stderr, "%d session files, %.2f GB under %s\n", kSessionFiles, static_cast<double>(bytes) / 1e9,
                 state.codex_home.c_str());

    // The same login goes into auth.json and into saved account 0, which is what makes that
    // account the live one.
    const Json live = Json{{"OPENAI_API_KEY", "sk-bench-live"}};
    std::ofstream(state.codex_home / "auth.json", std::ios::binary) << live.dump();
    for (int a = 0; a < 3; ++a) {
        const Json login = a == 0 ? live : Json{{"OPENAI_API_KEY", fmt::format("sk-bench-{}", a)}};
        if (auto st = accounts::save_account_from_auth_json(state.app_data_dir, fmt::format("Account {}", a), login,
                                                             std::nullopt);
            !st)
            return std::fprintf(stderr, "%s\n", st.error().message().c_str()), 2;
    }

    std::vector<ProcessSnapshot> processes;
    for (int r = 0; r < kRunning; ++r)
        processes.push_back({static_cast<std::uint32_t>(4000 + r),
                             "codex resume " + bench::session_id(static_cast<std::size_t>(running_index(r))),
                             "codex_cli", 50'000'000, "2026-12-15T10:00:00+00:00"});

    state.database = Database(dir / "stored.sqlite");
    if (auto st = db::lifecycle::initialize(
        state.database); !st) return std::fprintf(stderr, "%s\n", st.error().message().c_str()), 2;
    store_running_sessions(state.database, cwds);
    replace_process_cache(state, processes);
    timed("get_codex_accounts_snapshot, 10 running sessions found in the store", runs, state);

    // Copied after the process list is set, so the second measurement differs from the first in
    // its database alone.
    AppState unstored = state;
    unstored.database = Database(dir / "empty.sqlite");
    if (auto st = db::lifecycle::initialize(unstored.database); !st) return 2;
    timed("get_codex_accounts_snapshot, 10 running sessions found in 10,000 session files", runs, unstored);

    // Reached on success only; the exits with code 2 leave the directory in place.
    fs::remove_all(dir);
    return 0;
}
