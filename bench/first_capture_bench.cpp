// A user's first capture, as the application and the harness take it, beside the anchor scan of
// the same files (usage_scan.h: read, simdjson over every line, the token counts and session meta
// kept, one thread) measured in the same rounds:
//   - the application's first start: a fresh data directory, the headless application state built
//     by `quorvane-dev invoke` (the store made by the first capture of a new store, brought up to
//     date, the collector started, the second pass over the unchanged files) and one command answered;
//   - `quorvane-dev capture` into a fresh data directory, as a process of its own.
// Each round runs all three, one after the other; a figure is the median of its rounds, a ratio the
// median of the per-round ratios. Pin the whole run to two cores with `taskset -c 0,1` for the
// two-core figures (the application counts the cores it may use).
//   first_capture_bench [--home CODEX_HOME | --mb MEGABYTES] [--rounds N] [--dev PATH]
//   first_capture_bench --slope MB,MB,... [--rounds N] [--dev PATH]
// (--dev: the harness to measure, by default this build's; another build's to compare with it).
// Without --home it writes `quorvane-dev gen-corpus DIR 100`'s corpus (100 MiB asked, about 129 MB).
// --slope writes the corpus of each size asked in turn (`gen-corpus DIR MB`), measures the
// application's first start over it as above, and fits a line through the times and peak resident
// sets against the corpus's size: the slope per MB and what it projects for a 10 GB home.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "build_paths.h"
#include "capture_bench_support.h"
#include "codex/codex_home.h"
#include "corpus_gen.h"
#include "table_row.h"
#include "usage_scan.h"

using namespace quorvane;
namespace fs = std::filesystem;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct ChildRun {
    double wall = 0;
    double cpu = 0;       // user + system of the child
    double peak_mb = 0;   // its peak resident set
    int status = 0;
};

ChildRun finish(pid_t pid, double t0) {
    ChildRun run;
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.wall = bench::wall_seconds() - t0;
    run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    return run;
}

// `quorvane-dev ARGS...` in a process of its own, its output dropped.
ChildRun run_dev(const fs::path& dev, std::vector<std::string> args) {
    const double t0 = bench::wall_seconds();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> argv{const_cast<char*>(dev.c_str())};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(dev.c_str(), argv.data());
        ::_exit(127);
    }
    return finish(pid, t0);
}

// The application's start, headless: `invoke` builds the application state as the window does
// (the first capture, the store brought up to date, the collector started, the second pass) and
// answers one command from it.
ChildRun application_start(const fs::path& dev, const fs::path& codex_home, const fs::path& data_dir) {
    return run_dev(dev, {"invoke", "--codex-home", codex_home.string(), "--data-dir", data_dir.string(),
                         "get_storage_stats"});
}

ChildRun harness_capture(const fs::path& dev, const fs::path& codex_home, const fs::path& data_dir) {
    return run_dev(dev, {"capture", "--codex-home", codex_home.string(), "--data-dir", data_dir.string()});
}

std::size_t usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    return static_cast<std::size_t>(CPU_COUNT(&set));
}

