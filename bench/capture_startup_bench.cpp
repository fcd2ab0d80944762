// Start-up with 10,000 session files that are all stored already: application state
// initialised (store, scope, services) and the full capture done. Unchanged files are only
// listed and compared with their stored fingerprints. The first start, which stores every
// file, is timed too.
//   capture_startup_bench [FILES]   (default 10000)
#include <algorithm>
#include <cstdio>
#include <vector>

#include "app_state/app_state.h"
#include "app_state/capture.h"
#include "app_state/startup.h"
#include "capture_bench_support.h"
#include "table_row.h"

using namespace quorvane;

int main(int argc, char** argv) {
    const std::size_t files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    const auto root = bench::make_temp_dir("capture-startup");
    const auto codex_home = root / "codex";
    const auto data_dir = root / "data";
    setenv("CODEX_HOME", codex_home.c_str(), 1);

    std::fprintf(stderr, "writing %zu session files...\n", files);
    bench::write_startup_corpus(codex_home, files);

    // Initialisation ends with the first full capture: the first start stores every file.
    auto first_start = [&](const std::filesystem::path& data, const char* what) -> double {
        auto handle = std::make_shared<HeadlessAppHandle>(data);
        std::fprintf(stderr, "first start (stores every file)%s...\n", what);
        const double t0 = bench::wall_seconds();
        const double c0 = bench::cpu_seconds();
        auto state = AppState::initialize(handle);
        const double first_s = bench::wall_seconds() - t0;
        const double first_cpu = bench::cpu_seconds() - c0;
        if (!state) std::exit((std::fprintf(stderr, "start-up failed: %s\n", state.error().message().c_str()), 1));
        std::printf("first start%s, storing %zu session files: %.3f s (CPU %.3f s)\n", what, files, first_s, first_cpu);
        auto check = sync_all(*state);
        if (!check || check->imported_sessions != 0)
            std::exit((std::fprintf(stderr, "unexpected: the first start left files to import\n"), 1));
        return first_s;
    };
    const double without_index = first_start(root / "data-no-index", "");
    {
        // A long-lived home names thousands of threads; every file's title comes from this index.
        std::ofstream index(codex_home / "session_index.jsonl");
        for (std::size_t i = 0; i < files; ++i)
            index << fmt::format(R"({{"id":"{}","thread_name":"Thread number {} of the benchmark home","updated_at":"2026-12-15T10:00:00.000000000Z"}})",
                                 bench::session_id(i), i)
                  << '\n';
    }
    const double with_index = first_start(data_dir, " with a session index of that many lines");
    std::printf("first start with the index / without: %.2fx\n", with_index / without_index);
    bench::table_row(fmt::format("First start storing {} session files, with a session index", files),
                     fmt::format("{:.2f} s", with_index), fmt::format("without the index {:.2f} s", without_index),
                     with_index / without_index);
    auto handle = std::make_shared<HeadlessAppHandle>(data_dir);

    std::vector<double> runs;
    for (int r = 0; r < 5; ++r) {
        const double t0 = bench::wall_seconds();
        auto state = AppState::initialize(handle);
        const double t1 = bench::wall_seconds();
        if (!state) return 1;
        runs.push_back(t1 - t0);
    }
    std::sort(runs.begin(), runs.end());
    std::printf("start-up with %zu unchanged stored session files: median %.3f s (min %.3f s, max %.3f s)\n", files,
                runs[runs.size() / 2], runs.front(), runs.back());
    bench::table_row(fmt::format("Start-up over {} stored, unchanged session files", files),
                     fmt::format("{:.3f} s median of 5", runs[runs.size() / 2]));
    std::filesystem::remove_all(root);
    return runs[runs.size() / 2] < 1.0 ? 0 : 1;
}
