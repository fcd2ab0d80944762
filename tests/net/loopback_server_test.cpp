#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "net/loopback_server.h"
#include "net/raw_socket.h"

using namespace quorvane;
using namespace quorvane::net;
using quorvane::testing::first_status;
using quorvane::testing::RawConnection;
using quorvane::testing::response_count;

namespace {

constexpr std::size_t kCap = 64 * 1024;

// Records every request the handler is given; "/missing" is a 404, "/throw" a failing handler.
struct Served {
    std::mutex mutex;
    std::vector<LoopbackRequest> seen;
    std::unique_ptr<LoopbackServer> server;

    explicit Served(LoopbackServerOptions options = defaults()) {
        auto started = LoopbackServer::start(std::move(options), [this](const LoopbackRequest& r) {
            {
                std::lock_guard lock(mutex);
                seen.push_back(r);
            }
            if (r.path == "/throw") throw std::runtime_error("handler failed");
            if (r.path == "/missing") return LoopbackResponse{404, {}, ""};
            return LoopbackResponse{200, {{"Content-Type", "text/plain"}}, "got " + std::to_string(r.body.size())};
        });
        EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error().message());
        if (started.ok()) server = std::move(*started);
    }
    static LoopbackServerOptions defaults() {
        LoopbackServerOptions o;
        o.max_body_bytes = kCap;
        o.request_deadline = std::chrono::seconds(30);
        return o;
    }
    std::uint16_t port() const { return server->port(); }
    std::string host() const { return "127.0.0.1:" + std::to_string(port()); }
    std::vector<LoopbackRequest> requests() {
        std::lock_guard lock(mutex);
        return seen;
    }
    // The request with {host} standing for this server's address.
    std::string with_host(std::string text) const {
        for (std::size_t at; (at = text.find("{host}")) != std::string::npos;) text.replace(at, 6, host());
        return text;
    }
    RawConnection::Read exchange(const std::string& request) {
        RawConnection c(port());
        EXPECT_TRUE(c.connected());
        c.send(with_host(request));
        return c.read();
    }
};

std::string header_block(std::string_view stream) { return std::string(stream.substr(0, stream.find("\r\n\r\n"))); }

}  // namespace

