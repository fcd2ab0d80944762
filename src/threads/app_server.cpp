/*
 * Runs `codex app-server` as a child and exchanges JSON messages with it, one per line, over its
 * pipes. `start` spawns the child and gathers the secrets to hide, and `handshake` then opens the
 * session. `request` writes a message and reads stdout on its caller's thread until its own answer
 * comes, passing whatever arrives meanwhile through `dispatch` to the handlers or to a waiting
 * slot. A detached thread drains stderr into a bounded tail, which error texts quote after
 * redaction. Writers, the id counter and the pending slots each have their own mutex.
 */
#include "threads/app_server.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "codex/command_intent.h"
#include "core/text.h"
#include "core/fd_write.h"
#include "platform/program_search.h"
#include "threads/managed_home.h"

// POSIX leaves this declaration to the program. It stands outside the namespace so that it names
// the C library's variable.
extern char** environ;

namespace quorvane::threads {
namespace {

// How long the last owner of a child waits in its destructor for the child to exit.
constexpr std::chrono::milliseconds kExitGrace{1000};

// Blocks until `deadline`, or for an hour at a time when there is none.
std::chrono::milliseconds idle_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
    // The hour is no limit: `read_message` takes an idle return without a deadline as a reason to
    // wait again.
    if (!deadline) return std::chrono::hours(1);
    // The cast drops fractions, so 0.6 ms left becomes 0 and the wait can end just short of the
    // deadline; `read_message` checks the clock for that. The clamp keeps a deadline already past
    // from giving a negative wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

// CODEX_BIN wins over the PATH search and is taken as it stands, with no look at the disk here.
Result<std::string> choose_program() {
    if (const char* bin = std::getenv("CODEX_BIN")) return std::string(bin);
    if (auto found = platform::find_program_on_path("codex")) return found->string();
    return Error("codex binary was not found on PATH; install Codex CLI or set CODEX_BIN");
}

std::vector<std::string> child_environment(const std::filesystem::path& codex_home) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        // The inherited value is dropped because one is appended below; with two entries of the
        // same name, which one the child reads would be up to its C library.
        if (entry.starts_with("CODEX_HOME=")) continue;
        env.emplace_back(entry);
    }
    env.push_back("CODEX_HOME=" + codex_home.string());
    return env;
}

// Matches anywhere in the name and in any case, so OPENAI_API_KEY counts, and so does KEYBOARD.
// The breadth costs only some extra redaction.
bool secret_name(std::string_view name) {
    const std::string lower = ascii_lower(name);
    for (std::string_view word : {"key", "token", "secret", "password"})
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

// `secret_member` is passed down: once a member name matches, every string below it is collected,
// whatever its own name. In {"tokens":{"id":"abcd"}} the name `id` does not match, yet "abcd" is
// taken because `tokens` does. Numbers and booleans are not collected.
void collect_login_secrets(const Json& value, bool secret_member, std::vector<std::string>& out) {
    if (value.is_object()) {
        for (const auto& [k, v] : value.items()) collect_login_secrets(v, secret_member || secret_name(k), out);
    } else if (value.is_array()) {
        for (const auto& v : value) collect_login_secrets(v, secret_member, out);
    } else if (value.is_string() && secret_member) {
        out.push_back(value.get<std::string>());
    }
}

std::once_flag g_sigpipe_once;

// Bytes held of one stderr line; what follows up to the newline is thrown away.
constexpr std::size_t kMaxKeptStderrLine = 64 * 1024;
// What one sync takes in at most, so a child that never stops writing cannot hold its caller.
constexpr std::size_t kMaxSyncBytes = 1 << 20;

// An empty secret would be found in any text, so the list must hold none; `secrets_of_child` sees
// to that by dropping short values.
bool contains_secret(std::string_view text, const std::vector<std::string>& secrets) {
    for (const auto& secret : secrets)
        if (text.find(secret) != std::string_view::npos) return true;
    return false;
}

}  // namespace

