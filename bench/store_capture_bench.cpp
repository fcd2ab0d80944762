// Full capture into a fresh store, single-threaded, end to end: list, parse, store, record
// the fingerprint. Then a second full pass over the unchanged corpus, which only lists and
// compares fingerprints. The baseline of every capture figure is a bare scan of the same
// files in the same run: read each file and parse every line with simdjson, keeping nothing.
//   store_capture_bench [MEGABYTES]   (default 100)
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include <fstream>

#include <simdjson.h>

#include "app_state/capture.h"
#include "codex/codex_home.h"
#include "codex/session_parser.h"
#include "corpus_gen.h"
#include "db/database.h"
#include "db/fingerprint_repository.h"
#include "db/lifecycle_repository.h"
#include "db/session_repository.h"
#include "db/paths.h"
#include "table_row.h"

using namespace quorvane;

namespace {

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct PassResult {
    std::size_t stored = 0;
    std::size_t skipped = 0;
    std::size_t failed = 0;
    double parse_s = 0;
    double store_s = 0;
};

PassResult full_pass(const Database& db, const std::filesystem::path& home) {
    PassResult r;
    auto known = db::fingerprints::current_session_file_fingerprints(db);
    if (!known) std::exit((std::fprintf(stderr, "%s\n", known.error().full().c_str()), 1));
    // One connection for the pass's writes, as the capture opens it.
    auto conn = db::sessions::connect_capture_writer(db);
    if (!conn) std::exit((std::fprintf(stderr, "%s\n", conn.error().full().c_str()), 1));
    for (const auto& file : list_session_files(home)) {
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0) continue;
        const std::int64_t mtime = std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
        auto it = known->find(file.string());
        if (it != known->end() && it->second.file_size == st.st_size && it->second.modified_ns == mtime) {
            ++r.skipped;
            continue;
        }
        double t = now_s();
        auto parsed = parse_session_file(file, home);
        r.parse_s += now_s() - t;
        if (!parsed) {
            ++r.failed;
            continue;
        }
        t = now_s();
        const bool stored = db::sessions::upsert_session(*conn, *parsed).ok();
        r.store_s += now_s() - t;
        if (!stored || !db::fingerprints::record_session_file_fingerprint(*conn, file.string(), parsed->id, st.st_size,
                                                                          mtime, {})) {
            ++r.failed;
            continue;
        }
        ++r.stored;
    }
    return r;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// VmHWM, which clear_refs resets (getrusage's maximum never goes down).
long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return 0;
}

struct ScanResult {
    double seconds = 0;
    std::size_t lines = 0;
};

// What any reader of these files must at least do: read them and parse each line's JSON.
ScanResult bare_scan(const std::filesystem::path& home) {
    ScanResult r;
    simdjson::dom::parser parser;
    std::string buffer;
    const double t0 = now_s();
    for (const auto& file : list_session_files(home)) {
        std::ifstream in(file, std::ios::binary);
        buffer.assign(std::istreambuf_iterator<char>(in), {});
        std::string_view rest(buffer);
        while (!rest.empty()) {
            const auto end = rest.find('\n');
            const auto line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
            if (line.empty()) continue;
            simdjson::dom::element doc;
            if (parser.parse(line.data(), line.size()).get(doc) == simdjson::SUCCESS) ++r.lines;
        }
    }
    r.seconds = now_s() - t0;
    return r;
}

