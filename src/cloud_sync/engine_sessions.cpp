// The session versions kept in the cloud: a page of them, one with its facts, and one brought back
// onto this machine as a stored session that needs no upload.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "cloud_sync/cloud_records.h"
#include "cloud_sync/engine.h"
#include "codex/session_parser.h"
#include "db/session_repository.h"
#include "core/hash.h"
#include "core/text.h"
#include "models/parsed_session.h"
#include "models/workspace.h"
#include "net/url.h"

namespace quorvane::cloud_sync {

namespace {

// A reply header that counts: present, visible ASCII and tabs only, not blank; trimmed.
std::optional<std::string> counted_header(const net::HttpResponse& reply, std::string_view name) {
    const auto value = reply.headers.find(name);
    if (!value) return std::nullopt;
    for (unsigned char c : *value)
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
    const std::string_view trimmed = trim(*value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Makes each step of `dir` below `root` a real directory: a symbolic link planted on the way
// would carry the write out of the restored folder.
Status make_restore_directory(const std::filesystem::path& root, const std::filesystem::path& relative) {
    std::filesystem::path at = root;
    for (const auto& step : relative) {
        at /= step;
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return Error::format("failed to create {}", at.string());
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Error::format("failed to create {}", at.string());
    }
    return ok_status();
}

Status write_restored_file(const std::filesystem::path& file, std::string_view bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Error::format("failed to write {}", file.string());
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return Error::format("failed to write {}", file.string());
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return Error::format("failed to write {}", file.string());
    return ok_status();
}

}  // namespace

Result<OrderedJson> CloudSyncEngine::list_cloud_sessions(std::optional<std::int64_t> limit,
                                                         std::optional<std::int64_t> offset) const {
    const std::int64_t page = limit ? std::clamp<std::int64_t>(*limit, 1, 500) : 100;
    const std::int64_t from = offset && *offset > 0 ? *offset : 0;
    const ActiveWorkspaceSummary active = TRY(database_.active_workspace_summary());
    if (!is_personal_workspace_kind(active.kind)) return empty_cloud_session_list();
    const auto client = TRY(cloud_auth_client());
    const auto state = TRY(client.restore_session());
    if (!state.session) return empty_cloud_session_list();
    const net::HttpClient http = http_client();
    const SyncEndpoint to{&http, state.api_base_url, state.session->access_token};
    const auto reply = TRY(get_from_cloud(to, fmt::format("/cloud-sync/sessions?limit={}&offset={}", page, from)));
    if (reply.status < 200 || reply.status > 299)
        return Error::format("Cloud session list failed with {}: {}", reply.status, quotable_body(to, reply.body));
    return read_cloud_session_list(reply.body).context("failed to parse cloud session list response");
}

Result<OrderedJson> CloudSyncEngine::get_cloud_session_detail(std::string_view cloud_manifest_id) const {
    const std::string id(trim(cloud_manifest_id));
    if (id.empty()) return Error("cloud manifest id is required");
    const ActiveWorkspaceSummary active = TRY(database_.active_workspace_summary());
    if (!is_personal_workspace_kind(active.kind))
        return Error("Cloud session detail is only available for personal workspaces");
    const auto client = TRY(cloud_auth_client());
    const auto state = TRY(client.restore_session());
    if (!state.session) return Error("Cloud session detail requires signed-in cloud mode");
    const net::HttpClient http = http_client();
    const SyncEndpoint to{&http, state.api_base_url, state.session->access_token};
    const auto reply = TRY(get_from_cloud(to, "/cloud-sync/sessions/manifests/" + net::form_encode(id)));
    if (reply.status < 200 || reply.status > 299)
        return Error::format("Cloud session detail failed with {}: {}", reply.status, quotable_body(to, reply.body));
    return read_cloud_session_detail(reply.body).context("failed to parse cloud session detail response");
}

Result<CloudSessionRestoreResult> CloudSyncEngine::restore_manifest_from_cloud(std::string_view cloud_manifest_id) const {
    const std::string id(trim(cloud_manifest_id));
    if (id.empty()) return Error("cloud manifest id is required");
    const ActiveWorkspaceSummary active = TRY(database_.active_workspace_summary());
    if (!is_personal_workspace_kind(active.kind))
        return Error("Restore is only available in personal workspace mode in v1");
    const auto client = TRY(cloud_auth_client());
    const auto state = TRY(client.restore_session());
    if (!state.session) return Error("Restore requires a signed-in cloud account");
    if (!is_personal_workspace_kind(state.session->active_workspace.kind))
        return Error("Restore requires a personal cloud workspace");

    const net::HttpClient http = http_client();
    const SyncEndpoint to{&http, state.api_base_url, state.session->access_token};
    const auto reply =
        TRY(get_from_cloud(to, "/cloud-sync/sessions/manifests/" + net::form_encode(id) + "/archive"));
    if (reply.status == 401) return Error("Restore failed: unauthorized");
    if (reply.status < 200 || reply.status > 299)
        return Error::format("Restore download failed with {}: {}", reply.status, quotable_body(to, reply.body));
    const auto session_header = counted_header(reply, "x-cloud-session-id");
    const auto version_header = counted_header(reply, "x-cloud-session-version-sha256");
    const std::string bytes = TRY(gunzip_bytes(reply.body));
    const std::string digest = sha256_hex(bytes);
    // A version named by the cloud that the bytes do not match is refused before anything is written.
    if (version_header && ascii_lower(*version_header) != digest) return Error("archive digest mismatch");

    const std::filesystem::path root = app_data_dir_ / "cloud-sync" / "restored";
    const std::filesystem::path relative =
        std::filesystem::path(restored_path_name(session_header.value_or("session"))) / restored_path_name(digest);
    std::error_code ec;
    std::filesystem::create_directories(app_data_dir_, ec);
    TRY_STATUS(make_restore_directory(app_data_dir_, std::filesystem::path("cloud-sync") / "restored" / relative));
    const std::filesystem::path file = root / relative / "session.jsonl";
    TRY_STATUS(write_restored_file(file, bytes));

    const ParsedSession parsed = TRY(parse_session_file(file, codex_home_));
    TRY(database_.upsert_session(parsed));
    const std::string& version = digest;
    const std::string path_text = utf8_lossy(file.string());

    {
        auto conn = TRY(database_.connect());
        TRY_STATUS(conn.deferred_transaction([&]() -> Status {
            const std::string at = format_fixed_timestamp(now());
            TRY_STATUS(conn.execute(
                "INSERT INTO cloud_sync_session_manifests (workspace_id, session_id, session_version_sha256, "
                "source_path, source_path_fingerprint, parsed_started_at, parsed_updated_at, uncompressed_bytes, "
                "compressed_bytes, cloud_manifest_id, projection_status, is_canonical_version, created_at, updated_at) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 'projected', 1, ?11, ?11) "
                "ON CONFLICT (workspace_id, session_id, session_version_sha256) DO UPDATE SET "
                "source_path = excluded.source_path, source_path_fingerprint = excluded.source_path_fingerprint, "
                "parsed_started_at = excluded.parsed_started_at, parsed_updated_at = excluded.parsed_updated_at, "
                "uncompressed_bytes = excluded.uncompressed_bytes, compressed_bytes = excluded.compressed_bytes, "
                "cloud_manifest_id = excluded.cloud_manifest_id, projection_status = 'projected', "
                "is_canonical_version = 1, updated_at = excluded.updated_at",
                active.id, parsed.id, version, path_text, sha256_hex(path_text), parsed.started_at, parsed.updated_at,
                static_cast<std::int64_t>(bytes.size()), static_cast<std::int64_t>(reply.body.size()), id, at));
            auto st = TRY(conn.prepare(
                "SELECT id FROM cloud_sync_session_manifests WHERE workspace_id = ?1 AND session_id = ?2 AND "
                "session_version_sha256 = ?3"));
            TRY_STATUS(st.bind_all(active.id, parsed.id, version));
            if (!TRY(st.step())) return Error("restored session version vanished from the manifest table");
            const std::int64_t manifest_id = st.int64(0);
            return conn.execute(
                "INSERT INTO cloud_sync_upload_outbox (workspace_id, session_manifest_id, outbox_status, retry_count, "
                "last_succeeded_at, created_at, updated_at) VALUES (?1, ?2, 'projected', 0, ?3, ?3, ?3) "
                "ON CONFLICT (workspace_id, session_manifest_id) DO UPDATE SET outbox_status = 'projected', "
                "retry_count = 0, last_succeeded_at = excluded.last_succeeded_at, last_error = NULL, "
                "updated_at = excluded.updated_at",
                active.id, manifest_id, at);
        }));
    }
    const std::string restored_at = format_fixed_timestamp(now());
    {
        auto conn = TRY(database_.connect());
        TRY_STATUS(conn.execute(
            "INSERT INTO cloud_sync_restore_requests (workspace_id, cloud_manifest_id, session_id, "
            "session_version_sha256, restore_status, requested_at, completed_at, local_source_path) "
            "VALUES (?1, ?2, ?3, ?4, 'completed', ?5, ?5, ?6) ON CONFLICT (workspace_id, cloud_manifest_id) DO UPDATE "
            "SET session_id = excluded.session_id, session_version_sha256 = excluded.session_version_sha256, "
            "restore_status = excluded.restore_status, completed_at = excluded.completed_at, "
            "local_source_path = excluded.local_source_path, error_message = NULL",
            active.id, id, parsed.id, version, restored_at, path_text));
    }
    return CloudSessionRestoreResult{id, parsed.id, version, path_text, restored_at};
}

}  // namespace quorvane::cloud_sync
