/*
 * Decodes one line of a session file into a LineRecord and hands it to a RecordSink.
 * LineDecoder::feed is the way in: it parses with simdjson, read_line checks the envelope and
 * copies out the payload members that matter, and the sink gets the result. When that pass cannot
 * settle a line (a parse error in valid UTF-8, a repeated member, a payload that does not read),
 * strict() parses it again into a Json tree and runs the same read_line over it. The template
 * argument is the only difference between the passes, so a rule changed in read_line holds for
 * both. A line ends up applied, passed over, or failing the file, and only the strict pass words a
 * payload failure.
 */
#include "codex/session_records.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.h"

namespace quorvane::session_file {
namespace {

// What read_line made of a line. SkipLine gives up one line and the file goes on; FailFile ends
// the file with a message, though from the simdjson pass it only sends the line on to strict().
enum class Verdict { Use, SkipLine, FailFile, Undecided };

// Kinds whose members are read strictly: one member of an unexpected type fails the whole file. A
// kind found neither here nor in lenient_event only sets skip_payload, so an unfamiliar event
// never fails a file.
bool interpreted_event(std::string_view k) {
    return k == "task_started" || k == "agent_reasoning" || k == "token_count" || k == "turn_aborted" ||
           k == "user_message";
}
// The same split for response items. A kind belongs in one list only: read_line asks lenient_item
// first, so a kind named in both would be read leniently.
bool interpreted_item(std::string_view k) {
    return k == "message" || k == "reasoning" || k == "function_call" || k == "function_call_output";
}
// Kinds read without failing the file: a member of an unexpected type skips the line.
bool lenient_event(std::string_view k) { return k == "exec_command_end"; }
bool lenient_item(std::string_view k) {
    return k == "custom_tool_call" || k == "custom_tool_call_output" || k == "local_shell_call" ||
           k == "web_search_call";
}

// The accessors read_line needs, over a Json tree. Values are pointers and strings are views into
// that tree, so the tree must outlive all that is read through them.
struct StrictAccess {
    using V = const Json*;
    static bool is_null(V v) { return v->is_null(); }
    static bool is_string(V v) { return v->is_string(); }
    static bool is_object(V v) { return v->is_object(); }
    static bool is_array(V v) { return v->is_array(); }
    static std::string_view str(V v) { return v->get_ref<const std::string&>(); }
    // The unsigned case comes first because is_number_integer is also true for unsigned numbers. A
    // value above INT64_MAX, such as 9223372036854775808, gives nothing instead of wrapping to a
    // negative number.
    static std::optional<std::int64_t> int64(V v) {
        if (v->is_number_unsigned()) {
            auto u = v->get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
            return std::nullopt;
        }
        if (v->is_number_integer()) return v->get<std::int64_t>();
        return std::nullopt;
    }
    static std::optional<double> real(V v) {
        if (v->is_number_float()) return v->get<double>();
        return std::nullopt;
    }
    // Nothing means the member is missing. A member holding null is returned like any other, so
    // callers that treat null as absent test for it themselves.
    static std::optional<V> member(V obj, std::string_view key) {
        auto it = obj->find(key);
        if (it == obj->end()) return std::nullopt;
        return &*it;
    }
    template <typename F>
    static void each(V arr, F&& f) {
        for (const Json& e : *arr) f(&e);
    }
    // A string is given as its own text without quotes, and any other value as canonical JSON.
    // That JSON has to be built, so it is stored in `owned` and the view points there; the view
    // holds only while `owned` is unchanged.
    static void any_text(V v, AnyText& out) {
        out.given = true;
        if (v->is_string()) {
            out.view = str(v);
        } else {
            out.owned = canonical_json(*v);
            out.view = out.owned;
        }
    }
    static std::string describe(V v) { return describe_json_value(*v); }
};

// Reads the payload records member by member. The first failure is kept; later reads are
// harmless no-ops on defaults.
template <typename A>
class PayloadReader {
public:
    using V = typename A::V;
    // The line number is used only in the wording of failures.
    explicit PayloadReader(std::size_t line_no) : line_no_(line_no) {}

