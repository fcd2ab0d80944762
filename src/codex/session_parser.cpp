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
// - "compacted": a turn event "compacted" in the current turn (its payload is not read);
// - any other record type (world_state, token_usage_record, ...): only its timestamp counts.
// Text that is not valid UTF-8 fails the file, except on a last line without its newline:
// Codex flushes line by line, so that is a line still being written and it is ignored.
//
// Reading: lines are streamed through one growing buffer, so memory follows the largest
// line, not the file. Each line is decoded by simdjson; anything the fast decoder cannot
// settle (its own parse failure, such as an integer beyond 64 bits; a duplicate member; a
// member of an unexpected type) is decoded again by the strict reader, whose verdict and
// message stand.
#include "codex/session_parser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include <simdjson.h>

#include "codex/codex_home.h"
#include "codex/command_intent.h"
#include "codex/tool_call_display.h"
#include "core/text.h"
#include "core/time.h"
#include "core/unique_fd.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kArgumentsLimit = 4000;
constexpr std::size_t kMaxSessionLineBytes = 64u << 20;
constexpr std::size_t kOutputLimit = 4096;
constexpr std::size_t kReasoningLimit = 8000;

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
};

enum class Verdict { Use, SkipLine, FailFile, Undecided };

bool is_blank(std::string_view s) { return trim(s).empty(); }

bool interpreted_event(std::string_view k) {
    return k == "task_started" || k == "agent_reasoning" || k == "token_count" || k == "turn_aborted" ||
           k == "user_message";
}
bool interpreted_item(std::string_view k) {
    return k == "message" || k == "reasoning" || k == "function_call" || k == "function_call_output";
}
// Kinds read without failing the file: a member of an unexpected type skips the line.
bool lenient_event(std::string_view k) { return k == "exec_command_end"; }
bool lenient_item(std::string_view k) {
    return k == "custom_tool_call" || k == "custom_tool_call_output" || k == "local_shell_call" ||
           k == "web_search_call";
}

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

struct StrictAccess {
    using V = const Json*;
    static bool is_null(V v) { return v->is_null(); }
    static bool is_string(V v) { return v->is_string(); }
    static bool is_object(V v) { return v->is_object(); }
    static bool is_array(V v) { return v->is_array(); }
    static std::string_view str(V v) { return v->get_ref<const std::string&>(); }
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
    static std::optional<V> member(V obj, std::string_view key) {
        auto it = obj->find(key);
        if (it == obj->end()) return std::nullopt;
        return &*it;
    }
    template <typename F>
    static void each(V arr, F&& f) {
        for (const Json& e : *arr) f(&e);
    }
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
    explicit PayloadReader(std::size_t line_no) : line_no_(line_no) {}

    bool failed() const { return failed_; }
    const std::string& message() const { return message_; }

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

    OptText opt_str(V obj, std::string_view name) {
        auto m = A::member(obj, name);
        if (!m || A::is_null(*m)) return std::nullopt;
        if (!A::is_string(*m)) {
            fail_type(*m, name, "a string");
            return std::nullopt;
        }
        return A::str(*m);
    }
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

std::string join_lines(const std::vector<std::string_view>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '\n';
        out += parts[i];
    }
    return out;
}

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
    if (it.type == "web_search_call") return text("status", it.status) && action();
    if (!text("call_id", it.call_id)) return false;
    if (!it.call_id) {
        rec.skip_payload = true;
        return true;
    }
    if (it.type == "custom_tool_call") {
        OptText input;
        if (!text("name", it.name) || !text("input", input)) return false;
        if (input) {
            it.arguments.given = true;
            it.arguments.view = *input;
        }
        return true;
    }
    if (it.type == "local_shell_call") return action();
    if (auto m = A::member(p, "output"); m && !A::is_null(*m)) A::any_text(*m, it.output);
    return true;
}

// An integer, or a string of digits (process ids come as either).
template <typename A>
std::optional<std::string> id_text(typename A::V v) {
    if (A::is_string(v)) return std::string(A::str(v));
    if (auto i = A::int64(v)) return std::to_string(*i);
    return std::nullopt;
}

// A duration as Codex writes a Rust Duration ({"secs": 5, "nanos": 87741459}), or seconds.
template <typename A>
std::optional<std::int64_t> duration_ms_of(typename A::V v, bool& ok) {
    if (A::is_null(v)) return std::nullopt;
    if (A::is_object(v)) {
        auto secs = A::member(v, "secs");
        auto nanos = A::member(v, "nanos");
        std::int64_t whole = -1, part = 0;
        if (secs) whole = A::int64(*secs).value_or(-1);
        if (nanos) part = A::int64(*nanos).value_or(-1);
        if (whole < 0 || part < 0) {
            ok = false;
            return std::nullopt;
        }
        return whole * 1000 + part / 1000000;
    }
    if (auto whole = A::int64(v)) return *whole * 1000;
    if (auto real = A::real(v)) return static_cast<std::int64_t>(*real * 1000.0);
    ok = false;
    return std::nullopt;
}

