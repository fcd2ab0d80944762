// The browser half of a loopback OAuth sign-in, shared by every sign-in flow: PKCE and state values,
// and the one-shot listener on 127.0.0.1 that waits for the provider's redirect. A redirect acts
// only when its state matches the one the flow issued (compared in constant time); anything else is
// answered and the wait goes on. Error pages are plain text and never repeat the query. Each flow
// brings its own texts, its port and path, and what the browser sees once a code arrived.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "net/loopback_server.h"

namespace quorvane::net {

struct PkceCodes {
    std::string verifier;   // Base64url of 64 random bytes, no padding: 86 characters
    std::string challenge;  // Base64url of the verifier's SHA-256, no padding: 43 characters (S256)
};

Result<PkceCodes> generate_pkce();
// Base64url of 32 random bytes, no padding: 43 characters.
Result<std::string> generate_oauth_state();

// How a flow words the ends of its wait.
struct OAuthCallbackTexts {
    std::string cancelled;       // the cancel flag was seen
    std::string timed_out;       // the deadline passed
    std::string provider_error;  // put before "{error} - {description}" when the provider refused
    std::string missing_code;    // the redirect carried no code, or an empty one
};

struct OAuthCallbackWait {
    std::string expected_state;
    std::chrono::steady_clock::duration deadline = std::chrono::seconds(300);
    std::chrono::steady_clock::duration poll_interval = std::chrono::seconds(1);
};

// Given the code of the redirect, returns the page the browser is shown (the Codex flow exchanges
// the code first and shows its failure).
using OAuthCodePage = std::function<LoopbackResponse(const std::string& code)>;

inline constexpr unsigned kMaxCallbackConnections = 32;

class OAuthCallbackServer {
public:
    // Listens on 127.0.0.1 at the preferred port, after waiting up to 1.5 s for a listener of this
    // process that still holds it to close, else on any free port. When both fail the error reads
    // "default port {port} error: {error}; fallback error: {error}" for the flow to put its words before.
    // A request gets `request_deadline` from its first byte; past kMaxCallbackConnections, a new
    // connection closes the oldest one that has not sent its request.
    static Result<std::unique_ptr<OAuthCallbackServer>> bind(std::uint16_t preferred_port, std::string path,
                                                             std::chrono::milliseconds request_deadline =
                                                                 std::chrono::seconds(10));

    ~OAuthCallbackServer();
    OAuthCallbackServer(const OAuthCallbackServer&) = delete;
    OAuthCallbackServer& operator=(const OAuthCallbackServer&) = delete;

    std::uint16_t port() const;

    // Serves requests until a redirect on the path with the expected state carries an error or a
    // code, the cancel flag is seen (read before every wait of at most one poll interval), or the
    // deadline passes; then closes the listener. Returns the code, or the error in the flow's words.
    // Other paths get 404, targets that are no URL 400, a missing or wrong state 400: none ends it.
    Result<std::string> wait_for_code(const OAuthCallbackWait& wait, const std::atomic<bool>& cancelled,
                                      const OAuthCallbackTexts& texts, const OAuthCodePage& code_page);

    // Closes the listener; no request is served after it. Called by wait_for_code when it ends.
    void close();

    struct Queue;

private:
    OAuthCallbackServer(std::uint16_t port, std::shared_ptr<Queue> queue, std::unique_ptr<LoopbackServer> server);

    std::uint16_t port_;
    std::shared_ptr<Queue> queue_;
    std::unique_ptr<LoopbackServer> server_;
};

}  // namespace quorvane::net
