// quorvane-dev run [--codex-home H] [--data-dir D]: the application without its window. Builds
// the application state headless on the Codex home (which runs the first full capture), reports it,
// then keeps the session watcher and the process sampler running and prints one line per captured
// change until interrupted (Ctrl-C).
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "app_state/app_state.h"
#include "app_state/capture.h"
#include "app_state/process_sampler.h"
#include "app_state/session_watcher.h"
#include "app_state/startup.h"
#include "core/text.h"
#include "core/time.h"
#include "verbs.h"

namespace quorvane::dev {
namespace {

std::mutex print_mutex;

void print_line(const std::string& line) {
    std::lock_guard lock(print_mutex);
    std::fprintf(stdout, "%s %s\n", now_stored_timestamp().c_str(), line.c_str());
    std::fflush(stdout);
}

// The headless application, except that page events are printed instead of dropped.
class PrintingAppHandle final : public AppHandle {
public:
    explicit PrintingAppHandle(std::optional<std::filesystem::path> data_dir) : inner_(std::move(data_dir)) {}
    const AppConfig& config() const override { return inner_.config(); }
    std::optional<std::filesystem::path> resource_dir() const override { return inner_.resource_dir(); }
    Result<std::filesystem::path> app_data_dir() const override { return inner_.app_data_dir(); }
    void emit(std::string_view event, const OrderedJson& payload) const override {
        print_line(fmt::format("event {} {}", event, compact_json(payload)));
    }

private:
    HeadlessAppHandle inner_;
};

int run_run(const std::vector<std::string>& argv) {
    std::vector<std::string> args = argv;
    std::string codex_home = take_option(args, "--codex-home");
    std::string data_dir = take_option(args, "--data-dir");
    if (!args.empty()) {
        std::fprintf(stderr, "usage: quorvane-dev run [--codex-home H] [--data-dir D]\n");
        return 2;
    }
    if (!codex_home.empty()) setenv("CODEX_HOME", codex_home.c_str(), 1);

    // Ctrl-C is taken by sigwait below, not by the default handler, in every thread.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    auto handle = std::make_shared<PrintingAppHandle>(
        data_dir.empty() ? std::nullopt : std::optional<std::filesystem::path>(data_dir));
    auto state = AppState::initialize(handle);
    if (!state) {
        std::fprintf(stderr, "quorvane-dev run: start-up failed: %s\n", state.error().message().c_str());
        return 1;
    }
    print_line(fmt::format("Codex home {}", utf8_lossy(state->codex_home.string())));
    print_line(fmt::format("store {}", utf8_lossy(state->database.path().string())));

    // Start-up has captured already; this pass reports the store's state and costs one walk.
    auto captured = sync_all(*state, [](std::size_t done, std::size_t total) {
        if (done % 500 == 0 || done == total) std::fprintf(stderr, "\rcapture %zu/%zu files", done, total);
        if (done == total) std::fprintf(stderr, "\n");
    });
    if (captured) print_line(fmt::format("capture {}", compact_json(OrderedJson(*captured))));
    else print_line(fmt::format("capture failed: {}", captured.error().message()));

    SessionWatcherHooks hooks;
    hooks.imported = [](const std::filesystem::path& path) {
        print_line(fmt::format("imported {}", utf8_lossy(path.string())));
    };
    hooks.full_capture = [](const SyncResult& result) {
        print_line(fmt::format("full capture {}", compact_json(OrderedJson(result))));
    };
    const AppState& shared = *state;
    std::jthread watcher([&shared, hooks](std::stop_token stop) {
        run_session_watcher(shared, platform::create_file_watcher, SessionWatcherTiming{}, hooks, stop);
    });
    std::jthread sampler([&shared](std::stop_token stop) {
        ProcessSampler(shared, platform::system_process_table()).run(stop);
    });
    print_line("watching; Ctrl-C stops");

    int received = 0;
    sigwait(&stop_signals, &received);
    print_line("stopping");
    watcher.request_stop();
    sampler.request_stop();
    return 0;
}

}  // namespace

QV_DEV_VERB("run", run_run);

}  // namespace quorvane::dev