StderrTail::StderrTail(UniqueFd fd) : fd_(std::move(fd)) {
    // The drain thread waits in poll; reads never block, so `sync` can take its turn at any time.
    ::fcntl(fd_.get(), F_SETFL, ::fcntl(fd_.get(), F_GETFL) | O_NONBLOCK);
}

// Called by `pump` with `read_mutex_` held, so the lock order is `read_mutex_`, then `mutex_`.
// Readers of the list take `mutex_` alone and never wait for a read.
void StderrTail::keep(std::string line) {
    std::string text(trim(utf8_lossy(line)));
    // Blank lines are neither stored nor counted, so they do not move a mark.
    if (text.empty()) return;
    std::lock_guard lock(mutex_);
    if (lines_.size() >= kStderrTailLines) lines_.erase(lines_.begin());
    lines_.push_back(std::move(text));
    // Counts every line ever kept, including those since pushed out of the list; `since` depends
    // on this total never going down.
    ++total_;
}

// Reads what the pipe holds now and splits it into lines. The caller must hold `read_mutex_`,
// which guards `partial_`, `overlong_` and `eof_`. True means the stream is still open, whether it
// ran dry or the byte limit was reached; false means it has ended or failed.
bool StderrTail::pump() {
    if (eof_) return false;
    char chunk[8192];
    std::size_t taken = 0;
    while (taken < kMaxSyncBytes) {
        const ssize_t n = ::read(fd_.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) {
            // The last line may lack its newline, as when the child dies in the middle of writing;
            // it is kept all the same.
            keep(std::exchange(partial_, {}));
            eof_ = true;
            return false;
        }
        taken += static_cast<std::size_t>(n);
        std::string_view data(chunk, static_cast<std::size_t>(n));
        while (!data.empty()) {
            const auto nl = data.find('\n');
            // Without a newline `nl` is npos, and substr then takes the whole rest of the chunk.
            const auto piece = data.substr(0, nl);
            // An overlong line is cut, not held whole.
            if (!overlong_) {
                // Appends only what still fits: with 65000 bytes held, 536 more are taken, for
                // 65536 in all. Once full, `overlong_` skips further pieces until the newline
                // resets it.
                partial_.append(piece.substr(0, kMaxKeptStderrLine - std::min(kMaxKeptStderrLine, partial_.size())));
                overlong_ = partial_.size() >= kMaxKeptStderrLine;
            }
            // The line goes on in a later read, so `partial_` stays as it is for the next chunk or
            // the next call.
            if (nl == std::string_view::npos) break;
            keep(std::exchange(partial_, {}));
            overlong_ = false;
            data.remove_prefix(nl + 1);
        }
    }
    return true;
}

// Only this loop closes the descriptor, so the one it polls is never another file's.
void StderrTail::drain() {
    while (true) {
        pollfd pfd{fd_.get(), POLLIN, 0};
        // An interrupted poll simply goes on to `pump`, which returns at once when there is
        // nothing to read.
        if (::poll(&pfd, 1, -1) < 0 && errno != EINTR) break;
        // Taken only after the wait, so `sync` can read while this thread sleeps in poll. If
        // `sync` got the data first, `pump` finds the pipe dry and the loop polls again; if it met
        // the end, `eof_` stops the loop here.
        std::lock_guard lock(read_mutex_);
        if (!pump()) break;
    }
    // Closing under the lock keeps the descriptor from vanishing in the middle of a `sync`. Later
    // calls stop at `eof_`.
    std::lock_guard lock(read_mutex_);
    fd_.reset();
}

// Takes in what is already in the pipe without waiting for more, so a caller need not depend on
// the drain thread having run.
void StderrTail::sync() {
    std::lock_guard lock(read_mutex_);
    (void)pump();
}

std::vector<std::string> StderrTail::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::uint64_t StderrTail::mark() const {
    std::lock_guard lock(mutex_);
    return total_;
}

