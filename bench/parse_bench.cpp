// Single-threaded parse throughput and peak memory over a generated corpus.
//   parse_bench [--dir DIR] [--size-mb N]   (default: a 100 MB corpus in a temporary folder)
// The corpus is generated in a child process so that the figures below are the parser's own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "codex/codex_home.h"
#include "codex/session_parser.h"
#include "corpus_gen.h"

namespace fs = std::filesystem;
using namespace quorvane;

namespace {

double cpu_seconds() {
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long peak_rss_kib() {
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

bool ensure_corpus(const fs::path& home, std::uint64_t bytes) {
    std::uint64_t have = 0;
    for (const auto& f : list_session_files(home)) have += fs::file_size(f);
    if (have >= bytes) return true;
    std::fprintf(stderr, "generating a %llu MB corpus in %s\n", static_cast<unsigned long long>(bytes >> 20),
                 home.c_str());
    fs::remove_all(home / "sessions");
    pid_t pid = fork();
    if (pid == 0) {
        bench::CorpusGenerator gen;
        gen.generate(home, bytes, [&](const bench::CorpusStats& s) {
            std::fprintf(stderr, "\r  %llu/%llu MB", static_cast<unsigned long long>(s.bytes >> 20),
                         static_cast<unsigned long long>(bytes >> 20));
        });
        std::fprintf(stderr, "\n");
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path dir;
    std::uint64_t size_mb = 100;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--dir") && i + 1 < argc) dir = argv[++i];
        else if (!std::strcmp(argv[i], "--size-mb") && i + 1 < argc) size_mb = std::strtoull(argv[++i], nullptr, 10);
    }
    if (dir.empty()) dir = fs::temp_directory_path() / "quorvane-parse-bench";
    if (!ensure_corpus(dir, size_mb << 20)) {
        std::fprintf(stderr, "corpus generation failed\n");
        return 1;
    }
    auto files = list_session_files(dir);
    std::uint64_t bytes = 0;
    for (const auto& f : files) {
        // Warm the page cache: the figure is the parser's, not the disk's.
        std::ifstream in(f, std::ios::binary);
        std::vector<char> chunk(1 << 20);
        while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {}
        bytes += fs::file_size(f);
    }
    long rss_before = peak_rss_kib();

    double best = 1e30, best_cpu = 1e30;
    std::size_t calls = 0, failures = 0;
    for (int round = 0; round < 3; ++round) {
        calls = failures = 0;
        auto start = std::chrono::steady_clock::now();
        double cpu_start = cpu_seconds();
        for (const auto& f : files) {
            auto s = parse_session_file(f, dir);
            if (!s) {
                ++failures;
                continue;
            }
            calls += s->tool_calls.size();
        }
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, secs);
        best_cpu = std::min(best_cpu, cpu_seconds() - cpu_start);
    }
    double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
    std::printf("parse_bench: %zu files, %.1f MB, %zu tool calls, %zu failures\n", files.size(), mb, calls, failures);
    std::printf("parse_bench: best of 3: %.3f s wall, %.0f MB/s single-threaded (%.3f s CPU, %.0f MB/s)\n", best,
                mb / best, best_cpu, mb / best_cpu);
    std::printf("parse_bench: peak RSS %.1f MB (%.1f MB before parsing)\n", peak_rss_kib() / 1024.0,
                rss_before / 1024.0);
    return failures == 0 ? 0 : 1;
}