// The members of an exec_command_end that matter: false when one has an unexpected type.
template <typename A>
bool read_exec_end(typename A::V p, EventRecord& e) {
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
    if (!payload) return Verdict::SkipLine;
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
            m.id = r.req_str(p, "id");
            m.timestamp = r.opt_str(p, "timestamp");
            m.cwd = r.opt_str(p, "cwd");
            m.originator = r.opt_str(p, "originator");
            m.cli_version = r.opt_str(p, "cli_version");
            r.any(p, "source", m.source);
            m.model_provider = r.opt_str(p, "model_provider");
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
                rec.skip_payload = true;
            } else if (!r.failed()) {
                e.turn_id = r.opt_str(p, "turn_id");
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
                if (!read_tool_item<A>(p, rec)) return Verdict::SkipLine;
            } else if (!r.failed() && !interpreted_item(it.type)) {
                rec.skip_payload = true;
            } else if (!r.failed()) {
                it.turn_id = r.opt_str(p, "turn_id");
                it.role = r.opt_str(p, "role");
                it.call_id = r.opt_str(p, "call_id");
                it.name = r.opt_str(p, "name");
                std::vector<std::string_view> summary;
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
                        if (rec.want_reasoning_items) it.reasoning_text = reasoning_text<A>(p, summary);
                    } else if (it.type == "function_call") {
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
        // conversation was compacted here is what the views show.
        rec.type = RecordType::Compacted;
    } else {
        rec.type = RecordType::Other;
    }
    if (r.failed()) {
        message = r.message();
        return Verdict::FailFile;
    }
    return Verdict::Use;
}

// ---- the fast decoder's own checks ----

bool has_duplicate_member(simdjson::dom::element v) {
    using T = simdjson::dom::element_type;
    if (v.type() == T::ARRAY) {
        simdjson::dom::array arr = v.get_array().value_unsafe();
        for (auto e : arr)
            if (has_duplicate_member(e)) return true;
        return false;
    }
    if (v.type() != T::OBJECT) return false;
    simdjson::dom::object obj = v.get_object().value_unsafe();
    std::size_t n = obj.size();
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
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
}

// ---- what an output states ----

struct StatedOutcome {
    std::optional<std::int64_t> exit_code;
    std::optional<std::int64_t> duration_ms;
};

// `metadata` of an output that is a JSON object: older Codex wraps every command's output as
// {"output": ..., "metadata": {"exit_code": N, "duration_seconds": S}}.
StatedOutcome outcome_in_json(std::string_view text) {
    std::string_view t = trim_start(text);
    if (t.empty() || t.front() != '{') return {};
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
        if (s && *s >= 0 && *s < 1e12) out.duration_ms = static_cast<std::int64_t>(std::llround(*s * 1000.0));
    }
    return out;
}

std::optional<std::int64_t> whole_number(std::string_view digits) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty()) return value;
    return std::nullopt;
}

// Read from the whole output, before it is cut for storage.
StatedOutcome outcome_of_output(std::string_view output) {
    StatedOutcome out = outcome_in_json(output);
    if (!out.exit_code) {
        if (auto code = output_header_value(output, "Process exited with code ")) out.exit_code = whole_number(*code);
    }
    return out;
}

// ---- the parse state ----

struct PendingReasoning {
    std::optional<std::string> turn_id;
    std::optional<std::string> event_time;
    std::string text;
};

std::optional<std::string> opt_string(OptText t) {
    if (!t) return std::nullopt;
    return std::string(*t);
}

class SessionBuilder {
public:
    explicit SessionBuilder(std::string display_path) { session_.source_path = std::move(display_path); }

    void apply(const LineRecord& rec) {
        if (rec.timestamp) {
            line_time_ = std::string(*rec.timestamp);
            session_.updated_at = line_time_;
        } else {
            line_time_.reset();
        }
        if (replaying_) {
            if (!replay_ends_at(rec)) return;
            replaying_ = false;
            if (rec.type == RecordType::EventMsg) return;  // the marker itself carries nothing
        }
        follow_prompt_runs(rec);
        if (rec.skip_payload) return;
        switch (rec.type) {
            case RecordType::SessionMeta: session_meta(rec.meta); break;
            case RecordType::TurnContext: turn_context(rec.turn); break;
            case RecordType::EventMsg: event(rec.event); break;
            case RecordType::ResponseItem: item(rec.item); break;
            case RecordType::Compacted:
                session_.conversation_turn_events.push_back(new_turn_event(current_turn_, "compacted", "compacted"));
                break;
            case RecordType::Other: break;
        }
    }

    bool wants_reasoning_items() const { return thinking_seq_ == 0 && !replaying_; }

    Result<ParsedSession> finish(const fs::path& codex_home, const SessionIndex& index) && {
        if (session_id_.empty()) return Error::format("session meta missing in {}", session_.source_path);
        if (thinking_seq_ == 0) {
            for (auto& r : pending_reasoning_)
                add_pending_block(session_.thinking_blocks, std::move(r.turn_id), std::move(r.event_time),
                                  std::move(r.text));
        }
        pending_reasoning_.clear();
        complete(session_, codex_home, index);
        session_.tool_calls = std::move(calls_);
        return std::move(session_);
    }

    // The session as parsed so far, without ending the parse: everything is copied but the calls,
    // which the result borrows until take_back returns them (a long session's calls are most of
    // it, and copying them cost more than reading the appended lines).
    Result<ParsedSession> lend(const fs::path& codex_home, const SessionIndex& index) {
        if (session_id_.empty()) return Error::format("session meta missing in {}", session_.source_path);
        ParsedSession out = session_;
        if (thinking_seq_ == 0) {
            std::int64_t sequence = 0;
            for (const auto& r : pending_reasoning_)
                add_pending_block(out.thinking_blocks, r.turn_id, r.event_time, r.text, sequence++);
        }
        complete(out, codex_home, index);
        out.tool_calls = std::move(calls_);
        return out;
    }
    void take_back(std::vector<ParsedToolCall>&& calls) { calls_ = std::move(calls); }

