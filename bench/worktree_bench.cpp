// Archiving and restoring a worktree of 20,000 files and 500 MB through the application-state
// operations (snapshot copy and git removal; checkout, copy back and listing), page cache warm.
// Each run reports its wall time and the peak resident memory of this process during the
// operation (the high-water mark is reset before each one); git runs in processes of its own.
//   worktree_bench [RUNS] [FILES] [MB]   (defaults 3, 20000, 500)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app_state/app_state.h"
#include "app_state/project_operations.h"
#include "app_state/worktree_operations.h"
#include "capture_bench_support.h"
#include "db/database.h"
#include "db/lifecycle_repository.h"
#include "db/project_repository.h"
#include "table_row.h"

using namespace quorvane;
namespace fs = std::filesystem;

namespace {

// The redirection is appended here, so a caller passes one plain command and its output stays off
// the terminal. A non-zero status ends the process with exit code 2, since timings on a half-built
// repository would mean nothing.
void sh(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        std::fprintf(stderr, "set-up failed: %s\n", command.c_str());
        std::exit(2);
    }
}

// Single quotes keep a path with spaces as one shell word in the commands given to sh.
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// Unwraps a Result or ends the run: on an error it prints `what` with the full error text and
// exits with 2. The value is moved out of the by-value parameter, so the caller gets it without a
// copy.
template <typename T>
T must(Result<T> r, const char* what) {
    if (!r) {
        std::fprintf(stderr, "%s: %s\n", what, r.error().full().c_str());
        std::exit(2);
    }
    return std::move(r).value();
}

// Source-like text of about `bytes`, different in every file so git keeps each one.
void write_file(const fs::path& path, std::size_t bytes, int seed) {
    std::ofstream out(path, std::ios::binary);
    std::string line;
    // Stops at the first line that reaches `bytes`, so a file overshoots by less than one line and
    // a size of 0 gives an empty file. With seed 2 and n 3 the line is `const value_2_3 =
    // compute(95, "3");`, as 3 * 31 + 2 is 95.
    for (std::size_t written = 0, n = 0; written < bytes; written += line.size(), ++n) {
        line = fmt::format("const value_{}_{} = compute({}, \"{}\");\n", seed, n, n * 31 + seed, n % 97);
        out << line;
    }
}

// Linux resets VmHWM to the current resident size when 5 is written here. The temporary stream is
// flushed and closed at the end of the statement, so the reset is done before the caller reads its
// clock.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Takes the first word of each line as the key and returns the number after VmHWM, which the
// kernel gives in KiB. Returns -1 when the file can't be read or has no such line.
long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmHWM:") {
            status >> value;
            return value;
        }
        // Drops the rest of the line, so the next read starts at the following key and not at a
        // value.
        status.ignore(1 << 10, '\n');
    }
    return -1;
}

