/*
 * Turns each step of the cloud sync into one HTTP request and its reply into a typed result or an
 * error that names the step. A request function builds the body, send adds the bearer token,
 * accepted_json checks status and shape, and the text helpers pick out the members. The id that
 * register_device returns is what resolve_upload_manifest and commit_manifest send as the device.
 * No call is retried here and nothing is kept between calls.
 */
#include "cloud_sync/sync_requests.h"

#include <fmt/format.h>

#include "cloud_sync/sync_support.h"
#include "core/json.h"
#include "net/reply_text.h"
#include "net/url.h"

namespace quorvane::cloud_sync {
namespace {

// The error texts of one endpoint. parse heads the errors about an accepted reply's body, from
// invalid JSON to a member of the wrong type.
struct Words {
    std::string_view failed;  // "{failed} with {status}: {body}"
    std::string_view parse;
};

constexpr Words kRegister{"Device registration failed", "failed to parse cloud-sync device registration response"};
constexpr Words kResolve{"Manifest resolve failed", "failed to parse manifest resolve response"};
constexpr Words kCommit{"Manifest commit failed", "failed to parse manifest commit response"};
constexpr Words kProjection{"Projection status check failed", "failed to parse projection status response"};

// An error means that no reply came back. A reply with a status such as 500 is a success at this
// level and is judged in accepted_json or by the caller.
Result<net::HttpResponse> send(const SyncEndpoint& to, net::HttpRequest request, const net::BodySink* sink = nullptr) {
    request.headers.add("Authorization", "Bearer " + to.access_token);
    const std::string url = request.url;
    auto reply = sink ? to.http->send(request, *sink) : to.http->send(request);
    if (!reply) return std::move(reply).error().context(fmt::format("failed to call {}", net::url_for_text(url)));
    return std::move(*reply);
}

// The reply's JSON object, or the endpoint's failure.
Result<Json> accepted_json(const SyncEndpoint& to, const net::HttpResponse& reply, const Words& words) {
    // Only 200 to 299 pass. A 409 on commit with the body "busy" reads "Manifest commit failed
    // with 409: busy".
    if (reply.status < 200 || reply.status > 299)
        return Error::format("{} with {}: {}", words.failed, reply.status, quotable_body(to, reply.body));
    auto parsed = parse_json(reply.body);
    if (!parsed) return std::move(parsed).error().context(std::string(words.parse));
    // Valid JSON that is a list or a bare string stops here, so the member lookups that follow
    // have an object to work on.
    if (!parsed->is_object())
        return Error(fmt::format("invalid type: {}, expected a map", describe_json_value(*parsed)))
            .context(std::string(words.parse));
    return std::move(*parsed);
}

// A required text member: present, a string. Optional ones may be missing or null.
Result<std::string> required_text(const Json& body, std::string_view name, const Words& words) {
    // Null is not missing: it gets past this check and fails the next one as a wrong type. An
    // empty string is accepted.
    const Json* v = json_member(body, name);
    if (v == nullptr) return Error(fmt::format("missing field `{}`", name)).context(std::string(words.parse));
    if (!v->is_string())
        return Error(fmt::format("invalid type: {}, expected a string", describe_json_value(*v)))
            .context(std::string(words.parse));
    return v->get<std::string>();
}

// Leniency ends at absence: a number where text belongs fails the whole reply instead of passing
// for none.
Result<std::optional<std::string>> optional_text(const Json& body, std::string_view name, const Words& words) {
    const Json* v = json_member(body, name);
    if (v == nullptr || v->is_null()) return std::optional<std::string>();
    if (!v->is_string())
        return Error(fmt::format("invalid type: {}, expected a string", describe_json_value(*v)))
            .context(std::string(words.parse));
    return std::optional<std::string>(v->get<std::string>());
}

}  // namespace

// Redaction comes before truncation. The other way round, a token cut in half at the length limit
// would no longer match and its first part would stay in the message.
std::string quotable_body(const SyncEndpoint& to, std::string_view body) {
    return truncate_error(net::redact_secrets(net::redact_credential_members(body), {to.access_token}));
}

Result<std::string> register_device(const SyncEndpoint& to, std::string_view device_key, std::string_view device_name) {
    OrderedJson body = OrderedJson::object();
    body["devicePublicKey"] = device_key;
    body["deviceName"] = device_name;
    body["platform"] = kPlatform;
    body["clientVersion"] = kClientVersion;
    auto reply = TRY(send(to, net::json_request("POST", to.base_url + "/cloud-sync/devices/register", compact_json(body))));
    const Json parsed = TRY(accepted_json(to, reply, kRegister));
    return required_text(parsed, "workspaceDeviceId", kRegister);
}

Result<ResolveUploadReply> resolve_upload_manifest(const SyncEndpoint& to, std::string_view device_id,
                                                   std::string_view session_id, std::string_view version_sha256) {
    OrderedJson body = OrderedJson::object();
    body["workspaceDeviceId"] = device_id;
    body["sessionId"] = session_id;
    body["sessionVersionSha256"] = version_sha256;
    auto reply = TRY(
        send(to, net::json_request("POST", to.base_url + "/cloud-sync/upload-manifests/resolve", compact_json(body))));
    const Json parsed = TRY(accepted_json(to, reply, kResolve));
    ResolveUploadReply out;
    // The state is passed on as the cloud spelled it, without a check against known words. A reply
    // may lack the manifest id and projection status, but not the object key; the first bad member
    // ends the call.
    out.upload_state = TRY(required_text(parsed, "uploadState", kResolve));
    out.manifest_id = TRY(optional_text(parsed, "manifestId", kResolve));
    out.archive_object_key = TRY(required_text(parsed, "archiveObjectKey", kResolve));
    out.projection_status = TRY(optional_text(parsed, "projectionStatus", kResolve));
    return out;
}

// The archive is taken by value and moved into the form, which spares a copy of a possibly large
// body; a caller that wants to try again needs its own copy.
Result<CommitUploadReply> commit_manifest(const SyncEndpoint& to, std::string_view device_id,
                                          const PendingOutboxRow& row, std::string archive) {
    // A missing fingerprint is sent as an empty part, not left out. These part names start with a
    // capital, unlike the members of the JSON requests.
    net::MultipartForm form{
        {"WorkspaceDeviceId", "", "", std::string(device_id)},
        {"SessionId", "", "", row.session_id},
        {"SessionVersionSha256", "", "", row.version_sha256},
        {"ParsedStartedAtUtc", "", "", row.started_at},
        {"ParsedUpdatedAtUtc", "", "", row.updated_at},
        {"UncompressedBytes", "", "", std::to_string(row.uncompressed_bytes)},
        {"SourcePathFingerprint", "", "", row.source_path_fingerprint.value_or("")},
        {"UploaderClientVersion", "", "", std::string(kClientVersion)},
        {"Archive", "session.jsonl.gz", "application/gzip", std::move(archive)},
    };
    net::HttpRequest request{"POST", to.base_url + "/cloud-sync/upload-manifests/commit", {}, std::move(form)};
    auto reply = TRY(send(to, std::move(request)));
    const Json parsed = TRY(accepted_json(to, reply, kCommit));
    CommitUploadReply out;
    // All three members are required here, whereas the resolve reply may omit two of them.
    out.manifest_id = TRY(required_text(parsed, "manifestId", kCommit));
    out.archive_object_key = TRY(required_text(parsed, "archiveObjectKey", kCommit));
    out.projection_status = TRY(required_text(parsed, "projectionStatus", kCommit));
    return out;
}

Result<ProjectionStatusReply> projection_status(const SyncEndpoint& to, std::string_view cloud_manifest_id) {
    // The id becomes one path segment, so it is encoded: "a/b" goes out as "a%2Fb" and adds no
    // segment.
    auto reply = TRY(get_from_cloud(
        to, "/cloud-sync/upload-manifests/" + net::form_encode(cloud_manifest_id) + "/projection-status"));
    const Json parsed = TRY(accepted_json(to, reply, kProjection));
    ProjectionStatusReply out;
    out.projection_status = TRY(required_text(parsed, "projectionStatus", kProjection));
    // Checked by hand, as the helpers above only read text. A missing or null flag is an error and
    // is not read as false.
    const Json* canonical = json_member(parsed, "isCanonicalVersion");
    if (canonical == nullptr)
        return Error("missing field `isCanonicalVersion`").context(std::string(kProjection.parse));
    if (!canonical->is_boolean())
        return Error(fmt::format("invalid type: {}, expected a boolean", describe_json_value(*canonical)))
            .context(std::string(kProjection.parse));
    out.is_canonical_version = canonical->get<bool>();
    return out;
}

// The path is appended to the base URL as it stands, so it must start with a slash and be encoded
// already. The status is not checked; that is left to the caller.
Result<net::HttpResponse> get_from_cloud(const SyncEndpoint& to, const std::string& path_and_query) {
    return send(to, net::HttpRequest{"GET", to.base_url + path_and_query, {}, {}});
}

// Only a pointer to the sink is handed on, which is enough because send returns before the
// caller's sink can go away.
Result<net::HttpResponse> get_from_cloud(const SyncEndpoint& to, const std::string& path_and_query,
                                         const net::BodySink& sink) {
    return send(to, net::HttpRequest{"GET", to.base_url + path_and_query, {}, {}}, &sink);
}

}  // namespace quorvane::cloud_sync
