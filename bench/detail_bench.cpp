// Session detail and conversation rebuild timings on one generated session: 5,000 tool calls
// over 250 turns, with messages, reasoning blocks and 20,000 telemetry rows, written with SQL.
//
//   detail_bench [--runs N] [--keep]   (--keep leaves the generated store for inspection)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/time.h"
#include "db/database.h"
#include "db/telemetry_views_repository.h"
#include "detail_store.h"
#include "views/analysis.h"
#include "views/conversation.h"
#include "views/session_detail.h"
#include "table_row.h"

using namespace quorvane;

namespace {

using bench::kDetailSession;
// Used both to fill the store and to print the labels, so the counts in the results match the data
// that was generated.
const bench::DetailStoreShape kShape;

// ru_maxrss is the high-water mark of the whole process, in KiB on Linux, and it does not fall
// when memory is freed. A reading taken late therefore still includes earlier peaks.
long peak_rss_kib() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// User plus system time over all threads of the process, so a body that works on several threads
// can show more CPU than wall time.
double cpu_ms() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Wall and CPU medians.
struct Timing {
    double wall = 0;
    double cpu = 0;
};

// Times body runs times and takes the two medians independently, so the wall and the CPU figure
// may come from different runs.
template <typename F>
Timing median_ms(int runs, F&& body) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < runs; ++i) {
        // The CPU reading is taken before the wall clock starts and again after it stops, so
        // reading the CPU counters stays out of the wall time.
        const double c0 = cpu_ms();
        auto t0 = std::chrono::steady_clock::now();
        body();
        wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        cpu.push_back(cpu_ms() - c0);
    }
    // Sorts the samples in place. Nine runs give index 4, the true middle; an even count gives the
    // upper of the two middle values, so four runs give index 2. No samples give -1.
    auto median = [](std::vector<double>& v) {
        if (v.empty()) return -1.0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    return {median(wall), median(cpu)};
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 9;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        // atoi yields 0 for text that is not a number, which max raises to one run. A trailing
        // --runs without a value leaves the default.
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--keep") == 0) keep = true;
    }
    // The name is fixed so that the next run clears whatever --keep or a failed generation left
    // behind.
    auto dir = std::filesystem::temp_directory_path() / "quorvane-detail-bench";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    Database db(dir / "quorvane.sqlite");
    std::printf("generating %d calls, %d telemetry rows...\n", kShape.calls, kShape.telemetry_rows);
    if (auto st = bench::generate_detail_store(db, kShape); !st.ok()) {
        std::fprintf(stderr, "generation failed: %s\n", st.error().full().c_str());
        return 1;
    }
    // Taken after generation, so the final peak exceeds this value only if the measured calls need
    // more memory than filling the store did.
    const long rss_before = peak_rss_kib();
    // Holds the size from the last rebuild that succeeded and stays 0 if none did.
    std::size_t turns = 0;
    Timing detail = median_ms(runs, [&] {
        auto snap = build_session_detail_snapshot(db, kDetailSession);
        if (!snap.ok()) std::fprintf(stderr, "detail failed: %s\n", snap.error().message().c_str());
    });
    Timing conversation = median_ms(runs, [&] {
        auto list = build_session_conversation(db, kDetailSession);
        if (!list.ok()) std::fprintf(stderr, "conversation failed: %s\n", list.error().message().c_str());
        else turns = list->size();
    });
    // The parts the snapshot calls as operations of their own; its own statements are the rest.
    Timing sentiment = median_ms(runs, [&] { (void)build_session_sentiment_analysis(db, kDetailSession); });
    Timing summary = median_ms(runs, [&] { (void)db::telemetry_views::build_session_telemetry_summary(
        db, kDetailSession); });
    Timing events = median_ms(runs, [&] { (void)db::telemetry_views::list_session_telemetry_events(
        db, kDetailSession, 16); });
    // The parts are indented by two spaces in their labels, inside the 34-column field, so the
    // numbers still line up.
    auto line = [](const char* what, Timing t) {
        std::printf("%-34s %7.1f ms wall %7.1f ms CPU\n", what, t.wall, t.cpu);
    };
    std::printf("medians of %d runs\n", runs);
    line("session detail snapshot", detail);
    line("  sentiment reading (alone)", sentiment);
    line("  telemetry summary", summary);
    line("  telemetry events (16)", events);
    line("conversation rebuild", conversation);
    std::printf("conversation turns: %zu\n", turns);
    // Only the wall medians of the two whole operations become table rows; CPU times and the parts
    // stay in the printout above.
    bench::table_row(fmt::format("Session detail snapshot, {} calls and {} telemetry rows", kShape.calls,
                                 kShape.telemetry_rows),
                     fmt::format("{:.1f} ms median", detail.wall));
    bench::table_row(fmt::format("Conversation rebuild of that session, {} turns", turns),
                     fmt::format("{:.1f} ms median", conversation.wall));
    std::printf("peak RSS: %ld KiB (%ld KiB before the first call)\n", peak_rss_kib(), rss_before);
    if (keep) std::printf("store kept at %s\n", db.path().c_str());
    else std::filesystem::remove_all(dir);
    return 0;
}