// Reads every file once, so the runs meet a warm page cache.
std::uintmax_t warm(const fs::path& dir) {
    std::uintmax_t total = 0;
    std::vector<char> buffer(1 << 16);
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        // The last block of a file makes read fail but still leaves a count, hence the second
        // condition. A file of 100,000 bytes counts 65,536, then 34,464, then 0, which ends the
        // loop.
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
            total += static_cast<std::uintmax_t>(in.gcount());
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that isn't a number, so the clamp turns it into 1. At least one run is
    // also what lets the min and max calls below dereference their results.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int files = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20'000;
    const std::size_t megabytes = argc > 3 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[3]))) : 500;
    // Whole division: the defaults give 524,288,000 / 20,000, so 26,214 bytes per file.
    const std::size_t file_bytes = (megabytes << 20) / static_cast<std::size_t>(files);
    const auto dir = bench::make_temp_dir("worktrees");
    const fs::path repo = dir / "repo";

    fs::create_directories(repo);
    sh("git init -q -b main " + q(repo));
    for (int i = 0; i < files; ++i) {
        const fs::path folder = repo / fmt::format("pkg{}", i / 100) / fmt::format("mod{}", i / 10 % 10);
        // Ten files share a folder, so only the first of each ten has to create it. File 1234 goes
        // to pkg12/mod3, made when i was 1230.
        if (i % 10 == 0) fs::create_directories(folder);
        write_file(folder / fmt::format("file{}.ts", i), file_bytes, i);
    }
    sh("git -C " + q(repo) + " add -A");
    // The identity is passed on the command line, so the commit works on a machine with no git
    // user configured.
    sh("git -C " + q(repo) + " -c user.email=b@b -c user.name=b commit -q -m tree");

    AppState state;
    state.database = Database(dir / "quorvane.sqlite");
    if (!db::lifecycle::initialize(state.database)) return 2;
    // Both directories lie under `dir`, so the removal at the end of main takes them along with
    // the repository and the database.
    if (!db::projects::set_project_manager_settings(state.database,
            {{}, (dir / "trees").string(), (dir / "archive").string(), "vscode", std::nullopt}))
        return 2;
    const auto project = must(add_managed_project(state, repo.string()), "add").project;
    const auto row = must(create_project_worktree(state, {project.id, "task", "task", true, std::nullopt}), "create");
    const std::uintmax_t bytes = warm(row.path);
    std::fprintf(stderr, "worktree of %d files, %.0f MB at %s\n", files, static_cast<double>(bytes) / (1 << 20),
                 row.path.c_str());

    std::vector<double> archive_s, restore_s;
    std::vector<long> archive_kib, restore_kib;
    // Each round archives and then restores the same row, so the next round starts from a worktree
    // that is in place again. Neither step can be moved or dropped alone.
    for (int i = 0; i < runs; ++i) {
        reset_peak_rss();
        double t0 = bench::wall_seconds();
        const auto archived = must(archive_project_worktree(state, row.id), "archive");
        archive_s.push_back(bench::wall_seconds() - t0);
        archive_kib.push_back(peak_rss_kib());
        // Reads the fresh archive outside both timed sections, so the restore is measured with its
        // source in the page cache.
        warm(archived.path);

        reset_peak_rss();
        t0 = bench::wall_seconds();
        must(restore_archived_project_worktree(state, row.id), "restore");
        restore_s.push_back(bench::wall_seconds() - t0);
        restore_kib.push_back(peak_rss_kib());
        // Clears this round's copy after the clock has stopped, so the archives of earlier rounds
        // don't pile up on disk.
        fs::remove_all(archived.path);
        std::printf("run %d: archive %.2f s (peak RSS %ld KiB), restore %.2f s (peak RSS %ld KiB)\n", i + 1,
                    archive_s.back(), archive_kib.back(), restore_s.back(), restore_kib.back());
    }
    // The targets are judged on the slowest run of either operation, not on an average.
    const double worst = std::max(*std::max_element(archive_s.begin(), archive_s.end()),
                                  *std::max_element(restore_s.begin(), restore_s.end()));
    const long worst_kib = std::max(*std::max_element(archive_kib.begin(), archive_kib.end()),
                                    *std::max_element(restore_kib.begin(), restore_kib.end()));
    std::printf("archive %.2f-%.2f s, restore %.2f-%.2f s; peak RSS %ld KiB; targets < 10 s each: %s, < 64 MB: %s\n",
                *std::min_element(archive_s.begin(), archive_s.end()), *std::max_element(archive_s.begin(), archive_s.end()),
                *std::min_element(restore_s.begin(), restore_s.end()), *std::max_element(restore_s.begin(), restore_s.end()),
                worst_kib, worst < 10.0 ? "met" : "not met", worst_kib < 64 * 1024 ? "met" : "not met");
    // The row carries the slowest archive, the slowest restore and the highest peak of all runs,
    // with KiB divided by 1024.
    bench::table_row(fmt::format("Archive, then restore, of a worktree of {} files, {:.0f} MB", files,
                                 static_cast<double>(bytes) / (1 << 20)),
                     fmt::format("{:.2f} s, {:.2f} s, peak RSS {:.0f} MB",
                                 *std::max_element(archive_s.begin(), archive_s.end()),
                                 *std::max_element(restore_s.begin(), restore_s.end()), worst_kib / 1024.0));
    fs::remove_all(dir);
    return 0;
}
