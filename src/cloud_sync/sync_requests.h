// The cloud-sync endpoints under "/cloud-sync/": the device registration, the upload resolve, the
// archive commit (a multipart form), the projection status, and the GETs of the cloud session list,
// detail and archive. Each carries the session's bearer token; error texts quote at most 4096
// characters of a reply, never the token, and name URLs without their query.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cloud_sync/outbox_store.h"
#include "core/error.h"
#include "net/http_client.h"

namespace quorvane::cloud_sync {

struct SyncEndpoint {
    const net::HttpClient* http = nullptr;
    std::string base_url;
    std::string access_token;
};

struct ResolveUploadReply {
    std::string upload_state;
    std::optional<std::string> manifest_id;
    std::string archive_object_key;
    std::optional<std::string> projection_status;
};

struct CommitUploadReply {
    std::string manifest_id;
    std::string archive_object_key;
    std::string projection_status;
};

struct ProjectionStatusReply {
    std::string projection_status;
    bool is_canonical_version = false;
};

// The `workspaceDeviceId` of the reply as sent.
Result<std::string> register_device(const SyncEndpoint& to, std::string_view device_key, std::string_view device_name);
Result<ResolveUploadReply> resolve_upload_manifest(const SyncEndpoint& to, std::string_view device_id,
                                                   std::string_view session_id, std::string_view version_sha256);
Result<CommitUploadReply> commit_manifest(const SyncEndpoint& to, std::string_view device_id,
                                          const PendingOutboxRow& row, std::string archive);
Result<ProjectionStatusReply> projection_status(const SyncEndpoint& to, std::string_view cloud_manifest_id);

// A GET of base URL + path_and_query with the bearer header; any status is a reply.
Result<net::HttpResponse> get_from_cloud(const SyncEndpoint& to, const std::string& path_and_query);
// The same with the reply's body handed to `sink` as it arrives.
Result<net::HttpResponse> get_from_cloud(const SyncEndpoint& to, const std::string& path_and_query,
                                         const net::BodySink& sink);
// A reply body as an error may quote it: the token and credential members redacted, trimmed, cut.
std::string quotable_body(const SyncEndpoint& to, std::string_view body);

}  // namespace quorvane::cloud_sync
