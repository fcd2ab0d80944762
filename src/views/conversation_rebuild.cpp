// The conversation rebuild: a session's stored rows made into its turns. Every row is assigned
// to at most one turn and everything is ordered by time with fixed tie-breaks.
#include "views/conversation_rebuild.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "core/text.h"
#include "core/time.h"
#include "db/session_views.h"

namespace quorvane {

namespace conversation {
namespace {

// A time text parsed once: sorts and merges compare these instead of re-parsing.
struct TimeKey {
    // False for both a missing text and a blank one, so the comparison treats the two alike.
    bool present = false;
    // A view into the text the key was made from, so a key must not be read after that string is
    // moved, changed or destroyed.
    std::string_view trimmed;
    // Empty when the text is present but does not parse; such a key is still compared, by its
    // text.
    std::optional<SysTime> instant;
};

// Trims before parsing, so surrounding blanks neither stop a time from parsing nor count when
// texts are compared. The caller must keep the optional alive as long as the key.
TimeKey make_key(const std::optional<std::string>& text) {
    TimeKey k;
    if (!text) return k;
    k.trimmed = trim(*text);
    if (k.trimmed.empty()) return k;
    k.present = true;
    k.instant = parse_rfc3339_instant(k.trimmed);
    return k;
}

// Orders a missing time after a present one, which puts undated items last in the sorts that use
// it.
int compare_keys(const TimeKey& a, const TimeKey& b) {
    if (!a.present && !b.present) return 0;
    if (!b.present) return -1;
    if (!a.present) return 1;
    // Instants matter when offsets differ: 2024-05-01T12:00:00+02:00 is 10:00 UTC and sorts before
    // 2024-05-01T11:00:00Z, though its text is the greater. If one side does not parse, the texts
    // decide.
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
    // Sorts pairs of key and original index instead of the items, so a key is built once per item
    // and not once per comparison.
    std::vector<std::pair<Key, std::size_t>> order;
    order.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) order.emplace_back(key_of(items[i]), i);
    // The items are looked up through their index and must stay in place while this runs, because
    // the keys may view their text.
    std::stable_sort(order.begin(), order.end(), [&](const auto& x, const auto& y) {
        return less(x.first, items[x.second], y.first, items[y.second]);
    });
    std::vector<T> sorted;
    sorted.reserve(items.size());
    // Only the index is read from here on. Each index occurs once, so no item is moved from twice.
    for (const auto& o : order) sorted.push_back(std::move(items[o.second]));
    items = std::move(sorted);
}

// Parsed bounds of each turn, computed once after the turns are built (their bounds never
// change during the placing passes).
struct TurnBounds {
    std::optional<SysTime> start;
    std::optional<SysTime> end;
};

// The result runs parallel to the turns: entry i holds the bounds of turns[i], and a missing or
// unparseable time leaves that side empty. Callers use the position as the turn index, so no turn
// may be skipped.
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

// Makes one pass that returns at once on a turn containing the time and otherwise remembers the
// nearest turn so far. There is no distance limit, so an event far from the session's turns still
// gets one if some turn has a parsed time.
std::optional<std::size_t> find_by_time(const std::vector<TurnBounds>& bounds, const std::optional<std::string>& t) {
    if (!t) return std::nullopt;
    auto when = parse_rfc3339_instant(*t);
    if (!when) return std::nullopt;
    std::optional<std::size_t> best;
    std::int64_t best_distance = 0;
    for (std::size_t i = 0; i < bounds.size(); ++i) {
        const auto& b = bounds[i];
        // Both ends are inclusive and both must have parsed. When ranges overlap, the turn with
        // the lowest index wins.
        if (b.start && b.end && *b.start <= *when && *when <= *b.end) return i;
        // Distance is measured to the end even for a turn that starts later. With turns
        // 10:00-10:05 and 10:20-10:30, an event at 10:16 is 11 minutes from the first end and 14
        // from the second, so it goes to the first; at 10:19 it is 14 against 11 and goes to the
        // second.
        std::optional<SysTime> ref = b.end ? b.end : b.start;
        if (!ref) continue;
        std::int64_t d = millis_between(*ref, *when);
        // Only the size of the gap counts, so an event before the reference time competes equally
        // with one after it.
        if (d < 0) d = -d;
        if (!best || d < best_distance) {
            best = i;
            best_distance = d;
        }
    }
    return best;
}

// Creates the block on first use, so a turn with neither reasoning text nor reasoning tokens keeps
// none. The reasoning and token passes both go through here and add to the same block.
ConversationThinkingBlockData& ensure_thinking_block(ConversationTurnData& turn) {
    if (!turn.thinking_block) turn.thinking_block = ConversationThinkingBlockData{};
    return *turn.thinking_block;
}

// Two missing values are equal, but a missing value differs from an empty string.
bool same_opt(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

// Finds the turn of a stored row: by its trimmed turn id, else by its time.
class Placer {
public:
    // Copies the ids and parses the bounds up front. Adding texts or events to the turns later
    // does no harm, but reordering them or changing their number would make the returned indexes
    // wrong.
    explicit Placer(const std::vector<ConversationTurnData>& turns) : bounds_(parse_bounds(turns)) {
        for (std::size_t i = 0; i < turns.size(); ++i) by_id_.emplace(turns[i].turn_id, i);
    }
    std::optional<std::size_t> place(const std::optional<std::string>& turn_id,
                                     const std::optional<std::string>& event_time) const {
        // An id that matches no turn is not an error: the row falls through to its time. A row
        // with no known id and no usable time gets no turn, and the placing passes then drop it.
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
    // On equal times the slot keeps the text it already has. Since instants are compared,
    // 10:00+02:00 replaces a stored 09:00Z on the same day, because it is 08:00Z.
    if (compare_optional_timestamps(value, slot) < 0) slot = value;
}

void merge_turn_end(std::optional<std::string>& slot, const std::string& value) {
    if (trim(value).empty()) return;
    if (!slot) {
        slot = value;
        return;
    }
    // The mirror of the start: only a strictly later time replaces the slot.
    if (compare_optional_timestamps(value, slot) > 0) slot = value;
}

std::optional<std::size_t> find_turn_index_by_event_time(const std::vector<ConversationTurnData>& turns,
                                                         const std::optional<std::string>& event_time) {
    return find_by_time(parse_bounds(turns), event_time);
}

void append_turn_event_if_missing(ConversationTurnData& turn, ConversationTurnEventData event) {
    // Timestamp, title and details are left out of the comparison, so the same message seen at two
    // times is kept once, with the time and wording of whichever was added first.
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
    // Reads the turn's own field because the parameter was moved from above. The prompt takes the
    // turn's start as its time and the response takes the turn's end.
    t.human_input.timestamp = t.started_at;
    t.tool_calls = std::move(tool_calls);
    t.agent_response.label = "Response";
    t.agent_response.timestamp = t.completed_at;
    return t;
}

// Works in two stages: the messages are first sorted into per-turn piles in row order, then each
// turn is filled from its pile. The split is needed because which prompt or output is the last is
// known only after the whole list has been read. The texts and output times are moved out of the
// messages.
void place_conversation_texts(std::vector<StoredConversationText>& messages,
                              std::vector<ConversationTurnData>& turns) {
    if (turns.empty()) return;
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
    // Parallel to the turns, so the index the placer returns selects the pile as well.
    std::vector<Work> work(turns.size());
    Placer placer(turns);

    for (StoredConversationText& message : messages) {
        std::string text(trim(message.content));
        if (text.empty()) continue;
        auto idx = placer.place(message.turn_id, message.event_time);
        if (!idx) continue;
        Work& w = work[*idx];
        auto& event_time = message.event_time;
        const std::string& type = message.content_type;
        if (type == "output_text") {
            w.outputs.push_back({std::move(text), std::move(event_time), message.sequence});
            // From here on, input for this turn counts as sent while it was working. This follows
            // the order of the rows, not their times, so the caller's row order decides what is a
            // prompt.
            w.output_seen = true;
        } else if (type == "input_text") {
            // Input that begins with one of these tags is dropped: it becomes neither a prompt nor
            // a late input. The text is already trimmed, so leading blanks do not hide a tag.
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
            // The last prompt before any output is taken as what the user asked, and those before
            // it as context. With three prompts, the first two become session context and the
            // third the user input.
            if (p + 1 < w.prompts.size()) turn.human_input.session_context_texts.push_back(std::move(w.prompts[p]));
            else turn.human_input.user_input_texts.push_back(std::move(w.prompts[p]));
        }
        for (std::size_t o = 0; o < w.outputs.size(); ++o) {
            // The last output is the turn's response; earlier ones become steps in the activity
            // list. A single output therefore adds no activity item.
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
        // Runs even for a turn that received no messages, so its calls still appear in the
        // activity list.
        for (std::size_t c = 0; c < turn.tool_calls.size(); ++c) {
            const auto& call = turn.tool_calls[c];
            ConversationTurnActivityData item;
            item.item_type = "tool_call";
            item.timestamp = call.started_at ? call.started_at : call.completed_at;
            item.tool_call_id = call.call_id;
            // Keeps calls with equal times in the order they have in tool_calls. The value is
            // temporary and is overwritten after the sort.
            item.sequence = 1000000 + static_cast<std::int64_t>(c);
            turn.activity_items.push_back(std::move(item));
        }
        {
            // Here a missing value sorts first, the reverse of the time keys.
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
                    // At equal times an assistant output goes before a tool call; the sequence is
                    // then compared only between items of the same kind.
                    bool ao = a.item_type == "assistant_output", bo = b.item_type == "assistant_output";
                    if (ao != bo) return ao;
                    if (a.sequence != b.sequence) return a.sequence < b.sequence;
                    c = opt_cmp(a.tool_call_id, b.tool_call_id);
                    if (c) return c < 0;
                    return opt_cmp(a.assistant_output_text, b.assistant_output_text) < 0;
                });
            // Replaces the sorting numbers with the final positions, counted from 0, and so must
            // follow the sort.
            for (std::size_t k = 0; k < turn.activity_items.size(); ++k)
                turn.activity_items[k].sequence = static_cast<std::int64_t>(k);
        }
        // Late inputs become events rather than prompts. Going through the duplicate check means a
        // message repeated within the turn is shown once.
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
}

// Must run after the conversation texts are placed: a user message is judged against the prompts
// the turn already holds. Rows of a type not handled below are ignored.
void place_turn_events(std::vector<StoredTurnEvent>& events, std::vector<ConversationTurnData>& turns) {
    if (turns.empty()) return;
    Placer placer(turns);
    for (StoredTurnEvent& row : events) {
        auto idx = placer.place(row.turn_id, row.event_time);
        if (!idx) continue;
        ConversationTurnData& turn = turns[*idx];
        const std::string& type = row.event_type;
        ConversationTurnEventData e;
        e.timestamp = row.event_time;
        if (type == "model_changed") {
            e.from_model = row.from_model;
            e.to_model = row.to_model;
            e.event_type = "model_changed";
            e.title = "Model Changed";
            // Both names are needed for the full sentence; if either is missing the general
            // wording is used, while the one that is known stays in its field.
            e.details = (e.from_model && e.to_model)
                            ? fmt::format("Model switched from {} to {}.", *e.from_model, *e.to_model)
                            : std::string("Model changed for this turn.");
        } else if (type == "turn_aborted") {
            const auto& reason = row.reason;
            std::string trimmed = reason ? std::string(trim(*reason)) : std::string();
            e.event_type = "turn_aborted";
            e.title = "Turn Interrupted";
            // A blank reason counts as none, so the details never show empty brackets.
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
            const auto& message = row.message;
            std::string trimmed = message ? std::string(trim(*message)) : std::string();
            if (trimmed.empty()) continue;
            auto matches = [&](const std::vector<std::string>& texts) {
                return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return trim(t) == trimmed; });
            };
            // The same prompt can be stored both as a message and as an event; a match in either
            // list means it is already shown.
            if (matches(turn.human_input.user_input_texts) || matches(turn.human_input.session_context_texts)) continue;
            // Some clients write a prompt only as this event (the desktop app): then it is the prompt.
            if (turn.human_input.user_input_texts.empty()) {
                // This fills the slot, so a second, different user message for the same turn
                // becomes an event below.
                turn.human_input.user_input_texts.push_back(std::move(trimmed));
                continue;
            }
            e.event_type = "user_input_while_working";
            e.title = "User Input While Working";
            e.details = "Additional user message captured while this turn was active.";
            // If this text was already added as late input by the text pass, type and message are
            // equal and the append below drops this copy, although its details differ.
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
                // Events without a time go last; equal times fall back to title and then type.
                int c = compare_keys(ka, kb);
                if (c) return c < 0;
                c = compare_bytes(a.title, b.title);
                if (c) return c < 0;
                return compare_bytes(a.event_type, b.event_type) < 0;
            });
    }
}

void place_reasoning(std::vector<StoredReasoning>& reasoning, std::vector<ConversationTurnData>& turns) {
    if (turns.empty()) return;
    Placer placer(turns);
    for (StoredReasoning& row : reasoning) {
        // A view into the row's content, which must stay in place until the text is copied into
        // the block below.
        std::string_view trimmed = trim(row.content);
        if (trimmed.empty()) continue;
        auto idx = placer.place(row.turn_id, row.event_time);
        if (!idx) continue;
        ensure_thinking_block(turns[*idx]).blocks.push_back({row.sequence, std::move(row.event_time), std::string(trimmed)});
    }
}

// Matches by time alone, without turn ids. The scan stops at the first row that is not before the
// turn's end, so the rows must arrive in time order for that to be the nearest one. For a turn
// ending 10:05 and responses at 10:04, 10:06 and 10:09, the counts of 10:06 are taken.
void place_token_counts(std::vector<StoredResponseTokens>& responses, std::vector<ConversationTurnData>& turns) {
    struct Row {
        std::string occurred_at;
        std::optional<SysTime> instant;
        std::optional<std::int64_t> input, cached, output, reasoning;
    };
    std::vector<Row> rows;
    rows.reserve(responses.size());
    for (StoredResponseTokens& response : responses) {
        Row r;
        r.occurred_at = std::move(response.occurred_at);
        r.instant = parse_rfc3339_instant(r.occurred_at);
        r.input = response.input;
        r.cached = response.cached;
        r.output = response.output;
        r.reasoning = response.reasoning;
        rows.push_back(std::move(r));
    }
    if (rows.empty()) return;
    for (auto& turn : turns) {
        // A turn without an end has nothing to match against and keeps its counts and flag
        // untouched.
        if (!turn.completed_at) continue;
        auto end = parse_rfc3339_instant(*turn.completed_at);
        // Instants when both parse, bytes otherwise.
        const Row* match = nullptr;
        for (const auto& r : rows) {
            bool not_less = (end && r.instant) ? !(*r.instant < *end) : !(r.occurred_at < *turn.completed_at);
            if (not_less) {
                // The row is not used up: two turns that both end before it, with no other
                // response between, get the same counts.
                match = &r;
                break;
            }
        }
        if (!match) continue;
        turn.tokens_from_telemetry = true;
        // A count the row lacks is stored as 0, while the flag above still marks the turn as
        // having telemetry.
        turn.human_input.input_tokens = match->input.value_or(0);
        turn.human_input.cached_input_tokens = match->cached.value_or(0);
        turn.agent_response.output_tokens = match->output.value_or(0);
        // A count of zero or none does not create a thinking block just to hold it.
        if (match->reasoning && *match->reasoning >= 1) ensure_thinking_block(turn).reasoning_tokens = *match->reasoning;
    }
}

}  // namespace
}  // namespace conversation

