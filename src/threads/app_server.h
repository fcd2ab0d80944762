// One connection to a `codex app-server` child: JSON messages, one per line, over its standard
// streams. Every operation opens its own connection in the Codex home it runs in and drops it when
// it returns; dropping the last copy of the child closes its input, gives it a moment to exit and
// then kills its process group and reaps it, so no child outlives its run.
//
// The reading thread is the thread of the operation; other threads reach the connection through
// copies of its shared handles (the live run) to write requests and wait for their responses,
// which the reading thread routes to them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/guarded.h"
#include "core/json.h"
#include "core/unique_fd.h"
#include "platform/child_process.h"

namespace quorvane::threads {

// The longest line the child may write; a longer one fails the read instead of growing memory.
inline constexpr std::size_t kMaxAppServerLineBytes = 16u * 1024u * 1024u;
inline constexpr std::size_t kStderrTailLines = 200;
// Handshake, thread start or resume, and every one-shot request.
inline constexpr std::chrono::seconds kAppServerRequestDeadline{120};

// The child behind its lock; killing it goes through here from any thread.
struct SharedChild {
    std::mutex mutex;
    std::optional<platform::ChildProcess> process;
    void kill_group();
    ~SharedChild();
};

struct StdinWriter {
    std::mutex mutex;
    UniqueFd fd;
};

// The last non-blank lines of the child's standard error, drained by a thread of its own so the
// child never blocks on a full pipe. `sync` takes in whatever the child has written so far, so a
// caller that saw a message on standard output also sees every line the child logged before it.
class StderrTail {
public:
    explicit StderrTail(UniqueFd fd);
    // The drain loop, run on the detached reader thread until the child closes its end.
    void drain();
    void sync();
    // The kept lines, oldest first.
    std::vector<std::string> lines() const;
    // How many lines were kept since the child started; `since(mark)` gives those kept after it.
    std::uint64_t mark() const;
    std::vector<std::string> since(std::uint64_t mark) const;

private:
    // Reads what is there without blocking; false once the child closed its end.
    bool pump();
    void keep(std::string line);

    mutable std::mutex mutex_;  // the lines
    std::vector<std::string> lines_;
    std::uint64_t total_ = 0;
    std::mutex read_mutex_;  // reading, and a line in the making
    UniqueFd fd_;
    bool eof_ = false;
    std::string partial_;
    bool overlong_ = false;
};

using ResponseSlot = std::promise<Result<Json>>;
using PendingResponses = Guarded<std::map<std::string, std::shared_ptr<ResponseSlot>>>;

// Called on the reading thread for every notification; an error ends the caller's wait with it.
using NotificationHandler = std::function<Status(const std::string& method, const Json& params)>;
// Called for each of the three approval requests; its value is the reply's `result`.
using ApprovalHandler = std::function<Result<Json>(const std::string& method, const Json& params)>;

struct Handlers {
    NotificationHandler on_notification;
    ApprovalHandler on_approval;
};

// The string form under which a request waits: a JSON string's own text, else compact JSON.
std::string normalize_request_id(const Json& id);
// One compact message and its line feed, whole under the writer's lock.
Status write_message_to(StdinWriter& writer, const Json& value);

// Secrets a quoted stderr tail must not carry: the values of the child's environment whose names
// look secret, and the tokens and keys of the login it was handed.
std::vector<std::string> secrets_of_child(const std::vector<std::string>& environment, const Json* login);
// The tail with those values, and the secret words any command line may carry, replaced.
std::string redact_child_text(std::string_view text, const std::vector<std::string>& secrets);
// Every string of a message from the child with those values replaced; whether anything changed.
bool redact_child_json(Json& value, const std::vector<std::string>& secrets);

class AppServerProcess {
public:
    // Starts `$CODEX_BIN` (else the first `codex` on PATH) as `app-server --listen stdio://` with
    // CODEX_HOME set to `codex_home`, which is created when missing.
    static Result<AppServerProcess> start(const std::filesystem::path& codex_home);

    AppServerProcess(AppServerProcess&&) = default;
    AppServerProcess& operator=(AppServerProcess&&) = default;
    ~AppServerProcess();

    // Sends a request and reads until its response, dispatching everything else that arrives.
    // With a deadline, a silent child is killed and the request fails as timed out.
    Result<Json> request(const std::string& method, const Json& params, const Handlers& handlers,
                         std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
    Status notify(const std::string& method, const Json& params);
    // The next value the child wrote, of any JSON type, with the secrets handed to the child
    // replaced wherever they appear in it.
    Result<Json> read_message(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
    // Whether the last failed read met the end of the child's output (rather than a line that
    // could not be read).
    bool output_ended() const { return output_ended_; }
    // Delivers a response to a requester on another thread; false when nobody waits for it.
    Result<bool> route_pending_response(const Json& message);
    // What the dispatch left over: a response nobody else waited for (nullopt when handled).
    Result<std::optional<Json>> dispatch(Json message, const Handlers& handlers);

    // Raw tail, oldest first, joined with "\n".
    std::string stderr_tail() const;
    // The tail as error texts quote it.
    std::string redacted_stderr_tail() const;
    // The child's standard error as far as it has written it: a mark, and the lines after one.
    std::uint64_t stderr_mark() const;
    std::vector<std::string> stderr_since(std::uint64_t mark) const;
    // "initialize", then "initialized", bounded by the request deadline.
    Status handshake(const Handlers& handlers, const std::string& app_version,
                     std::chrono::milliseconds timeout = kAppServerRequestDeadline);
    // Fails every requester still waiting; called when the reader stops for good.
    void close_pending();

    std::shared_ptr<SharedChild> child;
    std::shared_ptr<StdinWriter> stdin_writer;
    std::shared_ptr<Guarded<std::uint64_t>> request_counter;
    std::shared_ptr<PendingResponses> pending;
    std::shared_ptr<Guarded<std::optional<std::string>>> active_turn_id;

private:
    AppServerProcess() = default;
    Result<std::string> next_id();

    std::unique_ptr<platform::LineReader> reader_;
    int stdout_fd_ = -1;
    std::shared_ptr<StderrTail> tail_;
    std::vector<std::string> secrets_;
    bool output_ended_ = false;
};

}  // namespace quorvane::threads