    // Every change to a call stamps it with the next revision: the calls changed after revision
    // R are those stamped above it.
    std::uint64_t revision() const { return clock_; }
    std::vector<std::size_t> calls_changed_after(std::uint64_t revision, std::size_t count) const {
        std::vector<std::size_t> changed;
        for (std::size_t i = 0; i < std::min(count, revisions_.size()); ++i)
            if (revisions_[i] > revision) changed.push_back(i);
        return changed;
    }
    std::size_t call_count() const { return calls_.size(); }

private:
    void add_pending_block(std::vector<ParsedThinkingBlock>& blocks, std::optional<std::string> turn_id,
                           std::optional<std::string> event_time, std::string text) {
        add_pending_block(blocks, std::move(turn_id), std::move(event_time), std::move(text), thinking_seq_++);
    }
    void add_pending_block(std::vector<ParsedThinkingBlock>& blocks, std::optional<std::string> turn_id,
                           std::optional<std::string> event_time, std::string text, std::int64_t sequence) const {
        ParsedThinkingBlock b;
        b.session_id = session_id_;
        b.turn_id = std::move(turn_id);
        b.event_time = std::move(event_time);
        b.sequence = sequence;
        b.content_length = static_cast<std::int64_t>(char_count(text));
        b.content = std::move(text);
        blocks.push_back(std::move(b));
    }

    // What a finished parse takes from outside the file: the title from the index, the
    // instruction files' stamps and the memory artifacts.
    void complete(ParsedSession& out, const fs::path& codex_home, const SessionIndex& index) const {
        out.id = session_id_;
        auto named = index.find(out.id);
        if (named != index.end() && !named->second.empty()) {
            out.title = named->second;
        } else if (auto name = last_path_component(out.cwd)) {
            out.title = std::string(*name);
        } else {
            out.title = "Codex session";
        }
        // Taken before the files are read, so an edit while they are read shows as a change later.
        out.instruction_stamps = instruction_file_stamps(codex_home, out.cwd);
        out.memory_artifacts = collect_memory_artifacts(codex_home, out.cwd, out.id);
    }

    // A child thread's file (a sub-agent spawned with its parent's context) opens with its own
    // header, then its parent's, then replays the parent's conversation up to the spawn before
    // its own turns begin. Codex marks the start of the child's own run with
    // `thread_settings_applied`; older versions wrote the replay, calls and token counts
    // included, as a burst stamped at the child's creation, so a line a second or more after the
    // parent's header is the child's own as well.
    bool replay_ends_at(const LineRecord& rec) const {
        if (rec.type == RecordType::EventMsg && rec.event.type == "thread_settings_applied") return true;
        if (!replay_started_ || !line_time_) return false;
        auto at = parse_rfc3339_instant(*line_time_);
        return at && millis_between(*replay_started_, *at) >= 1000;
    }

    static bool is_user_input(const LineRecord& rec) {
        if (rec.skip_payload) return false;
        if (rec.type == RecordType::EventMsg)
            return rec.event.type == "user_message" && rec.event.message && !is_blank(*rec.event.message);
        if (rec.type != RecordType::ResponseItem || rec.item.type != "message") return false;
        if (!rec.item.role || trim(*rec.item.role) != "user") return false;
        return std::any_of(rec.item.parts.begin(), rec.item.parts.end(), [](const MessagePart& part) {
            return trim(part.type) == "input_text" && !is_blank(part.text);
        });
    }

    // Older Codex files (0.40 editor sessions, the desktop app) carry no turn ids, so nothing
    // would tie a prompt to the work it started. Outside any real turn, each run of consecutive
    // user-input lines opens a turn of its own, current until the next run or a real turn id.
    void follow_prompt_runs(const LineRecord& rec) {
        const bool user_input = is_user_input(rec);
        if (user_input && !in_prompt_run_ && (!current_turn_ || prompt_turn_)) {
            current_turn_ = fmt::format("{}:prompt-{}", session_id_, ++prompt_runs_);
            prompt_turn_ = true;
        }
        in_prompt_run_ = user_input;
    }

    void session_meta(const SessionMetaRecord& m) {
        // The first header names the file's session; another session's header is its parent's.
        if (!session_id_.empty() && m.id != session_id_) {
            replaying_ = true;
            child_ = true;
            replay_started_.reset();
            if (line_time_) replay_started_ = parse_rfc3339_instant(*line_time_);
            return;
        }
        if (session_id_.empty() && m.forked_from_id && !m.forked_from_id->empty()) {
            child_ = true;
            session_.forked_from_id = std::string(*m.forked_from_id);
        }
        session_id_ = std::string(m.id);
        session_.started_at = opt_string(m.timestamp);
        session_.cwd = std::string(m.cwd.value_or(""));
        session_.originator = std::string(m.originator.value_or(""));
        session_.cli_version = std::string(m.cli_version.value_or(""));
        session_.source = m.source.given ? std::string(m.source.view) : std::string();
        session_.model_provider = m.model_provider ? std::string(*m.model_provider) : std::string("openai");
    }

    void turn_context(const TurnContextRecord& t) {
        if (!t.turn_id || is_blank(*t.turn_id)) return;
        std::string turn(trim(*t.turn_id));
        current_turn_ = turn;
        prompt_turn_ = false;
        if (!t.model || is_blank(*t.model)) return;
        std::string model(trim(*t.model));
        if (!seen_turns_.insert(turn).second) return;
        if (last_model_ && *last_model_ != model) {
            ParsedConversationTurnEvent e = new_turn_event(turn, "model_changed", "turn_context");
            e.from_model = *last_model_;
            e.to_model = model;
            session_.conversation_turn_events.push_back(std::move(e));
        }
        last_model_ = std::move(model);
    }

    ParsedConversationTurnEvent new_turn_event(std::optional<std::string> turn, const char* type,
                                               const char* source) {
        ParsedConversationTurnEvent e;
        e.session_id = session_id_;
        e.turn_id = std::move(turn);
        e.event_time = line_time_;
        e.sequence = event_seq_++;
        e.event_type = type;
        e.source = source;
        return e;
    }

