// Codex appending one line every 50 ms to a 20 MB session file while the session watcher runs:
// how late the store reflects each appended line (a tool call), and the CPU the capture takes:
// the watcher thread's own, and the whole process's (which adds this benchmark's observer, a
// count query on a new connection every 10 ms, and the appender).
//   capture_append_bench [SECONDS] [MEGABYTES]   (defaults 20 s, 20 MB)
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "app_state/app_state.h"
#include "app_state/capture.h"
#include "app_state/session_watcher.h"
#include "app_state/startup.h"
#include "capture_bench_support.h"

using namespace quorvane;
using namespace std::chrono_literals;

namespace {

long long stored_tool_calls(const Database& db, const std::string& session) {
    auto conn = db.connect();
    if (!conn) return -1;
    auto st = conn->prepare("SELECT COUNT(*) FROM tool_calls WHERE session_id = ?1");
    if (!st || !st->bind_all(session) || !st->step().value_or(false)) return -1;
    return st->int64(0);
}

double thread_cpu_seconds(std::jthread& thread) {
    clockid_t clock{};
    timespec ts{};
    if (::pthread_getcpuclockid(thread.native_handle(), &clock) != 0 || ::clock_gettime(clock, &ts) != 0) return 0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    const double megabytes = argc > 2 ? std::atof(argv[2]) : 20.0;
    const auto root = bench::make_temp_dir("capture-append");
    const auto codex_home = root / "codex";
    setenv("CODEX_HOME", codex_home.c_str(), 1);
    const std::string id = bench::session_id(1);
    const auto file = codex_home / "sessions" / "2026" / "12" / "15" / fmt::format("rollout-{}.jsonl", id);
    std::filesystem::create_directories(file.parent_path());

    std::size_t calls = 0;
    {
        std::ofstream out(file, std::ios::binary);
        out << bench::meta_line(id, "2026-12-15T10:00:00.000Z") << '\n';
        const auto target = static_cast<std::uintmax_t>(megabytes * 1024 * 1024);
        while (static_cast<std::uintmax_t>(out.tellp()) < target)
            out << bench::tool_call_lines(fmt::format("call_{}", calls++), "2026-12-15T10:00:01.000Z", 3000) << '\n';
    }
    std::fprintf(stderr, "session file of %.1f MB with %zu tool calls\n",
                 static_cast<double>(std::filesystem::file_size(file)) / 1048576.0, calls);

    auto handle = std::make_shared<HeadlessAppHandle>(root / "data");
    auto state = AppState::initialize(handle);
    if (!state) return std::fprintf(stderr, "start-up failed: %s\n", state.error().message().c_str()), 1;
    if (auto first = sync_all(*state); !first) return 1;
    const long long initial = stored_tool_calls(state->database, id);
    std::fprintf(stderr, "stored %lld tool calls; appending for %.0f s...\n", initial, seconds);

    const AppState& shared = *state;
    std::jthread watcher([&shared](std::stop_token stop) {
        run_session_watcher(shared, platform::create_file_watcher, SessionWatcherTiming{}, SessionWatcherHooks{}, stop);
    });
    std::this_thread::sleep_for(500ms);  // watches in place, first poll done

    // Appender: one line every 50 ms; a call line, then its output line.
    std::vector<double> written_at;  // wall time at which tool call k (after `initial`) was complete
    const double cpu0 = bench::cpu_seconds();
    const double watcher_cpu0 = thread_cpu_seconds(watcher);
    const double t0 = bench::wall_seconds();
    std::atomic<bool> appending{true};
    std::jthread appender([&] {
        std::ofstream out(file, std::ios::binary | std::ios::app);
        std::size_t k = 0;
        auto next = std::chrono::steady_clock::now();
        while (bench::wall_seconds() - t0 < seconds) {
            auto lines = bench::tool_call_lines(fmt::format("call_append_{}", k), "2026-12-15T11:00:00.000Z", 800);
            auto split = lines.find('\n');
            out << lines.substr(0, split + 1) << std::flush;
            next += 50ms;
            std::this_thread::sleep_until(next);
            out << lines.substr(split + 1) << '\n' << std::flush;
            written_at.push_back(bench::wall_seconds());
            ++k;
            next += 50ms;
            std::this_thread::sleep_until(next);
        }
        appending = false;
    });

    // Observer: when each appended call shows up in the store.
    std::vector<double> seen_at;
    while (appending || seen_at.size() < written_at.size()) {
        long long now_stored = stored_tool_calls(state->database, id) - initial;
        while (static_cast<long long>(seen_at.size()) < now_stored) seen_at.push_back(bench::wall_seconds());
        if (!appending && bench::wall_seconds() - t0 > seconds + 5) break;
        std::this_thread::sleep_for(10ms);
    }
    appender.join();
    const double wall = bench::wall_seconds() - t0;
    const double cpu = bench::cpu_seconds() - cpu0;
    const double watcher_cpu = thread_cpu_seconds(watcher) - watcher_cpu0;
    watcher.request_stop();
    watcher.join();

    std::vector<double> lag;
    for (std::size_t k = 0; k < std::min(seen_at.size(), written_at.size()); ++k)
        lag.push_back(std::max(0.0, seen_at[k] - written_at[k]));
    std::sort(lag.begin(), lag.end());
    if (lag.empty()) return std::fprintf(stderr, "nothing was captured\n"), 1;
    const double p50 = lag[lag.size() / 2], p95 = lag[lag.size() * 95 / 100], worst = lag.back();
    std::printf("appending to a %.0f MB session file every 50 ms: %zu/%zu calls stored; lag p50 %.3f s, p95 %.3f s, "
                "max %.3f s; capture CPU %.0f%% of one core (whole process %.0f%%)\n",
                megabytes, seen_at.size(), written_at.size(), p50, p95, worst, 100.0 * watcher_cpu / wall,
                100.0 * cpu / wall);
    std::filesystem::remove_all(root);
    return (worst < 1.0 && watcher_cpu / wall < 1.0 && seen_at.size() >= written_at.size()) ? 0 : 1;
}
