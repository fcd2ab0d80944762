// The cloud's session list and session detail, read strictly into their records: an object (unknown
// members dropped, a missing optional member is none) or an array of the members in order; a
// duplicate member, a missing required one or a value of the wrong type rejects the whole reply.
// A listed version's title and project on this device are no part of the reply and never read
// from it (the array form has the cloud's 11 members).
#pragma once

#include <string_view>

#include "cloud_sync/sync_support.h"
#include "core/error.h"
#include "models/cloud_sync_records.h"

namespace quorvane::cloud_sync {

// Errors carry the reader's reason ("missing field `turns`", "invalid type: ..., expected struct
// CloudSessionListItem").
Result<CloudSessionListSnapshot> read_cloud_session_list(std::string_view body);
Result<CloudSessionDetailSnapshot> read_cloud_session_detail(std::string_view body);

// The page sent when nothing was asked of the cloud: no sessions, a total of 0, our own words.
CloudSessionListSnapshot empty_cloud_session_list();

}  // namespace quorvane::cloud_sync
