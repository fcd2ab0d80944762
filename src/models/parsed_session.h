// One Codex session as read from its file: produced by the session parser, consumed by the
// store's session write path. Plain values; never serialised to the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

struct ParsedToolCall {
    std::string call_id;
    std::string session_id;
    std::optional<std::string> turn_id;
    std::optional<std::string> event_time;
    std::string tool_name;
    std::string arguments_json;
    std::string output_text;
    std::int64_t output_bytes = 0;
    std::optional<std::string> extracted_command;
    std::optional<std::string> command_category;
    std::optional<std::string> operation_intent;
    std::optional<std::string> intent_category;
    std::optional<std::string> command_signature;
    std::optional<std::int64_t> duration_ms;
    std::optional<std::string> started_at;
    std::optional<std::string> completed_at;
    // The outcome the file states for the call: a command's exit code (from its output, or from
    // the end of a long-running command), or for a web search 0 when Codex reports it completed
    // and 1 when failed. Absent when the file states none.
    std::optional<std::int64_t> exit_code;
};

struct ParsedThinkingBlock {
    std::string session_id;
    std::optional<std::string> turn_id;
    std::optional<std::string> event_time;
    std::int64_t sequence = 0;
    std::string content;
    std::int64_t content_length = 0;
};

struct ParsedConversationMessage {
    std::string session_id;
    std::optional<std::string> turn_id;
    std::optional<std::string> event_time;
    std::int64_t sequence = 0;
    std::string role;
    std::string content_type;
    std::string content;
    std::int64_t content_length = 0;
};

struct ParsedConversationTurnEvent {
    std::string session_id;
    std::optional<std::string> turn_id;
    std::optional<std::string> event_time;
    std::int64_t sequence = 0;
    std::string event_type;
    std::optional<std::string> message;
    std::optional<std::string> reason;
    std::optional<std::string> from_model;
    std::optional<std::string> to_model;
    std::string source;
};

struct ParsedMemoryArtifact {
    std::string session_id;
    std::string scope;
    std::string path;
    std::int64_t byte_count = 0;
    std::int64_t line_count = 0;
    std::string content;
};

struct ParsedSession {
    std::string id;
    std::string title;
    std::string source_path;
    std::optional<std::string> started_at;
    std::optional<std::string> updated_at;
    std::string cwd;
    std::string originator;
    std::string cli_version;
    std::string source;
    std::string model_provider = "openai";
    // Whether the header names the provider (older files do not; the default above stands in).
    bool model_provider_stated = false;
    // The models the turn contexts name, each once, in the order first named.
    std::vector<std::string> models;
    // The thread this one was forked from (`forked_from_id` of its header); a sub-agent names its
    // parent in `source` instead.
    std::optional<std::string> forked_from_id;
    std::int64_t total_input_tokens = 0;
    std::int64_t cached_input_tokens = 0;
    std::int64_t total_output_tokens = 0;
    std::int64_t total_reasoning_tokens = 0;
    std::int64_t total_tokens = 0;
    std::int64_t context_window = 0;
    // Greatest single-request size seen (last_token_usage.total_tokens); 0 when none.
    std::int64_t peak_context_tokens = 0;
    std::string plan_type;
    std::optional<std::string> rate_limit_id;
    std::optional<std::string> rate_limit_name;
    std::vector<ParsedToolCall> tool_calls;
    std::vector<ParsedThinkingBlock> thinking_blocks;
    std::vector<ParsedConversationMessage> conversation_messages;
    std::vector<ParsedConversationTurnEvent> conversation_turn_events;
    std::vector<ParsedMemoryArtifact> memory_artifacts;
    // Complete lines of the file that did not read and were skipped; reported, never stored.
    std::size_t unreadable_lines = 0;
    // How the instruction files looked when they were read (see instruction_file_stamps).
    std::string instruction_stamps;
};

}  // namespace quorvane
