// quorvane-fake-codex [--port N] [--email E] [--account-id ID] [--plan P] [--access-ttl SECONDS]
// Serves the fake Codex OAuth issuer and ChatGPT usage endpoint on 127.0.0.1 until it is stopped
// (SIGINT or SIGTERM); prints "listening on {base URL}" once it accepts requests. Point the
// application at it with QUORVANE_CODEX_OAUTH_ISSUER_URL and QUORVANE_CHATGPT_BACKEND_URL.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fake_codex/fake_codex.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
    quorvane::testing::FakeCodexOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "usage: quorvane-fake-codex [--port N] [--email E] [--account-id ID] [--plan P] "
                                 "[--access-ttl SECONDS]\n");
            return 2;
        }
        const std::string value = argv[++i];
        if (arg == "--port") options.port = static_cast<std::uint16_t>(std::stoi(value));
        else if (arg == "--email") options.email = value;
        else if (arg == "--account-id") options.account_id = value;
        else if (arg == "--plan") options.plan = value;
        else if (arg == "--access-ttl") options.access_ttl = std::chrono::seconds(std::stoll(value));
        else {
            std::fprintf(stderr, "quorvane-fake-codex: unknown option %s\n", arg.c_str());
            return 2;
        }
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    quorvane::testing::FakeCodex fake(options);
    if (!fake.running()) {
        std::fprintf(stderr, "quorvane-fake-codex: could not listen\n");
        return 1;
    }
    std::printf("listening on %s\n", fake.base_url().c_str());
    std::fflush(stdout);
    while (!g_stop) pause();
    return 0;
}
