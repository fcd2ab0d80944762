// quorvane-dev gen-corpus DIR SIZE_MB: writes a generated Codex home of about SIZE_MB
// megabytes of session files under DIR/sessions (see bench/corpus_gen.h).
#include <cstdio>
#include <cstdlib>

#include "../../bench/corpus_gen.h"
#include "verbs.h"

namespace quorvane::dev {
namespace {

int run_gen_corpus(const std::vector<std::string>& args) {
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: quorvane-dev gen-corpus DIR SIZE_MB\n");
        return 2;
    }
    char* end = nullptr;
    unsigned long long mb = std::strtoull(args[1].c_str(), &end, 10);
    if (!end || *end || mb == 0) {
        std::fprintf(stderr, "SIZE_MB must be a positive whole number, got %s\n", args[1].c_str());
        return 2;
    }
    bench::CorpusGenerator gen;
    auto stats = gen.generate(args[0], mb << 20, [&](const bench::CorpusStats& s) {
        std::fprintf(stderr, "\r%llu/%llu MB", static_cast<unsigned long long>(s.bytes >> 20), mb);
    });
    std::fprintf(stderr, "\n");
    std::printf("files: %zu\nbytes: %llu\nlines: %llu\ntool calls: %llu\n", stats.files,
                static_cast<unsigned long long>(stats.bytes), static_cast<unsigned long long>(stats.lines),
                static_cast<unsigned long long>(stats.tool_calls));
    return 0;
}

}  // namespace

QV_DEV_VERB("gen-corpus", run_gen_corpus);

}  // namespace quorvane::dev