// The application's first capture (parallel parse, one writer) of a store that does not exist
// yet; `through_log`: into a store initialised first, through its write-ahead log, as a store
// that exists is written.
double app_capture(const std::filesystem::path& root, const std::filesystem::path& home, const char* name,
                   std::size_t threads, bool through_log = false) {
    const auto data = root / name;
    const Database db(database_file_path(data));
    if (!ensure_app_data_dir(data) || (through_log && !db::lifecycle::initialize(db))) std::exit(1);
    AppState state;
    state.database = db;
    state.codex_home = home;
    CaptureOptions options;
    options.parse_threads = threads;
    const double t0 = now_s();
    bool made = true;
    if (through_log) {
        auto result = sync_all(state, {}, options);
        if (!result) std::exit((std::fprintf(stderr, "%s\n", result.error().full().c_str()), 1));
    } else {
        auto result = capture_into_new_store(state, {}, options);
        if (!result) std::exit((std::fprintf(stderr, "%s\n", result.error().full().c_str()), 1));
        made = result->has_value();
    }
    const double secs = now_s() - t0;
    if (!made) std::exit((std::fprintf(stderr, "the store existed\n"), 1));
    return secs;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t mb = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100;
    char tmpl[] = "/tmp/quorvane-store-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const std::filesystem::path root(tmpl);
    const auto home = root / "codex";

    std::fprintf(stderr, "generating %llu MB corpus...\n", static_cast<unsigned long long>(mb));
    bench::CorpusGenerator gen;
    const auto stats = gen.generate(home, mb * 1'000'000);
    std::fprintf(stderr, "%zu files, %.1f MB, %llu tool calls\n", stats.files, stats.bytes / 1e6,
                 static_cast<unsigned long long>(stats.tool_calls));

    const double corpus_mb = stats.bytes / 1e6;
    const unsigned cores = std::thread::hardware_concurrency();
    // Read once before timing, so the scan and the captures all meet a warm page cache.
    (void)bare_scan(home);
    // Rounds of every measurement one after the other: on a shared machine the load moves within
    // a run, and each figure is the median of its rounds, each ratio the median of the ratios to
    // the scan of the same round.
    constexpr int kRounds = 5;
    std::vector<double> scans, per_core, two, one, log, per_core_ratio, two_ratio, one_ratio, log_ratio;
    long capture_peak_kib = 0;
    for (int round = 0; round < kRounds; ++round) {
        const auto scan = bare_scan(home);
        // The peak of the first capture alone: the high-water mark starts again before it.
        if (round == 0) std::ofstream("/proc/self/clear_refs") << "5";
        const double app_s = app_capture(root, home, fmt::format("data-app-{}", round).c_str(), 0);
        if (round == 0) capture_peak_kib = peak_rss_kib();
        const double two_s = app_capture(root, home, fmt::format("data-app-2-{}", round).c_str(), 2);
        const double one_s = app_capture(root, home, fmt::format("data-app-1-{}", round).c_str(), 1);
        const double log_s = app_capture(root, home, fmt::format("data-app-log-{}", round).c_str(), 0, true);
        if (round == 0) std::printf("bare scan: %zu lines\n", scan.lines);
        scans.push_back(scan.seconds);
        per_core.push_back(app_s);
        two.push_back(two_s);
        one.push_back(one_s);
        log.push_back(log_s);
        per_core_ratio.push_back(app_s / scan.seconds);
        two_ratio.push_back(two_s / scan.seconds);
        one_ratio.push_back(one_s / scan.seconds);
        log_ratio.push_back(log_s / scan.seconds);
        std::error_code ec;
        for (const char* name : {"data-app-{}", "data-app-2-{}", "data-app-1-{}", "data-app-log-{}"})
            std::filesystem::remove_all(root / fmt::format(fmt::runtime(name), round), ec);
    }
    const double scan_s = median(scans), app_s = median(per_core);
    std::printf("medians of %d rounds\n", kRounds);
    std::printf("bare scan (read, simdjson over every line, one thread): %.3f s, %.1f MB/s\n", scan_s,
                corpus_mb / scan_s);
    std::printf("application first capture, new store, parse threads per core (%u cores): %.3f s, %.1f MB/s, %.2fx the bare scan, peak RSS %.1f MB\n",
                cores, app_s, corpus_mb / app_s, median(per_core_ratio), capture_peak_kib / 1024.0);
    std::printf("application first capture, new store, 2 parse threads: %.3f s, %.1f MB/s, %.2fx the bare scan\n",
                median(two), corpus_mb / median(two), median(two_ratio));
    std::printf("application first capture, new store, 1 thread: %.3f s, %.1f MB/s, %.2fx the bare scan\n", median(one),
                corpus_mb / median(one), median(one_ratio));
    std::printf("the same capture into an initialised store through its log, threads per core: %.3f s, %.2fx the bare scan\n",
                median(log), median(log_ratio));
    {
        std::ofstream index(home / "session_index.jsonl");
        for (std::size_t i = 0; i < 10000; ++i)
            index << fmt::format(R"({{"id":"0199{:04x}-0000-7000-8000-{:012x}","thread_name":"Thread number {} of the home","updated_at":"2026-12-15T10:00:00.000000000Z"}})",
                                 i % 0x10000, i, i)
                  << '\n';
    }
    const double indexed_s = app_capture(root, home, "data-app-index", 0);
    std::printf("application capture with a 10,000-line session index: %.3f s (%.2fx the time without)\n", indexed_s,
                indexed_s / app_s);
    std::filesystem::remove(home / "session_index.jsonl");

    const Database db(database_file_path(root / "data"));
    if (!ensure_app_data_dir(root / "data") || !db::lifecycle::initialize(db)) return 1;

    double t0 = now_s();
    std::clock_t c0 = std::clock();
    const auto first = full_pass(db, home);
    const double first_s = now_s() - t0;
    const double first_cpu = double(std::clock() - c0) / CLOCKS_PER_SEC;
    t0 = now_s();
    const auto second = full_pass(db, home);
    const double second_s = now_s() - t0;

    std::printf("first full capture: %zu files stored, %zu failed, %.3f s, %.1f MB/s\n", first.stored, first.failed,
                first_s, stats.bytes / 1e6 / first_s);
    std::printf("  by CPU time: %.3f s, %.1f MB/s\n", first_cpu, stats.bytes / 1e6 / first_cpu);
    std::printf("  of which parsing %.3f s, storing %.3f s\n", first.parse_s, first.store_s);
    std::printf("second full pass:   %zu files skipped, %zu stored, %.4f s, %.0fx faster\n", second.skipped,
                second.stored, second_s, first_s / second_s);
    bench::table_row("Second full pass over the unchanged corpus", fmt::format("{:.4f} s", second_s),
                     fmt::format("first pass {:.3f} s", first_s), second_s / first_s);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return first.failed == 0 ? 0 : 1;
}
