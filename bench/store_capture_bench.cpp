// Full capture into a fresh store, single-threaded, end to end: list, parse, store, record
// the fingerprint. Then a second full pass over the unchanged corpus, which only lists and
// compares fingerprints. The baseline of every capture figure is a bare scan of the same
// files in the same run: read each file and parse every line with simdjson, keeping nothing.
//   store_capture_bench [MEGABYTES]   (default 100)
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <thread>

#include <sys/resource.h>

#include <fstream>

#include <simdjson.h>

#include "app_state/capture.h"
#include "codex/codex_home.h"
#include "codex/session_parser.h"
#include "corpus_gen.h"
#include "db/database.h"
#include "db/fingerprint_repository.h"
#include "db/session_repository.h"
#include "db/paths.h"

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
    auto known = db.current_session_file_fingerprints();
    if (!known) std::exit((std::fprintf(stderr, "%s\n", known.error().full().c_str()), 1));
    // One connection for the pass's writes, as the capture opens it.
    auto conn = db.connect_capture_writer();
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
        const bool stored = upsert_session(*conn, *parsed).ok();
        r.store_s += now_s() - t;
        if (!stored || !record_session_file_fingerprint(*conn, file.string(), parsed->id, st.st_size, mtime, {})) {
            ++r.failed;
            continue;
        }
        ++r.stored;
    }
    return r;
}

long peak_rss_kib() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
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

// The application's full capture (parallel parse, one writer) into a fresh store.
double app_capture(const std::filesystem::path& root, const std::filesystem::path& home, const char* name,
                   std::size_t threads) {
    const auto data = root / name;
    const Database db(database_file_path(data));
    if (!ensure_app_data_dir(data) || !db.initialize()) std::exit(1);
    AppState state;
    state.database = db;
    state.codex_home = home;
    CaptureOptions options;
    options.parse_threads = threads;
    const double t0 = now_s();
    auto result = sync_all(state, {}, options);
    const double secs = now_s() - t0;
    if (!result) std::exit((std::fprintf(stderr, "%s\n", result.error().full().c_str()), 1));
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
    const auto scan = bare_scan(home);
    std::printf("bare scan (read, simdjson over every line, one thread): %.3f s, %.1f MB/s, %zu lines\n", scan.seconds,
                corpus_mb / scan.seconds, scan.lines);
    const double app_s = app_capture(root, home, "data-app", 0);
    std::printf("application capture, fresh store, parse threads per core (%u cores): %.3f s, %.1f MB/s, %.2fx the bare scan, peak RSS %.1f MB\n",
                cores, app_s, corpus_mb / app_s, app_s / scan.seconds, peak_rss_kib() / 1024.0);
    const double two_s = app_capture(root, home, "data-app-2", 2);
    std::printf("application capture, fresh store, 2 parse threads: %.3f s, %.1f MB/s, %.2fx the bare scan\n", two_s,
                corpus_mb / two_s, two_s / scan.seconds);
    const double one_s = app_capture(root, home, "data-app-1", 1);
    std::printf("application capture, fresh store, 1 thread: %.3f s, %.1f MB/s, %.2fx the bare scan\n", one_s,
                corpus_mb / one_s, one_s / scan.seconds);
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
    if (!ensure_app_data_dir(root / "data") || !db.initialize()) return 1;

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
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return first.failed == 0 ? 0 : 1;
}
