// The cloud-sync engine held by the application state: copies of the store handle, the Codex home,
// the data directory, the credential-store service and the release's API base URL, plus the keyring
// the cloud sign-in lives in and the clock its retry times are taken from. It keeps no other state:
// session versions and their uploads are rows of the store, choices are settings, and every
// operation opens its own connections and builds its own cloud client. All of it blocks; callers
// run it on the blocking pool, never on the capture path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud_sync/auth_client.h"
#include "cloud_sync/outbox_store.h"
#include "cloud_sync/sync_requests.h"
#include "cloud_sync/sync_support.h"
#include "core/error.h"
#include "core/hash.h"
#include "core/json.h"
#include "core/time.h"
#include "db/database.h"
#include "models/cloud_sync_records.h"
#include "net/http_client.h"
#include "platform/credential_store.h"

namespace quorvane::cloud_sync {

struct CloudSyncWorkspacePreferenceInput {
    std::string workspace_id;
    bool enabled = false;
};

inline constexpr std::string_view kLocalWorkspaceNotPersonal = "Raw sync is personal-workspace only in v1.";
inline constexpr std::string_view kCloudWorkspaceNotPersonal = "Connected cloud workspace is not personal.";
inline constexpr std::string_view kUploadsFailedMessage = "One or more uploads failed. Retry is scheduled automatically.";

class CloudSyncEngine {
public:
    using Clock = std::function<SysTime()>;

    CloudSyncEngine() = default;
    CloudSyncEngine(Database database, std::filesystem::path codex_home, std::filesystem::path app_data_dir,
                    std::string credential_service, std::optional<std::string> api_base_url_override)
        : database_(std::move(database)),
          codex_home_(std::move(codex_home)),
          app_data_dir_(std::move(app_data_dir)),
          credential_service_(std::move(credential_service)),
          api_base_url_override_(std::move(api_base_url_override)) {}

    const Database& database() const { return database_; }
    const std::filesystem::path& codex_home() const { return codex_home_; }
    const std::filesystem::path& app_data_dir() const { return app_data_dir_; }
    const std::string& credential_service() const { return credential_service_; }
    const std::optional<std::string>& api_base_url_override() const { return api_base_url_override_; }

    // A copy that keeps the cloud sign-in in `credentials` (the application state's keyring).
    CloudSyncEngine with_credentials(std::shared_ptr<const platform::CredentialStore> credentials) const {
        CloudSyncEngine copy = *this;
        copy.credentials_ = std::move(credentials);
        return copy;
    }
    // Tests: a clock of their own for retry times, a shorter limit for each request.
    void set_clock(Clock clock) { clock_ = std::move(clock); }
    void set_request_timeout(std::chrono::milliseconds timeout) { request_timeout_ = timeout; }
    // Tests: smaller limits of a restore than kMaxArchiveBytes and kMaxInflatedArchiveBytes.
    void set_restore_limits(std::size_t archive_bytes, std::size_t inflated_bytes) {
        max_archive_bytes_ = archive_bytes;
        max_inflated_bytes_ = inflated_bytes;
    }

    Result<DesktopCloudAuthClient> cloud_auth_client() const;

    // --- upload outbox ---
    // Queues the file's current content as a version of the session. A path that names no regular
    // file is skipped; a file whose size and modification time are those recorded when it was last
    // queued is not read again. The second form writes on the caller's connection (inside its
    // transaction, under a savepoint of its own).
    Status enqueue_local_session_version(std::string_view session_id, std::string_view source_path,
                                         const std::optional<std::string>& started_at,
                                         const std::optional<std::string>& updated_at) const;
    // `read` is the file's digest when the caller read it already; it is used only while the
    // file's size and modification time are still those it was taken at.
    Status enqueue_local_session_version(db::Connection& conn, std::string_view session_id,
                                         std::string_view source_path, const std::optional<std::string>& started_at,
                                         const std::optional<std::string>& updated_at,
                                         const std::optional<FileSha256>& read = std::nullopt) const;
    // Notes, on the caller's connection, that the session's file may hold a version not queued
    // yet, without reading it: the next pass queues it. For a file Codex keeps appending to, whose
    // every change would otherwise be read and hashed whole; the pass reads it once.
    Status note_local_session_change(db::Connection& conn, std::string_view session_id,
                                     std::string_view source_path, const std::optional<std::string>& started_at,
                                     const std::optional<std::string>& updated_at) const;
    // One upload pass: queue the noted sessions and re-queue the newest ones, check the gates,
    // register the device, then take at most 24 due rows one after the other.
    Result<CloudSyncRunResult> run_outbox_once(const std::optional<std::string>& person_id_hint) const;

