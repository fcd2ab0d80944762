// The dispatcher: the one entry for every page command. It matches the name exactly, binds the
// arguments, runs the work on the main thread (synchronous commands) or on the blocking pool with a
// clone of the application state (asynchronous ones), and answers each handled call exactly once.
// The shell supplies the invocation and a MainThread poster; unknown names are the shell's to reject.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "commands/arg_binder.h"
#include "commands/blocking_pool.h"
#include "commands/command.h"
#include "core/error.h"
#include "core/json.h"

namespace quorvane::commands {

// One answer: `json` is the JSON text of the resolved value (ok) or of the rejection value (!ok).
struct Answer {
    bool ok = false;
    std::string json;
};

using Responder = std::function<void(Answer)>;

struct Invocation {
    std::string name;
    InvocationArgs args;
    Responder respond;
};

// Runs a function on the shell's main thread. The GTK shell posts with g_main_context_invoke; the
// headless harness and tests run it in place on the calling thread.
class MainThread {
public:
    virtual ~MainThread() = default;
    virtual void post(std::function<void()> fn) = 0;
};

class InlineMainThread final : public MainThread {
public:
    void post(std::function<void()> fn) override { fn(); }
};

class Dispatcher {
public:
    Dispatcher(MainThread& main_thread, BlockingPool& pool) : main_(main_thread), pool_(pool) {}

    // Hands the application state over; calls that arrive before it are rejected.
    void manage(AppState* state) { state_.store(state, std::memory_order_release); }

    // True when `invocation.name` is a command: the invocation is then taken (moved from) and
    // answered exactly once. False leaves it untouched for the shell to reject.
    bool dispatch_command(Invocation& invocation);

private:
    void run_sync(const CommandDef& def, Invocation invocation, AppState& state);
    void run_offloaded(const CommandDef& def, Invocation invocation, AppState& state);
    void run_async(const CommandDef& def, Invocation invocation);

    MainThread& main_;
    BlockingPool& pool_;
    std::atomic<AppState*> state_{nullptr};
};

// "Command {} not found".
std::string command_not_found_message(std::string_view name);

// Dispatches, and rejects an unknown name as the shell does.
void dispatch_or_reject(Dispatcher& dispatcher, Invocation invocation);

// The command with this exact name, or nullptr. Allocates nothing.
const CommandDef* find_command(std::string_view name);

// Every registered command, in family order (for the page-client list check and diagnostics).
std::vector<const CommandDef*> all_commands();

// Runs one unit of blocking work in place and turns an abnormal end into the join-failure text:
// "task {id} panicked with message {quoted}" or "task {id} panicked".
Result<OrderedJson> run_blocking(std::uint64_t unit_id, const std::function<Result<OrderedJson>()>& unit);

// "task {id} was cancelled".
std::string cancelled_message(std::uint64_t unit_id);

// Serialises a success answer (compact JSON; "JSON error: {}" as a rejection when that fails).
Answer success_answer(const OrderedJson& value);
// The rejection of a failed command in its error form.
Answer error_answer(ErrorForm form, const Error& error);
// A rejection carrying a fixed text as a JSON string.
Answer text_rejection(std::string_view text);

}  // namespace quorvane::commands
