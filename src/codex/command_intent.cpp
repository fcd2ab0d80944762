#include "codex/command_intent.h"

namespace quorvane {

std::optional<CommandIntentMetadata> derive_command_intent(std::string_view) { return std::nullopt; }
std::string infer_tool_category(std::string_view, std::optional<std::string_view>,
                                std::optional<std::string_view>, std::optional<std::string_view>) {
    return "other";
}
std::vector<std::string> tokenize_shell_words(std::string_view) { return {}; }
std::string normalize_command_token(std::string_view t) { return std::string(t); }
std::optional<std::size_t> command_index_for_tokens(const std::vector<std::string>&) { return std::nullopt; }
std::optional<std::string> derive_operation_intent(const std::vector<std::string>&, std::size_t, std::size_t) {
    return std::nullopt;
}
std::string classify_intent_category(const std::vector<std::string>&, std::size_t, std::string_view) {
    return "other";
}
std::string build_command_signature(std::string_view, std::string_view c) { return std::string(c); }

}  // namespace quorvane
