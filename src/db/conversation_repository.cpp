// Conversation repository: the turn-by-turn rebuild of one stored session and the plain lists
// of its reasoning blocks and messages. The rebuild never opens the session file; it reads the
// four capture tables and the completed-response telemetry rows on one connection, assigns every
// row to at most one turn and orders everything by time with fixed tie-breaks.
#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "core/text.h"
#include "core/time.h"
#include "db/conversation_rebuild.h"
#include "db/database.h"
#include "db/conversation_repository.h"
#include "db/session_views.h"
#include "models/conversation.h"

namespace quorvane {
namespace conversation {
namespace {

// A time text parsed once: sorts and merges compare these instead of re-parsing.
struct TimeKey {
    bool present = false;
    std::string_view trimmed;
    std::optional<SysTime> instant;
};

TimeKey make_key(const std::optional<std::string>& text) {
    TimeKey k;
    if (!text) return k;
    k.trimmed = trim(*text);
    if (k.trimmed.empty()) return k;
    k.present = true;
    k.instant = parse_rfc3339_instant(k.trimmed);
    return k;
}

int compare_keys(const TimeKey& a, const TimeKey& b) {
    if (!a.present && !b.present) return 0;
    if (!b.present) return -1;
    if (!a.present) return 1;
    if (a.instant && b.instant) return *a.instant < *b.instant ? -1 : (*b.instant < *a.instant ? 1 : 0);
    int c = a.trimmed.compare(b.trimmed);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compare_bytes(std::string_view a, std::string_view b) {
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool is_blank(const std::optional<std::string>& s) { return !s || trim(*s).empty(); }

// Sorts items stably with each item's key (its parsed times) computed once:
// less(key_a, item_a, key_b, item_b). The keys may point into the items; they are dropped
// before the items move.
template <typename T, typename MakeKey, typename Less>
void stable_sort_keyed(std::vector<T>& items, MakeKey key_of, Less less) {
    using Key = decltype(key_of(items.front()));
    std::vector<std::pair<Key, std::size_t>> order;
    order.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) order.emplace_back(key_of(items[i]), i);
    std::stable_sort(order.begin(), order.end(), [&](const auto& x, const auto& y) {
        return less(x.first, items[x.second], y.first, items[y.second]);
    });
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (const auto& o : order) sorted.push_back(std::move(items[o.second]));
    items = std::move(sorted);
}

// Parsed bounds of each turn, computed once after the turns are built (their bounds never
// change during the placing passes).
struct TurnBounds {
    std::optional<SysTime> start;
    std::optional<SysTime> end;
};

std::vector<TurnBounds> parse_bounds(const std::vector<ConversationTurnData>& turns) {
    std::vector<TurnBounds> out;
    out.reserve(turns.size());
    for (const auto& t : turns) {
        TurnBounds b;
        if (t.started_at) b.start = parse_rfc3339_instant(*t.started_at);
        if (t.completed_at) b.end = parse_rfc3339_instant(*t.completed_at);
        out.push_back(b);
    }
    return out;
}

std::optional<std::size_t> find_by_time(const std::vector<TurnBounds>& bounds, const std::optional<std::string>& t) {
    if (!t) return std::nullopt;
    auto when = parse_rfc3339_instant(*t);
    if (!when) return std::nullopt;
    std::optional<std::size_t> best;
    std::int64_t best_distance = 0;
    for (std::size_t i = 0; i < bounds.size(); ++i) {
        const auto& b = bounds[i];
        if (b.start && b.end && *b.start <= *when && *when <= *b.end) return i;
        std::optional<SysTime> ref = b.end ? b.end : b.start;
        if (!ref) continue;
        std::int64_t d = millis_between(*ref, *when);
        if (d < 0) d = -d;
        if (!best || d < best_distance) {
            best = i;
            best_distance = d;
        }
    }
    return best;
}

ConversationThinkingBlockData& ensure_thinking_block(ConversationTurnData& turn) {
    if (!turn.thinking_block) turn.thinking_block = ConversationThinkingBlockData{};
    return *turn.thinking_block;
}

bool same_opt(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

// Finds the turn of a stored row: by its trimmed turn id, else by its time.
class Placer {
public:
    explicit Placer(const std::vector<ConversationTurnData>& turns) : bounds_(parse_bounds(turns)) {
        for (std::size_t i = 0; i < turns.size(); ++i) by_id_.emplace(turns[i].turn_id, i);
    }
    std::optional<std::size_t> place(const std::optional<std::string>& turn_id,
                                     const std::optional<std::string>& event_time) const {
        if (!is_blank(turn_id)) {
            auto it = by_id_.find(std::string(trim(*turn_id)));
            if (it != by_id_.end()) return it->second;
        }
        return find_by_time(bounds_, event_time);
    }

private:
    std::vector<TurnBounds> bounds_;
    std::unordered_map<std::string, std::size_t> by_id_;
};

}  // namespace

int compare_optional_timestamps(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return compare_keys(make_key(a), make_key(b));
}

void merge_turn_start(std::optional<std::string>& slot, const std::string& value) {
    if (trim(value).empty()) return;
    if (!slot) {
        slot = value;
        return;
    }
    if (compare_optional_timestamps(value, slot) < 0) slot = value;
}

void merge_turn_end(std::optional<std::string>& slot, const std::string& value) {
    if (trim(value).empty()) return;
    if (!slot) {
        slot = value;
        return;
    }
    if (compare_optional_timestamps(value, slot) > 0) slot = value;
}

std::optional<std::size_t> find_turn_index_by_event_time(const std::vector<ConversationTurnData>& turns,
                                                         const std::optional<std::string>& event_time) {
    return find_by_time(parse_bounds(turns), event_time);
}

void append_turn_event_if_missing(ConversationTurnData& turn, ConversationTurnEventData event) {
    for (const auto& e : turn.turn_events) {
        if (e.event_type == event.event_type && same_opt(e.message, event.message) &&
            same_opt(e.reason, event.reason) && same_opt(e.from_model, event.from_model) &&
            same_opt(e.to_model, event.to_model))
            return;
    }
    turn.turn_events.push_back(std::move(event));
}

namespace {

ConversationTurnData build_conversation_turn(std::string turn_id, std::int64_t turn_index,
                                             std::optional<std::string> started_at,
                                             std::optional<std::string> completed_at,
                                             std::vector<ConversationToolCallData> tool_calls) {
    ConversationTurnData t;
    t.turn_id = std::move(turn_id);
    t.turn_index = turn_index;
    t.started_at = std::move(started_at);
    t.completed_at = std::move(completed_at);
    t.human_input.timestamp = t.started_at;
    t.tool_calls = std::move(tool_calls);
    t.agent_response.label = "Response";
    t.agent_response.timestamp = t.completed_at;
    return t;
}

Status populate_turn_conversation_texts(db::Connection& conn, const std::string& session_id,
                                        std::vector<ConversationTurnData>& turns) {
    if (turns.empty()) return {};
    struct Output {
        std::string text;
        std::optional<std::string> time;
        std::int64_t sequence;
    };
    struct Work {
        std::vector<std::string> prompts;
        std::vector<std::pair<std::string, std::optional<std::string>>> late_inputs;
        std::vector<Output> outputs;
        bool output_seen = false;
    };
    std::vector<Work> work(turns.size());
    Placer placer(turns);

    auto st = TRY(conn.prepare(
        "SELECT turn_id, event_time, content_type, content, sequence FROM conversation_messages "
        "WHERE session_id = ?1 ORDER BY sequence ASC, id ASC"));
    TRY_STATUS(st.bind_all(session_id));
    while (TRY(st.step())) {
        std::string content = st.text(3);
        std::string text(trim(content));
        if (text.empty()) continue;
        auto turn_id = st.opt_text(0);
        auto event_time = st.opt_text(1);
        auto idx = placer.place(turn_id, event_time);
        if (!idx) continue;
        Work& w = work[*idx];
        std::string type = st.text(2);
        if (type == "output_text") {
            w.outputs.push_back({std::move(text), std::move(event_time), st.int64(4)});
            w.output_seen = true;
        } else if (type == "input_text") {
            if (starts_with(text, "<model_switch>") || starts_with(text, "<collaboration_mode>") ||
                starts_with(text, "<turn_aborted>"))
                continue;
            if (w.output_seen) w.late_inputs.emplace_back(std::move(text), std::move(event_time));
            else w.prompts.push_back(std::move(text));
        }
    }

    for (std::size_t i = 0; i < turns.size(); ++i) {
        ConversationTurnData& turn = turns[i];
        Work& w = work[i];
        for (std::size_t p = 0; p < w.prompts.size(); ++p) {
            if (p + 1 < w.prompts.size()) turn.human_input.session_context_texts.push_back(std::move(w.prompts[p]));
            else turn.human_input.user_input_texts.push_back(std::move(w.prompts[p]));
        }
        for (std::size_t o = 0; o < w.outputs.size(); ++o) {
            if (o + 1 == w.outputs.size()) {
                turn.agent_response.output_texts.push_back(std::move(w.outputs[o].text));
            } else {
                ConversationTurnActivityData item;
                item.item_type = "assistant_output";
                item.timestamp = w.outputs[o].time;
                item.assistant_output_text = std::move(w.outputs[o].text);
                item.sequence = w.outputs[o].sequence;
                turn.activity_items.push_back(std::move(item));
            }
        }
        for (std::size_t c = 0; c < turn.tool_calls.size(); ++c) {
            const auto& call = turn.tool_calls[c];
            ConversationTurnActivityData item;
            item.item_type = "tool_call";
            item.timestamp = call.started_at ? call.started_at : call.completed_at;
            item.tool_call_id = call.call_id;
            item.sequence = 1000000 + static_cast<std::int64_t>(c);
            turn.activity_items.push_back(std::move(item));
        }
        {
            auto opt_cmp = [](const std::optional<std::string>& a, const std::optional<std::string>& b) {
                if (!a && !b) return 0;
                if (!a) return -1;
                if (!b) return 1;
                return compare_bytes(*a, *b);
            };
            stable_sort_keyed(
                turn.activity_items, [](const ConversationTurnActivityData& item) { return make_key(item.timestamp); },
                [&](const TimeKey& ka, const ConversationTurnActivityData& a, const TimeKey& kb,
                    const ConversationTurnActivityData& b) {
                    int c = compare_keys(ka, kb);
                    if (c) return c < 0;
                    bool ao = a.item_type == "assistant_output", bo = b.item_type == "assistant_output";
                    if (ao != bo) return ao;
                    if (a.sequence != b.sequence) return a.sequence < b.sequence;
                    c = opt_cmp(a.tool_call_id, b.tool_call_id);
                    if (c) return c < 0;
                    return opt_cmp(a.assistant_output_text, b.assistant_output_text) < 0;
                });
            for (std::size_t k = 0; k < turn.activity_items.size(); ++k)
                turn.activity_items[k].sequence = static_cast<std::int64_t>(k);
        }
        for (auto& [text, time] : w.late_inputs) {
            ConversationTurnEventData e;
            e.event_type = "user_input_while_working";
            e.title = "User Input While Working";
            e.details = "User sent an additional message before the turn fully completed.";
            e.timestamp = time;
            e.message = std::move(text);
            append_turn_event_if_missing(turn, std::move(e));
        }
    }
    return {};
}

Status populate_turn_events(db::Connection& conn, const std::string& session_id,
                            std::vector<ConversationTurnData>& turns) {
    if (turns.empty()) return {};
    Placer placer(turns);
    auto st = TRY(conn.prepare(
        "SELECT turn_id, event_time, event_type, message, reason, from_model, to_model "
        "FROM conversation_turn_events WHERE session_id = ?1 ORDER BY sequence ASC, id ASC"));
    TRY_STATUS(st.bind_all(session_id));
    while (TRY(st.step())) {
        auto idx = placer.place(st.opt_text(0), st.opt_text(1));
        if (!idx) continue;
        ConversationTurnData& turn = turns[*idx];
        std::string type = st.text(2);
        ConversationTurnEventData e;
        e.timestamp = st.opt_text(1);
        if (type == "model_changed") {
            e.from_model = st.opt_text(5);
            e.to_model = st.opt_text(6);
            e.event_type = "model_changed";
            e.title = "Model Changed";
            e.details = (e.from_model && e.to_model)
                            ? fmt::format("Model switched from {} to {}.", *e.from_model, *e.to_model)
                            : std::string("Model changed for this turn.");
        } else if (type == "turn_aborted") {
            auto reason = st.opt_text(4);
            std::string trimmed = reason ? std::string(trim(*reason)) : std::string();
            e.event_type = "turn_aborted";
            e.title = "Turn Interrupted";
            if (!trimmed.empty()) {
                e.details = fmt::format("Turn was interrupted ({}).", trimmed);
                e.reason = trimmed;
            } else {
                e.details = "Turn was interrupted before completion.";
            }
        } else if (type == "compacted") {
            e.event_type = "compacted";
            e.title = "Context Compacted";
            e.details = "Codex summarized the conversation so far to free context; the turns after this one start "
                        "from that summary.";
        } else if (type == "user_message") {
            auto message = st.opt_text(3);
            std::string trimmed = message ? std::string(trim(*message)) : std::string();
            if (trimmed.empty()) continue;
            auto matches = [&](const std::vector<std::string>& texts) {
                return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return trim(t) == trimmed; });
            };
            if (matches(turn.human_input.user_input_texts) || matches(turn.human_input.session_context_texts)) continue;
            // Some clients write a prompt only as this event (the desktop app): then it is the prompt.
            if (turn.human_input.user_input_texts.empty()) {
                turn.human_input.user_input_texts.push_back(std::move(trimmed));
                continue;
            }
            e.event_type = "user_input_while_working";
            e.title = "User Input While Working";
            e.details = "Additional user message captured while this turn was active.";
            e.message = trimmed;
        } else {
            continue;
        }
        append_turn_event_if_missing(turn, std::move(e));
    }
    for (auto& turn : turns) {
        stable_sort_keyed(
            turn.turn_events, [](const ConversationTurnEventData& e) { return make_key(e.timestamp); },
            [](const TimeKey& ka, const ConversationTurnEventData& a, const TimeKey& kb,
               const ConversationTurnEventData& b) {
                int c = compare_keys(ka, kb);
                if (c) return c < 0;
                c = compare_bytes(a.title, b.title);
                if (c) return c < 0;
                return compare_bytes(a.event_type, b.event_type) < 0;
            });
    }
    return {};
}

Status populate_turn_thinking_blocks(db::Connection& conn, const std::string& session_id,
                                     std::vector<ConversationTurnData>& turns) {
    if (turns.empty()) return {};
    Placer placer(turns);
    auto st = TRY(conn.prepare(
        "SELECT turn_id, event_time, sequence, content FROM thinking_blocks "
        "WHERE session_id = ?1 ORDER BY sequence ASC, id ASC"));
    TRY_STATUS(st.bind_all(session_id));
    while (TRY(st.step())) {
        std::string content = st.text(3);
        std::string_view trimmed = trim(content);
        if (trimmed.empty()) continue;
        auto event_time = st.opt_text(1);
        auto idx = placer.place(st.opt_text(0), event_time);
        if (!idx) continue;
        ensure_thinking_block(turns[*idx]).blocks.push_back({st.int64(2), std::move(event_time), std::string(trimmed)});
    }
    return {};
}

Status populate_turn_token_counts(db::Connection& conn, const std::string& session_id,
                                  std::vector<ConversationTurnData>& turns) {
    struct Row {
        std::string occurred_at;
        std::optional<SysTime> instant;
        std::optional<std::int64_t> input, cached, output, reasoning;
    };
    std::vector<Row> rows;
    auto st = TRY(conn.prepare(
        "SELECT occurred_at, input_token_count, cached_token_count, output_token_count, reasoning_token_count "
        "FROM otel_decoded_events WHERE session_id = ?1 AND event_name = 'codex.sse_event' "
        "AND event_kind = 'response.completed' ORDER BY occurred_at ASC"));
    TRY_STATUS(st.bind_all(session_id));
    while (TRY(st.step())) {
        Row r;
        r.occurred_at = st.text(0);
        r.instant = parse_rfc3339_instant(r.occurred_at);
        r.input = st.opt_int64(1);
        r.cached = st.opt_int64(2);
        r.output = st.opt_int64(3);
        r.reasoning = st.opt_int64(4);
        rows.push_back(std::move(r));
    }
    if (rows.empty()) return {};
    for (auto& turn : turns) {
        if (!turn.completed_at) continue;
        auto end = parse_rfc3339_instant(*turn.completed_at);
        // Instants when both parse, bytes otherwise.
        const Row* match = nullptr;
        for (const auto& r : rows) {
            bool not_less = (end && r.instant) ? !(*r.instant < *end) : !(r.occurred_at < *turn.completed_at);
            if (not_less) {
                match = &r;
                break;
            }
        }
        if (!match) continue;
        turn.tokens_from_telemetry = true;
        turn.human_input.input_tokens = match->input.value_or(0);
        turn.human_input.cached_input_tokens = match->cached.value_or(0);
        turn.agent_response.output_tokens = match->output.value_or(0);
        if (match->reasoning && *match->reasoning >= 1) ensure_thinking_block(turn).reasoning_tokens = *match->reasoning;
    }
    return {};
}

}  // namespace
}  // namespace conversation

namespace conversation {
namespace {

// The turns of a session with their tool calls, bounds and numbers, before any text is placed:
// every view that names a turn by its number takes it from here. Without `with_texts` the calls
// carry no arguments or output (the numbering needs neither).
Result<std::vector<ConversationTurnData>> numbered_turns(db::Connection& conn, const std::string& session_id,
                                                         bool with_texts) {
    struct KeySlots {
        std::vector<ConversationToolCallData> calls;
        std::optional<std::string> start, end;
    };
    std::map<std::string, KeySlots> keys;  // byte order
    // SQL TRIM removes spaces only.
    auto has_text = [](const std::optional<std::string>& v) {
        return v && v->find_first_not_of(' ') != std::string::npos;
    };
    // Per turn id, the earliest and latest of the times its calls carry, compared as stored texts
    // (as SQL's MIN and MAX compare them): taken from the rows read here rather than read again.
    std::map<std::string, std::pair<std::string, std::string>> call_time_spans;
    auto widen_span = [&](const std::string& turn_id, const std::optional<std::string>& t) {
        if (!has_text(t)) return;
        auto [span, added] = call_time_spans.try_emplace(turn_id, *t, *t);
        if (added) return;
        if (*t < span->second.first) span->second.first = *t;
        if (span->second.second < *t) span->second.second = *t;
    };

    {
        auto st = TRY(conn.prepare(fmt::format(
            "SELECT call_id, turn_id, event_time, tool_name, {}, output_bytes, "
            "command_category, extracted_command, operation_intent, intent_category, duration_ms, started_at, "
            "completed_at, exit_code FROM tool_calls WHERE session_id = ?1 "
            "ORDER BY COALESCE(started_at, event_time, '9999-12-31'), call_id",
            with_texts ? "arguments_json, output_text" : "'', ''")));
        TRY_STATUS(st.bind_all(session_id));
        while (TRY(st.step())) {
            ConversationToolCallData c;
            c.call_id = st.text(0);
            auto turn_id = st.opt_text(1);
            auto event_time = st.opt_text(2);
            c.tool_name = st.text(3);
            c.arguments = st.text(4);
            c.arguments_byte_size = static_cast<std::int64_t>(c.arguments.size());
            c.output = st.text(5);
            c.output_byte_size = st.int64(6);
            c.command_category = st.opt_text(7);
            c.extracted_command = st.opt_text(8);
            auto operation_intent = st.opt_text(9);
            auto intent_category = st.opt_text(10);
            c.duration_ms = st.opt_int64(11);
            auto started_at = st.opt_text(12);
            auto completed_at = st.opt_text(13);
            c.status = detect_tool_call_status(c.output, c.output_byte_size, c.duration_ms, st.opt_int64(14));
            std::optional<std::string> label = operation_intent   ? operation_intent
                                               : c.extracted_command ? c.extracted_command
                                                                     : std::optional<std::string>(c.tool_name);
            c.operation_intent = label;
            c.intent_category = std::move(intent_category);
            c.started_at = started_at ? started_at : event_time;
            c.completed_at = completed_at ? completed_at : event_time;
            if (has_text(turn_id)) {
                keys.try_emplace(*turn_id);
                widen_span(*turn_id, started_at ? started_at : event_time);
                widen_span(*turn_id, completed_at ? completed_at : event_time);
            }
            std::string key;
            if (!is_blank(turn_id)) key = *turn_id;
            else if (started_at) key = *started_at;
            else if (event_time) key = *event_time;
            else key = "call-" + c.call_id;
            auto& slots = keys[key];
            if (c.started_at) merge_turn_start(slots.start, *c.started_at);
            if (c.completed_at) merge_turn_end(slots.end, *c.completed_at);
            slots.calls.push_back(std::move(c));
        }
    }
    {
        // One pass over the rows that carry a turn id: messages and events make a turn, reasoning
        // only widens one; each id's earliest and latest time are kept as stored texts.
        std::map<std::string, std::pair<std::string, std::string>> text_spans;  // byte order
        auto st = TRY(conn.prepare(
            "SELECT turn_id, event_time, 1 FROM conversation_messages WHERE session_id = ?1 "
            "UNION ALL SELECT turn_id, event_time, 0 FROM thinking_blocks WHERE session_id = ?1 "
            "UNION ALL SELECT turn_id, event_time, 1 FROM conversation_turn_events WHERE session_id = ?1"));
        TRY_STATUS(st.bind_all(session_id));
        while (TRY(st.step())) {
            auto id = st.opt_text(0);
            if (!has_text(id)) continue;
            if (st.int64(2) == 1) keys.try_emplace(*id);
            auto t = st.opt_text(1);
            if (!has_text(t)) continue;
            auto [span, added] = text_spans.try_emplace(*id, *t, *t);
            if (added) continue;
            if (*t < span->second.first) span->second.first = *t;
            if (span->second.second < *t) span->second.second = std::move(*t);
        }
        for (auto& [id, text_span] : text_spans) {
            std::optional<std::string> lo = std::move(text_span.first), hi = std::move(text_span.second);
            if (auto span = call_time_spans.find(id); span != call_time_spans.end()) {
                if (span->second.first < *lo) lo = span->second.first;
                if (*hi < span->second.second) hi = span->second.second;
                call_time_spans.erase(span);
            }
            auto it = keys.find(id);
            if (it == keys.end()) continue;  // seen only in thinking_blocks: never a turn
            merge_turn_start(it->second.start, *lo);
            merge_turn_end(it->second.end, *hi);
        }
        // Turns whose times only their calls carry.
        for (const auto& [id, span] : call_time_spans) {
            auto& slots = keys[id];
            merge_turn_start(slots.start, span.first);
            merge_turn_end(slots.end, span.second);
        }
    }

    std::vector<ConversationTurnData> turns;
    turns.reserve(keys.size());
    for (auto& [key, slots] : keys)
        turns.push_back(build_conversation_turn(key, 0, slots.start, slots.end, std::move(slots.calls)));
    stable_sort_keyed(
        turns,
        [](const ConversationTurnData& t) { return std::make_pair(make_key(t.started_at), make_key(t.completed_at)); },
        [](const auto& ka, const ConversationTurnData& a, const auto& kb, const ConversationTurnData& b) {
            int c = compare_keys(ka.first, kb.first);
            if (c) return c < 0;
            c = compare_keys(ka.second, kb.second);
            if (c) return c < 0;
            return a.turn_id < b.turn_id;
        });
    for (std::size_t i = 0; i < turns.size(); ++i) {
        turns[i].turn_index = static_cast<std::int64_t>(i + 1);
        turns[i].human_input.label = fmt::format("Turn {}", i + 1);
    }
    return turns;
}

}  // namespace
}  // namespace conversation

Result<std::vector<ConversationTurnData>> Database::get_session_conversation(const std::string& session_id) const {
    using namespace conversation;
    auto conn = TRY(connect());
    auto turns = TRY(numbered_turns(conn, session_id, true));
    TRY_STATUS(populate_turn_conversation_texts(conn, session_id, turns));
    TRY_STATUS(populate_turn_events(conn, session_id, turns));
    TRY_STATUS(populate_turn_thinking_blocks(conn, session_id, turns));
    TRY_STATUS(populate_turn_token_counts(conn, session_id, turns));
    return turns;
}

Result<std::unordered_map<std::string, std::int64_t>> Database::session_call_turn_numbers(
    const std::string& session_id) const {
    auto conn = TRY(connect());
    auto turns = TRY(conversation::numbered_turns(conn, session_id, false));
    std::unordered_map<std::string, std::int64_t> numbers;
    for (const auto& turn : turns)
        for (const auto& call : turn.tool_calls) numbers.emplace(call.call_id, turn.turn_index);
    return numbers;
}

Result<std::vector<SessionThinkingBlock>> read_session_thinking_blocks(db::Connection& conn,
                                                                      const std::string& session_id) {
    auto st = TRY(conn.prepare(
        "SELECT id, turn_id, sequence, event_time, content, content_length FROM thinking_blocks "
        "WHERE session_id = ?1 ORDER BY sequence ASC, id ASC"));
    TRY_STATUS(st.bind_all(session_id));
    std::vector<SessionThinkingBlock> out;
    while (TRY(st.step()))
        out.push_back({TRY(st.get_int64(0)), TRY(st.get_opt_text(1)), TRY(st.get_int64(2)), TRY(st.get_opt_text(3)),
                       TRY(st.get_text(4)), TRY(st.get_int64(5))});
    return out;
}

Result<std::vector<SessionThinkingBlock>> Database::list_session_thinking_blocks(const std::string& session_id) const {
    auto conn = TRY(connect());
    return read_session_thinking_blocks(conn, session_id);
}

Result<std::vector<SessionConversationMessage>> Database::list_session_conversation_messages(
    const std::string& session_id) const {
    auto conn = TRY(connect());
    auto st = TRY(conn.prepare(
        "SELECT id, turn_id, sequence, event_time, role, content_type, content, content_length, is_truncated "
        "FROM conversation_messages WHERE session_id = ?1 ORDER BY sequence ASC, id ASC"));
    TRY_STATUS(st.bind_all(session_id));
    std::vector<SessionConversationMessage> out;
    while (TRY(st.step()))
        out.push_back({st.int64(0), st.opt_text(1), st.int64(2), st.opt_text(3), st.text(4), st.text(5), st.text(6),
                       st.int64(7), st.int64(8) != 0});
    return out;
}

Result<std::optional<std::string>> Database::get_session_source_path(const std::string& session_id) const {
    auto conn = TRY(connect());
    auto st = TRY(conn.prepare("SELECT source_path FROM sessions WHERE id = ?1"));
    TRY_STATUS(st.bind_all(session_id));
    if (!TRY(st.step())) return std::optional<std::string>();
    return st.opt_text(0);
}

}  // namespace quorvane