// With a mark of 10 and a total of 13 the last three lines are returned. If more lines arrived
// than the list holds, only those still held come back, the oldest being lost.
std::vector<std::string> StderrTail::since(std::uint64_t mark) const {
    std::lock_guard lock(mutex_);
    const std::uint64_t fresh = total_ > mark ? total_ - mark : 0;
    const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(fresh, lines_.size()));
    return std::vector<std::string>(lines_.end() - static_cast<std::ptrdiff_t>(kept), lines_.end());
}

void SharedChild::kill_group() {
    std::lock_guard lock(mutex);
    if (process) process->kill_group();
}

SharedChild::~SharedChild() {
    // Its input is closed by now; a child that exits on its own gets a moment to flush its files.
    if (process) (void)process->wait_for(kExitGrace);
}

// Gives one map key for both forms of an id: the string "7" and the number 7 both become 7.
std::string normalize_request_id(const Json& id) {
    if (id.is_string()) return id.get<std::string>();
    return canonical_json(id);
}

Status write_message_to(StdinWriter& writer, const Json& value) {
    std::string line = canonical_json(value);
    // Held over the text and its newline together, so messages from several threads cannot run
    // into each other on one line.
    std::lock_guard lock(writer.mutex);
    if (auto st = write_all(writer.fd.get(), line); !st) return std::move(st).error().context("failed to write app-server message");
    if (auto st = write_all(writer.fd.get(), "\n"); !st)
        return std::move(st).error().context("failed to terminate app-server message");
    return ok_status();
}

std::vector<std::string> secrets_of_child(const std::vector<std::string>& environment, const Json* login) {
    std::vector<std::string> out;
    for (const auto& entry : environment) {
        const auto eq = entry.find('=');
        // Entries without `=` or with nothing after it have no value to hide.
        if (eq == std::string::npos || eq + 1 >= entry.size()) continue;
        if (secret_name(std::string_view(entry).substr(0, eq))) out.push_back(entry.substr(eq + 1));
    }
    if (login) collect_login_secrets(*login, false, out);
    // Longest first, so a secret that contains another is replaced whole.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    // Very short values are left out: with API_KEY=1, every 1 in a message would be replaced.
    out.erase(std::remove_if(out.begin(), out.end(), [](const auto& s) { return s.size() < 4; }), out.end());
    return out;
}

// Edits the strings of `value` in place, at any depth, and tells whether one of them changed.
bool redact_child_json(Json& value, const std::vector<std::string>& secrets) {
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        if (!contains_secret(text, secrets)) return false;
        // The search resumes 10 characters on, the length of "[redacted]". Without that step a
        // secret such as "redacted" would be found again inside its own marker and the loop would
        // not end.
        for (const auto& secret : secrets)
            for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 10))
                text.replace(at, secret.size(), "[redacted]");
        return true;
    }
    bool changed = false;
    if (value.is_array()) {
        // The call stands before `|| changed`; the other way round, the first hit would
        // short-circuit the rest and leave later elements unredacted.
        for (auto& v : value) changed = redact_child_json(v, secrets) || changed;
    } else if (value.is_object()) {
        // A secret used as a member name is rare enough to leave to the text check of the caller.
        for (auto& [k, v] : value.items()) changed = redact_child_json(v, secrets) || changed;
    }
    return changed;
}

// The general rules for command lines run first, then the exact values known for this child.
std::string redact_child_text(std::string_view text, const std::vector<std::string>& secrets) {
    std::string out = redact_command_secrets(text);
    for (const auto& secret : secrets) {
        for (auto at = out.find(secret); at != std::string::npos; at = out.find(secret, at + 10))
            out.replace(at, secret.size(), "[redacted]");
    }
    return out;
}