    bool failed() const { return failed_; }
    const std::string& message() const { return message_; }

    // Keeps the first failure only, so the message names the member that failed first in the order
    // read_line reads them, which need not be their order in the line.
    void fail_type(V v, std::string_view member, std::string_view expected) {
        if (failed_) return;
        failed_ = true;
        message_ = fmt::format("invalid type: {}, expected {} for `{}` at line {}", A::describe(v), expected,
                               member, line_no_);
    }
    void fail_missing(std::string_view member) {
        if (failed_) return;
        failed_ = true;
        message_ = fmt::format("missing field `{}` at line {}", member, line_no_);
    }

    bool expect_object(V v, std::string_view what) {
        if (A::is_object(v)) return true;
        fail_type(v, what, "a map");
        return false;
    }

    // Missing and null both give nothing and are no failure; an empty string counts as given. Only
    // a value of another type fails.
    OptText opt_str(V obj, std::string_view name) {
        auto m = A::member(obj, name);
        if (!m || A::is_null(*m)) return std::nullopt;
        if (!A::is_string(*m)) {
            fail_type(*m, name, "a string");
            return std::nullopt;
        }
        return A::str(*m);
    }
    // Null fails here as a wrong type, while an absent member fails as missing. Both return an
    // empty view, so the caller must look at failed() before it takes the text as real.
    std::string_view req_str(V obj, std::string_view name) {
        auto m = A::member(obj, name);
        if (!m) {
            fail_missing(name);
            return {};
        }
        if (!A::is_string(*m)) {
            fail_type(*m, name, "a string");
            return {};
        }
        return A::str(*m);
    }
    // A fraction, or an integer outside the int64 range, fails with "i64" as the expected type; it
    // is not rounded or clamped.
    std::optional<std::int64_t> opt_int(V obj, std::string_view name) {
        auto m = A::member(obj, name);
        if (!m || A::is_null(*m)) return std::nullopt;
        auto i = A::int64(*m);
        if (!i) fail_type(*m, name, "i64");
        return i;
    }
    // A nested record: given and an object, or not given (missing/null).
    std::optional<V> opt_obj(V obj, std::string_view name) {
        auto m = A::member(obj, name);
        if (!m || A::is_null(*m)) return std::nullopt;
        if (!A::is_object(*m)) {
            fail_type(*m, name, "a map");
            return std::nullopt;
        }
        return m;
    }
    // Accepts every type and so records no failure. For a missing or null member `out` is left
    // untouched, which keeps its `given` flag as it was.
    void any(V obj, std::string_view name, AnyText& out) {
        auto m = A::member(obj, name);
        if (!m || A::is_null(*m)) return;
        A::any_text(*m, out);
    }

private:
    std::size_t line_no_;
    bool failed_ = false;
    std::string message_;
};

// Puts a newline between parts and none after the last. An empty list gives an empty string, so
// callers test for emptiness first.
std::string join_lines(const std::vector<std::string_view>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '\n';
        out += parts[i];
    }
    return out;
}

// Prefers the item's `content` and falls back to the summary when content is missing, blank or of
// no usable shape. Content may be a string, an object with `text`, or an array mixing both: [" a
// ", {"text": "b"}, 3] gives "a" and "b" on two lines, and the 3 is passed over. Nothing is
// returned when both sources are empty.
template <typename A>
std::optional<std::string> reasoning_text(typename A::V item, const std::vector<std::string_view>& summary) {
    using V = typename A::V;
    if (auto content = A::member(item, "content")) {
        V c = *content;
        if (A::is_string(c)) {
            std::string_view t = trim(A::str(c));
            if (!t.empty()) return std::string(t);
        } else if (A::is_array(c)) {
            std::vector<std::string_view> texts;
            A::each(c, [&](V e) {
                std::string_view t;
                if (A::is_string(e)) {
                    t = A::str(e);
                } else if (A::is_object(e)) {
                    auto text = A::member(e, "text");
                    if (!text || !A::is_string(*text)) return;
                    t = A::str(*text);
                } else {
                    return;
                }
                t = trim(t);
                if (!t.empty()) texts.push_back(t);
            });
            if (!texts.empty()) return join_lines(texts);
        } else if (A::is_object(c)) {
            auto text = A::member(c, "text");
            if (text && A::is_string(*text)) {
                std::string_view t = trim(A::str(*text));
                if (!t.empty()) return std::string(t);
            }
        }
    }
    if (!summary.empty()) return join_lines(summary);
    return std::nullopt;
}

// The members a lenient tool kind needs; false when one has an unexpected type. Other members,
// whatever they hold, are not looked at.
template <typename A>
bool read_tool_item(typename A::V p, LineRecord& rec) {
    auto& it = rec.item;
    // False means a wrong type only. Missing or null returns true and leaves `out` unset, so the
    // caller decides whether the member was needed.
    auto text = [&](std::string_view name, OptText& out) {
        auto m = A::member(p, name);
        if (!m || A::is_null(*m)) return true;
        if (!A::is_string(*m)) return false;
        out = A::str(*m);
        return true;
    };
    auto action = [&]() {
        auto m = A::member(p, "action");
        if (!m || A::is_null(*m)) return true;
        if (!A::is_object(*m)) return false;
        A::any_text(*m, it.arguments);
        return true;
    };
    // Handled before the call_id check, so a web search is kept without one.
    if (it.type == "web_search_call") return text("status", it.status) && action();
    if (!text("call_id", it.call_id)) return false;
    // Without a call_id the payload is marked as skipped, but the result is still true: the line
    // is applied and its timestamp reaches the sink.
    if (!it.call_id) {
        rec.skip_payload = true;
        return true;
    }
    if (it.type == "custom_tool_call") {
        OptText input;
        if (!text("name", it.name) || !text("input", input)) return false;
        // An empty input string still counts as given; only a missing or null one leaves the
        // arguments unset.
        if (input) {
            it.arguments.given = true;
            it.arguments.view = *input;
        }
        return true;
    }
    if (it.type == "local_shell_call") return action();
    // Of the kinds lenient_item lets through, only custom_tool_call_output gets here. Its output
    // may be of any type, so it cannot make the line unreadable.
    if (auto m = A::member(p, "output"); m && !A::is_null(*m)) A::any_text(*m, it.output);
    return true;
}

// An integer, or a string of digits (process ids come as either).
template <typename A>
std::optional<std::string> id_text(typename A::V v) {
    // A string is taken as it stands, with no check of its characters, and an integer such as 4711
    // becomes "4711". Anything else gives nothing, which makes read_exec_end reject the line.
    if (A::is_string(v)) return std::string(A::str(v));
    if (auto i = A::int64(v)) return std::to_string(*i);
    return std::nullopt;
}

// A duration as Codex writes a Rust Duration ({"secs": 5, "nanos": 87741459}), or seconds.
template <typename A>
std::optional<std::int64_t> duration_ms_of(typename A::V v, bool& ok) {
    // Null is an absent duration, not an error, so `ok` is left alone.
    if (A::is_null(v)) return std::nullopt;
    if (A::is_object(v)) {
        auto secs = A::member(v, "secs");
        auto nanos = A::member(v, "nanos");
        // The defaults differ on purpose of the check below: a missing `secs` stays -1 and is
        // rejected, while a missing `nanos` counts as 0. A member that is present but not an int64
        // also becomes -1.
        std::int64_t whole = -1, part = 0;
        if (secs) whole = A::int64(*secs).value_or(-1);
        if (nanos) part = A::int64(*nanos).value_or(-1);
        if (whole < 0 || part < 0) {
            ok = false;
            return std::nullopt;
        }
        // The nanoseconds are cut to whole milliseconds: 5 secs and 87741459 nanos give 5000 + 87
        // = 5087.
        return whole * 1000 + part / 1000000;
    }
    // A plain number is in seconds: 3 gives 3000 and 1.25 gives 1250.
    if (auto whole = A::int64(v)) return *whole * 1000;
    if (auto real = A::real(v)) return static_cast<std::int64_t>(*real * 1000.0);
    ok = false;
    return std::nullopt;
}

// The members of an exec_command_end that matter: false when one has an unexpected type.
template <typename A>
bool read_exec_end(typename A::V p, EventRecord& e) {
    // Only the duration reports through `ok`; the other members return at once. A false result can
    // leave `e` partly filled, which does no harm because read_line then skips the line without
    // applying it.
    bool ok = true;
    if (auto m = A::member(p, "call_id"); m && !A::is_null(*m)) {
        if (!A::is_string(*m)) return false;
        e.call_id = A::str(*m);
    }
    if (auto m = A::member(p, "process_id"); m && !A::is_null(*m)) {
        e.process_id = id_text<A>(*m);
        if (!e.process_id) return false;
    }
    if (auto m = A::member(p, "exit_code"); m && !A::is_null(*m)) {
        e.exit_code = A::int64(*m);
        if (!e.exit_code) return false;
    }
    if (auto m = A::member(p, "duration")) e.duration_ms = duration_ms_of<A>(*m, ok);
    return ok;
}

// Decodes one envelope and its payload into `rec`. Use: apply it; SkipLine: the envelope is
// unreadable; FailFile: `message` holds the reader's text (strict pass only).
template <typename A>
Verdict read_line(typename A::V root, std::size_t line_no, LineRecord& rec, std::string& message) {
    using V = typename A::V;
    if (!A::is_object(root)) return Verdict::SkipLine;
    auto type = A::member(root, "type");
    if (!type || !A::is_string(*type)) return Verdict::SkipLine;
    auto payload = A::member(root, "payload");
    // Only a missing payload skips the line. A null payload goes on to the checks for its kind, so
    // for session_meta it fails as "expected a map".
    if (!payload) return Verdict::SkipLine;
    // A missing or null timestamp leaves the record without one; any other type than a string
    // makes the envelope unreadable.
    if (auto ts = A::member(root, "timestamp")) {
        if (A::is_string(*ts)) rec.timestamp = A::str(*ts);
        else if (!A::is_null(*ts)) return Verdict::SkipLine;
    }

    std::string_view kind = A::str(*type);
    PayloadReader<A> r(line_no);
    V p = *payload;
    if (kind == "session_meta") {
        rec.type = RecordType::SessionMeta;
        if (r.expect_object(p, "payload")) {
            auto& m = rec.meta;
            // `id` is the only member a session_meta must have.
            m.id = r.req_str(p, "id");
            m.timestamp = r.opt_str(p, "timestamp");
            m.cwd = r.opt_str(p, "cwd");
            m.originator = r.opt_str(p, "originator");
            m.cli_version = r.opt_str(p, "cli_version");
            r.any(p, "source", m.source);
            m.model_provider = r.opt_str(p, "model_provider");
            // Read without the PayloadReader, so a value of another type counts as absent and does
            // not fail the file.
            if (auto fork = A::member(p, "forked_from_id"); fork && A::is_string(*fork)) m.forked_from_id = A::str(*fork);
        }
    } else if (kind == "turn_context") {
        rec.type = RecordType::TurnContext;
        if (r.expect_object(p, "payload")) {
            rec.turn.turn_id = r.opt_str(p, "turn_id");
            rec.turn.model = r.opt_str(p, "model");
        }
    } else if (kind == "event_msg") {
        rec.type = RecordType::EventMsg;
        if (r.expect_object(p, "payload")) {
            auto& e = rec.event;
            e.type = r.req_str(p, "type");
            if (!r.failed() && lenient_event(e.type)) {
                if (!read_exec_end<A>(p, e)) return Verdict::SkipLine;
            } else if (!r.failed() && !interpreted_event(e.type)) {
                // The verdict is still Use: the sink gets the record with its type and timestamp,
                // and the flag tells it that the payload was not read.
                rec.skip_payload = true;
            } else if (!r.failed()) {
                // The members of all strictly read kinds are read here whatever the kind is. A
                // member of the wrong type therefore fails the file even on an event that has no
                // use for it.
                e.turn_id = r.opt_str(p, "turn_id");
                // info_given and usage_given are kept apart, so a null `info`, an `info` without
                // totals and totals with absent counts can be told from one another.
                if (auto info = r.opt_obj(p, "info")) {
                    e.info_given = true;
                    if (auto usage = r.opt_obj(*info, "total_token_usage")) {
                        e.usage_given = true;
                        e.input = r.opt_int(*usage, "input_tokens");
                        e.cached = r.opt_int(*usage, "cached_input_tokens");
                        e.output = r.opt_int(*usage, "output_tokens");
                        e.reasoning = r.opt_int(*usage, "reasoning_output_tokens");
                        e.total = r.opt_int(*usage, "total_tokens");
                    }
                    e.context_window = r.opt_int(*info, "model_context_window");
                    // The size of the latest request: read leniently, it only feeds a peak.
                    if (auto last = A::member(*info, "last_token_usage"); last && A::is_object(*last)) {
                        auto lenient = [&](std::string_view name) -> std::optional<std::int64_t> {
                            auto m = A::member(*last, name);
                            return m ? A::int64(*m) : std::nullopt;
                        };
                        e.last_input = lenient("input_tokens");
                        e.last_cached = lenient("cached_input_tokens");
                        e.last_output = lenient("output_tokens");
                        e.last_reasoning = lenient("reasoning_output_tokens");
                        e.last_request_total = lenient("total_tokens");
                    }
                }
                if (auto limits = r.opt_obj(p, "rate_limits")) {
                    e.rate_limits_given = true;
                    e.plan_type = r.opt_str(*limits, "plan_type");
                    e.limit_id = r.opt_str(*limits, "limit_id");
                    e.limit_name = r.opt_str(*limits, "limit_name");
                }
                e.text = r.opt_str(p, "text");
                e.message = r.opt_str(p, "message");
                e.reason = r.opt_str(p, "reason");
            }
        }
    } else if (kind == "response_item") {
        rec.type = RecordType::ResponseItem;
        if (r.expect_object(p, "payload")) {
            auto& it = rec.item;
            it.type = r.req_str(p, "type");
            if (!r.failed() && lenient_item(it.type)) {
                // Returns past the PayloadReader, which has recorded nothing, so a badly typed
                // tool item costs one line and not the file.
                if (!read_tool_item<A>(p, rec)) return Verdict::SkipLine;
            } else if (!r.failed() && !interpreted_item(it.type)) {
                rec.skip_payload = true;
            } else if (!r.failed()) {
                it.turn_id = r.opt_str(p, "turn_id");
                it.role = r.opt_str(p, "role");
                it.call_id = r.opt_str(p, "call_id");
                it.name = r.opt_str(p, "name");
                std::vector<std::string_view> summary;
                // Checked for every strictly read item, not just for reasoning: a summary that is
                // no array, or a part without a string `type`, fails the file. Only summary_text
                // parts with text left after trimming are collected.
                if (auto s = A::member(p, "summary"); s && !A::is_null(*s)) {
                    if (!A::is_array(*s)) {
                        r.fail_type(*s, "summary", "a sequence");
                    } else {
                        A::each(*s, [&](V part) {
                            if (!r.expect_object(part, "summary")) return;
                            std::string_view ptype = r.req_str(part, "type");
                            OptText text = r.opt_str(part, "text");
                            if (ptype == "summary_text" && text) {
                                std::string_view t = trim(*text);
                                if (!t.empty()) summary.push_back(t);
                            }
                        });
                    }
                }
                if (!r.failed()) {
                    if (it.type == "message") {
                        // Message content is read leniently, unlike the summary. Content that is
                        // not an array gives no parts, and a part without a string `type` and
                        // `text` is dropped while its neighbours are kept.
                        if (auto c = A::member(p, "content"); c && A::is_array(*c)) {
                            A::each(*c, [&](V part) {
                                if (!A::is_object(part)) return;
                                auto pt = A::member(part, "type");
                                auto tx = A::member(part, "text");
                                if (!pt || !A::is_string(*pt) || !tx || !A::is_string(*tx)) return;
                                it.parts.push_back({A::str(*pt), A::str(*tx)});
                            });
                        }
                    } else if (it.type == "reasoning") {
                        // The text is built only for a sink that asks for it, because joining
                        // copies the strings.
                        if (rec.want_reasoning_items) it.reasoning_text = reasoning_text<A>(p, summary);
                    } else if (it.type == "function_call") {
                        // A call without a call_id is marked as skipped and not failed, as for the
                        // lenient tool items.
                        if (!it.call_id) rec.skip_payload = true;
                        else r.any(p, "arguments", it.arguments);
                    } else {
                        if (!it.call_id) rec.skip_payload = true;
                        else r.any(p, "output", it.output);
                    }
                }
            }
        }
    } else if (kind == "compacted") {
        // Its payload (the summary and the replacement history) is not read: that the
        // conversation was compacted here is what the views show. A payload that is not an
        // object marks nothing; only the line's time counts.
        rec.type = RecordType::Compacted;
        if (!A::is_object(p)) rec.skip_payload = true;
    } else {
        // An unknown envelope kind is still applied, and its payload is not looked at.
        rec.type = RecordType::Other;
    }
    // The one place where recorded failures take effect. The record may be partly filled by now,
    // so it must not be applied after this verdict.
    if (r.failed()) {
        message = r.message();
        return Verdict::FailFile;
    }
    return Verdict::Use;
}

// ---- the fast decoder's own checks ----

bool has_duplicate_member(simdjson::dom::element v) {
    using T = simdjson::dom::element_type;
    // Looks through the whole tree, at every depth. simdjson keeps both copies of a repeated key
    // and a lookup finds the first, so feed() leaves such a line to the strict parser's handling.
    if (v.type() == T::ARRAY) {
        simdjson::dom::array arr = v.get_array().value_unsafe();
        for (auto e : arr)
            if (has_duplicate_member(e)) return true;
        return false;
    }
    if (v.type() != T::OBJECT) return false;
    simdjson::dom::object obj = v.get_object().value_unsafe();
    std::size_t n = obj.size();
    // Small objects are compared pairwise in a stack array, at most 12 * 11 / 2 = 66 comparisons
    // and no allocation. The limit must not exceed the array's size.
    if (n <= 12) {
        std::string_view keys[12];
        std::size_t i = 0;
        for (auto field : obj) {
            for (std::size_t j = 0; j < i; ++j)
                if (keys[j] == field.key) return true;
            keys[i++] = field.key;
            if (has_duplicate_member(field.value)) return true;
        }
        return false;
    }
    std::vector<std::string_view> keys;
    keys.reserve(n);
    for (auto field : obj) {
        keys.push_back(field.key);
        if (has_duplicate_member(field.value)) return true;
    }
    // Sorting brings equal keys next to each other, so one pass over neighbours finds a repeat
    // without comparing every pair.
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
}

// A cheap test that stops at the first other character, so feed() runs the full trim only on lines
// that are likely blank. An empty line counts as blank.
bool is_blank_ascii(std::string_view line) {
    for (char c : line)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
    return true;
}

}  // namespace

