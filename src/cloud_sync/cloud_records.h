// The cloud's session list and session detail, read by the records' rules and handed to the page as
// read: members in record order, every member written, a missing optional one as null, unknown
// members dropped. A reply is an object or an array of the members in order; a duplicate member,
// a missing required one or a value of the wrong type rejects the whole reply.
#pragma once

#include <string_view>

#include "cloud_sync/sync_support.h"
#include "core/error.h"
#include "core/json.h"

namespace quorvane::cloud_sync {

// Errors carry the reader's reason ("missing field `turns`", "invalid type: ..., expected struct
// CloudSessionListItem").
Result<OrderedJson> read_cloud_session_list(std::string_view body);
Result<OrderedJson> read_cloud_session_detail(std::string_view body);

// The page sent when nothing was asked of the cloud: no sessions, a total of 0, our own words.
OrderedJson empty_cloud_session_list();

}  // namespace quorvane::cloud_sync