double load_average() {
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

// The medians of a corpus's rounds.
struct Measured {
    double mbytes = 0;
    double scan = 0, app = 0, app_cpu = 0, dev = 0, app_ratio = 0, dev_ratio = 0;
    double app_peak = 0, dev_peak = 0;
};

// Each round: the anchor scan, the application's first start, the harness's capture.
std::optional<Measured> measure(const fs::path& home, const fs::path& root, const fs::path& dev, int rounds) {
    const auto files = list_session_files(home);
    // A warm page cache for every contender, as after Codex wrote the files.
    const auto warm = bench::scan_usage(files);
    std::printf("corpus: %zu files, %.1f MB, %zu lines, %zu sessions, %zu token counts; %zu usable cores, load %.1f\n",
                warm.files, warm.bytes / 1e6, warm.lines, warm.sessions, warm.token_events, usable_cores(),
                load_average());
    std::fflush(stdout);

    std::vector<double> scan_s, app_s, app_cpu, dev_s, app_ratio, dev_ratio;
    Measured m;
    m.mbytes = warm.bytes / 1e6;
    for (int round = 0; round < rounds; ++round) {
        const double t0 = bench::wall_seconds();
        const auto scan = bench::scan_usage(files);
        const double scanned = bench::wall_seconds() - t0;
        if (scan.token_events != warm.token_events) return std::fprintf(stderr, "the scan disagrees\n"), std::nullopt;
        const auto app_dir = root / fmt::format("app-{}", round);
        const auto app = application_start(dev, home, app_dir);
        const auto dev_dir = root / fmt::format("dev-{}", round);
        const auto harness = harness_capture(dev, home, dev_dir);
        if (app.status != 0 || harness.status != 0) {
            std::fprintf(stderr, "a capture failed (application %d, harness %d)\n", app.status, harness.status);
            return std::nullopt;
        }
        std::fprintf(stderr, "round %d: scan %.3f s, application %.3f s (CPU %.2f s), harness %.3f s, load %.1f\n",
                     round + 1, scanned, app.wall, app.cpu, harness.wall, load_average());
        scan_s.push_back(scanned);
        app_s.push_back(app.wall);
        app_cpu.push_back(app.cpu);
        dev_s.push_back(harness.wall);
        app_ratio.push_back(app.wall / scanned);
        dev_ratio.push_back(harness.wall / scanned);
        m.app_peak = std::max(m.app_peak, app.peak_mb);
        m.dev_peak = std::max(m.dev_peak, harness.peak_mb);
        std::error_code ec;
        fs::remove_all(app_dir, ec);
        fs::remove_all(dev_dir, ec);
    }
    m.scan = median(scan_s);
    m.app = median(app_s);
    m.app_cpu = median(app_cpu);
    m.dev = median(dev_s);
    m.app_ratio = median(app_ratio);
    m.dev_ratio = median(dev_ratio);
    return m;
}

// The least-squares line y = a + b x.
std::pair<double, double> fit_line(const std::vector<double>& x, const std::vector<double>& y) {
    const double n = static_cast<double>(x.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    const double d = n * sxx - sx * sx;
    const double b = d == 0 ? 0 : (n * sxy - sx * sy) / d;
    return {(sy - b * sx) / n, b};
}

std::vector<std::uint64_t> parse_sizes(const std::string& list) {
    std::vector<std::uint64_t> sizes;
    std::size_t at = 0;
    while (at < list.size()) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        sizes.push_back(std::strtoull(list.substr(at, comma - at).c_str(), nullptr, 10));
        at = comma + 1;
    }
    return sizes;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path home;
    std::uint64_t mb = 100;
    int rounds = 5;
    std::vector<std::uint64_t> slope;
    fs::path dev = fs::path(QUORVANE_DEV_BINARY);
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--home") home = argv[i + 1];
        else if (flag == "--mb") mb = std::strtoull(argv[i + 1], nullptr, 10);
        else if (flag == "--rounds") rounds = std::atoi(argv[i + 1]);
        else if (flag == "--dev") dev = argv[i + 1];
        else if (flag == "--slope") slope = parse_sizes(argv[i + 1]);
        else return std::fprintf(stderr, "unknown option %s\n", argv[i]), 2;
    }
    const auto root = bench::make_temp_dir("first-capture");
    // The application's process may own its home directory's Codex and data folders only.
    ::setenv("HOME", (root / "user").c_str(), 1);
    fs::create_directories(root / "user");
    const auto cleanup = [&] {
        std::error_code ec;
        fs::remove_all(root, ec);
    };

    if (!slope.empty()) {
        std::vector<double> mbs, secs, peaks;
        for (const std::uint64_t size : slope) {
            const auto corpus = root / fmt::format("codex-{}", size);
            std::fprintf(stderr, "generating the corpus of gen-corpus %llu...\n", static_cast<unsigned long long>(size));
            bench::CorpusGenerator gen;
            (void)gen.generate(corpus, size << 20);
            const auto m = measure(corpus, root, dev, rounds);
            std::error_code ec;
            fs::remove_all(corpus, ec);
            if (!m) return cleanup(), 1;
            std::printf("gen-corpus %llu: %.1f MB, anchor %.3f s, application %.3f s (%.2fx, CPU %.2f s), "
                        "peak RSS %.0f MB; harness %.3f s\n",
                        static_cast<unsigned long long>(size), m->mbytes, m->scan, m->app, m->app_ratio, m->app_cpu,
                        m->app_peak, m->dev);
            std::fflush(stdout);
            mbs.push_back(m->mbytes);
            secs.push_back(m->app);
            peaks.push_back(m->app_peak);
        }
        const auto [t0, per_mb] = fit_line(mbs, secs);
        const auto [r0, rss_per_mb] = fit_line(mbs, peaks);
        constexpr double kTenGb = 10'000;
        std::printf("slope: %.2f s + %.2f ms per MB; peak RSS %.0f MB + %.3f MB per MB\n", t0, per_mb * 1000, r0,
                    rss_per_mb);
        std::printf("a 10 GB home projects to %.1f s and %.0f MB peak RSS\n", t0 + per_mb * kTenGb,
                    r0 + rss_per_mb * kTenGb);
        std::printf("load average at the end: %.1f\n", load_average());
        cleanup();
        return 0;
    }

    if (home.empty()) {
        home = root / "codex";
        std::fprintf(stderr, "generating the corpus of gen-corpus %llu...\n", static_cast<unsigned long long>(mb));
        bench::CorpusGenerator gen;
        (void)gen.generate(home, mb << 20);
    }
    const auto m = measure(home, root, dev, rounds);
    if (!m) return cleanup(), 1;
    std::printf("anchor scan (one thread): median %.3f s, %.0f MB/s\n", m->scan, m->mbytes / m->scan);
    std::printf("application first start: median %.3f s (%.2fx the scan), CPU %.2f s, %.0f MB/s, peak RSS %.0f MB\n",
                m->app, m->app_ratio, m->app_cpu, m->mbytes / m->app, m->app_peak);
    std::printf("quorvane-dev capture: median %.3f s (%.2fx the scan), peak RSS %.0f MB\n", m->dev, m->dev_ratio,
                m->dev_peak);
    std::printf("load average at the end: %.1f\n", load_average());
    const std::string anchor = fmt::format("one-thread usage scan {:.3f} s", m->scan);
    bench::table_row(fmt::format("First capture of a {:.0f} MB home, {} cores", m->mbytes, usable_cores()),
                     fmt::format("{:.3f} s, peak RSS {:.0f} MB", m->app, m->app_peak), anchor, m->app_ratio);
    cleanup();
    return 0;
}
