// Single-threaded parse throughput and peak memory over a generated corpus.
//   parse_bench [--dir DIR] [--size-mb N]   (default: a 100 MB corpus in a temporary folder)
//   parse_bench --large-mb N                 one session file of N MB holding 10,000 tool calls,
//                                            parsed alone in this process (its peak RSS is the parse's)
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
#include "capture_bench_support.h"
#include "corpus_gen.h"
#include "table_row.h"

namespace fs = std::filesystem;
using namespace quorvane;

namespace {

// Parses session files on one thread and reports throughput by wall and CPU time, with the
// process's peak memory. It either writes and parses a single large file, or parses a corpus
// directory that is generated only when it holds too little. In both modes the files are read
// through once before the clocks start, and the memory baseline is taken between that read and the
// first parse. CPU time is user plus system time of the whole process, so a figure is always the
// difference of two readings.
double cpu_seconds() {
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Linux gives this in KiB. It is a high-water mark that never falls, so a reading taken after the
// parse also covers everything the process did before it; hence the separate reading before
// parsing.
long peak_rss_kib() {
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Reuses the session files already present when they total at least the wanted size. A smaller
// corpus is deleted and made anew, not topped up, while a larger one is kept whole, which is why
// the report takes its size from the files and not from the option.
bool ensure_corpus(const fs::path& home, std::uint64_t bytes) {
    std::uint64_t have = 0;
    for (const auto& f : list_session_files(home)) have += fs::file_size(f);
    if (have >= bytes) return true;
    std::fprintf(stderr, "generating a %llu MB corpus in %s\n", static_cast<unsigned long long>(bytes >> 20),
                 home.c_str());
    // Only the sessions folder goes; anything else under the given directory stays.
    fs::remove_all(home / "sessions");
    pid_t pid = fork();
    // The child has its own address space, so the generator's allocations never enter the parent's
    // peak RSS.
    if (pid == 0) {
        bench::CorpusGenerator gen;
        gen.generate(home, bytes, [&](const bench::CorpusStats& s) {
            std::fprintf(stderr, "\r  %llu/%llu MB", static_cast<unsigned long long>(s.bytes >> 20),
                         static_cast<unsigned long long>(bytes >> 20));
        });
        std::fprintf(stderr, "\n");
        // Leaves without running exit handlers or flushing stdio buffers copied from the parent,
        // which could otherwise be written twice.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal counts as a failure too, since it has no exit status to read.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The summed UTF-8 sizes of the texts a parsed session holds: what any reader must keep.
std::uint64_t record_text_bytes(const ParsedSession& s) {
    std::uint64_t n = s.id.size() + s.title.size() + s.source_path.size() + s.cwd.size() + s.originator.size() +
                      s.cli_version.size() + s.source.size() + s.model_provider.size() + s.plan_type.size();
    // Counts length and not capacity, and an absent text adds nothing, so the sum leaves out
    // allocator and container overhead. The gap between it and the peak RSS is what the parser and
    // its containers cost on top of the texts.
    auto opt = [](const std::optional<std::string>& t) { return t ? t->size() : 0; };
    for (const auto& c : s.tool_calls)
        n += c.call_id.size() + c.session_id.size() + opt(c.turn_id) + opt(c.event_time) + c.tool_name.size() +
             c.arguments_json.size() + c.output_text.size() + opt(c.extracted_command) + opt(c.command_category) +
             opt(c.operation_intent) + opt(c.intent_category) + opt(c.command_signature) + opt(c.started_at) +
             opt(c.completed_at);
    for (const auto& b : s.thinking_blocks) n += b.session_id.size() + opt(b.turn_id) + opt(b.event_time) + b.content.size();
    for (const auto& m : s.conversation_messages)
        n += m.session_id.size() + opt(m.turn_id) + opt(m.event_time) + m.role.size() + m.content_type.size() +
             m.content.size();
    for (const auto& e : s.conversation_turn_events)
        n += e.session_id.size() + opt(e.turn_id) + opt(e.event_time) + e.event_type.size() + opt(e.message) +
             opt(e.reason) + opt(e.from_model) + opt(e.to_model) + e.source.size();
    for (const auto& a : s.memory_artifacts) n += a.session_id.size() + a.scope.size() + a.path.size() + a.content.size();
    return n;
}

// Generates, warms, parses and measures in this one process, so the peak before parsing already
// contains the cost of writing the file. The generator therefore streams line by line and never
// holds the whole file.
int large_file(std::uint64_t megabytes) {
    const auto root = bench::make_temp_dir("parse-large");
    const auto file = root / "sessions" / "rollout-large.jsonl";
    fs::create_directories(file.parent_path());
    constexpr std::size_t kCalls = 10000;
    // For 100 MB this is 104,857,600 / 10,000 = 10,485 bytes, the fraction dropped. The JSON
    // around each output comes on top, so the true size is read from the file afterwards.
    const std::size_t output_bytes = static_cast<std::size_t>((megabytes << 20) / kCalls);
    {
        // The enclosing block closes the stream, so all the lines are flushed before the file's
        // size is taken.
        std::ofstream out(file, std::ios::binary);
        out << bench::meta_line(bench::session_id(7), "2026-12-15T10:00:00.000Z") << '\n';
        for (std::size_t c = 0; c < kCalls; ++c)
            out << bench::tool_call_lines(fmt::format("call_{}", c), "2026-12-15T10:00:01.000Z", output_bytes) << '\n';
    }
    const double mb = static_cast<double>(fs::file_size(file)) / (1024.0 * 1024.0);
    {
        std::ifstream in(file, std::ios::binary);
        std::vector<char> chunk(1 << 20);
        // The last chunk is usually short: read() then fails but gcount() is above zero, so the
        // loop runs once more and ends on the next read, which gets nothing.
        while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {}
    }
    const long rss_before = peak_rss_kib();
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = cpu_seconds();
    auto s = parse_session_file(file, root);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = cpu_seconds() - cpu_start;
    if (!s) return std::fprintf(stderr, "%s\n", s.error().full().c_str()), 1;
    // Summed after both clocks have been read, so this walk over the record is not in the parse
    // time.
    const double record_mb = static_cast<double>(record_text_bytes(*s)) / (1024.0 * 1024.0);
    std::printf("parse_bench: one %.1f MB session of %zu tool calls: %.3f s wall, %.0f MB/s (%.3f s CPU)\n", mb,
                s->tool_calls.size(), secs, mb / secs, cpu);
    std::printf("parse_bench: peak RSS %.1f MB (%.1f MB before parsing); the record's texts %.1f MB\n",
                peak_rss_kib() / 1024.0, rss_before / 1024.0, record_mb);
    fs::remove_all(root);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // This option is looked for first and ends the program there, whatever other options are
    // given. Stopping at i + 1 < argc means that the flag without a value is passed over.
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], "--large-mb")) return large_file(std::strtoull(argv[i + 1], nullptr, 10));
    fs::path dir;
    std::uint64_t size_mb = 100;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--dir") && i + 1 < argc) dir = argv[++i];
        else if (!std::strcmp(argv[i], "--size-mb") && i + 1 < argc) size_mb = std::strtoull(argv[++i], nullptr, 10);
    }
    // The name is fixed, and the corpus is not removed at the end, so a later run with the same or
    // a smaller size skips the generation.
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
    // Taken once, before any round, so the final peak covers all six passes over the corpus, with
    // and without kept buffers.
    long rss_before = peak_rss_kib();

    // Each round parses the corpus twice, in turns: every file with buffers of its own, and every
    // file with one thread's buffers kept from file to file, as the capture's parse threads read.
    struct Way {
        const char* name;
        bool kept;
        // Starts above any real time, so the first round always replaces it.
        double best = 1e30, best_cpu = 1e30;
    };
    Way ways[] = {{"buffers of its own", false}, {"one thread's kept buffers", true}};
    std::size_t calls = 0, failures = 0;
    for (int round = 0; round < 3; ++round) {
        for (Way& way : ways) {
            // Reset for each pass, so the counts printed later are those of the last pass and not
            // a sum over six.
            calls = failures = 0;
            // New for each pass: the kept way starts every round with empty buffers and gains only
            // from file to file, never from an earlier round.
            SessionReadBuffers buffers;
            // Loaded before the clock starts, so reading the index is in neither the wall nor the
            // CPU figure.
            const SessionIndex index = load_session_index(dir);
            auto start = std::chrono::steady_clock::now();
            double cpu_start = cpu_seconds();
            for (const auto& f : files) {
                auto s = parse_session_file(f, dir, index, nullptr, way.kept ? &buffers : nullptr);
                if (!s) {
                    // A file that fails still costs its time and its bytes still count in the
                    // MB/s, but it adds no tool calls and makes the program exit with 1.
                    ++failures;
                    continue;
                }
                calls += s->tool_calls.size();
            }
            double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // The best wall time and the best CPU time are kept apart and may come from different
            // rounds.
            way.best = std::min(way.best, secs);
            way.best_cpu = std::min(way.best_cpu, cpu_seconds() - cpu_start);
        }
    }
    double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
    std::printf("parse_bench: %zu files, %.1f MB, %zu tool calls, %zu failures\n", files.size(), mb, calls, failures);
    for (const Way& way : ways)
        std::printf("parse_bench: %s, best of 3: %.3f s wall, %.0f MB/s single-threaded (%.3f s CPU, %.0f MB/s)\n",
                    way.name, way.best, mb / way.best, way.best_cpu, mb / way.best_cpu);
    std::printf("parse_bench: peak RSS %.1f MB (%.1f MB before parsing)\n", peak_rss_kib() / 1024.0,
                rss_before / 1024.0);
    // The table shows the kept-buffers way, picked by its position, so the order of the array
    // above matters.
    const double best = ways[1].best;
    quorvane::bench::table_row(fmt::format("Session-file parse, {:.0f} MB corpus, one thread", mb),
                               fmt::format("{:.0f} MB/s, peak RSS {:.1f} MB", mb / best, peak_rss_kib() / 1024.0));
    return failures == 0 ? 0 : 1;
}
