// The project operations at the sizes the projects screen meets: discovery under a root of 200
// repositories among 20,000 directories; the candidate list with 10,000 sessions in 300 working
// directories; a rescan of a project of 20 worktrees with 10,000 sessions. Each is timed three
// times on real repositories (git 2.39 here) and reported with the best and the slowest run.
//   projects_bench [RUNS]   (default 3)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "app_state/app_state.h"
#include "app_state/project_operations.h"
#include "capture_bench_support.h"
#include "db/database.h"
#include "db/lifecycle_repository.h"
#include "db/project_repository.h"
#include "projects/git_repository.h"
#include "session_rows.h"
#include "table_row.h"

using namespace quorvane;
namespace fs = std::filesystem;

namespace {

// Creates real git repositories and session rows in a temporary directory and times three project
// operations on them, all through one helper that repeats a callable and reports the best and the
// slowest run. The set-up stays outside the timed callables. Discovery and the candidate list use
// the same repositories; the rescan has a state and database of its own but borrows working
// directories from the candidate list. A failed shell command or store call ends the program with
// 2, whereas a missed time target is only printed.
constexpr int kRepositories = 200;
constexpr int kDirectoriesPerRepository = 100;  // the repository folder and 99 below it
constexpr int kSessions = 10'000;
constexpr int kWorkingDirectories = 300;
constexpr int kWorktrees = 20;

// The command's output is discarded, so on failure its text is the only clue. It ends the whole
// program at once, since figures taken on a half-built tree would mean nothing.
void sh(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        std::fprintf(stderr, "set-up failed: %s\n", command.c_str());
        std::exit(2);
    }
}

// Single quotes keep the shell from splitting or expanding the path; this holds for paths without
// a single quote of their own.
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// 99 folders below a repository, three levels deep, like a small source tree.
void fill_tree(const fs::path& repo) {
    int made = 0;
    for (int a = 0; made < kDirectoriesPerRepository - 1; ++a) {
        fs::create_directories(repo / fmt::format("src{}", a));
        ++made;
        // Each src folder and its ten mod folders make 11, so the limit of 99 is reached after
        // exactly nine: src0 to src8, each with mod0 to mod9. The working directories chosen in
        // main rely on this layout.
        for (int b = 0; b < 10 && made < kDirectoriesPerRepository - 1; ++b, ++made)
            fs::create_directories(repo / fmt::format("src{}", a) / fmt::format("mod{}", b));
    }
}