bool is_blank(std::string_view s) { return trim(s).empty(); }

// Resets every member to its default but keeps the memory of `parts` for the next line. The vector
// has to be moved out before the assignment, which would otherwise drop its storage.
// want_reasoning_items is reset too, so it must be set after this call.
void LineRecord::clear() {
    std::vector<MessagePart> parts = std::move(item.parts);
    parts.clear();
    *this = LineRecord{};
    item.parts = std::move(parts);
}

namespace {
// The decoder's buffers double up to lines of this size; a longer line gets buffers of its own
// size (simdjson's take about fourteen bytes for each byte of line).
constexpr std::size_t kFirstLineCapacity = 64u << 10;
constexpr std::size_t kDoublingLimit = 1u << 20;
}  // namespace

// Grows the simdjson buffers ahead of a parse. From empty, a 1000-byte line gives 65536; a
// 70000-byte line then gives 131072, twice the old size. With 1 MiB held, a 3 MiB line gets
// exactly 3 MiB, since doubling stops at kDoublingLimit.
void LineDecoder::reserve(std::size_t line_bytes) {
    if (line_bytes <= capacity_) return;
    const std::size_t grown = std::max({line_bytes, kFirstLineCapacity, std::min(capacity_ * 2, kDoublingLimit)});
    if (parser_.allocate(grown) != simdjson::SUCCESS || document_.allocate(grown) != simdjson::SUCCESS) {
        // Let simdjson try the line's own size; a failure there sends the line to the strict reader.
        parser_ = simdjson::dom::parser();
        document_ = simdjson::dom::document();
        // Zero makes the next line try to reserve again, whatever its length.
        capacity_ = 0;
        return;
    }
    capacity_ = grown;
}

