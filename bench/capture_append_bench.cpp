// Codex appending one line every 50 ms (20 lines a second) to a 20 MB session file while the
// headless application (`quorvane-dev run`: the session watcher and the process sampler over its
// store) runs in a process of its own: the CPU that process takes, read from /proc while the lines
// are appended, and how late its store shows each appended tool call (this benchmark reads the
// store every 10 ms on a connection of its own, outside the measured process).
//   capture_append_bench [SECONDS] [MEGABYTES] [--dev PATH]   (defaults 20 s, 20 MB)
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "build_paths.h"
#include "capture_bench_support.h"
#include "db/database.h"
#include "db/paths.h"
#include "table_row.h"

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

// User and system time of a process so far, in seconds.
double process_cpu_seconds(pid_t pid) {
    std::ifstream stat(fmt::format("/proc/{}/stat", pid));
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) {
            stime = std::stod(field);
            break;
        }
    }
    return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double load_average() {
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    std::string dev = QUORVANE_DEV_BINARY;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--dev" && i + 1 < argc) dev = argv[++i];
        else positional.push_back(argv[i]);
    }
    const double seconds = positional.size() > 0 ? std::atof(positional[0].c_str()) : 20.0;
    const double megabytes = positional.size() > 1 ? std::atof(positional[1].c_str()) : 20.0;
    const auto root = bench::make_temp_dir("capture-append");
    const auto codex_home = root / "codex";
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

    // The application, headless: it captures the file at start, then watches it.
    int out_pipe[2];
    if (::pipe(out_pipe) != 0) return 1;
    ::setenv("HOME", root.c_str(), 1);
    const pid_t app = ::fork();
    if (app == 0) {
        ::dup2(out_pipe[1], 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::close(out_pipe[0]);
        ::execl(dev.c_str(), dev.c_str(), "run", "--codex-home", codex_home.c_str(), "--data-dir",
                (root / "data").c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    {
        // Ready once it says it watches.
        std::string seen;
        char buf[4096];
        while (seen.find("watching;") == std::string::npos) {
            const ssize_t n = ::read(out_pipe[0], buf, sizeof buf);
            if (n <= 0) return std::fprintf(stderr, "the application did not start\n"), 1;
            seen.append(buf, static_cast<std::size_t>(n));
        }
    }
    // Its report lines are read and dropped, so it never waits on a full pipe.
    std::jthread drain([fd = out_pipe[0]] {
        char buf[4096];
        while (::read(fd, buf, sizeof buf) > 0) {
        }
    });
    const Database db(database_file_path(root / "data"));
    const long long initial = stored_tool_calls(db, id);
    std::fprintf(stderr, "stored %lld tool calls; appending for %.0f s...\n", initial, seconds);
    std::this_thread::sleep_for(1s);  // its first poll done

    std::vector<double> written_at;  // wall time at which tool call k (after `initial`) was complete
    const double cpu0 = process_cpu_seconds(app);
    const double load0 = load_average();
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

    std::vector<double> seen_at;
    while (appending || seen_at.size() < written_at.size()) {
        long long now_stored = stored_tool_calls(db, id) - initial;
        while (static_cast<long long>(seen_at.size()) < now_stored) seen_at.push_back(bench::wall_seconds());
        if (!appending && bench::wall_seconds() - t0 > seconds + 5) break;
        std::this_thread::sleep_for(10ms);
    }
    appender.join();
    const double wall = bench::wall_seconds() - t0;
    const double cpu = process_cpu_seconds(app) - cpu0;
    ::kill(app, SIGINT);
    ::waitpid(app, nullptr, 0);
    drain.join();

    std::vector<double> lag;
    for (std::size_t k = 0; k < std::min(seen_at.size(), written_at.size()); ++k)
        lag.push_back(std::max(0.0, seen_at[k] - written_at[k]));
    std::sort(lag.begin(), lag.end());
    std::filesystem::remove_all(root);
    if (lag.empty()) return std::fprintf(stderr, "nothing was captured\n"), 1;
    const double p50 = lag[lag.size() / 2], p95 = lag[lag.size() * 95 / 100], worst = lag.back();
    std::printf("appending 20 lines a second to a %.0f MB session file for %.0f s: %zu/%zu calls stored; lag p50 %.3f s, "
                "p95 %.3f s, max %.3f s; the headless application took %.1f%% of one core (load %.1f, then %.1f)\n",
                megabytes, seconds, seen_at.size(), written_at.size(), p50, p95, worst, 100.0 * cpu / wall, load0,
                load_average());
    bench::table_row(fmt::format("Watching a {:.0f} MB session file Codex appends 20 lines a second to", megabytes),
                     fmt::format("{:.1f}% of one core, lag p95 {:.2f} s, {}/{} calls", 100.0 * cpu / wall, p95,
                                 seen_at.size(), written_at.size()));
    return seen_at.size() >= written_at.size() ? 0 : 1;
}