TEST(LoopbackServer, FramesEveryBodyFormStrictly) {
    struct Case {
        const char* id;
        std::string request;
        int status;
        std::optional<std::string> body_seen;  // the one body the handler got; none: not called
    };
    const std::string binary("--b\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n\0\xff\x01\r\n--b--\r\n", 52);
    const Case cases[] = {
        {"length", "POST /echo HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\nContent-Length: 5\r\n\r\nhello", 200,
         "hello"},
        {"chunked", "POST /echo HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
         200, "hello world"},
        // Without a length a request has no body; what follows is a next request, here a broken one.
        {"none", "POST /echo HTTP/1.1\r\nHost: {host}\r\n\r\nhello world\r\n\r\n", 200, ""},
        {"form bytes as sent",
         "POST /echo HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\nContent-Type: multipart/form-data; boundary=b\r\n"
         "Content-Length: 52\r\n\r\n" + binary,
         200, binary},
        {"same length twice", "POST /echo HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\nContent-Length: 2\r\n"
                              "Content-Length: 2\r\n\r\nok",
         200, "ok"},
        {"length at the cap", "POST /echo HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\nContent-Length: 65536\r\n\r\n" +
                                  std::string(kCap, 'x'),
         200, std::string(kCap, 'x')},
        {"letters", "POST /echo HTTP/1.1\r\nHost: {host}\r\nContent-Length: abc\r\n\r\nhello", 400, std::nullopt},
        {"sign and junk", "POST /echo HTTP/1.1\r\nHost: {host}\r\nContent-Length: +329junk\r\n\r\nhello", 400,
         std::nullopt},
        {"two lengths", "POST /echo HTTP/1.1\r\nHost: {host}\r\nContent-Length: 5\r\nContent-Length: 3\r\n\r\nhello", 400,
         std::nullopt},
        {"length list", "POST /echo HTTP/1.1\r\nHost: {host}\r\nContent-Length: 5, 5\r\n\r\nhello", 400, std::nullopt},
        {"length beside chunked", "POST /echo HTTP/1.1\r\nHost: {host}\r\nContent-Length: 3\r\n"
                                  "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         400, std::nullopt},
        {"unknown coding", "POST /echo HTTP/1.1\r\nHost: {host}\r\nTransfer-Encoding: gzip\r\n\r\nhello", 501,
         std::nullopt},
        {"length over the cap", "POST /echo HTTP/1.1\r\nHost: {host}\r\nContent-Length: 65537\r\n\r\nhello", 413,
         std::nullopt},
        {"length past 64 bits", "POST /echo HTTP/1.1\r\nHost: {host}\r\nContent-Length: 99999999999999999999\r\n\r\n",
         413, std::nullopt},
        {"chunks over the cap", "POST /echo HTTP/1.1\r\nHost: {host}\r\nTransfer-Encoding: chunked\r\n\r\n8000\r\n" +
                                    std::string(0x8000, 'a') + "\r\n8001\r\n" + std::string(0x8001, 'b') +
                                    "\r\n0\r\n\r\n",
         413, std::nullopt},
        {"broken chunk size", "POST /echo HTTP/1.1\r\nHost: {host}\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n",
         400, std::nullopt},
        {"handler failure", "GET /throw HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n\r\n", 500, ""},
    };
    for (const auto& c : cases) {
        Served s;
        const auto reply = s.exchange(c.request);
        EXPECT_EQ(first_status(reply.bytes), c.status) << c.id << "\n" << reply.bytes.substr(0, 300);
        EXPECT_TRUE(reply.closed) << c.id;
        const auto seen = s.requests();
        if (!c.body_seen) {
            EXPECT_TRUE(seen.empty()) << c.id;
            continue;
        }
        EXPECT_EQ(seen.size(), 1u) << c.id;
        if (!seen.empty()) {
            EXPECT_EQ(seen[0].body, *c.body_seen) << c.id;
        }
    }
}

TEST(LoopbackServer, RefusesFromTheHeadAndReadsNothingAfter) {
    // Each refused request carries, as its body, a whole request that must never be served.
    const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: {host}\r\n\r\n";
    const std::string length = "Content-Length: {length}\r\n";
    struct Case {
        const char* id;
        std::string head;
        int status;
    };
    const Case cases[] = {
        {"web origin", "POST /echo HTTP/1.1\r\nHost: {host}\r\nOrigin: http://evil.example\r\n" + length, 403},
        {"empty origin", "POST /echo HTTP/1.1\r\nHost: {host}\r\nOrigin:\r\n" + length, 403},
        {"null origin", "POST /echo HTTP/1.1\r\nHost: {host}\r\nOrigin: null\r\n" + length, 403},
        {"foreign host", "POST /echo HTTP/1.1\r\nHost: evil.example:80\r\n" + length, 403},
        {"host without port", "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\n" + length, 403},
        {"no host", "POST /echo HTTP/1.0\r\n" + length, 403},
        {"length over the cap", "POST /echo HTTP/1.1\r\nHost: {host}\r\nContent-Length: 70000\r\n", 413},
        {"unknown coding", "POST /echo HTTP/1.1\r\nHost: {host}\r\nTransfer-Encoding: identity\r\n", 501},
    };
    for (const auto& c : cases) {
        Served s;
        const std::string body = s.with_host(smuggled);
        std::string head = c.head;
        if (const auto at = head.find("{length}"); at != std::string::npos)
            head.replace(at, 8, std::to_string(body.size()));
        const auto reply = s.exchange(head + "\r\n" + body);
        EXPECT_EQ(first_status(reply.bytes), c.status) << c.id << "\n" << reply.bytes;
        EXPECT_EQ(response_count(reply.bytes), 1) << c.id << "\n" << reply.bytes;
        EXPECT_TRUE(reply.closed) << c.id;
        EXPECT_TRUE(s.requests().empty()) << c.id;
        // The server's own refusals are inert text for a browser and grant no cross-origin read.
        const std::string answer_head = header_block(reply.bytes);
        EXPECT_NE(answer_head.find("Content-Type: text/plain; charset=utf-8"), std::string::npos) << c.id;
        EXPECT_NE(answer_head.find("X-Content-Type-Options: nosniff"), std::string::npos) << c.id;
        EXPECT_EQ(answer_head.find("Access-Control-"), std::string::npos) << c.id;
    }

    // A client waiting for "100 Continue" before its body gets the refusal instead.
    Served s;
    RawConnection c(s.port());
    c.send(s.with_host("POST /echo HTTP/1.1\r\nHost: {host}\r\nOrigin: http://evil.example\r\nExpect: 100-continue\r\n"
                       "Content-Length: 5\r\n\r\n"));
    EXPECT_EQ(first_status(c.read().bytes), 403);

    // A 404 has read its body as a body: the request inside it is not served, the next one is.
    Served missing;
    const std::string body = missing.with_host(smuggled);
    const auto reply = missing.exchange("POST /missing HTTP/1.1\r\nHost: {host}\r\nContent-Length: " +
                                        std::to_string(body.size()) + "\r\n\r\n" + body +
                                        "GET /next HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(first_status(reply.bytes), 404);
    EXPECT_EQ(response_count(reply.bytes), 2) << reply.bytes;
    const auto seen = missing.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, "/missing");
    EXPECT_EQ(seen[0].body, body);
    EXPECT_EQ(seen[1].path, "/next");
}

TEST(LoopbackServer, AdmitsTheHostsAndOriginsItIsGiven) {
    auto options = Served::defaults();
    options.origin_policy = OriginPolicy::admit_if([](std::string_view origin, const HttpHeaders& headers) {
        return origin == "vscode-webview://abc" && headers.find("Content-Type") == "application/json";
    });
    Served s(options);
    const std::string port = std::to_string(s.port());
    struct Case {
        const char* id;
        std::string headers;
        int status;
    };
    const Case cases[] = {
        {"no origin", "Host: {host}\r\n", 200},
        {"admitted origin", "Host: {host}\r\nOrigin: vscode-webview://abc\r\nContent-Type: application/json\r\n", 200},
        {"admitted origin, other type", "Host: {host}\r\nOrigin: vscode-webview://abc\r\nContent-Type: text/plain\r\n",
         403},
        {"other origin", "Host: {host}\r\nOrigin: http://127.0.0.1\r\nContent-Type: application/json\r\n", 403},
        {"two origins", "Host: {host}\r\nOrigin: vscode-webview://abc\r\nOrigin: vscode-webview://abc\r\n"
                        "Content-Type: application/json\r\n",
         403},
        {"localhost", "Host: localhost:" + port + "\r\n", 200},
        {"letter case", "Host: LocalHost:" + port + "\r\n", 200},
        {"other port", "Host: 127.0.0.1:1" + port + "\r\n", 403},
    };
    for (const auto& c : cases) {
        const auto reply = s.exchange("POST /echo HTTP/1.1\r\n" + c.headers + "Connection: close\r\nContent-Length: 2\r\n\r\n{}");
        EXPECT_EQ(first_status(reply.bytes), c.status) << c.id << "\n" << reply.bytes;
    }
    const auto two_hosts = s.exchange("GET /echo HTTP/1.1\r\nHost: {host}\r\nHost: evil.example\r\n\r\n");
    EXPECT_TRUE(first_status(two_hosts.bytes) == 400 || first_status(two_hosts.bytes) == 403) << two_hosts.bytes;
}

TEST(LoopbackServer, HandsOverTheRequestAsReceived) {
    Served s;
    struct Case {
        const char* target;
        const char* path;
        std::optional<std::string> query;
    };
    const Case cases[] = {
        {"/health", "/health", std::nullopt},
        {"/health?", "/health", ""},
        {"/a%20b/?x=1&y=%2F?", "/a%20b/", "x=1&y=%2F?"},
    };
    for (const auto& c : cases) {
        s.exchange(std::string("PATCH ") + c.target +
                   " HTTP/1.1\r\nHost: {host}\r\nX-Custom-Name: Value\r\nx-custom-name: second\r\nConnection: close\r\n\r\n");
    }
    const auto seen = s.requests();
    ASSERT_EQ(seen.size(), std::size(cases));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].method, "PATCH");
        EXPECT_EQ(seen[i].target, cases[i].target);
        EXPECT_EQ(seen[i].path, cases[i].path) << cases[i].target;
        EXPECT_EQ(seen[i].query, cases[i].query) << cases[i].target;
        EXPECT_EQ(seen[i].headers.count("X-CUSTOM-NAME"), 2u);
        EXPECT_EQ(seen[i].headers.find("x-custom-name"), "Value");
    }
}