// Starts a new count of unreadable lines and keeps the buffers unless they outgrew `keep_bytes`.
// capacity_ must go back to 0 together with them, or reserve() would return early for buffers that
// are gone.
void LineDecoder::restart(std::size_t keep_bytes) {
    unreadable_ = 0;
    if (capacity_ > keep_bytes) {
        parser_ = simdjson::dom::parser();
        document_ = simdjson::dom::document();
        capacity_ = 0;
    }
}

Status LineDecoder::feed(std::string_view line, bool terminated, std::size_t line_no, RecordSink& sink) {
    // Lets files with CRLF line ends read the same as those with LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (is_blank_ascii(line) && is_blank(line)) return ok_status();

    reserve(line.size());
    // The last argument tells simdjson not to copy the line into a padded buffer of its own. The
    // caller must therefore pass a line with at least SIMDJSON_PADDING readable bytes after its
    // end.
    auto doc = parser_.parse_into_document(document_, line.data(), line.size(), false);
    if (!doc.error()) {
        simdjson::dom::element root = doc.value_unsafe();
        if (!has_duplicate_member(root)) {
            LineRecord& rec = record_;
            rec.clear();
            // Asked again for each line, after clear() has reset the flag.
            rec.want_reasoning_items = sink.wants_reasoning_items();
            message_.clear();
            Verdict v = read_line<DomAccess>(root, line_no, rec, message_);
            if (v == Verdict::Use) {
                // The record is reused and document_ is overwritten by the next line, so the sink
                // must copy what it wants to keep before it returns.
                sink.apply(rec);
                return ok_status();
            }
            // Final without a strict pass: the line parsed and has no repeated members, and its
            // shape is what was refused.
            if (v == Verdict::SkipLine) return skipped(terminated);
            // A payload that does not read: let the strict pass word the failure.
        }
    } else if (doc.error() == simdjson::UTF8_ERROR || !is_valid_utf8(line)) {
        // A last line without its newline may end inside a multi-byte character, for example after
        // two of its three bytes. It is passed over quietly here, while a complete line with bad
        // UTF-8 fails the file.
        if (!terminated) return ok_status();
        return Error("stream did not contain valid UTF-8");
    }
    return strict(line, terminated, line_no, sink);
}

Status LineDecoder::strict(std::string_view line, bool terminated, std::size_t line_no, RecordSink& sink) {
    auto parsed = parse_json(line);
    // Text that is not JSON costs only this line; just a payload that parses but breaks a strict
    // rule fails the file.
    if (!parsed) return skipped(terminated);
    // A local record, whose views point into `parsed`. Both live until the function returns, so
    // the views are good throughout apply().
    LineRecord rec;
    rec.want_reasoning_items = sink.wants_reasoning_items();
    std::string message;
    Verdict v = read_line<StrictAccess>(&*parsed, line_no, rec, message);
    if (v == Verdict::FailFile) return Error(std::move(message));
    if (v == Verdict::SkipLine) return skipped(terminated);
    sink.apply(rec);
    return ok_status();
}

}  // namespace quorvane::session_file