    void event(const EventRecord& e) {
        if (e.type == "task_started") {
            current_turn_ = opt_string(e.turn_id);
            prompt_turn_ = false;
        } else if (e.type == "agent_reasoning") {
            if (!e.text || is_blank(*e.text)) return;
            ParsedThinkingBlock b;
            b.session_id = session_id_;
            b.turn_id = current_turn_;
            b.event_time = line_time_;
            b.sequence = thinking_seq_++;
            b.content = truncate_text(trim(*e.text), kReasoningLimit);
            b.content_length = static_cast<std::int64_t>(char_count(b.content));
            session_.thinking_blocks.push_back(std::move(b));
            // Reasoning items are used only when the file has no reasoning events.
            pending_reasoning_.clear();
        } else if (e.type == "token_count") {
            if (e.info_given) {
                if (e.usage_given) {
                    // A forked thread's cumulative count goes on from its parent's at the fork: what
                    // its first count carried beyond its own first request is the parent's.
                    if (child_ && !carried_) {
                        auto before = [](std::optional<std::int64_t> total, std::optional<std::int64_t> last) {
                            return total && last ? std::max<std::int64_t>(*total - *last, 0) : 0;
                        };
                        carried_ = {before(e.input, e.last_input), before(e.cached, e.last_cached),
                                    before(e.output, e.last_output), before(e.reasoning, e.last_reasoning),
                                    before(e.total, e.last_request_total)};
                    }
                    const Usage carried = carried_.value_or(Usage{});
                    auto own = [](std::optional<std::int64_t> v, std::int64_t c) {
                        return std::max<std::int64_t>(v.value_or(0) - c, 0);
                    };
                    session_.total_input_tokens = own(e.input, carried.input);
                    session_.cached_input_tokens = own(e.cached, carried.cached);
                    session_.total_output_tokens = own(e.output, carried.output);
                    session_.total_reasoning_tokens = own(e.reasoning, carried.reasoning);
                    session_.total_tokens = own(e.total, carried.total);
                }
                if (e.context_window) session_.context_window = *e.context_window;
                if (e.last_request_total && *e.last_request_total > session_.peak_context_tokens)
                    session_.peak_context_tokens = *e.last_request_total;
            }
            if (e.rate_limits_given) {
                if (e.plan_type) session_.plan_type = std::string(*e.plan_type);
                if (e.limit_id && !e.limit_id->empty()) session_.rate_limit_id = std::string(*e.limit_id);
                if (e.limit_name && !e.limit_name->empty()) session_.rate_limit_name = std::string(*e.limit_name);
            }
        } else if (e.type == "turn_aborted") {
            auto turn = e.turn_id ? opt_string(e.turn_id) : current_turn_;
            ParsedConversationTurnEvent ev = new_turn_event(std::move(turn), "turn_aborted", "event_msg.turn_aborted");
            if (e.reason && !is_blank(*e.reason)) ev.reason = std::string(*e.reason);
            session_.conversation_turn_events.push_back(std::move(ev));
        } else if (e.type == "exec_command_end") {
            command_end(e);
        } else if (e.type == "user_message") {
            if (!e.message || is_blank(*e.message)) return;
            auto turn = e.turn_id ? opt_string(e.turn_id) : current_turn_;
            ParsedConversationTurnEvent ev = new_turn_event(std::move(turn), "user_message", "event_msg.user_message");
            ev.message = std::string(trim(*e.message));
            session_.conversation_turn_events.push_back(std::move(ev));
        }
    }

    void item(const ResponseItemRecord& it) {
        if (it.type == "message") {
            std::string role = it.role && !is_blank(*it.role) ? std::string(trim(*it.role)) : "unknown";
            auto turn = it.turn_id ? opt_string(it.turn_id) : current_turn_;
            for (const MessagePart& part : it.parts) {
                std::string_view type = trim(part.type);
                if (type != "input_text" && type != "output_text") continue;
                std::string_view text = trim(part.text);
                if (text.empty()) continue;
                ParsedConversationMessage m;
                m.session_id = session_id_;
                m.turn_id = turn;
                m.event_time = line_time_;
                m.sequence = message_seq_++;
                m.role = role;
                m.content_type = std::string(type);
                m.content = std::string(text);
                m.content_length = static_cast<std::int64_t>(char_count(m.content));
                session_.conversation_messages.push_back(std::move(m));
            }
        } else if (it.type == "reasoning") {
            if (!it.reasoning_text || thinking_seq_ > 0) return;
            pending_reasoning_.push_back({current_turn_, line_time_, truncate_text(*it.reasoning_text, kReasoningLimit)});
        } else if (it.type == "function_call") {
            function_call(it, it.name ? std::string(*it.name) : "unknown", false);
        } else if (it.type == "custom_tool_call") {
            function_call(it, it.name ? std::string(*it.name) : "unknown", true);
        } else if (it.type == "local_shell_call") {
            function_call(it, "local_shell_call", false);
        } else if (it.type == "function_call_output" || it.type == "custom_tool_call_output") {
            function_call_output(it);
        } else if (it.type == "web_search_call") {
            web_search_call(it);
        }
    }

    // A new call record at this line, its intent fields classified. A custom tool's input is
    // free text, never a command line: such a call is classified by its name.
    ParsedToolCall new_call(std::string call_id, std::string tool_name, const AnyText& arguments, bool custom) const {
        ParsedToolCall call;
        call.call_id = std::move(call_id);
        call.session_id = session_id_;
        call.turn_id = current_turn_;
        call.event_time = line_time_;
        call.started_at = line_time_;
        call.tool_name = std::move(tool_name);
        const std::string& tool = call.tool_name;
        if (!custom && (tool == "exec_command" || runs_argv_commands(tool))) {
            if (arguments.given) {
                if (auto meta = derive_tool_command_intent(tool, arguments.view)) {
                    call.extracted_command = meta->program_word;
                    call.command_category = meta->intent_category;
                    call.intent_category = meta->intent_category;
                    call.operation_intent = meta->operation_intent;
                    call.command_signature = build_command_signature(session_.cwd, meta->command_text);
                }
            }
        } else {
            std::string category = infer_tool_category(tool, tool, std::nullopt, std::nullopt);
            call.extracted_command = tool;
            call.operation_intent = tool;
            call.command_category = category;
            call.intent_category = std::move(category);
        }
        call.arguments_json = arguments.given ? truncate_text(arguments.view, kArgumentsLimit) : std::string();
        return call;
    }

