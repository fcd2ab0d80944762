/*
 * Writes the shared view records as JSON and works out time spans and previews. Both span
 * functions turn absent or unreadable times and negative spans into 0, so a caller cannot tell
 * these from a true span of zero.
 */
#include "models/view_records.h"

#include "core/text.h"
#include "core/time.h"

namespace quorvane {

void to_json(OrderedJson& j, const ToolAggregate& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const CommandAggregate& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const MemoryArtifactSummary& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const LiveRuntimeGroup& v) { records::write_record(j, v); }

std::int64_t calculate_duration_seconds(const std::optional<std::string>& start,
                                        const std::optional<std::string>& end) {
    if (!start || !end) return 0;
    auto a = parse_rfc3339_instant(*start);
    auto b = parse_rfc3339_instant(*end);
    if (!a || !b) return 0;
    // Both ends are compared as instants, so 10:00:00+02:00 to 08:00:05Z is 5 seconds.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*b - *a).count();
    return seconds < 0 ? 0 : seconds;
}

std::int64_t calculate_duration_millis(const std::optional<std::string>& start, const std::optional<std::string>& end) {
    if (!start || !end) return 0;
    auto a = parse_rfc3339_instant(*start);
    auto b = parse_rfc3339_instant(*end);
    if (!a || !b) return 0;
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(*b - *a).count();
    return millis < 0 ? 0 : millis;
}

std::string clip_preview(std::string_view text, std::size_t maximum) {
    // Trimming comes first, so that blanks around the text do not use up the maximum or bring on
    // an ellipsis.
    std::string_view trimmed = trim(text);
    if (trimmed.empty()) return {};
    return preview_with_ellipsis(trimmed, maximum);
}

}  // namespace quorvane
