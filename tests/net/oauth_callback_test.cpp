/*
 * Exercises a loopback OAuth callback listener through real TCP connections, checking both what
 * the browser is sent and what the waiting caller gets. Waiting binds a listener and runs its wait
 * on a second thread, while the test thread plays the browser with get() or a raw connection. The
 * wait ends on a matching state, a raised flag or its deadline, and result() then hands over the
 * outcome. Checks that the port is free come after result(), because the listener may still be
 * open until the wait has returned.
 */
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/hash.h"
#include "net/http_client.h"
#include "net/oauth_callback.h"
#include "net/idle_crowd.h"
#include "net/raw_socket.h"

using namespace quorvane;
using namespace quorvane::net;
using namespace std::chrono_literals;

namespace {

// Each ending has its own text, so an error message shows which one was taken. The third is a
// prefix that the provider's error is appended to.
const OAuthCallbackTexts kTexts{"flow cancelled", "flow timed out", "flow error: ", "flow missing code"};
constexpr std::string_view kState = "expected-state-value";

struct Reply {
    int status = 0;
    std::string body;
    std::string content_type;
};

// A transport failure comes back as status 0 with the error text as the body, so a failed
// comparison prints the reason.
Reply get(std::uint16_t port, const std::string& target) {
    auto reply = HttpClient().send({"GET", fmt::format("http://127.0.0.1:{}{}", port, target), {}, {}});
    if (!reply.ok()) return {0, reply.error().message(), ""};
    return {reply->status, reply->body, std::string(reply->headers.find("Content-Type").value_or(""))};
}

// A listener on any free port with its wait running on a thread of its own.
struct Waiting {
    // Must stay declared before `outcome`. Members are destroyed in reverse order, and the future
    // from std::async blocks in its destructor until the task ends, so the task never outlives the
    // server or the flag it uses.
    std::unique_ptr<OAuthCallbackServer> server;
    std::uint16_t port = 0;
    std::atomic<bool> cancelled{false};
    std::future<Result<std::string>> outcome;

    explicit Waiting(std::chrono::milliseconds deadline = 60s, std::chrono::milliseconds request_deadline = 10s) {
        auto bound = OAuthCallbackServer::bind(0, "/cb", request_deadline);
        EXPECT_TRUE(bound.ok());
        server = std::move(*bound);
        port = server->port();
        OAuthCallbackWait wait{std::string(kState), deadline, 50ms};
        // The async policy forces a real thread; a deferred task would serve nothing until get().
        // `wait` is captured by copy because the constructor's local is gone while the task runs.
        outcome = std::async(std::launch::async, [this, wait] {
            return server->wait_for_code(wait, cancelled, kTexts, [](const std::string& code) {
                return LoopbackResponse{200, {{"Content-Type", "text/html; charset=utf-8"}}, "<p>done " + code + "</p>"};
            });
        });
    }
    // Call once, as get() empties the future. A wait still running after 30s is recorded as a
    // failure, yet get() goes on blocking until it ends.
    Result<std::string> result() {
        EXPECT_EQ(outcome.wait_for(30s), std::future_status::ready);
        return outcome.get();
    }
};

// On Linux SO_REUSEADDR still refuses a port that another socket listens on, so true means the
// listener is gone.
bool can_bind(std::uint16_t port) {
    // As a new listener binds: connections of the closed one may linger in TIME_WAIT.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in a = quorvane::testing::loopback_address(port);
    const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

}  // namespace

TEST(OAuthCallback, PkceAndStateAreFreshBase64urlOfTheirSizes) {
    const PkceCodes a = generate_pkce().value(), b = generate_pkce().value();
    // Unpadded base64 carries 6 bits a character: 64 bytes take 86 characters, and a 32-byte
    // SHA-256 digest takes 43.
    EXPECT_EQ(a.verifier.size(), 86u);
    EXPECT_EQ(a.challenge.size(), 43u);
    // The digest is taken over the verifier's text, not over the bytes it encodes.
    EXPECT_EQ(a.challenge, base64url_encode_nopad(sha256_digest(a.verifier)));
    EXPECT_NE(a.verifier, b.verifier);
    const std::string state = generate_oauth_state().value();
    EXPECT_EQ(state.size(), 43u);
    for (char c : a.verifier + state) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << c;
}

// Nothing but the issued state makes a redirect act; what does not act is answered and the wait goes on.
TEST(OAuthCallback, OnlyTheIssuedStateEndsTheWait) {
    Waiting flow;
    // The wrong states cover a missing one, one of equal length differing in its last character,
    // and one that merely starts with the right value. An error with a wrong state must not end
    // the wait either.
    const struct {
        const char* target;
        int status;
        const char* body;
    } kKeepWaiting[] = {
        {"/favicon.ico", 404, "Not Found"},
        {"/cb?code=abc", 400, "State mismatch"},
        {"/cb?code=abc&state=expected-state-valuX", 400, "State mismatch"},
        {"/cb?error=access_denied&state=wrong", 400, "State mismatch"},
        {"/cb?code=abc&state=expected-state-value-and-more", 400, "State mismatch"},
    };
    for (const auto& c : kKeepWaiting) {
        const Reply reply = get(flow.port, c.target);
        EXPECT_EQ(reply.status, c.status) << c.target;
        EXPECT_EQ(reply.body, c.body) << c.target;
        EXPECT_EQ(reply.content_type, "text/plain; charset=utf-8") << c.target;
    }
    // A zero wait only polls: timeout means the task is still running after all the rejected
    // requests.
    EXPECT_EQ(flow.outcome.wait_for(0s), std::future_status::timeout);

    // With a repeated parameter the last value wins, and `+` decodes to a space, so
    // `code=last+one` yields "last one".
    const Reply done = get(flow.port, "/cb?state=expected-state-value&code=the%2Bcode&code=last+one");
    EXPECT_EQ(done.status, 200);
    EXPECT_EQ(done.body, "<p>done last one</p>");
    auto result = flow.result();
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(*result, "last one");
    EXPECT_TRUE(can_bind(flow.port)) << "the listener closes after the flow";
}

TEST(OAuthCallback, AProviderErrorEndsTheWaitWithoutEchoingTheQuery) {
    struct Case {
        const char* query;
        const char* outcome;
    } kCases[] = {
        {"error=access_denied&state=expected-state-value", "flow error: access_denied - Unknown error"},
        {"state=expected-state-value&error=server_error&error_description=%3Cscript%3Ex%3C%2Fscript%3E",
         "flow error: server_error - <script>x</script>"},
        {"state=expected-state-value&code=", "flow missing code"},
        {"state=expected-state-value", "flow missing code"},
    };
    // Each case needs its own listener, since every one of these requests ends the wait.
    for (const auto& c : kCases) {
        Waiting flow;
        const Reply reply = get(flow.port, std::string("/cb?") + c.query);
        EXPECT_EQ(reply.status, 400) << c.query;
        EXPECT_EQ(reply.content_type, "text/plain; charset=utf-8") << c.query;
        // "script" would match the description in both its encoded and its decoded form.
        for (const char* echoed : {"access_denied", "server_error", "script", "expected-state-value"})
            EXPECT_EQ(reply.body.find(echoed), std::string::npos) << reply.body;
        auto result = flow.result();
        ASSERT_FALSE(result.ok()) << c.query;
        EXPECT_EQ(result.error().message(), c.outcome);
    }
}

TEST(OAuthCallback, CancelAndDeadlineEndTheWaitAndFreeThePort) {
    Waiting cancelled;
    cancelled.cancelled = true;
    // The deadline here is 60s and result() allows 30s, so only the flag can end this wait in
    // time.
    auto first = cancelled.result();
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().message(), "flow cancelled");
    EXPECT_TRUE(can_bind(cancelled.port));

