/*
 * Gives the session screen records their JSON form in two ways. Most go through
 * records::write_record into an OrderedJson tree, while the tools snapshot is written straight
 * into one string.
 */
#include "models/session_views.h"

#include "core/json_text.h"

namespace quorvane {

void to_json(OrderedJson& j, const SessionSentimentVote& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const SessionSentimentPrompt& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const SessionCaptureEvent& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const SessionCaptureProgress& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const FilterOption& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const SessionBrowserItem& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const SessionBrowserSnapshot& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const SessionToolsSummary& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const SessionToolsAggregate& v) { records::write_record(j, v); }

std::string session_tools_snapshot_json(const SessionToolsSnapshot& v) {
    std::size_t size = 4096;
    // An estimate for reserve, not a limit. A call with texts of 36, 200 and 300 bytes and a raw
    // command of 50 adds 1006. Escaped characters can take more room, and then the string simply
    // grows.
    for (const auto& call : v.tool_calls)
        size += 420 + call.call_id.size() + call.arguments_preview.size() + call.output_preview.size() +
                (call.raw_command ? call.raw_command->size() : 0);
    std::string out;
    out.reserve(size);
    // The writer appends to `out`, which is declared first so that it outlives it.
    JsonTextWriter w(out);
    records::write_record_text(w, v);
    return out;
}

void to_json(OrderedJson& j, const SessionToolCallDetail& v) { records::write_record(j, v); }

}  // namespace quorvane