    // A search has no call id and no output line: it is finished where it is written.
    void web_search_call(const ResponseItemRecord& it) {
        ParsedToolCall call = new_call(fmt::format("{}:web_search:{}", session_id_, ++web_searches_), "web_search",
                                       it.arguments, false);
        call.completed_at = line_time_;
        // The status Codex gives the search is its outcome: there is no output to read one from.
        if (it.status && *it.status == "completed") call.exit_code = 0;
        else if (it.status && *it.status == "failed") call.exit_code = 1;
        const std::string call_id = call.call_id;
        if (auto found = call_index_.find(call_id); found != call_index_.end()) {
            revisions_[found->second] = ++clock_;
            has_output_[found->second] = false;
            calls_[found->second] = std::move(call);
            return;
        }
        call_index_.emplace(call_id, calls_.size());
        calls_.push_back(std::move(call));
        has_output_.push_back(false);
        revisions_.push_back(++clock_);
    }

    void function_call(const ResponseItemRecord& it, std::string tool_name, bool custom) {
        std::string call_id(*it.call_id);
        if (line_time_) call_starts_[call_id] = *line_time_;
        // A poll of a command still running: its output continues that command's.
        if (tool_name == "write_stdin" && it.arguments.given) {
            if (auto process = stdin_session_of(it.arguments.view)) {
                if (auto running = running_.find(*process); running != running_.end())
                    poll_parent_[call_id] = running->second;
            }
        }
        ParsedToolCall call = new_call(call_id, std::move(tool_name), it.arguments, custom);

        auto found = call_index_.find(call_id);
        if (found == call_index_.end()) {
            call_index_.emplace(call_id, calls_.size());
            calls_.push_back(std::move(call));
            has_output_.push_back(false);
            revisions_.push_back(++clock_);
            apply_command_end(calls_.size() - 1);
            return;
        }
        std::size_t at = found->second;
        revisions_[at] = ++clock_;
        if (has_output_[at]) {
            // The output was read first (a resumed or reordered file): keep it, and time the
            // call from this line's start.
            ParsedToolCall& old = calls_[at];
            call.output_text = std::move(old.output_text);
            call.output_bytes = old.output_bytes;
            call.exit_code = old.exit_code;
            call.completed_at = std::move(old.completed_at);
            if (call.completed_at) call.event_time = call.completed_at;
            if (call.started_at && call.completed_at)
                call.duration_ms = calculate_duration_ms(*call.started_at, *call.completed_at);
        }
        calls_[at] = std::move(call);
        apply_command_end(at);
    }

    void function_call_output(const ResponseItemRecord& it) {
        std::string_view call_id = *it.call_id;
        auto found = call_index_.find(std::string(call_id));
        std::size_t at;
        if (found == call_index_.end()) {
            ParsedToolCall call;
            call.call_id = std::string(call_id);
            call.session_id = session_id_;
            call.turn_id = current_turn_;
            call.event_time = line_time_;
            call.tool_name = "unknown";
            at = calls_.size();
            call_index_.emplace(call.call_id, at);
            calls_.push_back(std::move(call));
            has_output_.push_back(false);
            revisions_.push_back(0);
        } else {
            at = found->second;
        }
        revisions_[at] = ++clock_;
        ParsedToolCall& call = calls_[at];
        has_output_[at] = true;
        std::string_view output = it.output.given ? it.output.view : std::string_view();
        const StatedOutcome outcome = outcome_of_output(output);
        call.output_bytes = static_cast<std::int64_t>(output.size());
        call.exit_code = outcome.exit_code;
        call.output_text = truncate_text(output, kOutputLimit);
        if (line_time_) call.event_time = line_time_;
        call.completed_at = line_time_;
        if (call.completed_at) {
            if (call.started_at) {
                call.duration_ms = calculate_duration_ms(*call.started_at, *call.completed_at);
            } else if (auto start = call_starts_.find(call.call_id); start != call_starts_.end()) {
                call.duration_ms = calculate_duration_ms(start->second, *call.completed_at);
                call.started_at = start->second;
            }
        }
        // The time the output states is the command's own; the lines' times include waiting.
        if (outcome.duration_ms) call.duration_ms = outcome.duration_ms;

        if (auto parent = poll_parent_.find(call.call_id); parent != poll_parent_.end()) {
            continue_command(parent->second, at, output, outcome);
            return;
        }
        if (call.tool_name == "exec_command") {
            if (auto process = running_process_of_output(output)) {
                running_[*process] = at;
                continued_[at] = Continued{std::string(output), call.output_bytes, *process};
            }
        }
        apply_command_end(at);
    }

