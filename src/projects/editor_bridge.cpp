/*
 * Finds the connection file an editor extension leaves in its storage folder, and uses the port
 * and token in it to talk to that extension's HTTP bridge on 127.0.0.1. Discovery checks each
 * candidate path, parses the acceptable files and picks one connection; status and resume requests
 * then send its token as a bearer header. Replies are read through a small checker that remembers
 * whether a member was missing or mistyped, so a reply is judged once after its members are read.
 * Results separate an error from an empty optional, which means that no usable bridge was found or
 * that it declined the status request.
 */
#include "projects/editor_bridge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "core/home_dir.h"
#include "core/json.h"
#include "core/text.h"
#include "core/unique_fd.h"
#include "net/http_client.h"
#include "platform/open_file.h"

namespace quorvane::projects {
namespace fs = std::filesystem;

namespace {

constexpr const char* kEditorFolders[] = {"Code", "Code - Insiders", "Code - OSS", "VSCodium", "Cursor"};
constexpr const char* kExtensionIds[] = {"quorvane.vscode-rozor-ovivov", "quorvane.quorvane-vscode-rozor-ovivov"};
// A connection file holds a port and a token; anything larger is not one.
constexpr std::size_t kMaxConnectionFileBytes = 64 * 1024;
// What of a refusing reply's body an error quotes.
constexpr std::size_t kMaxQuotedBodyChars = 4096;

// The token is the key to every terminal the editor runs: a file that is a link, another user's,
// or writable by others could hand this program a token and port of someone else's choosing.
bool trusted_connection_file(const struct stat& st) {
    // Runs on the lstat result, where a link fails S_ISREG, and again on the fstat result of the
    // opened file. Mode 0600 passes; 0620 fails on the group write bit.
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Saturates instead of wrapping, so a huge time cannot sort as an old one, and times before 1970
// count as 0. Example: 1700000000 s and 250000000 ns give 1700000000250.
std::uint64_t modified_millis(const struct stat& st) {
    if (st.st_mtim.tv_sec < 0) return 0;
    const auto seconds = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    if (seconds > max / 1000) return max;
    const std::uint64_t millis = seconds * 1000;
    const auto fraction = static_cast<std::uint64_t>(st.st_mtim.tv_nsec / 1'000'000);
    return millis > max - fraction ? max : millis + fraction;
}

// Accepts integers only: 80 passes, while 80.0 and "80" give none. Unsigned values are tested
// separately because one above the int64 maximum would change its value in the cast.
std::optional<std::int64_t> whole_number(const Json& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            const auto u = value.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return static_cast<std::int64_t>(u);
        }
        return value.get<std::int64_t>();
    }
    return std::nullopt;
}

// Typed members of one reply object; the first missing or mistyped member makes the reply unreadable.
struct Members {
    // Held by reference, so the parsed JSON must outlive this object and the pointers find()
    // returns.
    const Json& object;
    // Once cleared it stays cleared; callers read the members they need and test it before using
    // the values.
    bool ok = true;

