// quorvane-dev gen-corpus DIR SIZE_MB: writes a generated Codex home of about SIZE_MB
// megabytes of session files under DIR/sessions.
// quorvane-dev gen-corpus DIR --turns N --calls M: writes one session of N turns carrying M
// tool calls instead, and prints its id and path (see bench/corpus_gen.h).
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <optional>
#include <string>

#include "../../bench/corpus_gen.h"
#include "verbs.h"

namespace quorvane::dev {
namespace {

constexpr const char* kUsage =
    "usage: quorvane-dev gen-corpus DIR SIZE_MB\n"
    "       quorvane-dev gen-corpus DIR --turns N --calls M\n";

// Accepts plain decimal digits and nothing else; each caller adds its own range check.
std::optional<unsigned long long> whole_number(const std::string& text) {
    // strtoull skips leading blanks and accepts a sign, turning -1 into a huge value, so the first
    // character must already be a digit.
    if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
    char* end = nullptr;
    errno = 0;
    unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    // errno catches a number too large for the type, and a character left at end catches trailing
    // text such as 12x.
    if (errno || !end || *end) return std::nullopt;
    return value;
}

void print_stats(const bench::CorpusStats& stats) {
    std::printf("files: %zu\nbytes: %llu\nlines: %llu\ntool calls: %llu\n", stats.files,
                static_cast<unsigned long long>(stats.bytes), static_cast<unsigned long long>(stats.lines),
                static_cast<unsigned long long>(stats.tool_calls));
}

// Turn counts beyond this would write gigabytes; a mistyped number should not fill the disk.
constexpr unsigned long long kMaxTurns = 1'000'000;
constexpr unsigned long long kMaxCalls = 10'000'000;

// Arguments are checked in full before anything is generated, so a usage error (exit 2) leaves the
// disk untouched; a failed write exits 1.
int one_session(const std::vector<std::string>& args) {
    std::optional<unsigned long long> turns, calls;
    // args[0] is the directory, so flag and number pairs begin at 1, in either order.
    for (std::size_t i = 1; i < args.size(); i += 2) {
        const std::string& flag = args[i];
        if (flag != "--turns" && flag != "--calls") {
            std::fprintf(stderr, "unknown option %s\n%s", flag.c_str(), kUsage);
            return 2;
        }
        if (i + 1 >= args.size()) {
            std::fprintf(stderr, "%s needs a number\n%s", flag.c_str(), kUsage);
            return 2;
        }
        auto value = whole_number(args[i + 1]);
        auto& slot = flag == "--turns" ? turns : calls;
        // Tested before the slot is filled, so a repeated flag is refused instead of the later
        // number winning.
        if (slot) {
            std::fprintf(stderr, "%s given twice\n", flag.c_str());
            return 2;
        }
        slot = value;
        // The missing value is tested first because the range checks dereference it. Zero is
        // refused for turns but allowed for calls.
        if (!value || (flag == "--turns" && (*value == 0 || *value > kMaxTurns)) ||
            (flag == "--calls" && *value > kMaxCalls)) {
            std::fprintf(stderr, "%s must be a whole number from %s to %llu, got %s\n", flag.c_str(),
                         flag == "--turns" ? "1" : "0", flag == "--turns" ? kMaxTurns : kMaxCalls,
                         args[i + 1].c_str());
            return 2;
        }
    }
    if (!turns || !calls) {
        std::fprintf(stderr, "one session needs both --turns and --calls\n%s", kUsage);
        return 2;
    }
    bench::CorpusGenerator gen;
    bench::GeneratedSession session;
    // A filesystem exception and a session that comes back unwritten are separate failures, and
    // both end in exit 1.
    try {
        session = gen.generate_session(args[0], static_cast<std::size_t>(*turns), *calls);
    } catch (const std::filesystem::filesystem_error& err) {
        std::fprintf(stderr, "could not write under %s: %s\n", args[0].c_str(), err.what());
        return 1;
    }
    if (!session.written) {
        std::fprintf(stderr, "could not write %s\n", session.file.c_str());
        return 1;
    }
    std::printf("session: %s\npath: %s\n", session.id.c_str(), session.file.c_str());
    print_stats(session.stats);
    return 0;
}

int run_gen_corpus(const std::vector<std::string>& args) {
    // A second argument starting with -- selects the single-session form, so DIR must come first
    // in both forms.
    if (args.size() >= 2 && args[1].rfind("--", 0) == 0) return one_session(args);
    if (args.size() != 2) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    auto mb = whole_number(args[1]);
    if (!mb || *mb == 0) {
        std::fprintf(stderr, "SIZE_MB must be a positive whole number, got %s\n", args[1].c_str());
        return 2;
    }
    bench::CorpusGenerator gen;
    // The shift turns megabytes into bytes: 3 becomes 3145728. The callback shifts back and uses a
    // carriage return to redraw one progress line on stderr, leaving stdout to the statistics.
    auto stats = gen.generate(args[0], *mb << 20, [&](const bench::CorpusStats& s) {
        std::fprintf(stderr, "\r%llu/%llu MB", static_cast<unsigned long long>(s.bytes >> 20), *mb);
    });
    std::fprintf(stderr, "\n");
    print_stats(stats);
    return 0;
}

}  // namespace

QV_DEV_VERB("gen-corpus", run_gen_corpus);

}  // namespace quorvane::dev