    // A poll's output is the next piece of its command's: it moves to the command, which takes
    // its exit code and end from the poll that saw the process exit (unless the command's end
    // event stated them). The poll keeps its arguments, times and outcome.
    void continue_command(std::size_t command, std::size_t poll, std::string_view output, const StatedOutcome& outcome) {
        ParsedToolCall& p = calls_[poll];
        p.output_text.clear();
        p.output_bytes = 0;
        auto state = continued_.find(command);
        if (state == continued_.end()) return;
        Continued& c = state->second;
        ParsedToolCall& cmd = calls_[command];
        revisions_[command] = ++clock_;
        c.bytes += static_cast<std::int64_t>(output.size());
        // Only what storage keeps is gathered: past the cap the rest counts in bytes alone.
        if (char_count(c.text) <= kOutputLimit && !output.empty()) {
            c.text += '\n';
            c.text += output;
        }
        cmd.output_text = truncate_text(c.text, kOutputLimit);
        cmd.output_bytes = c.bytes;
        if (outcome.exit_code) {
            running_.erase(c.process);
            if (!command_ends_.count(cmd.call_id)) {
                cmd.exit_code = outcome.exit_code;
                cmd.completed_at = line_time_;
                if (cmd.started_at && line_time_) cmd.duration_ms = calculate_duration_ms(*cmd.started_at, *line_time_);
            }
        }
        apply_command_end(command);
    }

    // A command's end event states its exit code and how long it ran.
    void command_end(const EventRecord& e) {
        if (!e.call_id) return;
        std::string call_id(*e.call_id);
        command_ends_[call_id] = CommandEnd{e.exit_code, e.duration_ms, line_time_};
        auto found = call_index_.find(call_id);
        if (found == call_index_.end()) return;
        const std::size_t at = found->second;
        if (e.process_id && continued_.count(at) == 0 && has_output_[at] && !calls_[at].exit_code) {
            running_[*e.process_id] = at;
            const ParsedToolCall& c = calls_[at];
            continued_[at] = Continued{c.output_text, c.output_bytes, *e.process_id};
        }
        revisions_[at] = ++clock_;
        apply_command_end(at);
    }

    void apply_command_end(std::size_t at) {
        ParsedToolCall& call = calls_[at];
        auto end = command_ends_.find(call.call_id);
        if (end == command_ends_.end()) return;
        if (end->second.exit_code) call.exit_code = end->second.exit_code;
        if (end->second.duration_ms) call.duration_ms = end->second.duration_ms;
        // A command that outlived its first output ended when its end event was written.
        if (continued_.count(at) && end->second.at) call.completed_at = end->second.at;
    }

    struct Usage {
        std::int64_t input = 0, cached = 0, output = 0, reasoning = 0, total = 0;
    };

    ParsedSession session_;
    std::string session_id_;
    bool child_ = false;      // a fork or sub-agent of another thread
    bool replaying_ = false;  // between the parent's header and the child's own run
    std::optional<SysTime> replay_started_;
    std::optional<Usage> carried_;  // the parent's usage the child's count started from
    std::optional<std::string> current_turn_;
    std::optional<std::string> last_model_;
    std::optional<std::string> line_time_;
    std::unordered_set<std::string> seen_turns_;
    std::unordered_map<std::string, std::string> call_starts_;
    std::vector<ParsedToolCall> calls_;  // first-seen order
    std::vector<bool> has_output_;
    std::vector<std::uint64_t> revisions_;
    std::uint64_t clock_ = 0;
    std::unordered_map<std::string, std::size_t> call_index_;
    std::vector<PendingReasoning> pending_reasoning_;
    std::int64_t thinking_seq_ = 0, message_seq_ = 0, event_seq_ = 0;
    std::int64_t web_searches_ = 0;
    // Long-running commands (exec_command with a yield time): the command of each running
    // process, the command each poll continues, the output gathered so far, and the end events
    // by call id (which may come before or after the call's lines).
    struct Continued {
        std::string text;
        std::int64_t bytes = 0;
        std::string process;
    };
    struct CommandEnd {
        std::optional<std::int64_t> exit_code, duration_ms;
        std::optional<std::string> at;
    };
    std::unordered_map<std::string, std::size_t> running_;
    std::unordered_map<std::string, std::size_t> poll_parent_;
    std::unordered_map<std::size_t, Continued> continued_;
    std::unordered_map<std::string, CommandEnd> command_ends_;
    std::int64_t prompt_runs_ = 0;
    bool prompt_turn_ = false;    // the current turn is one a prompt run opened
    bool in_prompt_run_ = false;  // the last line applied was a user-input line
};

// Decodes one line and feeds it to the builder. Errors fail the file.
class LineDecoder {
public:
    Status feed(std::string_view line, bool terminated, std::size_t line_no, SessionBuilder& builder) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (is_blank_ascii(line) && is_blank(line)) return ok_status();

        auto doc = parser_.parse(line.data(), line.size(), false);
        if (!doc.error()) {
            simdjson::dom::element root = doc.value_unsafe();
            if (!has_duplicate_member(root)) {
                LineRecord rec;
                rec.want_reasoning_items = builder.wants_reasoning_items();
                std::string message;
                Verdict v = read_line<DomAccess>(root, line_no, rec, message);
                if (v == Verdict::Use) {
                    builder.apply(rec);
                    return ok_status();
                }
                if (v == Verdict::SkipLine) return skipped(terminated);
                // A payload that does not read: let the strict pass word the failure.
            }
        } else if (doc.error() == simdjson::UTF8_ERROR || !is_valid_utf8(line)) {
            if (!terminated) return ok_status();
            return Error("stream did not contain valid UTF-8");
        }
        return strict(line, terminated, line_no, builder);
    }

    // Complete lines that did not read; a last line still being written is not one of them.
    std::size_t unreadable() const { return unreadable_; }
    // A complete line passed over unread (longer than any line is read).
    void pass_over() { ++unreadable_; }

private:
    static bool is_blank_ascii(std::string_view line) {
        for (char c : line)
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
        return true;
    }

    Status skipped(bool terminated) {
        if (terminated) ++unreadable_;
        return ok_status();
    }

    Status strict(std::string_view line, bool terminated, std::size_t line_no, SessionBuilder& builder) {
        auto parsed = parse_json(line);
        if (!parsed) return skipped(terminated);
        LineRecord rec;
        rec.want_reasoning_items = builder.wants_reasoning_items();
        std::string message;
        Verdict v = read_line<StrictAccess>(&*parsed, line_no, rec, message);
        if (v == Verdict::FailFile) return Error(std::move(message));
        if (v == Verdict::SkipLine) return skipped(terminated);
        builder.apply(rec);
        return ok_status();
    }

    simdjson::dom::parser parser_;
    std::size_t unreadable_ = 0;
};

}  // namespace

