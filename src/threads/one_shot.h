// Changes made on the Codex side of a thread outside any turn: fork, name, archive, unarchive.
// Each opens its own app-server child in the thread's Codex home, performs the handshake, sends
// its request (a fork with a title sends two) and drops the connection, which ends the child.
// Nothing is registered, emitted or stored here; the caller writes the store once Codex agreed.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/json.h"
#include "threads/app_server.h"

namespace quorvane::threads {

struct OneShotOptions {
    std::string app_version;
    // Each request, the handshake included: a child that stays silent this long is killed and the
    // call fails with "codex app-server request {method} timed out".
    std::chrono::milliseconds deadline = kAppServerRequestDeadline;
};

// The answers a one-shot call gives the child's approval requests: nobody is there to ask, so a
// permissions request gets no permissions, every other request is declined.
Json one_shot_approval_answer(const std::string& method);

Status archive_thread(const std::filesystem::path& codex_home, const std::string& codex_thread_id,
                      const OneShotOptions& options);
// The reply's `result`.
Result<Json> unarchive_thread(const std::filesystem::path& codex_home, const std::string& codex_thread_id,
                              const OneShotOptions& options);
// Sends the name trimmed, even when nothing is left of it.
Status set_thread_name(const std::filesystem::path& codex_home, const std::string& codex_thread_id,
                       const std::string& name, const OneShotOptions& options);

struct ForkThreadRequest {
    std::string codex_thread_id;
    std::string cwd;
    std::optional<std::string> title;
    std::optional<std::string> model;
    std::optional<std::string> approval_policy;
    std::optional<std::string> sandbox_mode;
    std::optional<std::string> developer_instructions;
};

// The `thread/fork` reply's `result`; a title that is not blank then names the fork.
Result<Json> fork_thread(const std::filesystem::path& codex_home, const ForkThreadRequest& request,
                         const OneShotOptions& options);

}  // namespace quorvane::threads
