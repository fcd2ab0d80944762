// quorvane-dev: a headless harness over the core for tests, benchmarks and reviewers.
// Each verb lives in verb_<name>.cpp and registers itself in the table below.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "verbs.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: quorvane-dev VERB [ARGS...]\nverbs:");
        for (const auto& v : quorvane::dev::verbs()) std::fprintf(stderr, " %s", v.name);
        std::fprintf(stderr, "\n");
        return 2;
    }
    std::vector<std::string> args(argv + 2, argv + argc);
    for (const auto& v : quorvane::dev::verbs())
        if (std::strcmp(v.name, argv[1]) == 0) return v.run(args);
    std::fprintf(stderr, "quorvane-dev: unknown verb %s\n", argv[1]);
    return 2;
}
