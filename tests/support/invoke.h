// Dispatches one page command through the real dispatcher on a given state and waits for its
// answer, as the page would see it: ok plus the JSON text of the value or of the error.
#pragma once

#include <string>
#include <string_view>

#include "app_state/app_state.h"
#include "core/json.h"

namespace quorvane::testing {

struct InvokeResult {
    bool ok = false;
    std::string json;  // JSON text of the resolved value, or of the rejection value

    // The parsed JSON of the answer.
    Json value() const;
    // The rejection text when the error is a JSON string; else the JSON text itself.
    std::string error_text() const;
};

// `args_json` is the JSON text of the argument value (normally an object). Invalid JSON text fails
// the test helper itself (ok false, json holding the parse message as a string).
InvokeResult invoke(AppState& state, std::string_view command, std::string_view args_json = "{}");

// The same call with the argument value delivered as a raw byte body.
InvokeResult invoke_bytes(AppState& state, std::string_view command, std::string_view body = "");

}  // namespace quorvane::testing
