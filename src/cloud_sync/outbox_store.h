// The session versions and their uploads as rows: queueing a version, the due rows of a pass, the
// workspace gate's blocking, and every state change of an outbox row. Each function works on the
// connection it is given; times are the store's one UTC writer's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/time.h"
#include "db/connection.h"

namespace quorvane::cloud_sync {

inline constexpr std::size_t kMaxDueRowsPerPass = 24;
inline constexpr std::string_view kProjectionFailedMessage = "Projection failed. Upload retry has been scheduled.";

struct PendingOutboxRow {
    std::int64_t outbox_id = 0;
    std::int64_t manifest_id = 0;
    std::string session_id;
    std::string version_sha256;
    std::string source_path;
    std::optional<std::string> source_path_fingerprint;
    std::string started_at;
    std::string updated_at;
    std::int64_t uncompressed_bytes = 0;
    std::int64_t retry_count = 0;
};

// The size and modification time of a file, as seen just before it was read.
struct SourceStamp {
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const SourceStamp&) const = default;
};
// None unless the path names a regular file (a FIFO or device is never opened).
std::optional<SourceStamp> regular_file_stamp(const std::filesystem::path& path);

// The stamp recorded when the newest version of this session at this path was queued.
Result<std::optional<SourceStamp>> last_queued_stamp(db::Connection& conn, std::string_view workspace_id,
                                                     std::string_view session_id, std::string_view source_path);

struct VersionToQueue {
    std::string workspace_id;
    std::string session_id;   // trimmed
    std::string source_path;  // trimmed
    std::string version_sha256;
    std::string path_fingerprint;
    std::optional<std::string> started_at;
    std::optional<std::string> updated_at;
    std::int64_t uncompressed_bytes = 0;
    std::optional<SourceStamp> stamp;
};
// Upserts the manifest row (an existing version keeps its cloud columns) and adds a "queued"
// outbox row unless the version has one, in one transaction. Returns the manifest row id.
Result<std::int64_t> queue_version(db::Connection& conn, const VersionToQueue& version, SysTime now);

// A session whose file changed, to be queued by the next pass without being read now.
struct UnqueuedSession {
    std::string session_id;
    std::string source_path;
    std::optional<std::string> started_at;
    std::optional<std::string> updated_at;
    std::int64_t changes = 0;  // how often it was noted: a note taken after the read is not forgotten
};
Status note_unqueued_session(db::Connection& conn, std::string_view workspace_id, const UnqueuedSession& session);
Result<std::vector<UnqueuedSession>> unqueued_sessions(db::Connection& conn, std::string_view workspace_id);
// Forgets the note unless it was taken again since it was read.
Status forget_unqueued_session(db::Connection& conn, std::string_view workspace_id, const UnqueuedSession& session);

Result<std::vector<PendingOutboxRow>> load_pending_outbox_rows(db::Connection& conn, std::string_view workspace_id,
                                                               SysTime now, std::size_t limit = kMaxDueRowsPerPass);
// The due row of one manifest, whatever its retry time; none when it is final.
Result<std::optional<PendingOutboxRow>> pending_row_of_manifest(db::Connection& conn, std::int64_t manifest_id);
Status block_workspace_outbox_rows(db::Connection& conn, std::string_view workspace_id, std::string_view reason,
                                   SysTime now);
Status unblock_workspace_outbox_rows(db::Connection& conn, std::string_view workspace_id, SysTime now);

// The outbox says which versions one cloud account's history holds: the account named by the
// setting kOutboxOwnerPrefix + workspace. For any other person every version of the workspace is
// queued again (a version settled as superseded stays so) and the cloud's answers kept for the
// previous account are forgotten, so a second account on this device gets the device's sessions
// instead of reading another account's uploads as its own. True when it re-queued.
inline constexpr std::string_view kOutboxOwnerPrefix = "cloud_sync_outbox_person:";
Result<bool> adopt_outbox_for_person(db::Connection& conn, std::string_view workspace_id, std::string_view person,
                                     SysTime now);

Status mark_outbox_uploading(db::Connection& conn, std::int64_t outbox_id, SysTime now);
Status mark_outbox_superseded(db::Connection& conn, std::int64_t outbox_id, SysTime now);
Status update_outbox_status_for_projection(db::Connection& conn, std::int64_t outbox_id, std::string_view status,
                                           const std::optional<std::string>& succeeded_at, SysTime now);
Status record_outbox_failure(db::Connection& conn, std::string_view workspace_id, std::int64_t outbox_id,
                             std::int64_t retry_count, std::string_view message, SysTime now);

// Counts the workspace's outbox rows in the given statuses.
Result<std::int64_t> count_outbox_statuses(db::Connection& conn, std::string_view workspace_id,
                                           std::initializer_list<std::string_view> statuses);

}  // namespace quorvane::cloud_sync
