// quorvane-dev run [--codex-home H]: one full parse of the Codex home with a short report,
// what `make run` starts until the window exists.
#include <chrono>
#include <cstdio>
#include <set>

#include "codex/codex_home.h"
#include "codex/session_parser.h"
#include "core/text.h"
#include "verbs.h"

namespace quorvane::dev {
namespace {

int run_run(const std::vector<std::string>& argv) {
    std::vector<std::string> args = argv;
    std::string home_arg = take_option(args, "--codex-home");
    std::filesystem::path home;
    if (!home_arg.empty()) {
        home = home_arg;
    } else {
        auto found = default_codex_home();
        if (!found) {
            std::fprintf(stderr, "%s\n", found.error().message().c_str());
            return 1;
        }
        home = *found;
    }
    std::printf("Codex home: %s\n", utf8_lossy(home.string()).c_str());
    auto files = list_session_files(home);

    std::set<std::string> sessions;
    std::size_t tool_calls = 0, messages = 0, thinking = 0;
    std::int64_t tokens = 0;
    std::vector<std::pair<std::string, std::string>> failures;
    auto last_report = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto now = std::chrono::steady_clock::now();
        if (now - last_report > std::chrono::milliseconds(500)) {
            std::fprintf(stderr, "\rparsing %zu/%zu files", i, files.size());
            last_report = now;
        }
        auto parsed = parse_session_file(files[i], home);
        if (!parsed) {
            failures.emplace_back(utf8_lossy(files[i].string()), parsed.error().full());
            continue;
        }
        sessions.insert(parsed->id);
        tool_calls += parsed->tool_calls.size();
        messages += parsed->conversation_messages.size();
        thinking += parsed->thinking_blocks.size();
        tokens += parsed->total_tokens;
    }
    if (!files.empty()) std::fprintf(stderr, "\rparsed %zu/%zu files\n", files.size(), files.size());
    std::printf("files: %zu\nsessions: %zu\ntool calls: %zu\nmessages: %zu\nthinking blocks: %zu\n"
                "total tokens: %lld\nfailures: %zu\n",
                files.size(), sessions.size(), tool_calls, messages, thinking,
                static_cast<long long>(tokens), failures.size());
    for (const auto& [path, message] : failures) std::printf("failed: %s: %s\n", path.c_str(), message.c_str());
    return 0;
}

}  // namespace

QV_DEV_VERB("run", run_run);

}  // namespace quorvane::dev