std::string truncate_text(std::string_view text, std::size_t limit) {
    // No more bytes than the limit means no more characters either.
    if (text.size() <= limit) return std::string(text);
    return cut_with_marker(text, limit);
}

std::string to_json_string(const Json& value) { return json_value_as_text(value); }

std::optional<std::int64_t> calculate_duration_ms(std::string_view start, std::string_view end) {
    auto a = parse_rfc3339_instant(start);
    auto b = parse_rfc3339_instant(end);
    if (!a || !b) return std::nullopt;
    return millis_between(*a, *b);
}

Result<ParsedSession> parse_session_file(const fs::path& file, const fs::path& codex_home) {
    return parse_session_file(file, codex_home, load_session_index(codex_home));
}

namespace {

// Opens a session file for reading without waiting: a FIFO or device named like a session file
// would block the reader until someone writes to it, so only regular files are read, and never
// through a link.
Result<UniqueFd> open_session_file(const fs::path& file, const std::string& display, struct stat& st) {
    // Nor a link: the full capture lists none, so neither does any other path read one.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (!fd.valid()) return os_error("open", errno).context(fmt::format("failed to open {}", display));
    if (::fstat(fd.get(), &st) != 0) return os_error("stat", errno).context(fmt::format("failed to open {}", display));
    if (!S_ISREG(st.st_mode)) return Error("not a regular file").context(fmt::format("failed to open {}", display));
    return fd;
}

// Streams the file from the descriptor's position to its end, feeding each complete line to the
// builder; `consumed` grows by the bytes of those lines. A last line without its newline is
// handed to `rest` (decodable in place) rather than fed: Codex may still be writing it.
template <typename Rest>
Status read_lines(int fd, const std::string& display, LineDecoder& decoder, SessionBuilder& builder,
                  std::size_t& line_no, std::uint64_t& consumed, Rest&& rest, Sha256Stream* digest = nullptr) {
    // [begin, end) holds bytes read but not yet consumed; the allocation always keeps
    // SIMDJSON_PADDING spare bytes after `end` so lines are decoded in place.
    std::size_t capacity = 1 << 20;
    std::unique_ptr<char[]> buffer(new char[capacity + simdjson::SIMDJSON_PADDING]);
    std::size_t begin = 0, end = 0, scan = 0;
    bool eof = false;
    // Inside a line longer than kMaxSessionLineBytes: its bytes so far, dropped as they come.
    std::optional<std::uint64_t> passing_over;
    while (true) {
        const char* nl = static_cast<const char*>(std::memchr(buffer.get() + scan, '\n', end - scan));
        if (nl && passing_over) {
            std::size_t stop = static_cast<std::size_t>(nl - buffer.get());
            ++line_no;
            decoder.pass_over();
            consumed += *passing_over + (stop + 1 - begin);
            passing_over.reset();
            begin = stop + 1;
            scan = begin;
            continue;
        }
        if (nl) {
            std::size_t stop = static_cast<std::size_t>(nl - buffer.get());
            ++line_no;
            TRY_STATUS(decoder.feed(std::string_view(buffer.get() + begin, stop - begin), true, line_no, builder));
            consumed += stop + 1 - begin;
            begin = stop + 1;
            scan = begin;
            continue;
        }
        if (eof) {
            // A last line still being written; one already past the limit is not read either.
            if (begin < end && !passing_over)
                TRY_STATUS(rest(std::string_view(buffer.get() + begin, end - begin), line_no + 1));
            return ok_status();
        }
        // Far above the longest line of a real session: a longer one, or a file without line
        // ends, is passed over to its end in bounded memory, as an unreadable line.
        if (passing_over || end - begin >= kMaxSessionLineBytes) {
            passing_over = passing_over.value_or(0) + (end - begin);
            begin = end = scan = 0;
        }
        // Make room: move the partial line to the front, grow when it fills the buffer.
        if (begin > 0) {
            std::memmove(buffer.get(), buffer.get() + begin, end - begin);
            end -= begin;
            begin = 0;
        }
        scan = end;
        if (end == capacity) {
            std::size_t grown = capacity * 2;
            std::unique_ptr<char[]> bigger(new char[grown + simdjson::SIMDJSON_PADDING]);
            std::memcpy(bigger.get(), buffer.get(), end);
            buffer = std::move(bigger);
            capacity = grown;
        }
        ssize_t n = ::read(fd, buffer.get() + end, capacity - end);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error("read", errno).context(fmt::format("failed to read {}", display));
        }
        if (n == 0) eof = true;
        if (digest) digest->update(std::string_view(buffer.get() + end, static_cast<std::size_t>(n)));
        end += static_cast<std::size_t>(n);
    }
}

