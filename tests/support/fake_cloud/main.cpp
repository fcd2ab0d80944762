// quorvane-fake-cloud [--port N] [--tls-cert FILE --tls-key FILE] [--no-verification-code]
//                     [--account EMAIL:PASSWORD]...
// Serves the fake cloud API on 127.0.0.1 until it is stopped (SIGINT or SIGTERM); prints
// "listening on {base URL}" once it accepts requests. Point the application at it with
// QUORVANE_CLOUD_API_BASE_URL and QUORVANE_GOOGLE_OAUTH_AUTHORIZE_URL set to that base URL.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fake_cloud/fake_cloud.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
    quorvane::testing::FakeCloudOptions options;
    std::vector<std::pair<std::string, std::string>> accounts;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "quorvane-fake-cloud: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--port") options.port = static_cast<std::uint16_t>(std::stoi(value()));
        else if (arg == "--tls-cert") options.tls_cert_file = value();
        else if (arg == "--tls-key") options.tls_key_file = value();
        else if (arg == "--no-verification-code") options.send_verification_code = false;
        else if (arg == "--account") {
            const std::string pair = value();
            const auto colon = pair.find(':');
            if (colon == std::string::npos) {
                std::fprintf(stderr, "quorvane-fake-cloud: --account takes EMAIL:PASSWORD\n");
                return 2;
            }
            accounts.emplace_back(pair.substr(0, colon), pair.substr(colon + 1));
        } else {
            std::fprintf(stderr, "usage: quorvane-fake-cloud [--port N] [--tls-cert FILE --tls-key FILE] "
                                 "[--no-verification-code] [--account EMAIL:PASSWORD]...\n");
            return 2;
        }
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    quorvane::testing::FakeCloud cloud(options);
    if (!cloud.running()) {
        std::fprintf(stderr, "quorvane-fake-cloud: could not listen\n");
        return 1;
    }
    for (const auto& [email, password] : accounts) cloud.add_account(email, password);
    std::printf("listening on %s\n", cloud.base_url().c_str());
    std::fflush(stdout);
    while (!g_stop) pause();
    return 0;
}
