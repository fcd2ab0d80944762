/*
 * Sends one command through a dispatcher built for that call and blocks until its callback
 * delivers the answer. Both entry points only differ in how they build the arguments before
 * handing them to the shared run step.
 */
#include "support/invoke.h"

#include <future>

#include "commands/dispatcher.h"

namespace quorvane::testing {
namespace {

InvokeResult run(AppState& state, std::string_view command, commands::InvocationArgs args) {
    commands::InlineMainThread main_thread;
    commands::Dispatcher dispatcher(main_thread, commands::BlockingPool::global());
    dispatcher.manage(&state);
    // Shared with the callback, so the promise outlives set_value even if the waiting side has
    // already returned. The callback must run exactly once: a second answer would throw, and
    // without one get() keeps waiting.
    auto promise = std::make_shared<std::promise<commands::Answer>>();
    auto answered = promise->get_future();
    commands::Invocation invocation{std::string(command), std::move(args),
                                    [promise](commands::Answer answer) { promise->set_value(std::move(answer)); }};
    commands::dispatch_or_reject(dispatcher, std::move(invocation));
    commands::Answer answer = answered.get();
    return {answer.ok, std::move(answer.json)};
}

}  // namespace

Json InvokeResult::value() const {
    auto parsed = parse_json(json);
    return parsed ? *parsed : Json();
}

std::string InvokeResult::error_text() const {
    auto parsed = parse_json(json);
    if (parsed && parsed->is_string()) return parsed->get<std::string>();
    return json;
}

InvokeResult invoke(AppState& state, std::string_view command, std::string_view args_json) {
    auto args = commands::InvocationArgs::parse(args_json);
    // Nothing is dispatched here; the message is wrapped as a JSON string so error_text() can
    // unwrap it.
    if (!args) return {false, compact_json(Json("invalid argument JSON: " + args.error().message()))};
    return run(state, command, std::move(*args));
}

InvokeResult invoke_bytes(AppState& state, std::string_view command, std::string_view body) {
    return run(state, command, commands::InvocationArgs::bytes(std::vector<std::uint8_t>(body.begin(), body.end())));
}

}  // namespace quorvane::testing