    const Json* find(const char* name) const {
        auto it = object.find(name);
        return it == object.end() ? nullptr : &*it;
    }
    bool boolean(const char* name) {
        const Json* v = find(name);
        // Assigns false and returns it, so a missing member looks like a real false until ok is
        // tested.
        if (!v || !v->is_boolean()) return ok = false;
        return v->get<bool>();
    }
    std::string text(const char* name) {
        const Json* v = find(name);
        if (!v || !v->is_string()) {
            ok = false;
            return {};
        }
        return v->get<std::string>();
    }
    std::optional<std::string> optional_text(const char* name) {
        const Json* v = find(name);
        // Missing and null both mean "not given" and leave ok alone; only a value of another type
        // clears it.
        if (!v || v->is_null()) return std::nullopt;
        if (!v->is_string()) {
            ok = false;
            return std::nullopt;
        }
        return v->get<std::string>();
    }
    std::optional<std::int64_t> optional_whole(const char* name) {
        const Json* v = find(name);
        if (!v || v->is_null()) return std::nullopt;
        auto n = whole_number(*v);
        // A fraction, a string or a number beyond int64 lands here, unlike null, which was
        // accepted above.
        if (!n) ok = false;
        return n;
    }
};

// Gives none for any content it cannot use, which lets discovery pass over the file and try the
// next candidate instead of failing.
std::optional<BridgeConnectionInfo> parse_connection_file(std::string_view text, const fs::path& path) {
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    Members m{*parsed};
    const Json* port = m.find("port");
    const auto port_number = port ? whole_number(*port) : std::nullopt;
    // The range is checked before the narrowing cast below, where 65536 would turn into port 0.
    // Port 0 itself passes here and is refused at the end.
    if (!port_number || *port_number < 0 || *port_number > 65535) return std::nullopt;
    std::string token = m.text("token");
    (void)m.optional_whole("version");
    if (!m.ok) return std::nullopt;
    BridgeConnectionInfo info;
    // The token goes into a header as it stands, so surrounding whitespace is dropped first; a
    // blank token becomes empty and is refused below.
    info.token = std::string(trim(token));
    info.port = static_cast<std::uint16_t>(*port_number);
    info.connection_file_path = path;
    if (info.token.empty() || info.port == 0) return std::nullopt;
    return info;
}

// Readability and consent are reported apart: none means the reply has the wrong shape, while
// ok_flag carries the bridge's own answer. An early return can leave ok_flag unset, so the caller
// initialises it.
std::optional<VscodeBridgeSnapshot> parse_status(const Json& reply, bool& ok_flag) {
    if (!reply.is_object()) return std::nullopt;
    Members m{reply};
    ok_flag = m.boolean("ok");
    (void)m.boolean("serverStarted");
    VscodeBridgeSnapshot snapshot;
    snapshot.connected = true;
    snapshot.connection_file_path = m.optional_text("connectionFilePath");
    const Json* terminals = m.find("trackedTerminals");
    if (!terminals || !terminals->is_array()) return std::nullopt;
    for (const Json& t : *terminals) {
        if (!t.is_object()) return std::nullopt;
        // Each terminal gets its own checker, and one malformed entry rejects the whole reply, so
        // a snapshot never holds a partial list.
        Members tm{t};
        VscodeBridgeTerminal terminal;
        terminal.terminal_id = tm.text("terminalId");
        terminal.terminal_name = tm.text("terminalName");
        terminal.workspace_folder = tm.optional_text("workspaceFolder");
        terminal.last_known_cwd = tm.optional_text("lastKnownCwd");
        terminal.last_seen_codex_command_at = tm.optional_whole("lastSeenCodexCommandAt");
        terminal.last_seen_codex_session_id = tm.optional_text("lastSeenCodexSessionId");
        terminal.shell_integration_ready = tm.boolean("shellIntegrationReady");
        terminal.state = tm.text("state");
        terminal.is_disposed = tm.boolean("isDisposed");
        if (!tm.ok) return std::nullopt;
        snapshot.tracked_terminals.push_back(std::move(terminal));
    }
    // Covers the top-level members read before the loop, including serverStarted, whose value is
    // checked for type but not kept.
    if (!m.ok) return std::nullopt;
    return snapshot;
}

net::HttpRequest bridge_request(std::string method, std::string url, const BridgeConnectionInfo& connection) {
    net::HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers.add("Authorization", "Bearer " + connection.token);
    return request;
}

net::HttpClient bridge_client(std::chrono::milliseconds timeout) {
    net::HttpClientOptions options;
    options.timeout = timeout;
    // Keeps connecting from outlasting the whole request: with a timeout of 200 ms, the connect
    // limit is at most 200 ms.
    options.connect_timeout = std::min(options.connect_timeout, timeout);
    return net::HttpClient(options);
}

// A refusing bridge's body as an error may quote it: never the token it was sent, never without bound.
std::string quotable_body(std::string body, const std::string& token) {
    // Invalid bytes are replaced first, so the search and the shortening below both work on valid
    // UTF-8.
    body = utf8_lossy(body);
    // An empty token would match at every position and the replacement loop would never end.
    if (!token.empty())
        for (auto at = body.find(token); at != std::string::npos; at = body.find(token, at))
            body.replace(at, token.size(), "[redacted]");
    // Shortening comes after the redaction; the other way round, a token straddling the limit
    // would leave its first part in the quote, where the search no longer matches it.
    return preview_with_ellipsis(body, kMaxQuotedBodyChars);
}

}  // namespace

