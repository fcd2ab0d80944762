/*
 * Keeps two linked rows in the database for a session version: a manifest row that describes it
 * and an outbox row that says how far its upload has got. A version enters through
 * local_session_version, which only reads and hashes, and then queue_version or queue_versions,
 * which write both rows. From there load_pending_outbox_rows hands out what is due,
 * mark_outbox_uploading claims a row, and update_outbox_status_for_projection or
 * record_outbox_failure settles it or sets its next try. Sessions not yet read wait in a table of
 * their own, guarded by a change counter. No state is held in memory here, so what must hold
 * together is written in one transaction.
 */
#include "cloud_sync/outbox_store.h"

#include <sys/stat.h>

#include <chrono>

#include "cloud_sync/local_versions.h"
#include "cloud_sync/sync_support.h"
#include "core/diagnostics.h"
#include "core/file_read.h"
#include "core/hash.h"
#include "core/text.h"
#include "core/time.h"
#include "db/kept_statement.h"
#include "db/settings_repository.h"
#include "db/workspace_repository.h"

namespace quorvane::cloud_sync {

// stat follows symbolic links, so a link to a regular file counts as one. A failure of stat for
// whatever reason, not just a missing file, gives none.
std::optional<SourceStamp> regular_file_stamp(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // The seconds are widened before the multiplication so the product is 64-bit: 3 s and 5 ns
    // become 3'000'000'005.
    return SourceStamp{static_cast<std::int64_t>(st.st_size),
                       static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

Result<std::optional<SourceStamp>> last_queued_stamp(db::Connection& conn, std::string_view workspace_id,
                                                     std::string_view session_id, std::string_view source_path) {
    // The path is not part of the WHERE clause on purpose: it is compared with the latest row
    // below. Filtering here would instead find the stamp of an older version after the session had
    // moved to another path and back.
    auto st = TRY(db::kept_statement(conn,
        "SELECT source_path, source_file_size, source_file_modified_ns FROM cloud_sync_session_manifests "
        "WHERE workspace_id = ?1 AND session_id = ?2 ORDER BY id DESC LIMIT 1"));
    TRY_STATUS(st->bind_all(workspace_id, session_id));
    if (!TRY(st->step())) return std::optional<SourceStamp>();
    // A row queued without a stamp has NULL in both columns and cannot vouch for the file, so it
    // counts as no stamp and the caller reads the file.
    if (st->text(0) != source_path || st->is_null(1) || st->is_null(2)) return std::optional<SourceStamp>();
    return std::optional<SourceStamp>(SourceStamp{st->int64(1), st->int64(2)});
}

namespace {

// One version's manifest and outbox rows, on the caller's transaction; the manifest's id.
Result<std::int64_t> write_version(db::Connection& conn, const VersionToQueue& v, const std::string& now) {
    // Size and time come from the same optional, so the two columns are either both set or both
    // NULL, as last_queued_stamp expects.
    const std::optional<std::int64_t> size = v.stamp ? std::optional(v.stamp->size) : std::nullopt;
    const std::optional<std::int64_t> mtime = v.stamp ? std::optional(v.stamp->modified_ns) : std::nullopt;
    std::int64_t manifest_id = 0;
    {
        // RETURNING gives the id on insert and on update alike, while SQLite's last insert rowid
        // would not change on the update path. ?9 fills both timestamps of a new row; a conflict
        // moves updated_at only and leaves created_at. The new stamp is stored even when the
        // content hash is known, so a file that was merely touched is not hashed again next time.
        auto manifest = TRY(db::kept_statement(conn,
            "INSERT INTO cloud_sync_session_manifests (workspace_id, session_id, session_version_sha256, source_path, "
            "source_path_fingerprint, parsed_started_at, parsed_updated_at, uncompressed_bytes, created_at, updated_at, "
            "source_file_size, source_file_modified_ns) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9, ?10, ?11) "
            "ON CONFLICT (workspace_id, session_id, session_version_sha256) DO UPDATE SET "
            "source_path = excluded.source_path, source_path_fingerprint = excluded.source_path_fingerprint, "
            "parsed_started_at = excluded.parsed_started_at, parsed_updated_at = excluded.parsed_updated_at, "
            "uncompressed_bytes = excluded.uncompressed_bytes, updated_at = excluded.updated_at, "
            "source_file_size = excluded.source_file_size, source_file_modified_ns = excluded.source_file_modified_ns "
            "RETURNING id"));
        TRY_STATUS(manifest->bind_all(v.workspace_id, v.session_id, v.version_sha256, v.source_path, v.path_fingerprint,
                                      v.started_at, v.updated_at, v.uncompressed_bytes, now, size, mtime));
        if (!TRY(manifest->step())) return Error("queued session version vanished from the manifest table");
        // The id has to be taken before the statement moves on, because a column value belongs to
        // the current row.
        manifest_id = manifest->int64(0);
        TRY_STATUS(manifest->run());
    }
    // DO NOTHING leaves an existing outbox row exactly as it is. Queueing a version that is
    // already projected therefore does not upload it again, and one waiting after a failure keeps
    // its retry time.
    TRY_STATUS(db::execute_kept(conn,
        "INSERT INTO cloud_sync_upload_outbox (workspace_id, session_manifest_id, outbox_status, created_at, "
        "updated_at) VALUES (?1, ?2, 'queued', ?3, ?3) ON CONFLICT (workspace_id, session_manifest_id) DO NOTHING",
        v.workspace_id, manifest_id, now));
    return manifest_id;
}

}  // namespace

// The id comes back whether the manifest was inserted or updated, and also when its outbox row was
// there already, so it is no sign that something new was queued.
Result<std::int64_t> queue_version(db::Connection& conn, const VersionToQueue& v, SysTime at) {
    return conn.deferred_transaction([&]() -> Result<std::int64_t> { return write_version(conn, v, format_fixed_timestamp(at)); });
}

Status queue_versions(db::Connection& conn, const std::vector<VersionToQueue>& versions, SysTime at) {
    // An empty batch returns before a transaction is opened.
    if (versions.empty()) return ok_status();
    return conn.deferred_transaction([&]() -> Status {
        const std::string now = format_fixed_timestamp(at);
        // The first failing version ends the loop with its error, which makes the whole batch fail
        // rather than skip one entry. The manifest ids are not needed here and are dropped.
        for (const VersionToQueue& v : versions) TRY(write_version(conn, v, now));
        return ok_status();
    });
}

// The checks run from cheap to costly: blank arguments, then the file's stamp against the last
// queued one, then a digest the caller may hold, and only then a read of the whole file. The
// result still has to go to queue_version or queue_versions.
Result<std::optional<VersionToQueue>> local_session_version(db::Connection& conn, std::string_view session_id,
                                                            std::string_view source_path,
                                                            const std::optional<std::string>& started_at,
                                                            const std::optional<std::string>& updated_at,
                                                            const std::optional<FileSha256>& read) {
    const std::string id(trim(session_id));
    const std::string stored_path(trim(source_path));
    if (id.empty() || stored_path.empty()) return std::optional<VersionToQueue>();
    // The file is opened by the path as given, while the trimmed form is what gets stored.
    // last_queued_stamp must be asked with the trimmed one, or it would not match its own rows.
    const std::filesystem::path path{std::string(source_path)};
    const std::string workspace_id = TRY(active_workspace_id(conn));
    // A FIFO or device under the sessions folder is never opened; a vanished file is not an error.
    const auto stamp = regular_file_stamp(path);
    if (!stamp) return std::optional<VersionToQueue>();
    // Both sides are optionals and the right one is set here, so a session with no recorded stamp
    // compares unequal and goes on. Size and time must both match: a file rewritten at the same
    // length but a later time is read again.
    if (TRY(last_queued_stamp(conn, workspace_id, id, stored_path)) == stamp) return std::optional<VersionToQueue>();
    std::string content_sha256;
    std::int64_t content_size = 0;
    // A digest taken at 100 bytes does not describe a file that now has 140, so the stamp just
    // taken must agree in both parts before the hash is reused.
    if (read && read->size == stamp->size && read->modified_ns == stamp->modified_ns) {
        content_sha256 = read->hex;
        content_size = read->size;
    } else {
        // The stamp was taken before this read. If the file grows meanwhile, the older stamp is
        // what gets recorded, and the next call sees a difference and reads again; a stamp taken
        // afterwards could hide the added bytes.
        auto bytes = read_regular_file(path, kMaxInflatedArchiveBytes);
        if (!bytes) {
            // A second look tells two failures apart: a file that vanished since the first stat
            // gives none, while one that is still there but could not be read is an error.
            if (!regular_file_stamp(path)) return std::optional<VersionToQueue>();
            return Error::format("failed to read session source {}", path.string());
        }
        content_sha256 = sha256_hex(*bytes);
        // Counts the bytes that were hashed, which can differ from stamp->size when the file
        // changed in between, so size and hash describe the same content.
        content_size = static_cast<std::int64_t>(bytes->size());
    }
    return std::optional<VersionToQueue>(VersionToQueue{workspace_id, id, stored_path, std::move(content_sha256),
                                                        sha256_hex(source_path), started_at, updated_at, content_size,
                                                        stamp});
}

// The changes value in the argument is ignored: a first note stores 1 and each later one adds 1 to
// the row. Three notes leave one row with a count of 3 and the path and times of the last.
Status note_unqueued_session(db::Connection& conn, std::string_view workspace_id, const UnqueuedSession& s) {
    return conn.execute(
        "INSERT INTO cloud_sync_unqueued_sessions (workspace_id, session_id, source_path, started_at, updated_at, "
        "changes) VALUES (?1, ?2, ?3, ?4, ?5, 1) ON CONFLICT (workspace_id, session_id) DO UPDATE SET "
        "source_path = excluded.source_path, started_at = excluded.started_at, updated_at = excluded.updated_at, "
        "changes = changes + 1",
        workspace_id, s.session_id, s.source_path, s.started_at, s.updated_at);
}

// The changes count of each entry must go back unaltered to forget_unqueued_session, which uses it
// to recognise the note that was read.
Result<std::vector<UnqueuedSession>> unqueued_sessions(db::Connection& conn, std::string_view workspace_id) {
    std::vector<UnqueuedSession> out;
    auto st = TRY(conn.prepare(
        "SELECT session_id, source_path, started_at, updated_at, changes FROM cloud_sync_unqueued_sessions "
        "WHERE workspace_id = ?1 ORDER BY session_id"));
    TRY_STATUS(st.bind_all(workspace_id));
    while (TRY(st.step())) out.push_back({st.text(0), st.text(1), st.opt_text(2), st.opt_text(3), st.int64(4)});
    return out;
}

// A note read at count 2 and taken again meanwhile stands at 3, so this delete matches nothing and
// the newer change stays for a later pass.
Status forget_unqueued_session(db::Connection& conn, std::string_view workspace_id, const UnqueuedSession& s) {
    return conn.execute(
        "DELETE FROM cloud_sync_unqueued_sessions WHERE workspace_id = ?1 AND session_id = ?2 AND changes = ?3",
        workspace_id, s.session_id, s.changes);
}

namespace {

// Shared by both queries below, which append their own WHERE, hence the trailing space. The column
// order is the one pending_row reads by position. Each time falls back to the other and then to
// now, so a version with only parsed_updated_at shows that time as its start too.
constexpr std::string_view kPendingColumns =
    "SELECT o.id, o.session_manifest_id, m.session_id, m.session_version_sha256, m.source_path, "
    "m.source_path_fingerprint, COALESCE(m.parsed_started_at, m.parsed_updated_at, datetime('now')), "
    "COALESCE(m.parsed_updated_at, m.parsed_started_at, datetime('now')), m.uncompressed_bytes, o.retry_count "
    "FROM cloud_sync_upload_outbox o JOIN cloud_sync_session_manifests m ON m.id = o.session_manifest_id ";

// The numbers are positions in kPendingColumns; change both together. Only the fingerprint in
// column 5 is read as optional, since the COALESCE of both times ends in a value that is not NULL.
PendingOutboxRow pending_row(const db::Statement& st) {
    return {st.int64(0), st.int64(1), st.text(2), st.text(3), st.text(4), st.opt_text(5),
            st.text(6),  st.text(7),  st.int64(8), st.int64(9)};
}

}  // namespace

QV_GCC12_STRING_MOVE_BEGIN
Result<std::vector<PendingOutboxRow>> load_pending_outbox_rows(db::Connection& conn, std::string_view workspace_id,
                                                               SysTime now, std::size_t limit) {
    // 'uploading' is in the list so that a row whose upload was cut off after
    // mark_outbox_uploading is found again. A NULL retry time means due at once. The most recently
    // updated sessions come first, so when more rows are due than the limit allows, the older ones
    // wait.
    auto st = TRY(conn.prepare(
        std::string(kPendingColumns) +
        "WHERE o.workspace_id = ?1 AND m.workspace_id = ?1 AND o.outbox_status IN ('queued', 'failed', "
        "'awaiting_projection', 'pending', 'in_progress', 'uploading', 'blocked') AND (o.next_retry_at IS NULL OR "
        "o.next_retry_at <= ?2) ORDER BY COALESCE(m.parsed_updated_at, m.parsed_started_at, m.updated_at) DESC, "
        "o.id DESC LIMIT ?3"));
    TRY_STATUS(st.bind_all(workspace_id, format_fixed_timestamp(now), static_cast<std::int64_t>(limit)));
    std::vector<PendingOutboxRow> rows;
    while (TRY(st.step())) rows.push_back(pending_row(st));
    return rows;
}

// Final states are excluded here rather than the open ones listed. Manifest and workspace are the
// outbox's conflict key, so requiring equal workspaces leaves at most one row.
Result<std::optional<PendingOutboxRow>> pending_row_of_manifest(db::Connection& conn, std::int64_t manifest_id) {
    auto st = TRY(conn.prepare(std::string(kPendingColumns) +
                               "WHERE o.session_manifest_id = ?1 AND o.workspace_id = m.workspace_id AND "
                               "o.outbox_status NOT IN ('projected', 'superseded')"));
    TRY_STATUS(st.bind_all(manifest_id));
    if (!TRY(st.step())) return std::optional<PendingOutboxRow>();
    return std::optional<PendingOutboxRow>(pending_row(st));
}
QV_GCC12_STRING_MOVE_END

Status block_workspace_outbox_rows(db::Connection& conn, std::string_view workspace_id, std::string_view reason,
                                   SysTime now) {
    // 'uploading' is left out, so an upload under way keeps its state, as do final rows. The retry
    // count and retry time stay untouched.
    return conn.execute(
        "UPDATE cloud_sync_upload_outbox SET outbox_status = 'blocked', last_error = ?2, updated_at = ?3 "
        "WHERE workspace_id = ?1 AND outbox_status IN ('queued', 'failed', 'awaiting_projection', 'pending', "
        "'in_progress')",
        workspace_id, truncate_error(reason), format_fixed_timestamp(now));
}

// The state before the block is not recorded, so every blocked row restarts as 'queued', even one
// that was awaiting its projection. A retry time set earlier still holds it back.
Status unblock_workspace_outbox_rows(db::Connection& conn, std::string_view workspace_id, SysTime now) {
    return conn.execute(
        "UPDATE cloud_sync_upload_outbox SET outbox_status = 'queued', last_error = NULL, updated_at = ?2 "
        "WHERE workspace_id = ?1 AND outbox_status = 'blocked'",
        workspace_id, format_fixed_timestamp(now));
}

Result<bool> adopt_outbox_for_person(db::Connection& conn, std::string_view workspace_id, std::string_view person,
                                     SysTime at) {
    const std::string owner_key = workspace_scoped_setting_key(kOutboxOwnerPrefix, workspace_id);
    // A workspace with no recorded owner differs from every person, so the first call re-queues as
    // well. The same person again returns false with nothing written.
    if (TRY(app_setting_value(conn, owner_key)) == std::optional<std::string>(std::string(person))) return false;
    const std::string now = format_fixed_timestamp(at);
    TRY_STATUS(conn.deferred_transaction([&]() -> Status {
        TRY_STATUS(conn.execute(
            "UPDATE cloud_sync_upload_outbox SET outbox_status = 'queued', retry_count = 0, next_retry_at = NULL, "
            "last_succeeded_at = NULL, last_error = NULL, updated_at = ?2 "
            "WHERE workspace_id = ?1 AND outbox_status <> 'superseded'",
            workspace_id, now));
        // Unlike the outbox update above, this has no status filter: superseded versions lose
        // their cloud columns too.
        TRY_STATUS(conn.execute(
            "UPDATE cloud_sync_session_manifests SET cloud_manifest_id = NULL, archive_object_key = NULL, "
            "workspace_device_id = NULL, projection_status = NULL, is_canonical_version = NULL, compressed_bytes = NULL, "
            "updated_at = ?2 WHERE workspace_id = ?1",
            workspace_id, now));
        // The last pass's outcome was the other account's.
        TRY_STATUS(clear_app_setting(conn, workspace_scoped_setting_key(kLastSuccessPrefix, workspace_id)));
        TRY_STATUS(clear_app_setting(conn, workspace_scoped_setting_key(kLastErrorPrefix, workspace_id)));
        // The owner is recorded in the same transaction as the resets. Were it stored on its own
        // first, a failed reset would leave the rows unchanged and the next call would take the
        // work as done.
        return set_app_setting(conn, owner_key, person);
    }));
    return true;
}

// retry_count and next_retry_at are left as they are, so a failure of this attempt counts on from
// the earlier ones.
Status mark_outbox_uploading(db::Connection& conn, std::int64_t outbox_id, SysTime at) {
    const std::string now = format_fixed_timestamp(at);
    return conn.execute(
        "UPDATE cloud_sync_upload_outbox SET outbox_status = 'uploading', last_attempted_at = ?2, updated_at = ?2, "
        "last_error = NULL WHERE id = ?1",
        outbox_id, now);
}

Status mark_outbox_superseded(db::Connection& conn, std::int64_t outbox_id, SysTime now) {
    return update_outbox_status_for_projection(conn, outbox_id, "superseded", std::nullopt, now);
}

// Translates the cloud's projection word into an outbox state: two words are final, one schedules
// a retry, and the rest mean the cloud is still working.
Status update_outbox_status_for_projection(db::Connection& conn, std::int64_t outbox_id, std::string_view status,
                                           const std::optional<std::string>& succeeded_at, SysTime at) {
    const std::string now = format_fixed_timestamp(at);
    if (status == "projected" || status == "superseded")
        return conn.execute(
            "UPDATE cloud_sync_upload_outbox SET outbox_status = ?2, retry_count = 0, next_retry_at = NULL, "
            "last_succeeded_at = ?3, last_error = NULL, updated_at = ?4 WHERE id = ?1",
            outbox_id, status, succeeded_at.value_or(now), now);
    // The retry comes a fixed 20 seconds later and retry_count does not grow, unlike in
    // record_outbox_failure, where the delay depends on the count.
    if (status == "failed")
        return conn.execute(
            "UPDATE cloud_sync_upload_outbox SET outbox_status = 'failed', next_retry_at = ?2, last_error = ?3, "
            "updated_at = ?4 WHERE id = ?1",
            outbox_id, format_fixed_timestamp(at + std::chrono::seconds(20)), kProjectionFailedMessage,
            now);
    // A word not handled so far, say "processing", is stored as 'awaiting_projection', which keeps
    // the column to states that the due-row query lists.
    const std::string_view word = status == "pending" || status == "in_progress" ? status : "awaiting_projection";
    return conn.execute(
        "UPDATE cloud_sync_upload_outbox SET outbox_status = ?2, next_retry_at = NULL, last_error = NULL, "
        "updated_at = ?3 WHERE id = ?1",
        outbox_id, word, now);
}

// retry_count is the count loaded with the row, before this failure, and only sets the delay; the
// stored count is raised in SQL. A row id from another workspace matches nothing.
Status record_outbox_failure(db::Connection& conn, std::string_view workspace_id, std::int64_t outbox_id,
                             std::int64_t retry_count, std::string_view message, SysTime at) {
    const std::string now = format_fixed_timestamp(at);
    const std::string next = format_fixed_timestamp(at + std::chrono::seconds(retry_delay_seconds(retry_count)));
    return conn.execute(
        "UPDATE cloud_sync_upload_outbox SET outbox_status = 'failed', retry_count = retry_count + 1, "
        "next_retry_at = ?3, last_attempted_at = ?4, last_error = ?5, updated_at = ?4 WHERE id = ?1 AND "
        "workspace_id = ?2",
        outbox_id, workspace_id, next, now, truncate_error(message));
}

Result<std::int64_t> count_outbox_statuses(db::Connection& conn, std::string_view workspace_id,
                                           std::initializer_list<std::string_view> statuses) {
    std::string sql = "SELECT COUNT(*) FROM cloud_sync_upload_outbox WHERE workspace_id = ? AND outbox_status IN (";
    // Only placeholders go into the text and the statuses are bound: three of them give "IN (?, ?,
    // ?)". An empty list gives "IN ()", which SQLite accepts and which counts 0.
    for (std::size_t i = 0; i < statuses.size(); ++i) sql += i == 0 ? "?" : ", ?";
    sql += ")";
    auto st = TRY(conn.prepare(sql));
    TRY_STATUS(st.bind(1, workspace_id));
    int i = 1;
    // The workspace holds parameter 1, and the increment comes before the bind, so the first
    // status goes to 2.
    for (auto s : statuses) TRY_STATUS(st.bind(++i, s));
    // COUNT(*) yields one row even when nothing matches, so the step's answer needs no check
    // beyond its error.
    TRY(st.step());
    return st.int64(0);
}

}  // namespace quorvane::cloud_sync
