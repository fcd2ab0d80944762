// Session files are JSON lines, one envelope per line:
//
//   {"timestamp":"<RFC 3339>"?, "type":"<record type>", "payload":<any>, ...other members}
//
// Line endings are "\n" with an optional "\r". What happens to each line:
// - blank (only white space): skipped;
// - not one JSON value, trailing text after it, a member given twice in any object, `type`
//   missing or not a string, `payload` missing, `timestamp` neither string nor null: the
//   envelope is unreadable and the line is skipped silently;
// - any readable envelope: its `timestamp` becomes the session's latest time;
// - "session_meta", "turn_context": the payload must be an object whose known members have
//   their types (strings; `source` any); otherwise the whole file fails with the message;
// - "event_msg": `type` is required; the kinds task_started, agent_reasoning, token_count,
//   turn_aborted and user_message are type-checked like the records above and fail the file
//   when they do not read; any other kind is ignored whatever its members hold;
// - "response_item": `type` is required; message, reasoning, function_call and
//   function_call_output are type-checked and fail the file when they do not read; a call or
//   output without `call_id` is skipped. custom_tool_call (apply_patch) and its output read
//   like a function call and its output, `input` as the arguments; a local_shell_call is a call
//   of the tool "local_shell_call" whose arguments are its `action`; a web_search_call (no
//   call id) is a finished call of "web_search" whose arguments are its `action`. A line of
//   these four kinds with a member of an unexpected type is skipped, not fatal. Other kinds
//   are ignored;
// - "compacted": a turn event "compacted" in the current turn (its payload is not read; a
//   payload that is not an object marks nothing);
// - any other record type (world_state, token_usage_record, ...): only its timestamp counts.
// Text that is not valid UTF-8 fails the file, except on a last line without its newline:
// Codex flushes line by line, so that is a line still being written and it is ignored.
//
// Decoding: each line is decoded by simdjson; anything the fast decoder cannot settle (its own
// parse failure, such as an integer beyond 64 bits; a duplicate member; a member of an unexpected
// type) is decoded again by the strict reader, whose verdict and message stand. The records a
// line decodes to go to a RecordSink, the session builder of session_parser.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "core/error.h"
#include "core/json.h"

namespace quorvane::session_file {

using OptText = std::optional<std::string_view>;

// An `any` member copied out as text: a JSON string as itself, anything else as canonical
// compact JSON. `view` points into the decoded line or into `owned`.
struct AnyText {
    bool given = false;
    std::string_view view;
    std::string owned;
};

struct SessionMetaRecord {
    std::string_view id;
    OptText timestamp, cwd, originator, cli_version, model_provider;
    AnyText source;
    OptText forked_from_id;  // read leniently: only a string counts
};

struct TurnContextRecord {
    OptText turn_id, model;
};

struct EventRecord {
    std::string_view type;
    OptText turn_id;
    bool info_given = false;
    bool usage_given = false;
    std::optional<std::int64_t> input, cached, output, reasoning, total, context_window;
    // last_token_usage, read leniently: the peak request and what a fork carried over.
    std::optional<std::int64_t> last_input, last_cached, last_output, last_reasoning, last_request_total;
    bool rate_limits_given = false;
    OptText plan_type, limit_id, limit_name;
    OptText text, message, reason;
    // exec_command_end, read leniently: the end of a command, by its call id and process.
    OptText call_id;
    std::optional<std::string> process_id;
    std::optional<std::int64_t> exit_code, duration_ms;
};

struct MessagePart {
    std::string_view type;
    std::string_view text;
};

struct ResponseItemRecord {
    std::string_view type;
    OptText turn_id, role, call_id, name;
    OptText status;  // a web search's
    AnyText arguments, output;
    std::vector<MessagePart> parts;  // message content
    std::optional<std::string> reasoning_text;
};

enum class RecordType { SessionMeta, TurnContext, EventMsg, ResponseItem, Compacted, Other };

struct LineRecord {
    OptText timestamp;
    RecordType type = RecordType::Other;
    SessionMetaRecord meta;
    TurnContextRecord turn;
    EventRecord event;
    ResponseItemRecord item;
    bool skip_payload = false;  // an ignored kind, or a call without call_id
    bool want_reasoning_items = true;  // false once reasoning events made them moot

