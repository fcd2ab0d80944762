/*
 * Answers the HTTP requests a browser extension makes of the loopback bridge.
 * handle_bridge_request picks a handler by method and target, and turns an error a handler returns
 * into a logged 500. A push is parsed, decoded into a Payload and range-checked; then
 * transform_payload makes absolute reset times of it and resolve_push_account_key picks the key it
 * is stored under. A status read reports the stored settings and last push, and clears the refresh
 * flag it reports. The handlers keep nothing in memory between requests: what lasts is in the
 * context's database.
 */
#include "opencode/bridge_handlers.h"

#include <fmt/format.h>

#include "core/hash.h"
#include "core/log.h"
#include "core/text.h"
#include "db/opencode_repository.h"
#include "opencode/accounts.h"

namespace quorvane::opencode {
namespace {

constexpr std::string_view kLogTarget = "quorvane::opencode::bridge";

net::LoopbackResponse json_reply(int status, const OrderedJson& body) {
    net::LoopbackResponse r;
    r.status = status;
    r.headers.add("Content-Type", "application/json");
    r.body = compact_json(body);
    return r;
}

net::LoopbackResponse empty_reply(int status) {
    net::LoopbackResponse r;
    r.status = status;
    return r;
}

// Refusals the sender should be able to read go out this way, with the text under `error`; an
// Error returned from a handler reaches only the log.
net::LoopbackResponse error_response(int status, std::string_view message) {
    OrderedJson body = OrderedJson::object();
    body["error"] = message;
    return json_reply(status, body);
}

Error invalid_payload(std::string_view why) { return Error::format("Invalid JSON payload: {}", why); }

// A null counts as present here, so it fails as a wrong type and not as a missing field.
Result<std::string> payload_text(const Json& obj, std::string_view member) {
    const Json* v = json_member(obj, member);
    if (v == nullptr) return invalid_payload(fmt::format("missing field `{}`", member));
    if (!v->is_string())
        return invalid_payload(fmt::format("invalid type: {}, expected a string for `{}`", describe_json_value(*v), member));
    return v->get<std::string>();
}

Result<std::optional<std::string>> payload_opt_text(const Json& obj, std::string_view member) {
    const Json* v = json_member(obj, member);
    if (v == nullptr || v->is_null()) return std::optional<std::string>();
    if (!v->is_string())
        return invalid_payload(fmt::format("invalid type: {}, expected a string for `{}`", describe_json_value(*v), member));
    return std::optional<std::string>(v->get<std::string>());
}

struct UsageWindow {
    std::int64_t reset_in_sec = 0;
    double usage_percent = 0;
};

// A window is all three members or a refused payload; resetInSec must be a whole number.
Result<std::optional<UsageWindow>> payload_window(const Json& obj, std::string_view member) {
    const Json* w = json_member(obj, member);
    if (w == nullptr || w->is_null()) return std::optional<UsageWindow>();
    if (!w->is_object())
        return invalid_payload(fmt::format("invalid type: {}, expected a usage window for `{}`", describe_json_value(*w), member));
    TRY(payload_text(*w, "status"));
    const Json* reset = json_member(*w, "resetInSec");
    if (reset == nullptr) return invalid_payload("missing field `resetInSec`");
    // JSON 3600.0 is a float and fails the first test. An unsigned value above INT64_MAX is an
    // integer too, but would not fit the int64 read below, so it is refused first.
    if (!reset->is_number_integer() || (reset->is_number_unsigned() && reset->get<std::uint64_t>() > INT64_MAX))
        return invalid_payload(fmt::format("invalid type: {}, expected i64 for `resetInSec`", describe_json_value(*reset)));
    const Json* percent = json_member(*w, "usagePercent");
    if (percent == nullptr) return invalid_payload("missing field `usagePercent`");
    if (!percent->is_number())
        return invalid_payload(fmt::format("invalid type: {}, expected f64 for `usagePercent`", describe_json_value(*percent)));
    return std::optional<UsageWindow>(UsageWindow{reset->get<std::int64_t>(), percent->get<double>()});
}

// capturedAt stays the sender's text, unparsed. Each window may be absent on its own; it is
// handle_usage_post that asks for at least one.
struct Payload {
    std::string captured_at;
    std::optional<std::string> request_url;
    std::optional<std::string> account_key;
    std::optional<UsageWindow> rolling, weekly, monthly;
};

Result<Payload> decode_payload(const Json& doc) {
    if (!doc.is_object()) return invalid_payload(fmt::format("invalid type: {}, expected a payload object", describe_json_value(doc)));
    Payload p;
    // `source` and, further down, `trigger` are checked for type and then dropped: `source` is
    // required, `trigger` may be absent or null.
    TRY(payload_text(doc, "source"));
    p.captured_at = TRY(payload_text(doc, "capturedAt"));
    p.request_url = TRY(payload_opt_text(doc, "requestUrl"));
    p.account_key = TRY(payload_opt_text(doc, "accountKey"));
    p.rolling = TRY(payload_window(doc, "rollingUsage"));
    p.weekly = TRY(payload_window(doc, "weeklyUsage"));
    p.monthly = TRY(payload_window(doc, "monthlyUsage"));
    TRY(payload_opt_text(doc, "trigger"));
    return p;
}

// An absent window passes. Both ends are allowed, so 0 and kMaxResetInSec itself are accepted,
// while -1 is refused.
bool window_in_range(const std::optional<UsageWindow>& w) {
    return !w || (w->reset_in_sec >= 0 && w->reset_in_sec <= kMaxResetInSec);
}

std::string resets_at(SysTime now, std::int64_t seconds) { return format_stored_timestamp(now + std::chrono::seconds(seconds)); }

net::LoopbackResponse handle_health_check() {
    OrderedJson body = OrderedJson::object();
    body["status"] = "healthy";
    body["opencodeBridge"] = "enabled";
    return json_reply(200, body);
}

// A status read hands the pending refresh to its reader, so a web page must not be that reader:
// an <img> or a no-cors fetch reaches this port without an Origin. The extension names its own
// origin (the server admits no web origin); a request without one is served unless the browser
// says it came from a page of another site.
bool status_read_allowed(const net::LoopbackRequest& request) {
    if (request.headers.find("Origin")) return true;
    const auto site = request.headers.find("Sec-Fetch-Site");
    // A missing header, as from a client that is no browser, is served, and so are other values
    // such as `none` or `same-origin`.
    return !site || !(net::ascii_iequal(*site, "cross-site") || net::ascii_iequal(*site, "same-site"));
}

// The media type of a Content-Type value (what precedes its parameters), compared without case.
bool is_json_media_type(std::string_view value) {
    // Without a semicolon find gives npos and substr keeps the whole value; `Application/JSON ;
    // charset=utf-8` is cut and trimmed to `Application/JSON`, which matches.
    return net::ascii_iequal(trim(value.substr(0, value.find(';'))), "application/json");
}

Result<net::LoopbackResponse> handle_status_get(const net::LoopbackRequest& request, const BridgeContext& context) {
    if (!status_read_allowed(request)) return error_response(403, "Cross-site requests may not read the bridge status");
    const auto settings = TRY(db::opencode::get_bridge_settings(context.database));
    const auto last_push = TRY(db::opencode::get_last_extension_push(context.database));
    const auto refresh = TRY(db::opencode::get_bridge_setting(context.database, "refresh_requested"));
    // An unset flag or any text other than `true` counts as no request. The answer is held in this
    // local before the flag is reset, so the reply still says true, and a database read that fails
    // above leaves the flag set for the next poll.
    const bool refresh_requested = refresh == std::optional<std::string>("true");
    // A failed reset only means the next poll asks again.
    if (refresh_requested) (void)db::opencode::set_bridge_setting(context.database, "refresh_requested", "false");
    OrderedJson body = OrderedJson::object();
    body["enabled"] = settings.enabled;
    body["endpoint"] = bridge_endpoint(settings.port);
    body["extensionConnected"] = extension_connected(last_push, context.clock());
    body["lastPushAt"] = last_push ? OrderedJson(format_stored_timestamp(*last_push)) : OrderedJson(nullptr);
    body["refreshRequested"] = refresh_requested;
    return json_reply(200, body);
}

Result<net::LoopbackResponse> handle_usage_post(const net::LoopbackRequest& request, const BridgeContext& context) {
    std::optional<std::string_view> content_type;
    for (const auto& [name, value] : request.headers.entries())
        if (net::ascii_iequal(name, "content-type")) {
            content_type = value;
            break;
        }
    // A page script cannot send application/json across origins without asking first, so an
    // extension that names its origin must name the type too.
    const bool json_type = content_type && is_json_media_type(*content_type);
    // A type that is present must be JSON. A missing one is refused only along with an Origin
    // header, so a local client that sends neither gets through to the body checks.
    if ((content_type && !json_type) || (!content_type && request.headers.find("Origin")))
        return error_response(400, "Content-Type must be application/json");
    if (!is_valid_utf8(request.body)) return Error("Failed to read request body");
    auto doc = parse_json(request.body);
    if (!doc) return invalid_payload(doc.error().message());
    const Payload payload = TRY(decode_payload(*doc));
    if (!payload.rolling && !payload.weekly && !payload.monthly)
        return error_response(400, "Payload must include at least one usage window");
    if (!window_in_range(payload.rolling) || !window_in_range(payload.weekly) || !window_in_range(payload.monthly))
        return error_response(400, fmt::format("resetInSec must be between 0 and {}", kMaxResetInSec));

    const SysTime now = context.clock();
    // Decodes the document again but does not check ranges, so the checks above must come first.
    // The same `now` goes to the store call below.
    const auto update = TRY(transform_payload(*doc, now));
    std::optional<std::string> live_key;
    // A failed lookup does not lose the push: live_key stays empty and the key comes from the
    // payload's accountKey or, without one, a hash.
    if (auto key = current_auth_usage_key(context.opencode_home)) live_key = std::move(*key);
    else
        log::error(kLogTarget, fmt::format("Failed to resolve current OpenCode auth usage key for bridge payload: {}",
                                           key.error().message()));
    const std::string account_key = resolve_push_account_key(*doc, live_key);
    TRY_STATUS(db::opencode::store_extension_push(context.database, account_key, update, now));
    OrderedJson body = OrderedJson::object();
    body["success"] = true;
    body["accountKey"] = account_key;
    body["updatedAt"] = payload.captured_at;
    return json_reply(200, body);
}

}  // namespace

bool extension_connected(const std::optional<SysTime>& last_push, SysTime now) {
    if (!last_push) return false;
    // The bound is exclusive: a push 599 seconds old is connected, one 600 seconds old is not.
    return std::chrono::duration_cast<std::chrono::seconds>(now - *last_push) < kExtensionConnectedWindow;
}

std::string bridge_endpoint(std::uint16_t port) { return fmt::format("http://127.0.0.1:{}/opencode/usage", port); }

Result<ExtensionUsageUpdate> transform_payload(const Json& doc, SysTime now) {
    const Payload p = TRY(decode_payload(doc));
    ExtensionUsageUpdate u;
    // A window the push left out is not marked as absent: it becomes 0 percent with a reset time
    // of now. With now at 12:00:00, a resetInSec of 3600 gives 13:00:00.
    const auto apply = [&](const std::optional<UsageWindow>& w, std::string& at, double& percent) {
        at = resets_at(now, w ? w->reset_in_sec : 0);
        percent = w ? w->usage_percent : 0.0;
    };
    apply(p.rolling, u.rolling_resets_at, u.rolling_usage_percent);
    apply(p.weekly, u.weekly_resets_at, u.weekly_usage_percent);
    apply(p.monthly, u.monthly_resets_at, u.monthly_usage_percent);
    u.fetched_at = p.captured_at;
    return u;
}

std::string resolve_push_account_key(const Json& doc, const std::optional<std::string>& live_key) {
    const auto text = [&](std::string_view member) -> std::string {
        const Json* v = json_member(doc, member);
        // A member that is missing, not a string or only blanks comes back empty, so each of these
        // falls through to the next source.
        return v != nullptr && v->is_string() ? std::string(trim(v->get_ref<const std::string&>())) : std::string();
    };
    if (auto own = text("accountKey"); !own.empty()) return own;
    if (live_key) {
        if (auto live = std::string(trim(*live_key)); !live.empty()) return live;
    }
    // The same trimmed URL yields the same key, so repeated pushes naming it are filed together;
    // pushes without a URL share the key of the fixed seed. The key is the first 16 of the hash's
    // 64 hex digits.
    auto seed = text("requestUrl");
    if (seed.empty()) seed = "opencode-extension-default";
    return sha256_hex(seed).substr(0, 16);
}

net::LoopbackResponse handle_bridge_request(const net::LoopbackRequest& request, const BridgeContext& context) {
    // Stays 404 for a GET or POST whose target matches no route; the target is compared whole, so
    // `/health?x=1` is a 404 too. Other methods get 405 whatever the target.
    Result<net::LoopbackResponse> answer = empty_reply(404);
    if (request.method == "GET") {
        if (request.target == "/health") answer = handle_health_check();
        else if (request.target == "/opencode/status") answer = handle_status_get(request, context);
    } else if (request.method == "POST") {
        if (request.target == "/opencode/usage") answer = handle_usage_post(request, context);
    } else {
        answer = empty_reply(405);
    }
    if (!answer) {
        log::error(kLogTarget, fmt::format("Error handling request: {}", answer.error().message()));
        return empty_reply(500);
    }
    return std::move(*answer);
}

}  // namespace quorvane::opencode