TEST(LoopbackServer, BindsInStartOnLoopbackOnlyAndStopsClean) {
    Served first;
    ASSERT_NE(first.port(), 0);
    // Bound to 127.0.0.1 itself, not to every address: another loopback address finds nothing.
    EXPECT_FALSE(RawConnection(first.port(), "127.0.0.2").connected());

    LoopbackServerOptions same;
    same.port = first.port();
    auto taken = LoopbackServer::start(same, [](const LoopbackRequest&) { return LoopbackResponse{}; });
    ASSERT_FALSE(taken.ok());
    EXPECT_NE(taken.error().message().find("Address already in use"), std::string::npos) << taken.error().message();

    // A stalled client does not hold up stop, and the port is free again once stop returns.
    RawConnection stalled(first.port());
    stalled.send("GET /ec");
    first.server->stop();
    EXPECT_TRUE(stalled.read().closed);
    first.server->stop();
    auto again = LoopbackServer::start(same, [](const LoopbackRequest&) { return LoopbackResponse{}; });
    EXPECT_TRUE(again.ok()) << (again.ok() ? "" : again.error().message());
    EXPECT_TRUE(first.requests().empty());
}

TEST(LoopbackServer, CutsOffARequestStillArrivingAtItsDeadline) {
    auto options = Served::defaults();
    options.request_deadline = std::chrono::seconds(1);
    Served s(options);
    struct Case {
        const char* id;
        std::string head;
    };
    // Each trickle would take 30 s to finish at one byte per 100 ms.
    const Case cases[] = {
        {"silent", ""},
        {"request line", "GET /"},
        {"headers", "GET /echo HTTP/1.1\r\nHost: {host}\r\nX-Slow: "},
        {"body", "POST /echo HTTP/1.1\r\nHost: {host}\r\nContent-Length: 300\r\n\r\n"},
    };
    for (const auto& c : cases) {
        RawConnection conn(s.port());
        conn.send(s.with_host(c.head));
        bool cut = false;
        for (int i = 0; i < 300 && !cut; ++i) {
            if (!c.head.empty()) conn.send("a");
            cut = conn.read(std::chrono::milliseconds(100)).closed;
        }
        EXPECT_TRUE(cut) << c.id;
    }
    EXPECT_TRUE(s.requests().empty());
}

