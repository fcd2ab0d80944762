// quorvane-dev invoke [--codex-home H] [--data-dir D] COMMAND [ARGS_JSON]
// Builds the application state headless and dispatches one command as the page would: the JSON
// answer on stdout and exit 0, or the error answer on stdout and exit 1.
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>

#include "app_state/app_state.h"
#include "app_state/startup.h"
#include "commands/dispatcher.h"
#include "verbs.h"

namespace {

using namespace quorvane;

int invoke_verb(const std::vector<std::string>& argv) {
    std::vector<std::string> args = argv;
    std::string codex_home = dev::take_option(args, "--codex-home");
    std::string data_dir = dev::take_option(args, "--data-dir");
    if (args.empty() || args.size() > 2) {
        std::fprintf(stderr, "usage: quorvane-dev invoke [--codex-home H] [--data-dir D] COMMAND [ARGS_JSON]\n");
        return 2;
    }
    // Set before the state is initialized, since the home is not passed to that call; the 1
    // replaces a value already in the environment.
    if (!codex_home.empty()) setenv("CODEX_HOME", codex_home.c_str(), 1);

    // A command without arguments is sent an empty object. Bad JSON is a usage error, found before
    // any state is built.
    auto parsed = commands::InvocationArgs::parse(args.size() == 2 ? args[1] : std::string("{}"));
    if (!parsed) {
        std::fprintf(stderr, "quorvane-dev invoke: ARGS_JSON is not valid JSON: %s\n", parsed.error().message().c_str());
        return 2;
    }

    // Without --data-dir the handle gets nullopt rather than an empty path.
    auto handle = std::make_shared<HeadlessAppHandle>(
        data_dir.empty() ? std::nullopt : std::optional<std::filesystem::path>(data_dir));
    auto state = AppState::initialize(handle);
    if (!state) {
        std::fprintf(stderr, "quorvane-dev invoke: start-up failed: %s\n", state.error().message().c_str());
        return 1;
    }

    commands::InlineMainThread main_thread;
    commands::Dispatcher dispatcher(main_thread, commands::BlockingPool::global());
    dispatcher.manage(&*state);
    // The callback holds this promise by reference and must run exactly once: a second set_value
    // throws, and without a first one get() below would wait forever.
    std::promise<commands::Answer> promise;
    auto answered = promise.get_future();
    commands::dispatch_or_reject(
        dispatcher, {args[0], std::move(*parsed), [&promise](commands::Answer a) { promise.set_value(std::move(a)); }});
    commands::Answer answer = answered.get();
    std::fwrite(answer.json.data(), 1, answer.json.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    // An error answer is printed to stdout like a successful one, so the exit code is what tells
    // them apart here.
    return answer.ok ? 0 : 1;
}

}  // namespace

QV_DEV_VERB("invoke", invoke_verb);
