/*
 * Turns parsed JSON replies of the account endpoints into typed records, and flattens an error
 * body into one line of text. The public readers wrap the body in Members, which pairs a JSON
 * object with its dotted path, and the read_ helpers descend from there, one Members per nested
 * object. TRY passes the first failure straight up, so a caller gets a completely read record or
 * an error, and members are checked in the order they are read. format_api_error_message works the
 * other way round: it reports no failure and falls back to the trimmed text whenever the body
 * doesn't fit.
 */
#include "cloud_sync/auth_replies.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text.h"

namespace quorvane::cloud_sync {
namespace {

// One object of a reply, at its path from the top.
class Members {
public:
    // The constructor is private, so wrapping a value goes through this type check and the lookups
    // below can rely on obj_ being an object. An empty path stands for the top of the reply.
    static Result<Members> of(const Json& value, std::string path) {
        if (!value.is_object())
            return Error::format("invalid type: {}, expected a map{}", describe_json_value(value), where(path));
        return Members(value, std::move(path));
    }

    Result<std::string> text(std::string_view key) const {
        const Json* v = TRY(required(key));
        if (!v->is_string()) return mistyped(*v, "a string", key);
        return v->get<std::string>();
    }
    // Only a missing or null member counts as absent. A wrong type such as 5 is still an error,
    // and an empty string is kept as a present value.
    Result<std::optional<std::string>> optional_text(std::string_view key) const {
        const Json* v = json_member(obj_, key);
        if (v == nullptr || v->is_null()) return std::optional<std::string>();
        if (!v->is_string()) return mistyped(*v, "a string", key);
        return std::optional<std::string>(v->get<std::string>());
    }
    Result<bool> boolean(std::string_view key) const {
        const Json* v = TRY(required(key));
        if (!v->is_boolean()) return mistyped(*v, "a boolean", key);
        return v->get<bool>();
    }
    Result<Members> object(std::string_view key) const {
        const Json* v = TRY(required(key));
        return Members::of(*v, child(key));
    }
    Result<std::optional<Members>> optional_object(std::string_view key) const {
        const Json* v = json_member(obj_, key);
        if (v == nullptr || v->is_null()) return std::optional<Members>();
        return std::optional<Members>(TRY(Members::of(*v, child(key))));
    }

private:
    Members(const Json& obj, std::string path) : obj_(obj), path_(std::move(path)) {}

    static std::string where(const std::string& path) { return path.empty() ? "" : fmt::format(" at `{}`", path); }
    // Path "session" and key "person" give "session.person"; at the top the key stands alone,
    // without a leading dot.
    std::string child(std::string_view key) const { return path_.empty() ? std::string(key) : fmt::format("{}.{}", path_, key); }

    // Missing and null are both refused but worded differently. The pointer returned is therefore
    // never null, and the typed getters dereference it unchecked.
    Result<const Json*> required(std::string_view key) const {
        const Json* v = json_member(obj_, key);
        if (v == nullptr) return Error::format("missing field `{}`", child(key));
        if (v->is_null()) return Error::format("invalid type: null, expected a value at `{}`", child(key));
        return v;
    }
    Error mistyped(const Json& v, std::string_view expected, std::string_view key) const {
        return Error::format("invalid type: {}, expected {} at `{}`", describe_json_value(v), expected, child(key));
    }

