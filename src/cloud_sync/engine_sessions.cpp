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
#include "cloud_sync/outbox_store.h"
#include "codex/session_parser.h"
#include "db/session_repository.h"
#include "core/fd_write.h"
#include "core/hash.h"
#include "core/text.h"
#include "core/unique_fd.h"
#include "db/workspace_repository.h"
#include "net/http_client.h"
#include "models/parsed_session.h"
#include "models/workspace.h"
#include "net/url.h"
#include "platform/temp_file.h"

namespace quorvane::cloud_sync {

namespace {

// A reply header that counts: present, visible ASCII and tabs only, not blank; trimmed.
std::optional<std::string> counted_header(const net::HttpResponse& reply, std::string_view name) {
    // A missing header and an unusable one both give nullopt, so callers have one case to handle.
    const auto value = reply.headers.find(name);
    if (!value) return std::nullopt;
    // Read as unsigned, a byte of 0x80 or more is above 0x7e, so accented text is refused along
    // with control characters and DEL (0x7f).
    for (unsigned char c : *value)
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
    const std::string_view trimmed = trim(*value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Makes each step of `dir` below `root` a real directory: a symbolic link planted on the way
// would carry the write out of the restored folder.
Status make_restore_directory(const std::filesystem::path& root, const std::filesystem::path& relative) {
    // `root` is taken as given and must exist already. `relative` has to be a relative path,
    // because an absolute step would replace what `at` has gathered. For a/b the loop makes and
    // checks root/a before root/a/b.
    std::filesystem::path at = root;
    for (const auto& step : relative) {
        at /= step;
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return Error::format("failed to create {}", at.string());
        struct stat st {};
        // lstat looks at the entry itself, so a link to a directory fails here where stat would
        // accept it. A plain file in the way, which mkdir also reports as EEXIST, is caught too.
        if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Error::format("failed to create {}", at.string());
    }
    return ok_status();
}

// Whole gibibytes are tested first: 2147483648 reads "2 GiB", but 1610612736 reads "1536 MiB". The
// MiB form drops the remainder, so 1500000 becomes "1 MiB".
std::string size_text(std::size_t bytes) {
    if (bytes % (std::size_t{1} << 30) == 0) return fmt::format("{} GiB", bytes >> 30);
    if (bytes >= (std::size_t{1} << 20)) return fmt::format("{} MiB", bytes >> 20);
    return fmt::format("{} bytes", bytes);
}

// One archive download, inflated as it arrives into a private file of the staging folder, with
// the digest of what it inflates to. Nothing lands where restored sessions live until the digest
// has been checked; the staging file goes away with this object unless it was moved into place.
class RestoreDownload {
public:
    // The inflater's callback holds `this`, as do those from sink(), so the object must stay at
    // one address while they are in use. No file exists until start() has seen the status.
    RestoreDownload(std::filesystem::path staging, std::size_t max_inflated)
        : staging_(std::move(staging)), inflate_(max_inflated, [this](std::string_view bytes) { return inflated(bytes); }) {}
    ~RestoreDownload() {
        // An empty path_ means that no file was made, or that place() has moved it and it no
        // longer belongs to this object.
        fd_.reset();
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    // start() has to run before the first take(), since it decides whether the body is an archive
    // or a refusal. Both results pass through noted(), so the reason a transfer was stopped
    // survives in its own words.
    net::BodySink sink() {
        return net::BodySink{[this](int status, const net::HttpHeaders&) { return noted(start(status)); },
                             [this](std::string_view bytes) { return noted(take(bytes)); }};
    }
    // The reply's body when it was no archive (a refusal), as much of it as an error may quote.
    const std::string& refusal_body() const { return refusal_; }
    std::size_t compressed_bytes() const { return compressed_; }
    std::size_t inflated_bytes() const { return inflate_.inflated(); }
    // What stopped the download on this side (the decompressor, the disk), as it was said.
    const std::optional<Error>& failure() const { return failure_; }
    bool inflated_past_cap() const { return inflate_.over_cap(); }

    // The download ended: the stream is whole; its digest.
    Result<std::string> finish() {
        // A stream cut short can look fine piece by piece; its missing tail shows when the
        // inflater is told that the input has ended. Such a stream returns here, before a digest
        // is given out.
        TRY_STATUS(inflate_.finish());
        // The data is forced to disk and the descriptor closed before place() gives the file its
        // final name. A failed fsync skips close_now() and leaves the closing to the reset below.
        if (::fsync(fd_.get()) != 0 || fd_.close_now() != 0) {
            // Saved first, since closing the descriptor in reset() may overwrite errno.
            const int err = errno;
            fd_.reset();
            return os_error("close", err).context(fmt::format("failed to write {}", path_.string()));
        }
        auto digest = digest_.finish();
        if (!digest) return Error::format("failed to take the digest of {}", path_.string());
        return *digest;
    }
    // Moves the inflated file to `file` (a link there is replaced, never followed).
    Status place(const std::filesystem::path& file) {
        if (auto renamed = platform::rename_file(path_, file); !renamed)
            return std::move(renamed).error().context(fmt::format("failed to write {}", file.string()));
        // Gives up ownership, so the destructor leaves the placed file alone. After a failed
        // rename path_ is still set and the staged file is removed.
        path_.clear();
        return ok_status();
    }

private:
    Status noted(Status status) {
        // The first failure is kept, as later ones may just follow from it. The status is passed
        // on unchanged so that the transfer sees the error too.
        if (!status && !failure_) failure_ = status.error();
        return status;
    }
    Status start(int status) {
        // Any 2xx counts as an archive. For other statuses no file is made and the transfer goes
        // on, so that the refusal text can be collected.
        archive_ = status >= 200 && status <= 299;
        if (!archive_) return ok_status();
        auto made = platform::create_temp_file(staging_, "archive-");
        if (!made) return std::move(made).error().context(fmt::format("failed to write {}", staging_.string()));
        fd_ = std::move(made->fd);
        path_ = std::move(made->path);
        return ok_status();
    }
    Status take(std::string_view bytes) {
        if (!archive_) {
            // Takes what fits and drops the rest: with 65000 bytes held, 536 more are taken from a
            // piece of 1000. The inner min keeps the unsigned subtraction from wrapping below
            // zero.
            refusal_.append(bytes.substr(0, std::min(bytes.size(), kRefusalBytes - std::min(kRefusalBytes, refusal_.size()))));
            return ok_status();
        }
        compressed_ += bytes.size();
        return inflate_.feed(bytes);
    }
    // The inflater calls this with its output. The same bytes go to the digest and to the file, so
    // the digest describes the file without reading it back.
    Status inflated(std::string_view bytes) {
        digest_.update(bytes);
        if (auto written = write_all(fd_.get(), bytes); !written)
            return std::move(written).error().context(fmt::format("failed to write {}", path_.string()));
        return ok_status();
    }

    static constexpr std::size_t kRefusalBytes = 64 * 1024;
    std::filesystem::path staging_;
    std::filesystem::path path_;
    UniqueFd fd_;
    bool archive_ = false;
    std::string refusal_;
    std::optional<Error> failure_;
    std::size_t compressed_ = 0;
    Sha256Stream digest_;
    // Declared last, so it is destroyed first, while the digest_, fd_ and path_ that its callback
    // uses still exist.
    GunzipStream inflate_;
};

// The HTTP client of a restore: an archive may be as large as an upload could make it, so the
// whole exchange gets hours, and a peer that sends nothing for the request time-out is given up.
net::HttpClient restore_http_client(std::chrono::milliseconds request_timeout, std::size_t max_archive_bytes) {
    net::HttpClientOptions options;
    options.timeout = std::chrono::hours(2);
    options.stall_timeout = request_timeout;
    // This cap counts bytes as received. The inflated size has its own cap in RestoreDownload,
    // since a small archive can inflate to a very large file.
    options.max_response_bytes = max_archive_bytes;
    return net::HttpClient(options);
}

}  // namespace

Result<CloudSessionListSnapshot> CloudSyncEngine::list_cloud_sessions(std::optional<std::int64_t> limit,
                                                                      std::optional<std::int64_t> offset) const {
    // A limit of 0 becomes 1, 1000 becomes 500, and no limit gives 100. A negative offset counts
    // as 0 rather than as an error.
    const std::int64_t page = limit ? std::clamp<std::int64_t>(*limit, 1, 500) : 100;
    const std::int64_t from = offset && *offset > 0 ? *offset : 0;
    const ActiveWorkspaceSummary active = TRY(db::workspaces::active_workspace_summary(database_));
    // Another kind of workspace, or a signed-out user below, gets an empty list. The detail and
    // restore calls, which ask for one version by id, return errors in the same cases.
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

Result<CloudSessionDetailSnapshot> CloudSyncEngine::get_cloud_session_detail(std::string_view cloud_manifest_id) const {
    const std::string id(trim(cloud_manifest_id));
    if (id.empty()) return Error("cloud manifest id is required");
    const ActiveWorkspaceSummary active = TRY(db::workspaces::active_workspace_summary(database_));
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

// The order of the stages matters: the file is downloaded to staging, checked, moved into place
// and parsed before its manifest rows are written, because those rows hold its final path and the
// session id that parsing yields.
Result<CloudSessionRestoreResult> CloudSyncEngine::restore_manifest_from_cloud(std::string_view cloud_manifest_id) const {
    const std::string id(trim(cloud_manifest_id));
    if (id.empty()) return Error("cloud manifest id is required");
    const ActiveWorkspaceSummary active = TRY(db::workspaces::active_workspace_summary(database_));
    if (!is_personal_workspace_kind(active.kind))
        return Error("Restore is only available in personal workspace mode in v1");
    const auto client = TRY(cloud_auth_client());
    const auto state = TRY(client.restore_session());
    if (!state.session) return Error("Restore requires a signed-in cloud account");
    if (!is_personal_workspace_kind(state.session->active_workspace.kind))
        return Error("Restore requires a personal cloud workspace");
    // The version comes back as one this account's history holds: the outbox must be this account's.
    if (const std::string_view person = trim(state.session->person.id); !person.empty()) {
        // This connection closes with the block, so it is not held open through a download that
        // may take hours.
        auto conn = TRY(database_.connect());
        TRY(adopt_outbox_for_person(conn, active.id, person, now()));
    }

    const std::filesystem::path staging_relative = std::filesystem::path("cloud-sync") / "incoming";
    std::error_code ec;
    // The error code is not read here: if the folder could not be made, make_restore_directory
    // fails at its first step and reports it.
    std::filesystem::create_directories(app_data_dir_, ec);
    TRY_STATUS(make_restore_directory(app_data_dir_, staging_relative));
    // Lives to the end of the method, so an error return before place() also deletes the staged
    // file.
    RestoreDownload download(app_data_dir_ / staging_relative, max_inflated_bytes_);
    const net::BodySink sink = download.sink();
    const net::HttpClient http = restore_http_client(request_timeout_, max_archive_bytes_);
    const SyncEndpoint to{&http, state.api_base_url, state.session->access_token};
    // The result is held back from TRY because an error in the sink ends the transfer as well, and
    // `download` knows that cause better. The two size limits are looked at first, then a local
    // failure, and the transport's own error last.
    auto fetched = get_from_cloud(to, "/cloud-sync/sessions/manifests/" + net::form_encode(id) + "/archive", sink);
    // The limits are the user's to know: said with their size, not as a transport failure.
    if (download.inflated_past_cap())
        return Error::format("This session would restore to more than {}, the largest session this app syncs",
                             size_text(max_inflated_bytes_));
    if (!fetched && net::is_http_response_too_large(fetched.error().root()))
        return Error::format("This session's cloud archive is larger than {}, the largest archive this app downloads",
                             size_text(max_archive_bytes_));
    if (download.failure()) return *download.failure();
    const auto reply = TRY(std::move(fetched));
    // The status is settled before finish() is called, since the file and descriptor it works on
    // are made for a 2xx reply.
    if (reply.status == 401) return Error("Restore failed: unauthorized");
    if (reply.status < 200 || reply.status > 299)
        return Error::format("Restore download failed with {}: {}", reply.status, quotable_body(to, download.refusal_body()));
    // Neither header is required. Without a session id the folder name is made from "session";
    // without a version, the digest computed here is the one name the version has.
    const auto session_header = counted_header(reply, "x-cloud-session-id");
    const auto version_header = counted_header(reply, "x-cloud-session-version-sha256");
    const std::string digest = TRY(download.finish());
    // A version named by the cloud that the bytes do not match is refused before anything is placed.
    if (version_header && ascii_lower(*version_header) != digest) return Error("archive digest mismatch");

    const std::filesystem::path root = app_data_dir_ / "cloud-sync" / "restored";
    // Session first, then digest, so versions of one session lie side by side and restoring the
    // same one again replaces the same file. Both parts go through restored_path_name, the first
    // being text sent by the server.
    const std::filesystem::path relative =
        std::filesystem::path(restored_path_name(session_header.value_or("session"))) / restored_path_name(digest);
    TRY_STATUS(make_restore_directory(app_data_dir_, std::filesystem::path("cloud-sync") / "restored" / relative));
    const std::filesystem::path file = root / relative / "session.jsonl";
    TRY_STATUS(download.place(file));

    // The rows below use parsed.id, read from the file itself, and not the id in the reply header,
    // which served for the folder name.
    const ParsedSession parsed = TRY(parse_session_file(file, codex_home_));
    TRY(db::sessions::upsert_session(database_, parsed));
    const std::string& version = digest;
    const std::string path_text = utf8_lossy(file.string());

    {
        auto conn = TRY(database_.connect());
        // The manifest and its outbox row share a transaction because the second refers to the
        // first by id.
        TRY_STATUS(conn.deferred_transaction([&]() -> Status {
            const std::string at = format_fixed_timestamp(now());
            // Restoring a version that already has a row updates it in place; created_at keeps its
            // first value, as the update list leaves it out.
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
                static_cast<std::int64_t>(download.inflated_bytes()), static_cast<std::int64_t>(download.compressed_bytes()),
                id, at));
            // The id is looked up by its key because the insert may have turned into an update,
            // which yields no newly inserted row id.
            auto st = TRY(conn.prepare(
                "SELECT id FROM cloud_sync_session_manifests WHERE workspace_id = ?1 AND session_id = ?2 AND "
                "session_version_sha256 = ?3"));
            TRY_STATUS(st.bind_all(active.id, parsed.id, version));
            if (!TRY(st.step())) return Error("restored session version vanished from the manifest table");
            const std::int64_t manifest_id = st.int64(0);
            // The outbox row is written as already done, so a version that came from the cloud is
            // not queued to go back up. A row left 'failed' by an earlier upload becomes
            // 'projected' too, with its retries and error cleared.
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
        // One row stands for a workspace and cloud manifest. A repeated restore moves completed_at
        // on, while requested_at keeps the time of the first request because the update does not
        // name it.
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
