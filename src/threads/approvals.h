// The approvals a running turn asks for: the page record built from the app-server's request, the
// decisions it accepts, the reply Codex expects for each kind, and the one-shot channel on which
// the waiting run receives the user's decision.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/json.h"
#include "models/project_thread_records.h"
#include "threads/app_server.h"

namespace quorvane::threads {

struct ApprovalResponse {
    std::string decision;
    std::optional<std::string> scope;
};

// One decision handed from a responder to the run that waits for it. Closing it wakes the waiter
// with nothing.
class DecisionChannel {
public:
    // False when the waiter is gone (the channel was closed).
    bool send(ApprovalResponse response);
    void close();
    // Waits for a decision; `still_waiting` is asked now and then and ends the wait when it says
    // no (the child exited, so nobody would read the reply). nullopt: closed or given up.
    std::optional<ApprovalResponse> wait(const std::function<bool()>& still_waiting);

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<ApprovalResponse> response_;
    bool closed_ = false;
};

using ApprovalSenders = Guarded<std::map<std::string, std::shared_ptr<DecisionChannel>>>;

bool is_approval_method(std::string_view method);

// The page record of an approval request; fails when the request carries no usable id.
Result<ProjectThreadApprovalRequest> build_project_thread_approval_request(const std::string& thread_id,
                                                                           std::int64_t turn_index,
                                                                           const std::string& method,
                                                                           const Json& params,
                                                                           std::string requested_at);

// The `result` Codex expects for the request answered with `decision`.
Result<Json> project_thread_approval_response_payload(const std::string& method, const Json& params,
                                                      const std::string& decision,
                                                      const std::optional<std::string>& scope);

// Only a decision the request offers, with no scope or a turn or session one, reaches Codex.
Status check_approval_decision(const ProjectThreadApprovalRequest& request, const std::string& decision,
                               const std::optional<std::string>& scope);

}  // namespace quorvane::threads