    // A reference, not a copy: the parsed body must outlive each Members made from it, nested ones
    // included.
    const Json& obj_;
    std::string path_;
};

Result<DesktopCloudPersonSummary> read_person(const Members& m) {
    DesktopCloudPersonSummary p;
    p.id = TRY(m.text("id"));
    p.first_name = TRY(m.text("firstName"));
    p.last_name = TRY(m.text("lastName"));
    p.email = TRY(m.text("email"));
    p.has_image = TRY(m.boolean("hasImage"));
    p.language = TRY(m.text("language"));
    return p;
}

Result<DesktopCloudWorkspaceSummary> read_workspace(const Members& m) {
    DesktopCloudWorkspaceSummary w;
    w.id = TRY(m.text("id"));
    w.name = TRY(m.text("name"));
    w.kind = TRY(m.text("kind"));
    w.role = TRY(m.text("role"));
    w.status = TRY(m.text("status"));
    return w;
}

// The tokens and their expiry times sit beside an inner "session" object that holds the person,
// the workspace and the sync flag. Inside a bootstrap reply the same reader starts at "session",
// so a missing person id is reported as `session.session.person.id`.
Result<AuthSessionReply> read_session(const Members& m) {
    AuthSessionReply reply;
    reply.session.access_token = TRY(m.text("accessToken"));
    reply.session.access_token_expires_on = TRY(m.text("accessTokenExpiresOn"));
    reply.refresh_token = TRY(m.text("refreshToken"));
    reply.session.refresh_token_expires_on = TRY(m.text("refreshTokenExpiresOn"));
    const Members session = TRY(m.object("session"));
    reply.session.person = TRY(read_person(TRY(session.object("person"))));
    reply.session.active_workspace = TRY(read_workspace(TRY(session.object("activeWorkspace"))));
    reply.session.sync_enabled = TRY(session.boolean("syncEnabled"));
    return reply;
}

Result<DesktopCloudPendingEmailVerification> read_pending(const Members& m) {
    DesktopCloudPendingEmailVerification p;
    p.email = TRY(m.text("email"));
    p.requested_at = TRY(m.text("requestedAt"));
    p.verification_code = TRY(m.optional_text("verificationCode"));
    return p;
}

}  // namespace

Result<AuthSessionReply> read_auth_session_reply(const Json& body) { return read_session(TRY(Members::of(body, ""))); }

Result<AuthBootstrapReply> read_auth_bootstrap_reply(const Json& body) {
    const Members m = TRY(Members::of(body, ""));
    AuthBootstrapReply reply;
    // Absence leaves the field empty, but a session that is present and malformed fails the whole
    // reply, even if the pending verification would read well.
    if (auto session = TRY(m.optional_object("session"))) reply.session = TRY(read_session(*session));
    if (auto pending = TRY(m.optional_object("pendingEmailVerification")))
        reply.pending_email_verification = TRY(read_pending(*pending));
    return reply;
}

Result<DesktopCloudPendingEmailVerification> read_pending_email_verification_reply(const Json& body) {
    return read_pending(TRY(Members::of(body, "")));
}

Result<std::string> read_google_auth_config_reply(const Json& body) {
    return TRY(Members::of(body, "")).text("clientId");
}

// For {"code":"E1","message":" Bad ","details":["a"," ","b"]} the parts are "code=E1", "Bad" and
// "details=[a; b]", joined as "code=E1 | Bad | details=[a; b]".
std::string format_api_error_message(std::string_view body) {
    const std::string trimmed(trim(body));
    if (trimmed.empty()) return "no error payload";
    auto parsed = parse_json(trimmed);
    if (!parsed.ok() || !parsed->is_object()) return trimmed;
    const Json& obj = *parsed;
    // False means only "present with the wrong type"; a missing or null member returns true and
    // leaves the output empty.
    auto text_member = [&](std::string_view key, std::optional<std::string>& out) {
        const Json* v = json_member(obj, key);
        if (v == nullptr || v->is_null()) return true;
        if (!v->is_string()) return false;
        out = v->get<std::string>();
        return true;
    };
    std::optional<std::string> code, message;
    std::vector<std::string> details;
    if (!text_member("code", code) || !text_member("message", message)) return trimmed;
    if (const Json* d = json_member(obj, "details"); d != nullptr && !d->is_null()) {
        if (!d->is_array()) return trimmed;
        for (const Json& item : *d) {
            // One entry that isn't a string gives up the rendering as a whole, so the reader sees
            // the full body rather than a partial list.
            if (!item.is_string()) return trimmed;
            details.push_back(item.get<std::string>());
        }
    }

    std::vector<std::string> parts;
    if (code && !trim(*code).empty()) parts.push_back(fmt::format("code={}", trim(*code)));
    if (message && !trim(*message).empty()) parts.emplace_back(trim(*message));
    std::vector<std::string> kept;
    for (const auto& detail : details)
        if (!trim(detail).empty()) kept.emplace_back(trim(detail));
    if (!kept.empty()) parts.push_back(fmt::format("details=[{}]", fmt::join(kept, "; ")));
    // An object without usable parts, such as {} or one with only blank texts, is shown as it
    // came.
    if (parts.empty()) return trimmed;
    return fmt::format("{}", fmt::join(parts, " | "));
}

}  // namespace quorvane::cloud_sync
