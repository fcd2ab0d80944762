// quorvane-dev parse [--codex-home H] FILE: the parsed session as JSON, field names as the
// record declares them; exit 1 with the error text when the parse fails.
#include <cstdio>

#include "codex/codex_home.h"
#include "codex/session_parser.h"
#include "core/json.h"
#include "verbs.h"

namespace quorvane::dev {
namespace {

// Values are copied as the parser left them; output_bytes, for instance, is not recounted from
// output_text.
OrderedJson tool_call_json(const ParsedToolCall& c) {
    OrderedJson j;
    j["call_id"] = c.call_id;
    j["session_id"] = c.session_id;
    j["turn_id"] = c.turn_id;
    j["event_time"] = c.event_time;
    j["tool_name"] = c.tool_name;
    j["arguments_json"] = c.arguments_json;
    j["output_text"] = c.output_text;
    j["output_bytes"] = c.output_bytes;
    j["extracted_command"] = c.extracted_command;
    j["command_category"] = c.command_category;
    j["operation_intent"] = c.operation_intent;
    j["intent_category"] = c.intent_category;
    j["command_signature"] = c.command_signature;
    j["duration_ms"] = c.duration_ms;
    j["started_at"] = c.started_at;
    j["completed_at"] = c.completed_at;
    j["exit_code"] = c.exit_code;
    return j;
}

// Fields are copied by hand, so one added to ParsedSession shows up in the output only once it has
// a line here. Tool calls go through tool_call_json, while the other four lists are built inline.
OrderedJson session_json(const ParsedSession& s) {
    OrderedJson j;
    j["id"] = s.id;
    j["title"] = s.title;
    j["source_path"] = s.source_path;
    j["started_at"] = s.started_at;
    j["updated_at"] = s.updated_at;
    j["cwd"] = s.cwd;
    j["originator"] = s.originator;
    j["cli_version"] = s.cli_version;
    j["source"] = s.source;
    j["model_provider"] = s.model_provider;
    j["total_input_tokens"] = s.total_input_tokens;
    j["cached_input_tokens"] = s.cached_input_tokens;
    j["total_output_tokens"] = s.total_output_tokens;
    j["total_reasoning_tokens"] = s.total_reasoning_tokens;
    j["total_tokens"] = s.total_tokens;
    j["context_window"] = s.context_window;
    j["peak_context_tokens"] = s.peak_context_tokens;
    j["plan_type"] = s.plan_type;
    j["rate_limit_id"] = s.rate_limit_id;
    j["rate_limit_name"] = s.rate_limit_name;
    // The array is assigned before the loop so that a session without tool calls prints an empty
    // list; the loop alone would leave the key out. The lists below do the same.
    j["tool_calls"] = OrderedJson::array();
    for (const auto& c : s.tool_calls) j["tool_calls"].push_back(tool_call_json(c));
    j["thinking_blocks"] = OrderedJson::array();
    for (const auto& b : s.thinking_blocks) {
        OrderedJson o;
        o["session_id"] = b.session_id;
        o["turn_id"] = b.turn_id;
        o["event_time"] = b.event_time;
        o["sequence"] = b.sequence;
        o["content"] = b.content;
        o["content_length"] = b.content_length;
        // Each object is made anew per pass, so it can be moved into the list without leaving
        // members behind for the next one.
        j["thinking_blocks"].push_back(std::move(o));
    }
    j["conversation_messages"] = OrderedJson::array();
    for (const auto& m : s.conversation_messages) {
        OrderedJson o;
        o["session_id"] = m.session_id;
        o["turn_id"] = m.turn_id;
        o["event_time"] = m.event_time;
        o["sequence"] = m.sequence;
        o["role"] = m.role;
        o["content_type"] = m.content_type;
        o["content"] = m.content;
        o["content_length"] = m.content_length;
        j["conversation_messages"].push_back(std::move(o));
    }
    // Events of every type share this one shape, so the model and reason members are written
    // whatever event_type says.
    j["conversation_turn_events"] = OrderedJson::array();
    for (const auto& e : s.conversation_turn_events) {
        OrderedJson o;
        o["session_id"] = e.session_id;
        o["turn_id"] = e.turn_id;
        o["event_time"] = e.event_time;
        o["sequence"] = e.sequence;
        o["event_type"] = e.event_type;
        o["message"] = e.message;
        o["reason"] = e.reason;
        o["from_model"] = e.from_model;
        o["to_model"] = e.to_model;
        o["source"] = e.source;
        j["conversation_turn_events"].push_back(std::move(o));
    }
    j["memory_artifacts"] = OrderedJson::array();
    for (const auto& a : s.memory_artifacts) {
        OrderedJson o;
        o["session_id"] = a.session_id;
        o["scope"] = a.scope;
        o["path"] = a.path;
        o["byte_count"] = a.byte_count;
        o["line_count"] = a.line_count;
        o["content"] = a.content;
        j["memory_artifacts"].push_back(std::move(o));
    }
    return j;
}

// The option is removed before the count is checked, so it may stand before or after FILE. Usage
// errors exit 2, while a missing home or a failed parse exits 1.
int run_parse(const std::vector<std::string>& argv) {
    std::vector<std::string> args = argv;
    std::string home_arg = take_option(args, "--codex-home");
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: quorvane-dev parse [--codex-home H] FILE\n");
        return 2;
    }
    std::filesystem::path home;
    if (!home_arg.empty()) {
        home = home_arg;
    } else {
        // The default is looked up only when no home was given, so a failing lookup cannot stop a
        // run that names its own.
        auto found = default_codex_home();
        if (!found) {
            std::fprintf(stderr, "%s\n", found.error().message().c_str());
            return 1;
        }
        home = *found;
    }
    // The home goes to the parser along with the file, so the result may depend on both.
    auto parsed = parse_session_file(args[0], home);
    if (!parsed) {
        // The error goes to stderr and nothing has been printed yet, so stdout holds either a
        // whole JSON document or nothing.
        std::fprintf(stderr, "%s\n", parsed.error().full().c_str());
        return 1;
    }
    std::string out = pretty_json(session_json(*parsed));
    // Written by length, not as a format string, so percent signs in session text come out
    // unchanged.
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
}

}  // namespace

// main compares this name with its first argument exactly and passes run_parse the arguments after
// it.
QV_DEV_VERB("parse", run_parse);

}  // namespace quorvane::dev
