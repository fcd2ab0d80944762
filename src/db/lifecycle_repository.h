// The start-up steps of a store that is being made: a new file that no other connection opens
// until it is published (the first capture of a new store). Database::initialize is the form
// every other store is brought up to date with.
#pragma once

#include <string_view>

#include "core/error.h"
#include "db/connection.h"

namespace quorvane {

// The steps of Database::initialize on the caller's connection, leaving its journal mode and
// safety level as the caller set them.
Status initialize_unpublished_store(db::Connection& conn);

// Records that the stored shell calls follow these classification rules: for a store whose calls
// were all classified under them, such as one that holds none yet.
Status stamp_shell_call_intent_rules(db::Connection& conn, std::string_view rules_version);

// Drops the indexes of the captured rows that the session write path does not look rows up by,
// for a writer that stores a whole history into a store no one reads meanwhile: one index built
// from the finished table costs less than keeping it row by row. initialize_unpublished_store
// builds them again.
Status suspend_capture_read_indexes(db::Connection& conn);

}  // namespace quorvane