namespace conversation {
namespace {

// The turns of a session with their tool calls, bounds and numbers, before any text is placed:
// every view that names a turn by its number takes it from here. Without `with_texts` the calls
// carry no arguments or output (the numbering needs neither).
std::vector<ConversationTurnData> numbered_turns(ConversationRows& rows) {
    struct KeySlots {
        std::vector<ConversationToolCallData> calls;
        std::optional<std::string> start, end;
    };
    // One entry per future turn. Calls and marks meet here under the same id, whichever is read
    // first.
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
        // The first time seen for an id is both its earliest and its latest; later ones can only
        // widen the span.
        auto [span, added] = call_time_spans.try_emplace(turn_id, *t, *t);
        if (added) return;
        if (*t < span->second.first) span->second.first = *t;
        if (span->second.second < *t) span->second.second = *t;
    };

    {
        for (StoredConversationCall& row : rows.calls) {
            ConversationToolCallData c;
            c.call_id = std::move(row.call_id);
            const auto& turn_id = row.turn_id;
            const auto& event_time = row.event_time;
            c.tool_name = std::move(row.tool_name);
            c.arguments = std::move(row.arguments);
            // Measured on the moved-in copy, since the row's string has been moved from by now.
            c.arguments_byte_size = static_cast<std::int64_t>(c.arguments.size());
            c.output = std::move(row.output);
            // Taken from the row rather than measured, so it does not depend on the output text
            // having been loaded.
            c.output_byte_size = row.output_bytes;
            c.command_category = std::move(row.command_category);
            c.extracted_command = std::move(row.extracted_command);
            auto& operation_intent = row.operation_intent;
            auto& intent_category = row.intent_category;
            c.duration_ms = row.duration_ms;
            const auto& started_at = row.started_at;
            const auto& completed_at = row.completed_at;
            // Reads fields of the call set just above, so it must stay after the output, size and
            // duration.
            c.status = detect_tool_call_status(c.output, c.output_byte_size, c.duration_ms, row.exit_code);
            // The label is the stored intent if there is one, else the extracted command, else the
            // tool name, so it is always set.
            std::optional<std::string> label = operation_intent   ? operation_intent
                                               : c.extracted_command ? c.extracted_command
                                                                     : std::optional<std::string>(c.tool_name);
            c.operation_intent = label;
            c.intent_category = std::move(intent_category);
            // The row's event time stands in for a missing start or end. With only an event time,
            // the call begins and ends at that moment.
            c.started_at = started_at ? started_at : event_time;
            c.completed_at = completed_at ? completed_at : event_time;
            if (has_text(turn_id)) {
                keys.try_emplace(*turn_id);
                widen_span(*turn_id, started_at ? started_at : event_time);
                widen_span(*turn_id, completed_at ? completed_at : event_time);
            }
            // A call without a turn id still needs a turn, so its start time, else its event time,
            // else its own id becomes the key. Such calls with exactly the same time text share
            // one turn; with neither time, a call c7 is keyed "call-c7".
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
        for (StoredTurnMark& mark : rows.marks) {
            auto& id = mark.turn_id;
            if (!has_text(id)) continue;
            // The turn is created before the time is checked, so a message or event without a time
            // still makes one.
            if (mark.makes_turn) keys.try_emplace(*id);
            auto& t = mark.event_time;
            if (!has_text(t)) continue;
            auto [span, added] = text_spans.try_emplace(*id, *t, *t);
            if (added) continue;
            if (*t < span->second.first) span->second.first = *t;
            if (span->second.second < *t) span->second.second = std::move(*t);
        }
        for (auto& [id, text_span] : text_spans) {
            std::optional<std::string> lo = std::move(text_span.first), hi = std::move(text_span.second);
            if (auto span = call_time_spans.find(id); span != call_time_spans.end()) {
                // Joins the two sources of times for the id. With marks from 10:01 to 10:07 and
                // calls from 10:00 to 10:05, the span becomes 10:00 to 10:07.
                if (span->second.first < *lo) lo = span->second.first;
                if (*hi < span->second.second) hi = span->second.second;
                // Removes the id so that the loop after this one handles just those that had no
                // timed marks.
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
    // The index 0 is a placeholder; the real number is known only after the sort below.
    for (auto& [key, slots] : keys)
        turns.push_back(build_conversation_turn(key, 0, slots.start, slots.end, std::move(slots.calls)));
    stable_sort_keyed(
        turns,
        [](const ConversationTurnData& t) { return std::make_pair(make_key(t.started_at), make_key(t.completed_at)); },
        [](const auto& ka, const ConversationTurnData& a, const auto& kb, const ConversationTurnData& b) {
            // Orders by start, then end, then id. The id makes the order, and so the numbers, the
            // same on each run when times tie; a turn without a start comes after the dated ones.
            int c = compare_keys(ka.first, kb.first);
            if (c) return c < 0;
            c = compare_keys(ka.second, kb.second);
            if (c) return c < 0;
            return a.turn_id < b.turn_id;
        });
    // Numbering must follow the sort and include turns without calls, or the label and index would
    // not match the order shown.
    for (std::size_t i = 0; i < turns.size(); ++i) {
        turns[i].turn_index = static_cast<std::int64_t>(i + 1);
        turns[i].human_input.label = fmt::format("Turn {}", i + 1);
    }
    return turns;
}

}  // namespace
}  // namespace conversation


namespace conversation {

// Takes the rows by value because the steps move texts out of them. The turns must be complete and
// sorted first, since the later passes address them by index and time, and texts must come before
// events so that repeated prompts are recognised.
std::vector<ConversationTurnData> rebuild_turns(ConversationRows rows) {
    auto turns = numbered_turns(rows);
    place_conversation_texts(rows.messages, turns);
    place_turn_events(rows.events, turns);
    place_reasoning(rows.reasoning, turns);
    place_token_counts(rows.responses, turns);
    return turns;
}

// Uses the same numbering step as the full rebuild, which keeps both views in agreement as long as
// they get the same calls and marks. If a call id occurs in several turns, emplace keeps the
// first, which is the lowest turn number.
std::unordered_map<std::string, std::int64_t> call_turn_numbers(ConversationRows rows) {
    std::unordered_map<std::string, std::int64_t> numbers;
    for (const auto& turn : numbered_turns(rows))
        for (const auto& call : turn.tool_calls) numbers.emplace(call.call_id, turn.turn_index);
    return numbers;
}

}  // namespace conversation
}  // namespace quorvane
