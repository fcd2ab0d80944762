/*
 * Runs single requests against a short-lived Codex app-server for one Codex home. The public
 * functions build the parameters and pass a body to with_connection, which starts the child,
 * performs the handshake and lends the body a `send` function. Notifications that arrive meanwhile
 * are accepted and ignored, and approval requests get a fixed refusal. A failed start, handshake
 * or request comes back as the call's error.
 */
#include "threads/one_shot.h"

#include <functional>

#include "core/text.h"

namespace quorvane::threads {
namespace {

// An absent option is sent as an explicit null, so the key stays in the request.
Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

const Handlers& one_shot_handlers() {
    // The handlers hold no state, so one static instance can serve concurrent calls.
    static const Handlers handlers{[](const std::string&, const Json&) { return ok_status(); },
                                   [](const std::string& method, const Json&) -> Result<Json> {
                                       return one_shot_approval_answer(method);
                                   }};
    return handlers;
}

using Send = std::function<Result<Json>(const std::string& method, const Json& params)>;

// One connection for the call: started, handshaken, used for `body`, then dropped on every path.
Result<Json> with_connection(const std::filesystem::path& codex_home, const OneShotOptions& options,
                             const std::function<Result<Json>(const Send&)>& body) {
    // The connection is a local, so an early return through TRY drops it just as a normal return
    // does. `send` refers to it and must not be kept beyond `body`.
    AppServerProcess conn = TRY(AppServerProcess::start(codex_home));
    TRY_STATUS(conn.handshake(one_shot_handlers(), options.app_version, options.deadline));
    const Send send = [&](const std::string& method, const Json& params) {
        // The deadline is computed at each send, so the naming request of a titled fork gets its
        // full time however long the fork took.
        return conn.request(method, params, one_shot_handlers(), std::chrono::steady_clock::now() + options.deadline);
    };
    return body(send);
}

}  // namespace

Json one_shot_approval_answer(const std::string& method) {
    // A permissions request expects a grant rather than a decision, so its refusal is an empty
    // grant limited to the turn.
    if (method == "item/permissions/requestApproval") return Json{{"permissions", Json::object()}, {"scope", "turn"}};
    return Json{{"decision", "decline"}};
}

Status archive_thread(const std::filesystem::path& codex_home, const std::string& codex_thread_id,
                      const OneShotOptions& options) {
    (void)TRY(with_connection(codex_home, options, [&](const Send& send) {
        return send("thread/archive", Json{{"threadId", codex_thread_id}});
    }));
    return ok_status();
}

Result<Json> unarchive_thread(const std::filesystem::path& codex_home, const std::string& codex_thread_id,
                              const OneShotOptions& options) {
    return with_connection(codex_home, options, [&](const Send& send) {
        return send("thread/unarchive", Json{{"threadId", codex_thread_id}});
    });
}

Status set_thread_name(const std::filesystem::path& codex_home, const std::string& codex_thread_id,
                       const std::string& name, const OneShotOptions& options) {
    (void)TRY(with_connection(codex_home, options, [&](const Send& send) {
        return send("thread/name/set", Json{{"threadId", codex_thread_id}, {"name", std::string(trim(name))}});
    }));
    return ok_status();
}

Result<Json> fork_thread(const std::filesystem::path& codex_home, const ForkThreadRequest& request,
                         const OneShotOptions& options) {
    return with_connection(codex_home, options, [&](const Send& send) -> Result<Json> {
        Json result = TRY(send("thread/fork", Json{{"threadId", request.codex_thread_id},
                                                   {"cwd", request.cwd},
                                                   {"model", opt(request.model)},
                                                   {"approvalPolicy", opt(request.approval_policy)},
                                                   {"sandbox", opt(request.sandbox_mode)},
                                                   {"developerInstructions", opt(request.developer_instructions)},
                                                   {"persistExtendedHistory", true}}));
        // Without a usable title the reply is returned unread, so a missing thread id matters only
        // when the fork has to be named.
        if (!request.title || trim(*request.title).empty()) return result;
        const Json* thread = json_member(result, "thread");
        auto id = thread ? json_string(*thread, "id") : std::nullopt;
        // From here on the fork has already been made on the Codex side; an error means that
        // naming it failed, not that no fork exists.
        if (!id) return Error("thread/fork did not return the new thread id");
        (void)TRY(send("thread/name/set", Json{{"threadId", *id}, {"name", std::string(trim(*request.title))}}));
        return result;
    });
}

}  // namespace quorvane::threads