Result<AppServerProcess> AppServerProcess::start(const std::filesystem::path& codex_home) {
    // The setting holds for the whole process: a write to a child that has gone then fails with
    // EPIPE, which `write_message_to` returns as an error, instead of ending this program.
    std::call_once(g_sigpipe_once, [] { std::signal(SIGPIPE, SIG_IGN); });
    std::error_code ec;
    std::filesystem::create_directories(codex_home, ec);
    if (ec) return Error(ec.message()).context(fmt::format("failed to create {}", codex_home.string()));
    const std::string program = TRY(choose_program());

    platform::SpawnOptions options;
    options.argv = {program, "app-server", "--listen", "stdio://"};
    options.env = child_environment(codex_home);
    options.pipe_stdin = options.pipe_stdout = options.pipe_stderr = true;
    auto spawned = platform::ChildProcess::spawn(options);
    // Names the program and the system's error only: never the environment it was handed.
    if (!spawned) return Error(spawned.error().root()).context("failed to spawn codex app-server");

    // From here on an early return destroys `conn`, so its destructor has to cope with members
    // that are not set yet.
    AppServerProcess conn;
    Json login = read_home_login(codex_home);
    // Built from the very environment the child was given, together with the login in its home.
    conn.secrets_ = secrets_of_child(*options.env, login.is_null() ? nullptr : &login);
    conn.child = std::make_shared<SharedChild>();
    conn.child->process.emplace(std::move(spawned).value());
    auto& proc = *conn.child->process;
    if (proc.stdin_fd() < 0) return Error("codex app-server stdin was not piped");
    if (proc.stdout_fd() < 0) return Error("codex app-server stdout was not piped");
    if (proc.stderr_fd() < 0) return Error("codex app-server stderr was not piped");

    conn.stdin_writer = std::make_shared<StdinWriter>();
    // Our own copy, numbered 3 or higher so it never lands on a standard stream. Close-on-exec
    // keeps it out of programs started later; a copy held there would keep this child from seeing
    // the end of its input.
    conn.stdin_writer->fd = UniqueFd(::fcntl(proc.stdin_fd(), F_DUPFD_CLOEXEC, 3));
    proc.close_stdin();
    UniqueFd err_fd(::fcntl(proc.stderr_fd(), F_DUPFD_CLOEXEC, 3));
    // Saved before the next close, which may overwrite errno.
    const int dup_errno = errno;
    proc.close_stderr();
    if (!conn.stdin_writer->fd.valid() || !err_fd.valid())
        return os_error("fcntl", dup_errno).context("failed to spawn codex app-server");
    conn.tail_ = std::make_shared<StderrTail>(std::move(err_fd));
    // The thread holds its own share of the tail, so the tail outlives this object until the
    // child's stderr ends.
    std::thread([tail = conn.tail_] { tail->drain(); }).detach();

    // Unlike the other two pipes, stdout is not duplicated: the descriptor stays with the child
    // object, and the reader works on it from there.
    conn.stdout_fd_ = proc.stdout_fd();
    conn.reader_ = std::make_unique<platform::LineReader>(conn.stdout_fd_, kMaxAppServerLineBytes);
    conn.request_counter = std::make_shared<Guarded<std::uint64_t>>();
    conn.request_counter->value = 1;
    conn.pending = std::make_shared<PendingResponses>();
    conn.active_turn_id = std::make_shared<Guarded<std::optional<std::string>>>();
    return conn;
}

AppServerProcess::~AppServerProcess() {
    if (!child) return;
    // Comes first, so callers waiting on a slot get an error instead of waiting for an answer
    // nobody will read.
    close_pending();
    // Closing our copy of the input lets the child end on its own; the last copy of the child
    // then reaps it, its group killed if it lingers.
    stdin_writer.reset();
    // Goes before the child, whose descriptor it reads; the child itself is released only after
    // this body, with the members.
    reader_.reset();
}

void AppServerProcess::close_pending() {
    if (!pending) return;
    std::map<std::string, std::shared_ptr<ResponseSlot>> left;
    {
        // The slots are moved out under the lock and answered after it, so a woken caller does not
        // run into a held mutex. A second call finds the map empty, and no slot is answered twice.
        std::lock_guard lock(pending->mutex);
        left.swap(pending->value);
    }
    for (auto& [id, slot] : left)
        slot->set_value(Error("app-server request channel closed before a response was received"));
}

std::string AppServerProcess::stderr_tail() const {
    // Whatever the child wrote before the message that ended the wait is in the quote.
    tail_->sync();
    std::string out;
    for (const auto& line : tail_->lines()) {
        if (!out.empty()) out += '\n';
        out += line;
    }
    return out;
}

