/*
 * Turns an approval request into a page record, checks a user's decision against that record,
 * builds the reply and passes the decision from the answering thread to the waiting one. In the
 * record a decision is plain text; the reply builder matches that text back to the value offered
 * in the request's params. The builder does not check the decision itself, so the check has to
 * come before it. The channel keeps one response and a closed flag under a single mutex, and its
 * waiter wakes on a signal or on a short poll.
 */
#include "threads/approvals.h"

#include <algorithm>
#include <utility>

namespace quorvane::threads {
namespace {

constexpr std::string_view kCommandApproval = "item/commandExecution/requestApproval";
constexpr std::string_view kFileChangeApproval = "item/fileChange/requestApproval";
constexpr std::string_view kPermissionsApproval = "item/permissions/requestApproval";

// How often a waiting run looks whether its child is still there.
constexpr std::chrono::milliseconds kChildCheck{200};

}  // namespace

// The first decision sent stays until the waiter takes it; one sent meanwhile is dropped, though
// the call still returns true. False means only that the channel was already closed.
bool DecisionChannel::send(ApprovalResponse response) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        if (!response_) response_ = std::move(response);
    }
    ready_.notify_all();
    return true;
}

void DecisionChannel::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
}

// A stored response is looked at before the closed flag, so a decision sent just before close() is
// still delivered. With an empty `still_waiting` only send() or close() ends the wait.
std::optional<ApprovalResponse> DecisionChannel::wait(const std::function<bool()>& still_waiting) {
    std::unique_lock lock(mutex_);
    while (true) {
        if (response_) return std::exchange(response_, std::nullopt);
        if (closed_) return std::nullopt;
        ready_.wait_for(lock, kChildCheck);
        if (response_ || closed_) continue;
        // The callback runs without the lock, so send() and close() are not held up by it. A
        // decision may therefore arrive while it runs, which is why `response_` is tested again
        // below: that decision wins over giving up.
        lock.unlock();
        const bool waiting = !still_waiting || still_waiting();
        lock.lock();
        if (!waiting && !response_) {
            // Closing here makes every later send() return false, so a responder learns that
            // nobody took its decision.
            closed_ = true;
            return std::nullopt;
        }
    }
}

namespace {

// The decision as Codex offered it: the page picks an offered decision by its text, and one that
// carries data (an exec-policy amendment is a one-member object) must go back as that very value,
// not as its text, or Codex refuses the reply and runs nothing.
Json offered_decision(const Json& params, const std::string& decision) {
    // The text must come from the same canonical_json call that filled `available_decisions`, or
    // the comparison finds nothing and the bare text is sent. Offered strings need no lookup,
    // since the fallback yields the same value.
    if (const Json* offered = json_member(params, "availableDecisions"); offered && offered->is_array())
        for (const auto& d : *offered)
            if (!d.is_string() && canonical_json(d) == decision) return d;
    return Json(decision);
}

}  // namespace

bool is_approval_method(std::string_view method) {
    return method == kCommandApproval || method == kFileChangeApproval || method == kPermissionsApproval;
}

Result<ProjectThreadApprovalRequest> build_project_thread_approval_request(const std::string& thread_id,
                                                                           std::int64_t turn_index,
                                                                           const std::string& method,
                                                                           const Json& params,
                                                                           std::string requested_at) {
    ProjectThreadApprovalRequest r;
    const Json* id = json_member(params, "approvalId");
    // The item id stands in only when there is no approval id; an approval id that is present but
    // not a string fails the request.
    if (!id) id = json_member(params, "itemId");
    if (!id || !id->is_string()) return Error("approval request did not include an approval or item id");
    r.id = id->get<std::string>();
    r.thread_id = thread_id;
    r.turn_index = turn_index;
    r.turn_id = json_string(params, "turnId");
    r.item_id = json_string(params, "itemId");
    const bool permissions = method == kPermissionsApproval;
    r.approval_kind = method == kCommandApproval      ? "command"
                      : method == kFileChangeApproval ? "file_change"
                      : permissions                   ? "permissions"
                                                      : "approval";
    r.reason = json_string(params, "reason");
    r.command = json_string(params, "command");
    r.cwd = json_string(params, "cwd");
    if (const Json* offered = json_member(params, "availableDecisions"); offered && offered->is_array()) {
        for (const auto& d : *offered) r.available_decisions.push_back(d.is_string() ? d.get<std::string>() : canonical_json(d));
    } else {
        r.available_decisions = {"accept", "acceptForSession", "decline"};
        // "cancel" is left out for permissions because the reply builder turns every decision
        // except "decline" into a grant of what was asked.
        if (!permissions) r.available_decisions.push_back("cancel");
    }
    const Json* asked = json_member(params, "permissions");
    r.permissions = asked ? *asked : Json(nullptr);
    r.grant_root = json_string(params, "grantRoot");
    r.payload = params;
    r.requested_at = std::move(requested_at);
    return r;
}

Result<Json> project_thread_approval_response_payload(const std::string& method, const Json& params,
                                                      const std::string& decision,
                                                      const std::optional<std::string>& scope) {
    if (method == kCommandApproval || method == kFileChangeApproval) return Json{{"decision", offered_decision(params, decision)}};
    if (method != kPermissionsApproval) return Error(fmt::format("unsupported approval request method: {}", method));
    const Json* asked = json_member(params, "permissions");
    // A refusal is an empty permissions object, not an error. Otherwise the whole requested set is
    // granted as it came.
    Json granted = decision == "decline" || !asked ? Json::object() : *asked;
    // "acceptForSession" overrides the passed scope: with scope "turn" the reply still says
    // "session". Plain "accept" without a scope says "turn".
    const std::string reach = decision == "acceptForSession" ? "session" : scope.value_or("turn");
    return Json{{"permissions", std::move(granted)}, {"scope", reach}};
}

Status check_approval_decision(const ProjectThreadApprovalRequest& request, const std::string& decision,
                               const std::optional<std::string>& scope) {
    const auto& offered = request.available_decisions;
    if (std::find(offered.begin(), offered.end(), decision) == offered.end())
        return Error(fmt::format("unsupported approval decision: {}", decision));
    if (scope && *scope != "turn" && *scope != "session")
        return Error(fmt::format("unsupported approval decision: {} (scope {})", decision, *scope));
    return ok_status();
}

}  // namespace quorvane::threads
