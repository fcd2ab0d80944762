// Start-up of the store: a file of any earlier version brought up to date, the stored shell calls
// brought up to the current classifier, and the steps of a store that is being made: a new file
// that no other connection opens until it is published (the first capture of a new store).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "db/connection.h"
#include "db/database.h"

namespace quorvane {

namespace db::lifecycle {

// Brings a file of any earlier version (or none) up to date.
Status initialize(const Database& store);

// The steps of initialize on the caller's connection, leaving its journal mode and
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

// One stored call as the refresh of its intent columns reads it.
struct StoredShellCall {
    std::string call_id;
    std::string tool_name;
    std::string arguments_json;
    std::optional<std::string> operation_intent;
    std::optional<std::string> intent_category;
    std::optional<std::string> extracted_command;
    std::optional<std::string> command_category;
};
using ShellCallReclassifier = std::function<void(StoredShellCall&)>;

// The stored shell calls, and the other calls whose category is blank or "other", each
// handed to `reclassify`, which may change its two intent columns; the changed ones are
// written back, all in one transaction with the stamp of `rules_version`. Nothing is read
// when the store's stamp is that version already: the calls were classified under those
// rules, at their capture or by an earlier refresh.
Status refresh_shell_call_intents(const Database& store, std::string_view rules_version,
                                  const ShellCallReclassifier& reclassify);

}  // namespace db::lifecycle

}  // namespace quorvane
