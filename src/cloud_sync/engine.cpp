/*
 * Uploads local session files to the cloud by way of an outbox kept in the store. A pass first
 * queues changed files, then goes through the gates, registers the device and hands each due row
 * to process_outbox_row. A row is resolved with the cloud first: content it lacks is read,
 * compressed and committed, content it has is only recorded, and both ways end in one question
 * about the projection. The steps share their progress through the manifest and outbox rows, so a
 * later pass can take up what an earlier one left.
 */
#include "cloud_sync/engine.h"

#include <fmt/format.h>

#include "cloud_sync/local_versions.h"
#include "cloud_sync/sync_requests.h"
#include "core/file_read.h"
#include "core/hash.h"
#include "core/log.h"
#include "core/text.h"
#include "db/settings_repository.h"
#include "db/workspace_repository.h"
#include "models/workspace.h"

namespace quorvane::cloud_sync {

namespace {

constexpr std::string_view kLogTarget = "cloud sync";
// Bounds the work of the re-queue step in a pass; with 700 sessions in the workspace, the 500 most
// recent are looked at.
constexpr std::size_t kMaxRequeuedSessions = 500;

// One key serves the whole device, while the prefix below is completed with a workspace id, so
// each workspace keeps a device id of its own.
constexpr std::string_view kDeviceKeySetting = "cloud_sync_device_public_key";
constexpr std::string_view kDeviceIdPrefix = "cloud_sync_workspace_device_id:";

}  // namespace

// The cloud session a pass or a restore sends under: where, with which token, over which client.
struct CloudSyncEngine::Signed {
    // Holds a pointer to the HTTP client, not a client of its own, so the client must outlive this
    // value.
    SyncEndpoint endpoint;
    std::string cloud_workspace_kind;
};

// Reads the store and the keyring anew on each call. The keyring pointer is dereferenced here, so
// it must never be null; the default one points at the system store and does not own it.
Result<DesktopCloudAuthClient> CloudSyncEngine::cloud_auth_client() const {
    DesktopCloudAuthClientOptions options;
    options.request_timeout = request_timeout_;
    return DesktopCloudAuthClient::from_database(database_, *credentials_, credential_service_, api_base_url_override_,
                                                 options);
}

net::HttpClient CloudSyncEngine::http_client() const {
    net::HttpClientOptions options;
    options.timeout = request_timeout_;
    return net::HttpClient(options);
}

Status CloudSyncEngine::enqueue_local_session_version(std::string_view session_id, std::string_view source_path,
                                                      const std::optional<std::string>& started_at,
                                                      const std::optional<std::string>& updated_at) const {
    auto conn = TRY(database_.connect());
    return enqueue_local_session_version(conn, session_id, source_path, started_at, updated_at);
}

Status CloudSyncEngine::enqueue_local_session_version(db::Connection& conn, std::string_view session_id,
                                                      std::string_view source_path,
                                                      const std::optional<std::string>& started_at,
                                                      const std::optional<std::string>& updated_at,
                                                      const std::optional<FileSha256>& read) const {
    // No version is an answer, not an error: the caller gets success whether a version was queued
    // or there was nothing to queue.
    auto version = TRY(cloud_sync::local_session_version(conn, session_id, source_path, started_at, updated_at, read));
    if (version) TRY(queue_version(conn, *version, now()));
    return ok_status();
}

Status CloudSyncEngine::note_local_session_change(db::Connection& conn, std::string_view session_id,
                                                  std::string_view source_path,
                                                  const std::optional<std::string>& started_at,
                                                  const std::optional<std::string>& updated_at) const {
    const std::string id(trim(session_id));
    const std::string stored_path(trim(source_path));
    // The trimmed path only decides whether there is a path at all. The note keeps the path as it
    // was given, so spaces that belong to a file name survive.
    if (id.empty() || stored_path.empty()) return ok_status();
    // The note belongs to the workspace active at this moment, and a pass takes up only the notes
    // of the workspace it runs for.
    const std::string workspace_id = TRY(active_workspace_id(conn));
    return note_unqueued_session(conn, workspace_id, {id, std::string(source_path), started_at, updated_at});
}

// A stored key that is blank counts as missing and is replaced. A store that cannot be read is an
// error instead, so a failed read never gives the device a new identity.
Result<std::string> CloudSyncEngine::get_or_create_device_public_key() const {
    auto conn = TRY(database_.connect());
    if (auto stored = TRY(app_setting_value(conn, kDeviceKeySetting))) {
        const std::string_view trimmed = trim(*stored);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    std::string key = TRY(random_hex(32));
    TRY_STATUS(set_app_setting(conn, kDeviceKeySetting, key));
    return key;
}

// Registers the device on every call, even when an id is stored; the stored one only spares a
// write when the cloud answers with the same id.
Result<std::string> CloudSyncEngine::resolve_workspace_device_id(const net::HttpClient& http, std::string_view base_url,
                                                                 std::string_view access_token,
                                                                 std::string_view workspace_id,
                                                                 std::string_view device_key) const {
    const std::string key = workspace_scoped_setting_key(kDeviceIdPrefix, workspace_id);
    std::optional<std::string> stored;
    {
        // The scope closes this connection before the registration request goes out.
        auto conn = TRY(database_.connect());
        stored = TRY(app_setting_value(conn, key));
    }
    const SyncEndpoint to{&http, std::string(base_url), std::string(access_token)};
    const std::string sent = TRY(register_device(to, device_key, device_name_from_environment()));
    const std::string id(trim(sent));
    // Refused before the write below, so a blank answer does not replace the id stored earlier.
    if (id.empty()) return Error("Cloud sync device registration returned an empty workspaceDeviceId");
    // With nothing stored the two are unequal, so a first id is written as well.
    if (stored != id) {
        auto conn = TRY(database_.connect());
        TRY_STATUS(set_app_setting(conn, key, id));
    }
    return id;
}

// The hint goes only into the status answered; whose uploads are sent is decided by the restored
// cloud session. A closed gate gives an ordinary result with no uploads, a failed upload is
// counted on its own row, and a store or sign-in error ends the pass.
Result<CloudSyncRunResult> CloudSyncEngine::run_outbox_once(const std::optional<std::string>& hint) const {
    // Held for the whole pass, so the connection of each step is never the store's last to close:
    // the last one checkpoints the log into the store, syncs both and removes the log, and the
    // next one to write makes the log again and syncs its folder. The pass checkpoints once.
    auto held = TRY(database_.connect());
    TRY_STATUS(held.exec("SELECT 1 FROM sqlite_master LIMIT 1"));  // it joins the log once it reads
    // Taken once, so the settings, outbox rows and device id used below all belong to the same
    // workspace even if another becomes active meanwhile.
    const ActiveWorkspaceSummary active = TRY(db::workspaces::active_workspace_summary(database_));
    const std::string& ws = active.id;
    CloudSyncRunResult result;
    {
        auto conn = TRY(database_.connect());
        // Written before any gate, so a pass that uploads nothing still leaves the time of its
        // attempt.
        TRY_STATUS(set_app_setting(conn, workspace_scoped_setting_key(kLastAttemptedPrefix, ws),
                                   format_fixed_timestamp(now())));
        struct Listed {
            std::string id, path;
            std::optional<std::string> started, updated;
        };
        // What changed while Codex wrote to it: each file read and hashed once for all its changes.
        for (const auto& noted : TRY(unqueued_sessions(conn, ws))) {
            auto queued = enqueue_local_session_version(conn, noted.session_id, noted.source_path, noted.started_at,
                                                        noted.updated_at);
            // Leaving the loop body here skips the removal of the note, which is how the next pass
            // finds this session again.
            if (!queued.ok()) {
                log::error("cloud_sync", fmt::format("session {} left out of this pass: {}", noted.session_id,
                                                     queued.error().message()));
                continue;
            }
            // Removed only after the version is queued; a stop between the two leaves the note,
            // and the session is simply gone through again.
            TRY_STATUS(forget_unqueued_session(conn, ws, noted));
        }
        std::vector<Listed> listed;
        // A session without an update time is ranked by its start, and without that by its import,
        // so a missing time does not push it past the limit.
        auto st = TRY(conn.prepare(
            "SELECT id, source_path, started_at, updated_at FROM sessions WHERE workspace_id = ?1 "
            "ORDER BY COALESCE(updated_at, started_at, imported_at) DESC LIMIT ?2"));
        TRY_STATUS(st.bind_all(ws, static_cast<std::int64_t>(kMaxRequeuedSessions)));
        while (TRY(st.step())) listed.push_back({st.text(0), st.text(1), st.opt_text(2), st.opt_text(3)});
        // Lets go of the finished query before the loop below writes on the same connection.
        st = db::Statement();
        // Counts the sessions listed, not the versions queued: unchanged and unreadable files are
        // included, the noted sessions handled above are not.
        result.scanned_manifest_count = static_cast<std::int64_t>(listed.size());
        // One session file that cannot be read (too large, its permissions changed) must not hold back
        // the uploads of every other session: it is logged and tried again on the next pass.
        for (const auto& s : listed) {
            if (auto queued = enqueue_local_session_version(conn, s.id, s.path, s.started, s.updated); !queued.ok())
                log::error("cloud_sync", fmt::format("session {} left out of this pass: {}", s.id,
                                                     queued.error().message()));
        }
    }

    // Ends the pass before any upload. With a reason the workspace's rows are marked blocked by
    // it; without one they stay as they are and wait for a pass that gets further.
    auto gated = [&](std::optional<std::string_view> block_reason) -> Result<CloudSyncRunResult> {
        if (block_reason) {
            auto conn = TRY(database_.connect());
            TRY_STATUS(block_workspace_outbox_rows(conn, ws, *block_reason, now()));
        }
        result.status = TRY(status_snapshot_with_hint(hint));
        return result;
    };

    // The status the pass answers with is read once, when it is done.
    if (!TRY(sync_enabled_for(ws))) {
        result.status = TRY(status_snapshot_with_hint(hint));
        return result;
    }
    // Stands before the sign-in is restored, since no cloud session could make a local workspace
    // of another kind eligible.
    if (!is_personal_workspace_kind(active.kind)) return gated(kLocalWorkspaceNotPersonal);
    const auto client = TRY(cloud_auth_client());
    const DesktopCloudAuthBootstrapState state = TRY(client.restore_session());
    // Being signed out is no failure: the versions queued above stay in the outbox without a block
    // reason.
    if (!state.session) return gated(std::nullopt);
    // The person the cloud itself names decides whose history the outbox describes, and nothing
    // leaves the device for them (not even the device's registration) before they chose on here.
    const std::string person(trim(state.session->person.id));
    if (person.empty()) return gated(std::nullopt);
    {
        auto conn = TRY(database_.connect());
        // Comes before the question of choice, so the outbox is matched to this person even when
        // the pass stops at the next gate.
        TRY(adopt_outbox_for_person(conn, ws, person, now()));
    }
    if (!TRY(person_chose_sync(person, ws))) {
        log::info(kLogTarget, fmt::format("no upload for {}: no sync choice of this account for workspace {} yet",
                                          person, ws));
        return gated(std::nullopt);
    }
    // Stands after the choice, so this block reason is written only for a person who chose sync
    // for the workspace.
    if (!is_personal_workspace_kind(state.session->active_workspace.kind)) return gated(kCloudWorkspaceNotPersonal);

    const net::HttpClient http = http_client();
    const Signed signed_in{{&http, state.api_base_url, state.session->access_token}, state.session->active_workspace.kind};
    const std::string device_key = TRY(get_or_create_device_public_key());
    const std::string device_id =
        TRY(resolve_workspace_device_id(http, state.api_base_url, state.session->access_token, ws, device_key));

    std::vector<PendingOutboxRow> due;
    {
        auto conn = TRY(database_.connect());
        // All gates are open at this point, so rows blocked by an earlier pass are released. It
        // must precede the load below, or they would miss this pass.
        TRY_STATUS(unblock_workspace_outbox_rows(conn, ws, now()));
        // The list is fixed here; a row queued while the loop runs is not added to it.
        due = TRY(load_pending_outbox_rows(conn, ws, now()));
    }
    for (const auto& row : due) {
        ++result.attempted_upload_count;
        auto processed = process_outbox_row(row, signed_in, ws, device_id);
        if (processed.ok()) {
            // False means the cloud has the version but has not finished its projection, which
            // counts as neither completed nor failed. Of three rows, one projected, one pending
            // and one refused, the result is 3 attempted, 1 completed and 1 failed.
            if (*processed) ++result.completed_upload_count;
            continue;
        }
        ++result.failed_upload_count;
        log::info(kLogTarget, fmt::format("upload of session {} failed: {}", row.session_id, processed.error().full()));
        auto conn = TRY(database_.connect());
        // The retry count is the one loaded with the row, from before this attempt. The store
        // keeps the outermost message, while the log line above has the full chain.
        TRY_STATUS(record_outbox_failure(conn, ws, row.outbox_id, row.retry_count, processed.error().message(), now()));
    }
    {
        auto conn = TRY(database_.connect());
        // One completed row is enough for the pass to count as a success and clear the last error:
        // 5 completed and 1 failed clears it, 0 and 1 sets it. When every row is still pending,
        // both settings keep their earlier values.
        if (result.completed_upload_count > 0) {
            TRY_STATUS(set_app_setting(conn, workspace_scoped_setting_key(kLastSuccessPrefix, ws),
                                       format_fixed_timestamp(now())));
            TRY_STATUS(set_app_setting(conn, workspace_scoped_setting_key(kLastErrorPrefix, ws), ""));
        } else if (result.failed_upload_count > 0) {
            TRY_STATUS(set_app_setting(conn, workspace_scoped_setting_key(kLastErrorPrefix, ws), kUploadsFailedMessage));
        }
    }
    result.status = TRY(status_snapshot_with_hint(hint));
    return result;
}

// Answers true when the row is settled, false when the cloud still has work to do on it, and an
// error when the attempt failed; the caller records that error on the row.
Result<bool> CloudSyncEngine::process_outbox_row(const PendingOutboxRow& row, const Signed& signed_in,
                                                 std::string_view ws, std::string_view device_id) const {
    {
        auto conn = TRY(database_.connect());
        TRY_STATUS(mark_outbox_uploading(conn, row.outbox_id, now()));
    }
    const ResolveUploadReply resolved =
        TRY(resolve_upload_manifest(signed_in.endpoint, device_id, row.session_id, row.version_sha256));
    if (resolved.upload_state == "awaiting_commit") {
        const std::filesystem::path path{row.source_path};
        if (!regular_file_stamp(path)) return Error::format("Session source file is missing: {}", row.source_path);
        // Taken before the read on purpose. If the file is written to meanwhile, its later stamp
        // differs from this one and the change is noticed; a stamp taken afterwards could pair new
        // file times with old content.
        const auto stamp = regular_file_stamp(path);
        // The same limit is a restore's default for unpacked content, so a larger file is not
        // uploaded only to be refused on the way back.
        auto bytes = read_regular_file(path, kMaxInflatedArchiveBytes);
        if (!bytes) {
            // Looks again, because the file may have vanished since the check above; this tells a
            // missing file from one that is there but unreadable.
            if (!regular_file_stamp(path)) return Error::format("Session source file is missing: {}", row.source_path);
            return Error::format("failed to read {}", row.source_path);
        }
        // The bytes that were hashed are the ones handed on, so no write to the file can slip in
        // between the check and the upload.
        if (sha256_hex(*bytes) == row.version_sha256) return upload_read_bytes(row, signed_in, ws, device_id, std::move(*bytes));
        // The file changed since it was queued: what was read goes up as the version it is, and
        // the queued one, which no longer exists anywhere, is settled as superseded.
        auto conn = TRY(database_.connect());
        // The new version takes over the times parsed for the queued one; if that manifest is
        // gone, both stay empty.
        std::optional<std::string> started, updated;
        {
            auto st = TRY(conn.prepare(
                "SELECT parsed_started_at, parsed_updated_at FROM cloud_sync_session_manifests WHERE id = ?1"));
            TRY_STATUS(st.bind_all(row.manifest_id));
            if (TRY(st.step())) {
                started = st.opt_text(0);
                updated = st.opt_text(1);
            }
        }
        // If the row was queued with hash A and the file now hashes to B, this describes B under
        // the same session and path. The path's fingerprint is computed only when the row carries
        // none.
        VersionToQueue current{std::string(ws),
                               row.session_id,
                               row.source_path,
                               sha256_hex(*bytes),
                               row.source_path_fingerprint.value_or(sha256_hex(row.source_path)),
                               started,
                               updated,
                               static_cast<std::int64_t>(bytes->size()),
                               stamp};
        // The new version is queued before the old row is settled, so a stop between the two does
        // not leave the session without a queued version.
        const std::int64_t manifest_id = TRY(queue_version(conn, current, now()));
        TRY_STATUS(mark_outbox_superseded(conn, row.outbox_id, now()));
        auto fresh = TRY(pending_row_of_manifest(conn, manifest_id));
        // Without a pending row for this manifest there is nothing to send now, and the row taken
        // up is done.
        if (!fresh) return true;
        // The row taken up is settled; what befalls the new version is recorded on its own row.
        auto uploaded = upload_fresh_version(*fresh, signed_in, ws, device_id, std::move(*bytes));
        if (!uploaded.ok())
            TRY_STATUS(record_outbox_failure(conn, ws, fresh->outbox_id, fresh->retry_count, uploaded.error().message(),
                                             now()));
        return true;
    }
    return settle_resolved(row, resolved, signed_in, ws, device_id);
}

// Sends the bytes already in memory under their own hash and never goes back to the file. A file
// that keeps changing therefore causes one extra round, not an endless chase.
Result<bool> CloudSyncEngine::upload_fresh_version(const PendingOutboxRow& row, const Signed& signed_in,
                                                   std::string_view ws, std::string_view device_id,
                                                   std::string bytes) const {
    {
        auto conn = TRY(database_.connect());
        TRY_STATUS(mark_outbox_uploading(conn, row.outbox_id, now()));
    }
    const ResolveUploadReply resolved =
        TRY(resolve_upload_manifest(signed_in.endpoint, device_id, row.session_id, row.version_sha256));
    // The cloud is asked again because its first answer was about the old hash; it may already
    // hold this content, and then the bytes are not sent.
    if (resolved.upload_state == "awaiting_commit") return upload_read_bytes(row, signed_in, ws, device_id, std::move(bytes));
    return settle_resolved(row, resolved, signed_in, ws, device_id);
}

// Handles each answer other than a request for the content. Only a version already committed is
// accepted, and it needs no upload; an unknown state becomes an error that names it.
Result<bool> CloudSyncEngine::settle_resolved(const PendingOutboxRow& row, const ResolveUploadReply& resolved,
                                              const Signed& signed_in, std::string_view ws,
                                              std::string_view device_id) const {
    if (resolved.upload_state == "already_committed") {
        auto conn = TRY(database_.connect());
        // A manifest id or projection status absent from the reply leaves the stored one in place,
        // while the archive key is always taken from the reply.
        TRY_STATUS(conn.execute(
            "UPDATE cloud_sync_session_manifests SET cloud_manifest_id = COALESCE(?3, cloud_manifest_id), "
            "workspace_device_id = ?4, archive_object_key = ?5, projection_status = COALESCE(?6, projection_status), "
            "updated_at = ?7 WHERE id = ?1 AND workspace_id = ?2",
            row.manifest_id, ws, resolved.manifest_id, device_id, resolved.archive_object_key,
            resolved.projection_status, format_fixed_timestamp(now())));
        // A reply without a projection status counts as pending for the outbox row, although the
        // manifest keeps the status it had.
        TRY_STATUS(update_outbox_status_for_projection(conn, row.outbox_id, resolved.projection_status.value_or("pending"),
                                                       std::nullopt, now()));
        return poll_projection_if_needed(signed_in, ws, row.manifest_id, row.outbox_id);
    }
    return Error::format("Unexpected resolve uploadState '{}' for session {}", resolved.upload_state, row.session_id);
}

Result<bool> CloudSyncEngine::upload_read_bytes(const PendingOutboxRow& row, const Signed& signed_in,
                                                std::string_view ws, std::string_view device_id,
                                                std::string bytes) const {
    std::string archive = TRY(gzip_bytes(bytes));
    bytes = std::string();
    // Must be read before the archive is moved into the commit, after which its size can no longer
    // be relied on.
    const auto archive_size = static_cast<std::int64_t>(archive.size());
    // The cloud commits before the local rows are written. If that write fails, a later resolve
    // can answer that the version is already committed, which settle_resolved records without
    // sending it again.
    const CommitUploadReply committed = TRY(commit_manifest(signed_in.endpoint, device_id, row, std::move(archive)));
    {
        auto conn = TRY(database_.connect());
        TRY_STATUS(conn.execute(
            "UPDATE cloud_sync_session_manifests SET cloud_manifest_id = ?3, workspace_device_id = ?4, "
            "archive_object_key = ?5, projection_status = ?6, compressed_bytes = ?7, updated_at = ?8 "
            "WHERE id = ?1 AND workspace_id = ?2",
            row.manifest_id, ws, committed.manifest_id, device_id, committed.archive_object_key,
            committed.projection_status, archive_size, format_fixed_timestamp(now())));
        // No poll time is given, because this status came with the commit and not from a poll.
        TRY_STATUS(update_outbox_status_for_projection(conn, row.outbox_id, committed.projection_status, std::nullopt,
                                                       now()));
    }
    return poll_projection_if_needed(signed_in, ws, row.manifest_id, row.outbox_id);
}

// Asks once and does not wait for the projection to finish.
Result<bool> CloudSyncEngine::poll_projection_if_needed(const Signed& signed_in, std::string_view ws,
                                                        std::int64_t manifest_id, std::int64_t outbox_id) const {
    std::optional<std::string> cloud_id;
    {
        auto conn = TRY(database_.connect());
        auto st = TRY(conn.prepare(
            "SELECT cloud_manifest_id FROM cloud_sync_session_manifests WHERE id = ?1 AND workspace_id = ?2"));
        TRY_STATUS(st.bind_all(manifest_id, ws));
        if (TRY(st.step())) cloud_id = st.opt_text(0);
    }
    // Without a cloud id, be it a missing row or an empty column, there is nothing to ask about;
    // the row counts as unfinished, not as failed.
    if (!cloud_id) return false;
    const ProjectionStatusReply reply = TRY(projection_status(signed_in.endpoint, *cloud_id));
    auto conn = TRY(database_.connect());
    // One time is used for both writes, so the manifest's update and the outbox row's poll time
    // agree.
    const std::string at = format_fixed_timestamp(now());
    TRY_STATUS(conn.execute(
        "UPDATE cloud_sync_session_manifests SET projection_status = ?3, is_canonical_version = ?4, updated_at = ?5 "
        "WHERE id = ?1 AND workspace_id = ?2",
        manifest_id, ws, reply.projection_status, reply.is_canonical_version, at));
    TRY_STATUS(update_outbox_status_for_projection(conn, outbox_id, reply.projection_status, at, now()));
    // Only these two states are final; with any other, such as "pending", the pass does not count
    // the row as completed.
    return reply.projection_status == "projected" || reply.projection_status == "superseded";
}

}  // namespace quorvane::cloud_sync
