/*
 * Finds a command in a table built once from the family lists, binds its arguments, runs it and
 * turns the outcome into an answer. dispatch_command takes the invocation only after a match and
 * picks the path by mode: run_sync responds on the calling thread, while run_offloaded and
 * run_async give the pool one callback to run and one for cancellation, both posting the answer to
 * the main thread. A binding error becomes plain text, a returned error takes the command's form,
 * and an exception on the pool becomes a join failure. Queued units hold pointers to the
 * main-thread poster, and asynchronous ones to the dispatcher's state pointer, so both must
 * outlive them.
 */
#include "commands/dispatcher.h"

#include <array>
#include <cstring>
#include <exception>
#include <vector>

#include <fmt/format.h>

#include "app_state/app_state.h"
#include "cloud_sync/command_error.h"
#include "commands/families.h"
#include "core/log.h"
#include "core/text.h"

namespace quorvane::commands {
namespace {

// Every family, once. A new family adds one line here and its declaration in families.h.
constexpr std::span<const CommandDef> (*kFamilies[])() = {
    capture_commands,
    session_commands,
    session_detail_commands,
    analysis_commands,
    cloud_commands,
    project_commands,
    account_commands,
    opencode_commands,
    thread_commands,
    thread_operation_commands,
    cloud_sync_commands,
};

// The longest name that can be looked up. The table has one slot for each length from 0 to 64,
// hence the + 1 in its size.
constexpr std::size_t kMaxNameLength = 64;

// Copies through memcpy because a name may start at any address; reading it through a cast pointer
// would break alignment and aliasing rules. load32 and load16 do the same for the shorter tails.
std::uint64_t load64(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
std::uint32_t load32(const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
std::uint16_t load16(const char* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// Equal bytes, compared in 8-byte words and finished with one overlapping word, or with a
// 4/2/1-byte compare for names shorter than a word.
bool same_bytes(const char* a, const char* b, std::size_t n) {
    // Both pointers need n readable bytes. For the 21 bytes of `get_cloud_sync_status` the loop
    // compares bytes 0 to 15 and stops at i = 16.
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        if (load64(a + i) != load64(b + i)) return false;
    if (i == n) return true;
    // The last word ends exactly at n and may overlap bytes already compared: with n = 21 it
    // covers bytes 13 to 20.
    if (n >= 8) return load64(a + n - 8) == load64(b + n - 8);
    // Here n is below 8 and i is still 0. With n = 7 the steps compare bytes 0 to 3, then 4 and 5,
    // and the return compares byte 6.
    if (n - i >= 4) {
        if (load32(a + i) != load32(b + i)) return false;
        i += 4;
    }
    if (n - i >= 2) {
        if (load16(a + i) != load16(b + i)) return false;
        i += 2;
    }
    return i == n || a[i] == b[i];
}

// Candidates grouped by name length, built once from the families.
struct NameTable {
    std::array<std::vector<const CommandDef*>, kMaxNameLength + 1> by_length;
    // Holds each definition in family order, also one whose name is too long for by_length and so
    // cannot be found by name.
    std::vector<const CommandDef*> all;

    NameTable() {
        for (auto family : kFamilies) {
            for (const CommandDef& def : family()) {
                all.push_back(&def);
                if (def.name.size() <= kMaxNameLength) by_length[def.name.size()].push_back(&def);
            }
        }
    }
};

// Built at the first call, and the language makes that thread-safe. That call should come after
// static initialisation, since the family arrays hold std::function members that are set up at
// startup.
const NameTable& name_table() {
    static const NameTable table;
    return table;
}

// Numbers the pool units for the texts of join failures, starting at 1. All dispatchers in the
// process share it.
std::atomic<std::uint64_t> g_next_unit{1};

// Answers a unit that threw or was cancelled. The structured form is filled in directly with the
// fixed code "cloud_sync_failed" and skips map_command_error, which serves errors that the work
// returned.
Answer join_failure_answer(ErrorForm form, const Error& error) {
    if (form == ErrorForm::Structured) {
        cloud_sync::CloudSyncCommandError e{"cloud_sync_failed", error.message(), false, std::nullopt};
        OrderedJson j = e;
        return {false, compact_json(j)};
    }
    return text_rejection(error.message());
}

// The page gets the error's own text; the log gets the whole chain, to find where it began.
void log_failure(std::string_view command, const Error& error) {
    log::error("commands", fmt::format("{} failed: {}", command, error.full()));
}

std::string state_missing_message(std::string_view command) {
    return fmt::format("application state is not available to parameter `state` of command `{}`", command);
}

}  // namespace

std::string command_not_found_message(std::string_view name) { return fmt::format("Command {} not found", name); }

const CommandDef* find_command(std::string_view name) {
    const std::size_t n = name.size();
    // Must come before the lookup, as a longer name would index past by_length.
    if (n > kMaxNameLength) return nullptr;
    // The slot already guarantees equal lengths, which same_bytes relies on. If two families used
    // one name, the earlier in kFamilies would win.
    for (const CommandDef* def : name_table().by_length[n])
        if (same_bytes(def->name.data(), name.data(), n)) return def;
    return nullptr;
}

std::vector<const CommandDef*> all_commands() { return name_table().all; }

Answer text_rejection(std::string_view text) { return {false, compact_json(OrderedJson(std::string(text)))}; }

Answer success_answer(const OrderedJson& value) {
    // Text that is already JSON goes out unchanged; dumping it would write the binary value as an
    // object of byte numbers.
    if (is_answer_text(value)) {
        const auto& bytes = value.get_binary();
        return {true, std::string(bytes.begin(), bytes.end())};
    }
    try {
        // Invalid UTF-8 in captured text is replaced, never a reason to fail the call.
        return {true, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
    } catch (const std::exception& ex) {
        std::string what = ex.what();
        // The JSON library's messages begin with a bracketed tag such as
        // `[json.exception.type_error.302] `; skipping two characters drops the bracket and the
        // space and leaves the plain text.
        auto pos = what.find("] ");
        if (pos != std::string::npos) what = what.substr(pos + 2);
        return text_rejection(fmt::format("JSON error: {}", what));
    }
}

Answer error_answer(ErrorForm form, const Error& error) {
    if (form == ErrorForm::Structured) {
        OrderedJson j = cloud_sync::map_command_error(error);
        return {false, compact_json(j)};
    }
    return text_rejection(error.message());
}

namespace {

// The unit's outcome; `joined` tells a join failure (abnormal end) from an error the work returned.
Result<OrderedJson> run_guarded(std::uint64_t unit_id, const std::function<Result<OrderedJson>()>& unit,
                                bool& joined) {
    joined = false;
    try {
        return unit();
    } catch (const std::exception& ex) {
        joined = true;
        return Error(fmt::format("task {} panicked with message {}", unit_id, debug_quoted(ex.what())));
    } catch (...) {
        joined = true;
        return Error(fmt::format("task {} panicked", unit_id));
    }
}

}  // namespace

Result<OrderedJson> run_blocking(std::uint64_t unit_id, const std::function<Result<OrderedJson>()>& unit) {
    bool joined = false;
    return run_guarded(unit_id, unit, joined);
}

std::string cancelled_message(std::uint64_t unit_id) { return fmt::format("task {} was cancelled", unit_id); }

bool Dispatcher::dispatch_command(Invocation& invocation) {
    const CommandDef* def = find_command(invocation.name);
    if (!def) return false;
    // Moved only after the match, because dispatch_or_reject still needs the name and the
    // responder when this returns false.
    Invocation taken = std::move(invocation);
    AppState* state = state_.load(std::memory_order_acquire);
    // Asynchronous commands skip the state check below: run_async loads the pointer again on the
    // pool, so a call queued before manage() can still succeed.
    if (def->mode == Mode::Async) {
        run_async(*def, std::move(taken));
        return true;
    }
    if (!state) {
        taken.respond(text_rejection(state_missing_message(def->name)));
        return true;
    }
    if (def->mode == Mode::Sync) run_sync(*def, std::move(taken), *state);
    else run_offloaded(*def, std::move(taken), *state);
    return true;
}

void Dispatcher::run_sync(const CommandDef& def, Invocation invocation, AppState& state) {
    ArgBinder binder(def.name, invocation.args);
    auto work = def.bind(binder);
    if (!work) {
        invocation.respond(text_rejection(work.error().message()));
        return;
    }
    // A placeholder; the work's result or one of the handlers replaces it.
    Result<OrderedJson> outcome = Error("command did not run");
    try {
        outcome = (*work)(state);
    } catch (const std::exception& ex) {
        // A synchronous command has no task to blame; the call is still answered.
        outcome = Error(ex.what());
    } catch (...) {
        outcome = Error("command failed");
    }
    if (!outcome) log_failure(def.name, outcome.error());
    invocation.respond(outcome ? success_answer(*outcome) : error_answer(def.errors, outcome.error()));
}

void Dispatcher::run_offloaded(const CommandDef& def, Invocation invocation, AppState& state) {
    ArgBinder binder(def.name, invocation.args);
    auto work = def.bind(binder);
    if (!work) {
        invocation.respond(text_rejection(work.error().message()));
        return;
    }
    // Cloned here, on the calling thread, so the pool works on the state as it was at the call.
    // The shared pointers keep the callbacks copyable, as std::function requires, and let both
    // reach the one responder.
    auto clone = std::make_shared<AppState>(state.clone());
    auto shared_work = std::make_shared<Work>(std::move(*work));
    auto respond = std::make_shared<Responder>(std::move(invocation.respond));
    const ErrorForm form = def.errors;
    // A view is enough, since the definition sits in its family's static array.
    const std::string_view name = def.name;
    const std::uint64_t unit = g_next_unit.fetch_add(1);
    MainThread* main = &main_;
    pool_.submit(
        [=]() mutable {
            bool joined = false;
            Result<OrderedJson> outcome = run_guarded(unit, [&] { return (*shared_work)(*clone); }, joined);
            // Drops the clone before the answer is posted, so it is gone when the page hears back.
            // This assignment is why the lambda is mutable.
            clone.reset();
            if (!outcome) log_failure(name, outcome.error());
            Answer answer = outcome  ? success_answer(*outcome)
                            : joined ? join_failure_answer(form, outcome.error())
                                     : error_answer(form, outcome.error());
            main->post([respond, answer = std::move(answer)]() { (*respond)(answer); });
        },
        [=]() { main->post([respond, form, unit]() { (*respond)(join_failure_answer(form, Error(cancelled_message(unit)))); }); });
}

void Dispatcher::run_async(const CommandDef& def, Invocation invocation) {
    // Shared by both callbacks, each of which moves the responder out. One answer per call
    // therefore depends on the pool running just one of them.
    auto shared_inv = std::make_shared<Invocation>(std::move(invocation));
    const CommandDef* command = &def;
    const std::uint64_t unit = g_next_unit.fetch_add(1);
    MainThread* main = &main_;
    std::atomic<AppState*>* managed = &state_;
    pool_.submit(
        [=]() {
            // Moves the responder away, so each path through the unit may call it once only; the
            // early returns see to that.
            auto reply = [&](Answer answer) {
                Responder respond = std::move(shared_inv->respond);
                main->post([respond = std::move(respond), answer = std::move(answer)]() { respond(answer); });
            };
            AppState* state = managed->load(std::memory_order_acquire);
            if (!state) return reply(text_rejection(state_missing_message(command->name)));
            ArgBinder binder(command->name, shared_inv->args);
            auto work = command->bind(binder);
            if (!work) return reply(text_rejection(work.error().message()));
            // Cloned only once the arguments are bound: a refused call costs no clone.
            std::optional<AppState> clone(state->clone());
            bool joined = false;
            Result<OrderedJson> outcome = run_guarded(unit, [&] { return (*work)(*clone); }, joined);
            clone.reset();
            if (!outcome) log_failure(command->name, outcome.error());
            if (!outcome)
                return reply(joined ? join_failure_answer(command->errors, outcome.error())
                                    : error_answer(command->errors, outcome.error()));
            reply(success_answer(*outcome));
        },
        [=]() {
            Responder respond = std::move(shared_inv->respond);
            Answer answer = join_failure_answer(command->errors, Error(cancelled_message(unit)));
            main->post([respond = std::move(respond), answer = std::move(answer)]() { respond(answer); });
        });
}

void dispatch_or_reject(Dispatcher& dispatcher, Invocation invocation) {
    if (dispatcher.dispatch_command(invocation)) return;
    invocation.respond(text_rejection(command_not_found_message(invocation.name)));
}

}  // namespace quorvane::commands
