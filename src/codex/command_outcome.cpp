/*
 * Tries the JSON metadata first and reads the plain header only when that gave no exit code, so a
 * duration found in the JSON is kept either way; whatever cannot be read leaves its field empty
 * instead of failing.
 */
#include "codex/command_outcome.h"

#include <charconv>
#include <cmath>

#include <simdjson.h>

#include "codex/session_records.h"
#include "codex/tool_call_display.h"
#include "core/text.h"

namespace quorvane::session_file {
namespace {

// `metadata` of an output that is a JSON object: older Codex wraps every command's output as
// {"output": ..., "metadata": {"exit_code": N, "duration_seconds": S}}.
StatedOutcome outcome_in_json(std::string_view text) {
    std::string_view t = trim_start(text);
    // Plain output leaves here, before the whole text is copied and parsed.
    if (t.empty() || t.front() != '{') return {};
    // Reused by later calls on the same thread: the parsed elements point into it and last only
    // until its next parse, so just numbers are taken out.
    thread_local simdjson::dom::parser parser;
    const simdjson::padded_string padded(t);
    auto doc = parser.parse(padded);
    if (doc.error()) return {};
    simdjson::dom::element root = doc.value_unsafe();
    if (!DomAccess::is_object(root)) return {};
    auto metadata = DomAccess::member(root, "metadata");
    if (!metadata || !DomAccess::is_object(*metadata)) return {};
    StatedOutcome out;
    if (auto code = DomAccess::member(*metadata, "exit_code")) out.exit_code = DomAccess::int64(*code);
    if (auto seconds = DomAccess::member(*metadata, "duration_seconds")) {
        std::optional<double> s = DomAccess::real(*seconds);
        if (!s) {
            if (auto whole = DomAccess::int64(*seconds)) s = static_cast<double>(*whole);
        }
        // 0.25 becomes 250. Negative values and NaN fail the comparisons, and the upper bound
        // keeps the product within 64 bits.
        if (s && *s >= 0 && *s < 1e12) out.duration_ms = static_cast<std::int64_t>(std::llround(*s * 1000.0));
    }
    return out;
}

// The whole text must be the number: "12x" stops short of the end and gives none, as do empty text
// and overflow, while "-1" passes.
std::optional<std::int64_t> whole_number(std::string_view digits) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty()) return value;
    return std::nullopt;
}

}  // namespace

StatedOutcome outcome_of_output(std::string_view output) {
    StatedOutcome out = outcome_in_json(output);
    if (!out.exit_code) {
        if (auto code = output_header_value(output, "Process exited with code ")) out.exit_code = whole_number(*code);
    }
    return out;
}

}  // namespace quorvane::session_file
