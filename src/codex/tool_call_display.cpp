/*
 * Turns stored tool calls into the short line shown for them and ties stdin polls to the command
 * they wait on. One path starts from a tool name and its JSON arguments and picks a reader by
 * tool; arguments that yield nothing give nullopt. The other walks a session's calls in order,
 * matching the process id announced in a command's output with the one named in a later
 * write_stdin call. Both paths read a write_stdin id through the same function, so they agree on
 * its text form.
 */
#include "codex/tool_call_display.h"

#include <unordered_map>

#include <simdjson.h>

#include "codex/command_intent.h"
#include "core/json.h"
#include "core/text.h"

namespace quorvane {

// Only the first five lines are searched, so the same words deeper in a command's output don't
// count. The result is a view into `output` and must not outlive it.
std::optional<std::string_view> output_header_value(std::string_view output, std::string_view prefix) {
    for (int n = 0; n < 5; ++n) {
        const std::size_t nl = output.find('\n');
        std::string_view line = trim(output.substr(0, nl));
        if (starts_with(line, prefix)) return trim(line.substr(prefix.size()));
        // A last line without a newline has been checked by now; stopping here also keeps npos + 1
        // from wrapping to 0 and rereading it.
        if (nl == std::string_view::npos) break;
        output.remove_prefix(nl + 1);
    }
    return std::nullopt;
}

std::optional<std::string> running_process_of_output(std::string_view output) {
    auto id = output_header_value(output, "Process running with session ID ");
    if (!id || id->empty()) return std::nullopt;
    return std::string(*id);
}

std::optional<std::string> stdin_session_of(std::string_view arguments_json) {
    // Called for every write_stdin line of a capture: the fast decoder, on a small text.
    thread_local simdjson::dom::parser parser;
    // simdjson reads past the end of its input, so the text is copied into a padded buffer first.
    const simdjson::padded_string padded(arguments_json);
    auto doc = parser.parse(padded);
    if (doc.error()) return std::nullopt;
    simdjson::dom::element root = doc.value_unsafe();
    if (root.type() != simdjson::dom::element_type::OBJECT) return std::nullopt;
    auto id = root.get_object().value_unsafe().at_key("session_id");
    if (id.error()) return std::nullopt;
    simdjson::dom::element v = id.value_unsafe();
    switch (v.type()) {
        case simdjson::dom::element_type::STRING: {
            std::string_view text = v.get_string().value_unsafe();
            if (text.empty()) return std::nullopt;
            // Copied because the view points into the thread's parser, whose next parse overwrites
            // it.
            return std::string(text);
        }
        // A number becomes decimal text, so 42 and "42" both match an id read from an output
        // header.
        case simdjson::dom::element_type::INT64: return std::to_string(v.get_int64().value_unsafe());
        case simdjson::dom::element_type::UINT64: return std::to_string(v.get_uint64().value_unsafe());
        default: return std::nullopt;
    }
}

namespace {

std::optional<std::string> text_member(const Json& obj, std::string_view key) {
    const Json* v = json_member(obj, key);
    if (!v || !v->is_string() || trim(v->get_ref<const std::string&>()).empty()) return std::nullopt;
    return std::string(trim(v->get_ref<const std::string&>()));
}

// A search's `action` as the user would say it: the query, the page opened, or what was looked
// for on a page.
std::optional<std::string> search_line(std::string_view arguments_json) {
    auto action = parse_json(arguments_json);
    if (!action || !action->is_object()) return std::nullopt;
    if (auto query = text_member(*action, "query")) return query;
    // Reached only without a usable `query`; blank or non-string entries are dropped, so ["a", "
    // ", "b"] gives "a · b".
    if (const Json* queries = json_member(*action, "queries"); queries && queries->is_array()) {
        std::string joined;
        for (const Json& q : *queries) {
            if (!q.is_string() || trim(q.get_ref<const std::string&>()).empty()) continue;
            if (!joined.empty()) joined += " · ";
            joined += trim(q.get_ref<const std::string&>());
        }
        if (!joined.empty()) return joined;
    }
    auto url = text_member(*action, "url");
    if (auto pattern = text_member(*action, "pattern")) return url ? "\"" + *pattern + "\" in " + *url : *pattern;
    return url;
}

std::optional<std::string> stdin_line(std::string_view arguments_json) {
    auto args = parse_json(arguments_json);
    if (!args || !args->is_object()) return std::nullopt;
    auto process = stdin_session_of(arguments_json);
    if (!process) return std::nullopt;
    const Json* chars = json_member(*args, "chars");
    // Without characters to send, the call only waits for more output.
    if (!chars || !chars->is_string() || chars->get_ref<const std::string&>().empty())
        return "poll of process " + *process;
    // Written as JSON, so a sent newline shows as \n and the line stays single.
    return "send " + compact_json(*chars) + " to process " + *process;
}

}  // namespace

std::optional<std::string> tool_call_command_line(std::string_view tool_name, std::string_view arguments_json) {
    if (tool_name == "web_search") return search_line(arguments_json);
    if (tool_name == "write_stdin") return stdin_line(arguments_json);
    if (tool_name == "exec_command" || runs_argv_commands(tool_name)) {
        if (auto derived = derive_tool_command_intent(tool_name, arguments_json)) return derived->command_text;
    }
    return std::nullopt;
}

std::vector<std::optional<std::size_t>> link_stdin_polls(const std::vector<StoredCallText>& calls) {
    std::vector<std::optional<std::size_t>> links(calls.size());
    std::unordered_map<std::string, std::size_t> running;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const StoredCallText& c = calls[i];
        if (c.tool_name == "exec_command") {
            // A reused id points to the newest command: if calls 0 and 3 both announce 42, a poll
            // at 2 links to 0 and one at 5 to 3.
            if (auto process = running_process_of_output(c.output_text)) running[*process] = i;
        } else if (c.tool_name == "write_stdin" && c.output_text.empty()) {
            // A poll the capture folded into its command keeps no output of its own.
            if (auto process = stdin_session_of(c.arguments_json)) {
                if (auto found = running.find(*process); found != running.end()) links[i] = found->second;
            }
        }
    }
    return links;
}

}  // namespace quorvane
