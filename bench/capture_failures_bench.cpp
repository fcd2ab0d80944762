// Full captures over a Codex home of session files that do not parse: 100,000 empty files (Codex
// creates each before its first line, and a crash can leave them so), and one 2 GiB file with no
// line end. The first pass reads each and remembers it failed; later passes, and later starts,
// read none of them until they change.
//   capture_failures_bench [EMPTY_FILES] [HUGE_MB]   (defaults 100000 and 2048; 0 leaves one out)
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "app_state/app_state.h"
#include "app_state/capture.h"
#include "capture_bench_support.h"
#include "db/lifecycle_repository.h"
#include "db/paths.h"
#include "table_row.h"

using namespace quorvane;

int main(int argc, char** argv) {
    const std::size_t empty = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    const std::size_t huge_mb = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2048;
    const auto root = bench::make_temp_dir("capture-failures");
    AppState state;
    state.codex_home = root / "codex";
    state.database = Database(database_file_path(root / "data"));
    std::filesystem::create_directories(root / "data");
    if (auto st = db::lifecycle::initialize(
        state.database); !st) return std::fprintf(stderr, "%s\n", st.error().full().c_str()), 1;

    const auto dir = state.codex_home / "sessions" / "2026" / "12" / "15";
    std::filesystem::create_directories(dir);
    std::fprintf(stderr, "writing %zu empty files and a %zu MiB file without a line end...\n", empty, huge_mb);
    for (std::size_t i = 0; i < empty; ++i) std::ofstream(dir / ("rollout-empty-" + std::to_string(i) + ".jsonl"));
    if (huge_mb > 0) {
        std::ofstream huge(dir / "rollout-huge.jsonl", std::ios::binary);
        const std::string mib(1 << 20, 'x');
        for (std::size_t i = 0; i < huge_mb; ++i) huge << mib;
    }

    double first_took = 0;
    for (const char* pass : {"first", "second"}) {
        std::size_t failed = 0;
        CaptureOptions options;
        options.unparsable = [&](const std::filesystem::path&, const Error&) { ++failed; };
        const double t0 = bench::wall_seconds();
        auto result = sync_all(state, {}, options);
        const double took = bench::wall_seconds() - t0;
        if (!result) return std::fprintf(stderr, "%s\n", result.error().full().c_str()), 1;
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("%s pass: %zu files listed, %zu read and failed, %.2f s, peak RSS %.0f MB\n", pass,
                    result->scanned_files, failed, took, usage.ru_maxrss / 1024.0);
        if (first_took == 0) {
            first_took = took;
        } else {
            bench::table_row(fmt::format("Later pass over {} unreadable session files", result->scanned_files),
                             fmt::format("{:.2f} s, peak RSS {:.0f} MB", took, usage.ru_maxrss / 1024.0),
                             fmt::format("first pass {:.2f} s", first_took), took / first_took);
        }
    }
    std::filesystem::remove_all(root);
    return 0;
}