// The callable returns its number of results, and the number printed is that of the last run. The
// target is judged by the slowest run, so a single slow one is enough for "not met".
template <typename F>
void timed(const char* what, int runs, F&& run) {
    std::vector<double> seconds;
    std::size_t size = 0;
    for (int i = 0; i < runs; ++i) {
        const double t0 = bench::wall_seconds();
        size = run();
        seconds.push_back(bench::wall_seconds() - t0);
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("%s: best %.3f s, slowest %.3f s over %d runs (%zu results); target < 2 s: %s\n", what, seconds.front(),
                seconds.back(), runs, size, seconds.back() < 2.0 ? "met" : "not met");
    bench::table_row(what, fmt::format("{:.2f}-{:.2f} s", seconds.front(), seconds.back()));
}

void insert_sessions(const Database& db, const std::vector<std::string>& cwds) {
    std::vector<std::pair<std::string, std::string>> rows;
    rows.reserve(kSessions);
    // Deals the sessions out in turn: with 300 directories the first 100 get 34 sessions and the
    // other 200 get 33. The list must not be empty, as its size is the divisor.
    for (int i = 0; i < kSessions; ++i) rows.emplace_back(bench::session_id(i), cwds[i % cwds.size()]);
    bench::store_sessions(db, rows);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const auto dir = bench::make_temp_dir("projects");
    const fs::path scan = dir / "scan";

    // Discovery: 200 repositories of 100 folders each, beside a dependency folder the walk skips.
    std::vector<fs::path> repositories;
    for (int r = 0; r < kRepositories; ++r) {
        // Repository 37 lands in group7/repo37, so each of the ten groups holds 20.
        const auto repo = scan / fmt::format("group{}", r % 10) / fmt::format("repo{}", r);
        fs::create_directories(repo);
        sh("git init -q " + q(repo));
        fill_tree(repo);
        repositories.push_back(repo);
    }
    // These 2,000 folders are not in the directory count printed below.
    for (int i = 0; i < 2'000; ++i) fs::create_directories(scan / "node_modules" / fmt::format("pkg{}", i));
    std::fprintf(stderr, "%d repositories, %d directories under %s\n", kRepositories,
                 kRepositories * kDirectoriesPerRepository, scan.c_str());
    timed("Discovery, 200 repositories among 20,000 directories", runs, [&] {
        // A new resolver for each run, so no run profits from what an earlier one had resolved.
        projects::IdentityResolver resolver;
        return projects::discover_repositories({scan.string()}, resolver).size();
    });

    // Candidates: 10,000 sessions in 300 directories (two thirds inside the repositories).
    AppState state;
    state.database = Database(dir / "quorvane.sqlite");
    if (auto st = db::lifecycle::initialize(
        state.database); !st) return std::fprintf(stderr, "%s\n", st.error().message().c_str()), 2;
    std::vector<std::string> cwds;
    for (int i = 0; i < kWorkingDirectories; ++i) {
        if (i < 200) {
            // i % 9 picks one of the nine src folders made by fill_tree, so this path exists on
            // disk. Index i needs at least 200 repositories.
            cwds.push_back((repositories[i] / fmt::format("src{}", i % 9) / "mod1").string());
        } else {
            const auto plain = dir / "plain" / fmt::format("dir{}", i);
            fs::create_directories(plain);
            cwds.push_back(plain.string());
        }
    }
    insert_sessions(state.database, cwds);
    // Names the scan folder as the root before the candidates are listed; the other 100 working
    // directories lie outside it.
    if (!db::projects::set_project_manager_settings(state.database,
                                                    {{scan.string()}, "", "", "vscode", std::nullopt})) return 2;
    timed("list_project_candidates, 10,000 sessions in 300 working directories", runs, [&] {
        auto candidates = list_project_candidates(state);
        if (!candidates) std::fprintf(stderr, "%s\n", candidates.error().message().c_str()), std::exit(2);
        return candidates->size();
    });

    // Rescan: one project of 20 worktrees, 10,000 sessions spread over them and beside them.
    AppState rescan_state;
    rescan_state.database = Database(dir / "rescan.sqlite");
    if (!db::lifecycle::initialize(rescan_state.database)) return 2;
    const auto main_repo = dir / "big" / "main";
    fs::create_directories(main_repo);
    sh("git init -q " + q(main_repo));
    fill_tree(main_repo);
    // A new branch for a worktree needs a commit to start from, and an empty one will do. Name and
    // e-mail are given on the command line so that it works on a machine with no git identity set.
    sh("git -C " + q(main_repo) + " -c user.email=b@b -c user.name=b commit -q --allow-empty -m init");
    std::vector<std::string> tree_dirs{(main_repo / "src1" / "mod2").string()};
    // Starts at 1 because the main checkout is the first of the 20 worktrees. Each added tree gets
    // its own branch, as git refuses to check out one branch in two worktrees.
    for (int w = 1; w < kWorktrees; ++w) {
        const auto tree = dir / "big" / fmt::format("tree{}", w);
        sh("git -C " + q(main_repo) + " worktree add -q " + q(tree) + fmt::format(" -b b{}", w));
        // This folder is never created, so the sessions of the added worktrees have a working
        // directory that is missing on disk.
        tree_dirs.push_back((tree / "deleted" / "folder").string());
    }
    std::vector<std::string> rescan_cwds = tree_dirs;
    // Adds 280 directories from the candidate list, 200 inside other repositories and 80 plain
    // ones. With the 20 above that makes 300 again, and the first 20 get 34 sessions each, so 680
    // of the 10,000 lie in this project's worktrees.
    for (int i = 0; i < kWorkingDirectories - kWorktrees; ++i) rescan_cwds.push_back(cwds[i]);
    insert_sessions(rescan_state.database, rescan_cwds);
    // Adding the project is set-up and not timed; the rescan needs the id it returns.
    auto added = add_managed_project(rescan_state, main_repo.string());
    if (!added) return std::fprintf(stderr, "%s\n", added.error().message().c_str()), 2;
    timed("Rescan of 20 worktrees and 10,000 sessions", runs, [&] {
        auto detail = rescan_managed_project(rescan_state, added->project.id);
        if (!detail) std::fprintf(stderr, "%s\n", detail.error().message().c_str()), std::exit(2);
        return detail->related_sessions.size();
    });

    fs::remove_all(dir);
    return 0;
}