    // Back to a default record, keeping the storage of its texts and lists.
    void clear();
};

bool is_blank(std::string_view s);

// ---- value access over the two decoders ----

struct DomAccess {
    using V = simdjson::dom::element;
    static bool is_null(V v) { return v.type() == simdjson::dom::element_type::NULL_VALUE; }
    static bool is_string(V v) { return v.type() == simdjson::dom::element_type::STRING; }
    static bool is_object(V v) { return v.type() == simdjson::dom::element_type::OBJECT; }
    static bool is_array(V v) { return v.type() == simdjson::dom::element_type::ARRAY; }
    static std::string_view str(V v) { return v.get_string().value_unsafe(); }
    static std::optional<std::int64_t> int64(V v) {
        if (v.type() == simdjson::dom::element_type::INT64) return v.get_int64().value_unsafe();
        if (v.type() == simdjson::dom::element_type::UINT64) {
            std::uint64_t u = v.get_uint64().value_unsafe();
            if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
        }
        return std::nullopt;
    }
    static std::optional<double> real(V v) {
        if (v.type() == simdjson::dom::element_type::DOUBLE) return v.get_double().value_unsafe();
        return std::nullopt;
    }
    static std::optional<V> member(V obj, std::string_view key) {
        simdjson::dom::object o = obj.get_object().value_unsafe();
        auto r = o.at_key(key);
        if (r.error()) return std::nullopt;
        return r.value_unsafe();
    }
    template <typename F>
    static void each(V arr, F&& f) {
        simdjson::dom::array a = arr.get_array().value_unsafe();
        for (V e : a) f(e);
    }
    static Json to_nlohmann(V v) {
        using T = simdjson::dom::element_type;
        switch (v.type()) {
            case T::OBJECT: {
                Json o = Json::object();
                simdjson::dom::object obj = v.get_object().value_unsafe();
                for (auto field : obj) o[std::string(field.key)] = to_nlohmann(field.value);
                return o;
            }
            case T::ARRAY: {
                Json a = Json::array();
                simdjson::dom::array arr = v.get_array().value_unsafe();
                for (V e : arr) a.push_back(to_nlohmann(e));
                return a;
            }
            case T::INT64: return Json(v.get_int64().value_unsafe());
            case T::UINT64: return Json(v.get_uint64().value_unsafe());
            case T::DOUBLE: return Json(v.get_double().value_unsafe());
            case T::STRING: return Json(std::string(v.get_string().value_unsafe()));
            case T::BOOL: return Json(v.get_bool().value_unsafe());
            case T::NULL_VALUE: return Json(nullptr);
        }
        return Json(nullptr);
    }
    static void any_text(V v, AnyText& out) {
        out.given = true;
        if (is_string(v)) {
            out.view = str(v);
        } else {
            out.owned = canonical_json(to_nlohmann(v));
            out.view = out.owned;
        }
    }
    // The fast pass never reports; the strict pass writes the message.
    static std::string describe(V) { return {}; }
};

// Where decoded records go: whether reasoning items are still wanted, and each record in line order.
class RecordSink {
public:
    virtual bool wants_reasoning_items() const = 0;
    virtual void apply(const LineRecord& record) = 0;

protected:
    ~RecordSink() = default;
};

// Decodes one line and feeds it to the sink. Errors fail the file.
//
// The decoder's buffers (simdjson's indexes and document, the line record) are kept from line to
// line and, through restart(), from file to file: they grow by doubling to the longest line met,
// so a thread reading many files allocates them a few times rather than at every longer line of
// every file.
class LineDecoder {
public:
    Status feed(std::string_view line, bool terminated, std::size_t line_no, RecordSink& sink);

    // Complete lines that did not read; a last line still being written is not one of them.
    std::size_t unreadable() const { return unreadable_; }
    // A complete line passed over unread (longer than any line is read).
    void pass_over() { ++unreadable_; }

    // Ready for another file: the count starts again; buffers grown past `keep_bytes` of line
    // are let go, the rest kept.
    void restart(std::size_t keep_bytes);

private:
    Status skipped(bool terminated) {
        if (terminated) ++unreadable_;
        return ok_status();
    }
    Status strict(std::string_view line, bool terminated, std::size_t line_no, RecordSink& sink);
    void reserve(std::size_t line_bytes);

    simdjson::dom::parser parser_;
    simdjson::dom::document document_;
    std::size_t capacity_ = 0;
    LineRecord record_;
    std::string message_;
    std::size_t unreadable_ = 0;
};

}  // namespace quorvane::session_file