std::string AppServerProcess::redacted_stderr_tail() const { return redact_child_text(stderr_tail(), secrets_); }

// Syncs first, so lines the child has already written fall before the mark and are not reported
// later as new. Pass the result to `stderr_since`.
std::uint64_t AppServerProcess::stderr_mark() const {
    tail_->sync();
    return tail_->mark();
}

std::vector<std::string> AppServerProcess::stderr_since(std::uint64_t mark) const {
    tail_->sync();
    return tail_->since(mark);
}

Result<std::string> AppServerProcess::next_id() {
    std::lock_guard lock(request_counter->mutex);
    // Ids go out as text, "1", "2" and so on; `request` accepts only a string id as its answer.
    return std::to_string(request_counter->value++);
}

// Returns the next message, with known secrets already replaced in its string values. Without a
// deadline it waits until a line comes or the stream ends or fails.
Result<Json> AppServerProcess::read_message(std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::string line;
    while (true) {
        const auto outcome = reader_->next(line, idle_until(deadline));
        if (outcome == platform::LineReader::Outcome::Line) break;
        if (outcome == platform::LineReader::Outcome::Idle) {
            // An idle return alone is no timeout, since a wait may end slightly early; the clock
            // decides, and otherwise the loop waits again.
            if (deadline && std::chrono::steady_clock::now() >= *deadline) return Error("timed out");
            continue;
        }
        if (outcome == platform::LineReader::Outcome::End) {
            output_ended_ = true;
            return Error(fmt::format("codex app-server closed stdout. stderr_tail={}", redacted_stderr_tail()));
        }
        // Named for what it is: the stream is still open, the child wrote more than a message may hold.
        if (outcome == platform::LineReader::Outcome::TooLong)
            return Error(fmt::format("codex app-server wrote a line longer than {} MiB", kMaxAppServerLineBytes >> 20))
                .add_context("failed to read app-server stdout");
        return os_error("read", errno).context("failed to read app-server stdout");
    }
    // Checked ahead of the parse, so bad bytes get an error of their own rather than a JSON one.
    if (!is_valid_utf8(line)) return Error("stream did not contain valid UTF-8").context("failed to read app-server stdout");
    auto parsed = parse_json(trim(line));
    if (!parsed) return std::move(parsed).error().context("failed to decode app-server JSON message");
    // Nothing the child hands on (an error it quotes, a notification, an item) may carry the
    // login or the environment it was given into a row, an event or the log.
    if (!secrets_.empty() && contains_secret(line, secrets_)) redact_child_json(*parsed, secrets_);
    return std::move(parsed).value();
}

// Hands a response to the caller waiting for its id. False means nobody is registered under that
// id, or there is none, and the message remains for `dispatch` to return.
Result<bool> AppServerProcess::route_pending_response(const Json& message) {
    const Json* id = json_member(message, "id");
    if (!id) return false;
    std::shared_ptr<ResponseSlot> slot;
    {
        std::lock_guard lock(pending->mutex);
        auto it = pending->value.find(normalize_request_id(*id));
        if (it == pending->value.end()) return false;
        slot = std::move(it->second);
        // Removed under the same lock that found it, so `close_pending` cannot answer this slot as
        // well.
        pending->value.erase(it);
    }
    if (const Json* error = json_member(message, "error")) {
        slot->set_value(Error(fmt::format("codex app-server request failed: {}. stderr_tail={}",
                                          redact_child_text(canonical_json(*error), secrets_), redacted_stderr_tail())));
    } else {
        const Json* result = json_member(message, "result");
        // A response with neither `error` nor `result` counts as success with an empty object, as
        // it does in `request`.
        slot->set_value(result ? *result : Json::object());
    }
    return true;
}