// A digest of the bytes [from, to) of the file, read with pread.
std::optional<std::size_t> range_digest(int fd, std::uint64_t from, std::uint64_t to) {
    std::string bytes(static_cast<std::size_t>(to - from), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(from + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    return std::hash<std::string_view>{}(bytes);
}

}  // namespace

Result<ParsedSession> parse_session_file(const fs::path& file, const fs::path& codex_home, const SessionIndex& index,
                                         std::optional<FileSha256>* digest) {
    if (digest) digest->reset();
    std::string display = utf8_lossy(file.string());
    struct stat st {};
    const UniqueFd file_fd = TRY(open_session_file(file, display, st));
    const int fd = file_fd.get();

    SessionBuilder builder(display);
    LineDecoder decoder;
    std::size_t line_no = 0;
    std::uint64_t consumed = 0;
    std::optional<Sha256Stream> hashing;
    if (digest) hashing.emplace();
    TRY_STATUS(read_lines(
        fd, display, decoder, builder, line_no, consumed,
        [&](std::string_view rest, std::size_t n) { return decoder.feed(rest, false, n, builder); },
        hashing ? &*hashing : nullptr));
    auto parsed = TRY(std::move(builder).finish(codex_home, index));
    parsed.unreadable_lines = decoder.unreadable();
    // A file that grew while it was read is digested again by whoever needs it.
    if (hashing && hashing->size() == static_cast<std::uint64_t>(st.st_size)) {
        if (auto hex = hashing->finish())
            *digest = FileSha256{std::move(*hex), static_cast<std::int64_t>(st.st_size),
                                 static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
    }
    return parsed;
}

// The parse state after the last complete line of the file, and what identifies the bytes it
// was read from: the file's identity, how far it was read, and digests of the first and last
// bytes read (Codex only appends, so a file whose read bytes changed was rewritten or replaced).
struct SessionFileParser::State {
    explicit State(const std::string& display) : builder(display) {}
    SessionBuilder builder;
    LineDecoder decoder;
    std::size_t line_no = 0;
    std::uint64_t consumed = 0;
    dev_t device = 0;
    ino_t inode = 0;
    // The file's size and modification time when it was last read: a file that did not grow
    // but was written to since was changed where it had been read.
    off_t size = 0;
    timespec modified{};
    std::size_t head_digest = 0, tail_digest = 0;
    // The calls of the last result, and the builder's revision they were taken at; unset when the
    // last result holds changes the state does not (a torn last line changed a call).
    std::optional<std::pair<std::size_t, std::uint64_t>> returned;
};

namespace {
constexpr std::uint64_t kDigestWindow = 64 * 1024;
}

SessionFileParser::SessionFileParser() = default;
SessionFileParser::~SessionFileParser() = default;
SessionFileParser::SessionFileParser(SessionFileParser&&) noexcept = default;
SessionFileParser& SessionFileParser::operator=(SessionFileParser&&) noexcept = default;

Result<const ParsedSession*> SessionFileParser::parse(const fs::path& file, const fs::path& codex_home,
                                                      const SessionIndex& index) {
    // The calls the last result borrowed go back to the parse they belong to.
    if (lent_ && state_ && last_) state_->builder.take_back(std::move(last_->tool_calls));
    lent_ = false;
    last_.reset();
    growth_.reset();

    std::string display = utf8_lossy(file.string());
    struct stat st {};
    const UniqueFd file_fd = TRY(open_session_file(file, display, st));
    const int fd = file_fd.get();

    auto head_of = [](std::uint64_t consumed) { return std::min(consumed, kDigestWindow); };
    auto tail_of = [](std::uint64_t consumed) { return consumed - std::min(consumed, kDigestWindow); };
    resumed_ = false;
    const bool rewritten_in_place = state_ && st.st_size == state_->size &&
                                    (st.st_mtim.tv_sec != state_->modified.tv_sec ||
                                     st.st_mtim.tv_nsec != state_->modified.tv_nsec);
    if (state_ && !rewritten_in_place && state_->device == st.st_dev && state_->inode == st.st_ino &&
        static_cast<std::uint64_t>(st.st_size) >= state_->consumed &&
        range_digest(fd, 0, head_of(state_->consumed)) == state_->head_digest &&
        range_digest(fd, tail_of(state_->consumed), state_->consumed) == state_->tail_digest &&
        ::lseek(fd, static_cast<off_t>(state_->consumed), SEEK_SET) >= 0) {
        resumed_ = true;
    } else {
        state_ = std::make_unique<State>(display);
    }

    State& s = *state_;
    std::optional<SessionBuilder> with_rest;
    auto read = read_lines(fd, display, s.decoder, s.builder, s.line_no, s.consumed,
                           [&](std::string_view rest, std::size_t n) {
                               with_rest.emplace(s.builder);
                               return s.decoder.feed(rest, false, n, *with_rest);
                           });
    if (!read) {
        state_.reset();
        return std::move(read).error();
    }
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.modified = st.st_mtim;
    auto head = range_digest(fd, 0, head_of(s.consumed));
    auto tail = range_digest(fd, tail_of(s.consumed), s.consumed);
    const SessionBuilder& result_builder = with_rest ? *with_rest : s.builder;
    if (resumed_ && s.returned)
        growth_ = CallGrowth{s.returned->first,
                             result_builder.calls_changed_after(s.returned->second, s.returned->first)};
    const bool rest_changed_calls = with_rest && with_rest->revision() != s.builder.revision();
    // The file is finished from a copy when its last line is torn, so the state stays where the
    // complete lines left it; otherwise the result borrows the state's calls.
    auto parsed = with_rest ? std::move(*with_rest).finish(codex_home, index) : s.builder.lend(codex_home, index);
    const std::size_t unreadable = s.decoder.unreadable();
    if (parsed && !rest_changed_calls)
        s.returned.emplace(parsed->tool_calls.size(), s.builder.revision());
    else
        s.returned.reset();
    if (!parsed) {
        growth_.reset();
        if (!head || !tail) state_.reset();
        return std::move(parsed).error();
    }
    parsed->unreadable_lines = unreadable;
    last_ = std::move(*parsed);
    lent_ = !with_rest;
    if (!head || !tail) {
        state_.reset();  // what was read cannot be recognised later: read it all next time
        lent_ = false;
    } else {
        s.head_digest = *head;
        s.tail_digest = *tail;
    }
    return &*last_;
}

}  // namespace quorvane