TEST(LoopbackServer, StalledAndTricklingClientsBlockNoOne) {
    auto options = Served::defaults();
    options.threads = 1;  // one event loop: nobody waits on a silent peer, not even with a single thread
    Served s(options);
    std::vector<std::unique_ptr<RawConnection>> stalled, trickling;
    for (int i = 0; i < 16; ++i) {
        stalled.push_back(std::make_unique<RawConnection>(s.port()));
        stalled.back()->send("POST /echo HTTP/1.1\r\n");
        trickling.push_back(std::make_unique<RawConnection>(s.port()));
        trickling.back()->send(s.with_host("POST /echo HTTP/1.1\r\nHost: {host}\r\nContent-Length: 100000\r\n\r\n"));
    }
    std::jthread trickle([&](std::stop_token done) {
        while (!done.stop_requested()) {
            for (auto& t : trickling) t->send("x");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    for (int i = 0; i < 20; ++i) {
        const auto reply = s.exchange("POST /echo HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}");
        EXPECT_EQ(first_status(reply.bytes), 200) << i;
        EXPECT_TRUE(reply.closed) << i;
    }
}

TEST(LoopbackServer, AnswersEveryOneOfABurstOf2000) {
    constexpr int kClients = 2000;
    if (!quorvane::testing::allow_descriptors(4096)) GTEST_SKIP() << "needs 4096 descriptors";
    Served s;
    // Every request is in flight at once; each ends when the server closes after its answer.
    const auto replies = quorvane::testing::burst(
        s.port(), s.with_host("GET /echo HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n\r\n"), kClients);
    EXPECT_EQ(std::count_if(replies.begin(), replies.end(), [](const std::string& r) { return first_status(r) == 200; }),
              kClients);
    EXPECT_EQ(s.requests().size(), static_cast<std::size_t>(kClients));
}

namespace {

// The process's peak resident size since the last reset, in bytes (the server runs in this process).
std::size_t peak_rss() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
    return 0;
}
bool reset_peak_rss() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"); }

}  // namespace

TEST(LoopbackServer, FloodsCostBoundedMemory) {
    if (!reset_peak_rss()) GTEST_SKIP() << "the peak resident size cannot be reset here";
    Served s;
    constexpr std::size_t kFlood = 64u * 1024 * 1024;
    const std::string piece(1024 * 1024, 'a');
    struct Case {
        const char* id;
        std::string head;
        std::string tail;
        int status;  // when the whole flood went in, the answer it gets
    };
    const Case cases[] = {
        {"request line", "GET /", "", 414},
        {"header block", "GET /echo HTTP/1.1\r\nHost: {host}\r\nX-Flood: ", "", 431},
        {"body without length", "POST /echo HTTP/1.1\r\nHost: {host}\r\n\r\n", "", 200},
        {"one huge chunk", "POST /echo HTTP/1.1\r\nHost: {host}\r\nTransfer-Encoding: chunked\r\n\r\n4000000\r\n",
         "\r\n0\r\n\r\n", 413},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(reset_peak_rss());
        const std::size_t before = peak_rss();
        RawConnection conn(s.port());
        conn.send(s.with_host(c.head));
        std::size_t sent = 0;
        while (sent < kFlood && conn.send(piece)) sent += piece.size();
        const bool all_in = sent == kFlood && conn.send(c.tail);
        const auto reply = conn.read();
        // Either the server stopped reading early, or it read and dropped everything, then answered.
        if (all_in) {
            EXPECT_EQ(first_status(reply.bytes), c.status) << c.id;
        }
        EXPECT_LT(peak_rss() - before, 16u * 1024 * 1024) << c.id << ": " << sent << " bytes went in";
    }
    for (const auto& r : s.requests()) EXPECT_LE(r.body.size(), kCap);
    EXPECT_EQ(first_status(s.exchange("GET /echo HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n\r\n").bytes), 200);
}