// Sorts one message by its members: `method` with `id` is a request from the child, `method` alone
// a notification, anything else a response. An empty optional means it was dealt with here; a
// returned message is one no pending slot claimed, left for `request` to compare with its own id.
Result<std::optional<Json>> AppServerProcess::dispatch(Json message, const Handlers& handlers) {
    if (!message.is_object()) return std::optional<Json>();
    const Json* method = json_member(message, "method");
    if (method && method->is_string()) {
        const std::string name = method->get<std::string>();
        const Json* params_member = json_member(message, "params");
        Json params = params_member ? *params_member : Json::object();
        if (const Json* id = json_member(message, "id")) {
            Json reply;
            if (name == "item/commandExecution/requestApproval" || name == "item/fileChange/requestApproval" ||
                name == "item/permissions/requestApproval") {
                // If the handler fails, TRY returns before a reply is written, and the error ends
                // the `request` that was reading.
                Json value = TRY(handlers.on_approval(name, params));
                reply = Json{{"id", *id}, {"result", std::move(value)}};
            } else {
                Json data = params_member ? *params_member : Json::object();
                // A request of another kind is refused rather than ignored, so the child is not
                // left waiting for a reply. Its parameters go back as `data`.
                reply = Json{{"id", *id},
                             {"error",
                              {{"code", -32000},
                               {"message", fmt::format("Quorvane does not support live server request {} yet.", name)},
                               {"data", std::move(data)}}}};
            }
            TRY_STATUS(write_message_to(*stdin_writer, reply));
            return std::optional<Json>();
        }
        TRY_STATUS(handlers.on_notification(name, params));
        return std::optional<Json>();
    }
    if (TRY(route_pending_response(message))) return std::optional<Json>();
    return std::optional<Json>(std::move(message));
}

// Its id is never entered in `pending`, which is why its answer comes back out of `dispatch`.
// Handlers run on this thread while it waits, so a slow one uses up the time before the deadline.
Result<Json> AppServerProcess::request(const std::string& method, const Json& params, const Handlers& handlers,
                                       std::optional<std::chrono::steady_clock::time_point> deadline) {
    const std::string id = TRY(next_id());
    TRY_STATUS(write_message_to(*stdin_writer, Json{{"id", id}, {"method", method}, {"params", params}}));
    while (true) {
        auto message = read_message(deadline);
        if (!message) {
            // A read failure at or after the deadline is reported as a timeout, and the child's
            // whole process group is killed: the connection is of no use for further requests
            // afterwards.
            if (deadline && std::chrono::steady_clock::now() >= *deadline) {
                child->kill_group();
                return Error(fmt::format("codex app-server request {} timed out", method));
            }
            return std::move(message).error();
        }
        auto left = TRY(dispatch(std::move(message).value(), handlers));
        if (!left) continue;
        const Json* got = json_member(*left, "id");
        // A response for another id that nobody waits for is dropped: while waiting for "3", a
        // late answer to "2" is skipped and reading goes on.
        if (!got || !got->is_string() || got->get<std::string>() != id) continue;
        if (const Json* error = json_member(*left, "error"))
            return Error(fmt::format("codex app-server request {} failed: {}. stderr_tail={}", method,
                                     redact_child_text(canonical_json(*error), secrets_), redacted_stderr_tail()));
        const Json* result = json_member(*left, "result");
        return result ? *result : Json::object();
    }
}

// Carries no id, so no answer is awaited; success means only that the line was written.
Status AppServerProcess::notify(const std::string& method, const Json& params) {
    return write_message_to(*stdin_writer, Json{{"method", method}, {"params", params}});
}

// The timeout becomes one fixed deadline, so notifications arriving during the wait do not extend
// it.
Status AppServerProcess::handshake(const Handlers& handlers, const std::string& app_version,
                                   std::chrono::milliseconds timeout) {
    const Json params = {{"clientInfo", {{"name", "quorvane_desktop"}, {"title", "Quorvane Desktop"}, {"version", app_version}}},
                         {"capabilities", {{"experimentalApi", true}}}};
    (void)TRY(request("initialize", params, handlers, std::chrono::steady_clock::now() + timeout));
    // Reached only when `initialize` was answered without an error, as TRY returns early
    // otherwise.
    return notify("initialized", Json::object());
}

}  // namespace quorvane::threads
