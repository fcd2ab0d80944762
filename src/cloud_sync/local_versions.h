// A capture's queueing of session versions in bulk: each version read and hashed as the session
// is stored, all of a group's written together when the group commits (a transaction for each
// version cost an eighth of a first capture). Upload passes queue one at a time (engine.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_sync/outbox_store.h"
#include "core/error.h"
#include "core/hash.h"
#include "core/time.h"
#include "db/connection.h"

namespace quorvane::cloud_sync {

// The version enqueue_local_session_version queues, not written: none for a blank id or path, a
// path that names no regular file, or a file whose size and modification time are those recorded
// when it was last queued. `read` is the file's digest when the caller read it already; it is used
// only while the file's size and modification time are still those it was taken at.
Result<std::optional<VersionToQueue>> local_session_version(db::Connection& conn, std::string_view session_id,
                                                            std::string_view source_path,
                                                            const std::optional<std::string>& started_at,
                                                            const std::optional<std::string>& updated_at,
                                                            const std::optional<FileSha256>& read);

// queue_version for each version in order, all in one transaction (a savepoint inside the
// caller's): the rows and their order are those queuing them one by one leaves.
Status queue_versions(db::Connection& conn, const std::vector<VersionToQueue>& versions, SysTime now);

}  // namespace quorvane::cloud_sync
