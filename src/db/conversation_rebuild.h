// The pieces of the conversation rebuild that do not touch the store, exposed for tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "models/conversation.h"

namespace quorvane::conversation {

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
