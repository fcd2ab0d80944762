// The conversation rebuild: the turns of one session made from its stored rows, and the pieces
// of it the tests reach.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/conversation_repository.h"
#include "models/conversation.h"

namespace quorvane::conversation {

// The turns of the rows, numbered from 1 in time order, each with its calls, prompts, responses,
// events, reasoning and the token counts of the first completed response at or after its end.
std::vector<ConversationTurnData> rebuild_turns(ConversationRows rows);

// Each call's turn number as rebuild_turns numbers the turns (turns without calls count); the
// rows need only the calls and the marks.
std::unordered_map<std::string, std::int64_t> call_turn_numbers(ConversationRows rows);

// -1 / 0 / 1. Missing and blank are alike and sort after present times; two times that parse
// as RFC 3339 compare as instants, otherwise their trimmed texts compare by bytes.
int compare_optional_timestamps(const std::optional<std::string>& a, const std::optional<std::string>& b);

// Keep the earliest (start) or latest (end) time in a slot; a blank value changes nothing.
void merge_turn_start(std::optional<std::string>& slot, const std::string& value);
void merge_turn_end(std::optional<std::string>& slot, const std::string& value);

// The turn whose range holds t, else the one whose end (else start) is nearest; ties go to the
// earlier turn. None when t is absent or unparseable, or no turn has a parseable time.
std::optional<std::size_t> find_turn_index_by_event_time(const std::vector<ConversationTurnData>& turns,
                                                         const std::optional<std::string>& event_time);

// Adds the event unless one with the same type, message, reason and models is already there.
void append_turn_event_if_missing(ConversationTurnData& turn, ConversationTurnEventData event);

}  // namespace quorvane::conversation