    // --- device identity ---
    Result<std::string> get_or_create_device_public_key() const;
    Result<std::string> resolve_workspace_device_id(const net::HttpClient& http, std::string_view base_url,
                                                    std::string_view access_token, std::string_view workspace_id,
                                                    std::string_view device_key) const;

    // --- status and onboarding ---
    Result<CloudSyncStatusSnapshot> status_snapshot_with_hint(const std::optional<std::string>& person_id_hint) const;
    Result<CloudSyncStatusSnapshot> set_sync_enabled_for_active_workspace(
        bool enabled, const std::optional<std::string>& person_id_hint) const;
    Result<CloudSyncStatusSnapshot> confirm_local_sync_onboarding_decisions(
        const std::vector<CloudSyncWorkspacePreferenceInput>& preferences,
        const std::optional<std::string>& person_id_hint) const;
    Result<CloudSyncStatusSnapshot> confirm_local_sync_onboarding_decision_for_active_workspace(bool enabled) const;
    Result<std::string> resolve_current_cloud_person_id(const std::optional<std::string>& person_id_hint) const;

    // --- cloud sessions ---
    Result<CloudSessionListSnapshot> list_cloud_sessions(std::optional<std::int64_t> limit,
                                                         std::optional<std::int64_t> offset) const;
    Result<CloudSessionDetailSnapshot> get_cloud_session_detail(std::string_view cloud_manifest_id) const;
    Result<CloudSessionRestoreResult> restore_manifest_from_cloud(std::string_view cloud_manifest_id) const;

private:
    struct Signed;
    SysTime now() const { return clock_ ? clock_() : quorvane::now(); }
    net::HttpClient http_client() const;
    Result<std::optional<std::string>> resolve_person(const std::optional<std::string>& hint, bool store) const;
    // Whether this device syncs the workspace: the one part of the status a pass needs before it starts.
    Result<bool> sync_enabled_for(std::string_view workspace_id) const;
    // Whether this cloud person chose on for the workspace on this device.
    Result<bool> person_chose_sync(std::string_view person, std::string_view workspace_id) const;
    Result<bool> process_outbox_row(const PendingOutboxRow& row, const Signed& signed_in, std::string_view workspace_id,
                                    std::string_view device_id) const;
    Result<bool> upload_read_bytes(const PendingOutboxRow& row, const Signed& signed_in, std::string_view workspace_id,
                                   std::string_view device_id, std::string bytes) const;
    Result<bool> upload_fresh_version(const PendingOutboxRow& row, const Signed& signed_in, std::string_view workspace_id,
                                      std::string_view device_id, std::string bytes) const;
    Result<bool> settle_resolved(const PendingOutboxRow& row, const ResolveUploadReply& resolved,
                                 const Signed& signed_in, std::string_view workspace_id,
                                 std::string_view device_id) const;
    Result<bool> poll_projection_if_needed(const Signed& signed_in, std::string_view workspace_id,
                                           std::int64_t manifest_id, std::int64_t outbox_id) const;

    Database database_;
    std::filesystem::path codex_home_;
    std::filesystem::path app_data_dir_;
    std::string credential_service_;
    std::optional<std::string> api_base_url_override_;
    std::shared_ptr<const platform::CredentialStore> credentials_{&platform::system_credential_store(),
                                                                  [](const platform::CredentialStore*) {}};
    Clock clock_;
    std::chrono::milliseconds request_timeout_{30'000};
    std::size_t max_archive_bytes_ = kMaxArchiveBytes;
    std::size_t max_inflated_bytes_ = kMaxInflatedArchiveBytes;
};

}  // namespace quorvane::cloud_sync