    Waiting late(100ms);
    auto second = late.result();
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().message(), "flow timed out");
    EXPECT_TRUE(can_bind(late.port));
}

TEST(OAuthCallback, ATakenPortFallsBackAndAClosingListenerIsWaitedFor) {
    quorvane::testing::SilentListener taken;
    auto elsewhere = OAuthCallbackServer::bind(taken.port(), "/cb");
    ASSERT_TRUE(elsewhere.ok()) << elsewhere.error().message();
    EXPECT_NE((*elsewhere)->port(), taken.port());

    // The listener of a replaced sign-in still holds its port for a moment; the next one gets it.
    const std::uint16_t fixed = (*elsewhere)->port();
    std::thread closer([&] {
        std::this_thread::sleep_for(100ms);
        (*elsewhere)->close();
    });
    // The port is released about 100ms after the thread starts, so bind has to keep trying it for
    // longer than that before falling back to another.
    auto next = OAuthCallbackServer::bind(fixed, "/cb");
    // Joined before the assertion, which returns on failure; destroying a joinable thread would
    // terminate the program.
    closer.join();
    ASSERT_TRUE(next.ok()) << next.error().message();
    EXPECT_EQ((*next)->port(), fixed);
}

// However many clients hold a connection to the callback port without sending a request, the
// browser's redirect is answered and ends the wait while the crowd still waits, and only as many
// of it were let go as the connection limit asks.
TEST(OAuthCallback, AnIdleCrowdOfAnySizeKeepsNoRedirectWaiting) {
    for (const int size : quorvane::testing::kCrowdSizes) {
        SCOPED_TRACE(size);
        // Both deadlines far exceed the test's length, so no idle client is dropped by timing out
        // and room has to be made for the request.
        Waiting flow(10min, 10min);
        quorvane::testing::IdleCrowd crowd(flow.port, size);
        ASSERT_TRUE(crowd.all_connected());
        const char* targets[] = {"/favicon.ico", "/cb?code=the-code&state=expected-state-value"};
        for (int i = 1; i <= 2; ++i) {
            quorvane::testing::RawConnection conn(flow.port);
            conn.send(fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n",
                                  targets[i - 1], flow.port));
            // A request left unanswered gives status 0 once the patience runs out, so it fails
            // here.
            EXPECT_EQ(quorvane::testing::first_status(conn.read(quorvane::testing::kAnswerPatience).bytes),
                      i == 1 ? 404 : 200);
            // The redirect ends the flow and closes the crowd with the listener; what came before it shows
            // whether anyone was kept waiting.
            if (i == 1) {
                EXPECT_LE(crowd.closed(), quorvane::testing::closed_to_make_room(size, kMaxCallbackConnections, i));
            }
        }
        auto code = flow.result();
        ASSERT_TRUE(code.ok()) << code.error().message();
        EXPECT_EQ(*code, "the-code");
    }
}