Result<std::vector<fs::path>> bridge_connection_candidates() {
    fs::path config;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // An unset, empty or relative value is ignored in favour of ~/.config, as the XDG base
    // directory rules ask.
    if (xdg && *xdg && fs::path(xdg).is_absolute()) {
        config = xdg;
    } else {
        auto home = home_directory();
        if (!home) return Error("HOME is not set");
        config = *home / ".config";
    }
    // Five editor folders times two extension ids give ten paths, grouped by editor. The order
    // matters to discovery, which settles equal file times by it.
    std::vector<fs::path> out;
    for (const char* editor : kEditorFolders)
        for (const char* extension : kExtensionIds)
            out.push_back(config / editor / "User" / "globalStorage" / extension / "connection.json");
    return out;
}

Result<std::optional<BridgeConnectionInfo>> discover_bridge_connection() {
    const auto candidates = TRY(bridge_connection_candidates());
    std::vector<std::pair<std::uint64_t, BridgeConnectionInfo>> kept;
    for (const fs::path& path : candidates) {
        struct stat st {};
        // A path that cannot be examined is skipped, since an editor or extension that is not
        // installed is the ordinary case.
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (!trusted_connection_file(st)) continue;
        // O_NOFOLLOW and the second look at the open file: the checked file is the one read.
        auto opened = platform::open_file(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        // From here a system call's failure ends the whole discovery with an error: the file
        // existed and passed the check, so trouble reading it is reported rather than hidden
        // behind another candidate.
        if (!opened) return std::move(opened).error().context(fmt::format("failed to read {}", path.string()));
        const UniqueFd fd = std::move(opened).value();
        // Overwrites st, so the size and modification time used below belong to the opened file
        // and not to whatever the path named earlier.
        if (::fstat(fd.get(), &st) != 0)
            return os_error("fstat", errno).context(fmt::format("failed to stat {}", path.string()));
        // The size limit is applied before the buffer is allocated from st_size.
        if (!trusted_connection_file(st) || static_cast<std::uint64_t>(st.st_size) > kMaxConnectionFileBytes) continue;
        std::string text(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t got = 0;
        // read may return fewer bytes than asked or be interrupted by a signal, so it repeats
        // until the buffer is full. A file that shrank meanwhile ends the loop early, and the
        // resize drops the unread tail.
        while (got < text.size()) {
            const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return os_error("read", errno).context(fmt::format("failed to read {}", path.string()));
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        text.resize(got);
        auto info = parse_connection_file(text, path);
        if (!info) continue;
        kept.emplace_back(modified_millis(st), std::move(*info));
    }
    if (kept.empty()) return std::optional<BridgeConnectionInfo>{};
    // The newest file wins; of equal times, the one met last.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // With times 5, 9 and 9 in candidate order, the ascending stable sort leaves the third at the
    // back.
    return std::optional<BridgeConnectionInfo>(std::move(kept.back().second));
}

// Has three outcomes: an error when the bridge cannot be reached or its reply cannot be read, an
// empty optional when it refuses, and a snapshot otherwise.
Result<std::optional<VscodeBridgeSnapshot>> fetch_bridge_status(const BridgeConnectionInfo& connection,
                                                                std::chrono::milliseconds timeout) {
    const std::string url = fmt::format("http://127.0.0.1:{}/v1/status", connection.port);
    auto client = bridge_client(timeout);
    auto reply = client.send(bridge_request("GET", url, connection));
    if (!reply) return std::move(reply).error().context(fmt::format("failed to contact Rozor Ovivov at {}", url));
    // A refusal such as 401 counts as "no bridge" and its body is not parsed.
    if (reply->status < 200 || reply->status > 299) return std::optional<VscodeBridgeSnapshot>{};
    const std::string parse_failed = fmt::format("failed to parse Rozor Ovivov status from {}", url);
    auto body = parse_json(reply->body);
    if (!body) return std::move(body).error().context(parse_failed);
    bool ok_flag = false;
    auto snapshot = parse_status(*body, ok_flag);
    // Shape is judged before the ok flag, so a reply saying ok: false with members missing is an
    // error, not an empty result.
    if (!snapshot) return Error("the status reply does not have the expected members").context(parse_failed);
    if (!ok_flag) return std::optional<VscodeBridgeSnapshot>{};
    return snapshot;
}

Result<std::optional<VscodeBridgeSnapshot>> discover_bridge_status(std::chrono::milliseconds timeout) {
    auto connection = TRY(discover_bridge_connection());
    // No connection file gives the same empty result as a bridge that refuses; callers cannot tell
    // the two apart.
    if (!connection) return std::optional<VscodeBridgeSnapshot>{};
    return fetch_bridge_status(*connection, timeout);
}

// Unlike the status request, a refusal here is an error with the bridge's reason, because the
// caller asked for an action and must learn that it did not happen.
Status resume_codex_session(const BridgeConnectionInfo& connection, std::string_view session_id,
                            const std::optional<std::string>& workspace_folder, std::string_view reason,
                            std::chrono::milliseconds timeout) {
    const std::string url = fmt::format("http://127.0.0.1:{}/v1/codex/resume", connection.port);
    OrderedJson body = OrderedJson::object();
    body["sessionId"] = std::string(session_id);
    body["reason"] = std::string(reason);
    body["terminalSelection"] = "tracked_or_active";
    // The member is left out, not sent as null, when no folder is given.
    if (workspace_folder) body["workspaceFolder"] = *workspace_folder;
    auto request = bridge_request("POST", url, connection);
    request.headers.add("Content-Type", "application/json");
    request.body = compact_json(body);

    auto client = bridge_client(timeout);
    auto reply = client.send(request);
    if (!reply) return std::move(reply).error().context(fmt::format("failed to send Rozor Ovivov resume request to {}", url));
    // The body is quoted unparsed, since a refusal need not carry JSON; quotable_body keeps the
    // token out of the message and bounds its length.
    if (reply->status < 200 || reply->status > 299)
        return Error(fmt::format("Rozor Ovivov resume request failed with HTTP {}: {}", net::http_status_text(reply->status),
                                 quotable_body(reply->body, connection.token)));
    const std::string parse_failed = fmt::format("failed to parse Rozor Ovivov resume response from {}", url);
    auto parsed = parse_json(reply->body);
    if (!parsed) return std::move(parsed).error().context(parse_failed);
    if (!parsed->is_object()) return Error("the resume reply is not an object").context(parse_failed);
    Members m{*parsed};
    const bool ok_flag = m.boolean("ok");
    const auto code = m.optional_text("code");
    (void)m.optional_text("action");
    const auto message = m.optional_text("message");
    // Tested before ok_flag, which is also false when the member is missing; otherwise a malformed
    // reply would pass for a refusal.
    if (!m.ok) return Error("the resume reply does not have the expected members").context(parse_failed);
    if (ok_flag) return ok_status();
    std::string text = "Rozor Ovivov resume request failed";
    // Code and message come from the bridge too, so each is redacted and shortened on its own.
    // Code "busy" with message "no terminal" ends the text with "failed with code busy: no
    // terminal".
    if (code) text += fmt::format(" with code {}", quotable_body(*code, connection.token));
    if (message) text += fmt::format(": {}", quotable_body(*message, connection.token));
    return Error(std::move(text));
}

}  // namespace quorvane::projects
