// How a page command is described: its name, mode, error form and a binder that reads the
// invocation's arguments and returns the bound work. Families (session_commands.cpp, ...) each
// export a list of CommandDef; the dispatcher (dispatcher.h) matches names and runs them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

namespace quorvane {
class AppState;
}

namespace quorvane::commands {

// Sync: bound and run on the main thread with the state in place. Async: bound, cloned and run on
// the blocking pool. SyncOffloaded: bound and cloned on the main thread, then run on the pool (for
// work that waits long, so the main thread keeps serving calls meanwhile).
enum class Mode { Sync, Async, SyncOffloaded };
enum class ErrorForm { Plain, Structured };

// The work of a bound command: runs with the application state (in place for a synchronous
// command, a clone for an asynchronous one) and returns the answer value (a record's JSON,
// a list, a string, or null for a command without result).
using Work = std::function<Result<OrderedJson>(AppState&)>;

class ArgBinder;
using Binder = std::function<Result<Work>(ArgBinder&)>;

struct CommandDef {
    std::string_view name;
    Mode mode;
    ErrorForm errors;
    Binder bind;
};

// Serialises any record with a to_json(OrderedJson&, const T&) overload, a vector of them,
// a string, or std::optional of those.
template <typename T>
OrderedJson answer(const T& value) {
    OrderedJson j = value;
    return j;
}
inline OrderedJson no_answer() { return OrderedJson(nullptr); }

// An answer already written as compact JSON text, which the page receives as it is: for answers
// too large to build as a tree first. It travels as a binary value of a subtype of its own; no
// record holds binary values, so nothing else is taken for one.
inline constexpr std::uint64_t kAnswerTextSubtype = 0x6a73;
inline OrderedJson answer_text(const std::string& json_text) {
    return OrderedJson::binary(OrderedJson::binary_t::container_type(json_text.begin(), json_text.end()),
                               kAnswerTextSubtype);
}
inline bool is_answer_text(const OrderedJson& value) {
    return value.is_binary() && value.get_binary().has_subtype() &&
           value.get_binary().subtype() == kAnswerTextSubtype;
}

}  // namespace quorvane::commands
