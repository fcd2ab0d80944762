#include "codex/session_parser.h"

#include "core/text.h"

namespace quorvane {

Result<ParsedSession> parse_session_file(const std::filesystem::path& file, const std::filesystem::path&) {
    return Error("not implemented");
}
std::string truncate_text(std::string_view text, std::size_t limit) { return cut_with_marker(text, limit); }
std::string to_json_string(const Json& value) { return json_value_as_text(value); }
std::optional<std::int64_t> calculate_duration_ms(std::string_view, std::string_view) { return std::nullopt; }

}  // namespace quorvane
