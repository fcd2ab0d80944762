#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "net/http_client.h"
#include "net/loopback_server.h"
#include "net/raw_socket.h"
#include "support/self_signed.h"

using namespace quorvane;
using namespace quorvane::net;
using quorvane::testing::closed_port;
using quorvane::testing::SilentListener;

namespace {

// A loopback server that keeps the last request and answers by path.
struct Peer {
    std::mutex mutex;
    std::vector<LoopbackRequest> seen;
    std::unique_ptr<LoopbackServer> server;

    Peer() {
        LoopbackServerOptions options;
        options.max_body_bytes = 4 * 1024 * 1024;
        server = std::move(*LoopbackServer::start(options, [this](const LoopbackRequest& r) {
            {
                std::lock_guard lock(mutex);
                seen.push_back(r);
            }
            if (r.path == "/redirect") return LoopbackResponse{302, {{"Location", "/final"}}, "moved"};
            if (r.path == "/sized") return LoopbackResponse{200, {}, std::string(std::stoul(*r.query), 'z')};
            return LoopbackResponse{201, {{"X-Reply", "yes"}, {"x-reply", "again"}}, "reply body"};
        }));
    }
    std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", server->port(), path); }
    std::vector<LoopbackRequest> requests() {
        std::lock_guard lock(mutex);
        return seen;
    }
};

// Every failure text, outermost to innermost, as one string.
std::string all_text(const Error& e) { return e.full(); }

// A cpp-httplib server answering on a free loopback port until the scope ends.
template <typename Server>
struct Running {
    Server& server;
    int port;
    std::thread thread;
    explicit Running(Server& s) : server(s), port(s.bind_to_any_port("127.0.0.1")), thread([&s] { s.listen_after_bind(); }) {}
    ~Running() {
        server.stop();
        thread.join();
    }
};

}  // namespace

TEST(HttpClient, SendsTheRequestAsGivenAndReadsTheWholeReply) {
    Peer peer;
    HttpClient client;
    auto request = json_request("PUT", peer.url("/things?id=7"), R"({"a":1})");
    request.headers.add("Authorization", "Bearer t0ken");
    request.headers.add("X-Empty", "");
    auto reply = client.send(request);
    ASSERT_TRUE(reply.ok()) << reply.error().message();
    EXPECT_EQ(reply->status, 201);
    EXPECT_EQ(reply->body, "reply body");
    EXPECT_EQ(reply->headers.find("X-REPLY"), "yes");
    EXPECT_EQ(reply->headers.count("x-reply"), 2u);

    // A plain body goes without a Content-Type of the client's own; no Expect round trip either.
    request = HttpRequest{"POST", peer.url("/plain"), {}, std::string(2 * 1024 * 1024, 'p')};
    ASSERT_TRUE(client.send(request).ok());
    ASSERT_TRUE(client.send(HttpRequest{"DELETE", peer.url("/gone"), {}, {}}).ok());

    const auto seen = peer.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].method, "PUT");
    EXPECT_EQ(seen[0].target, "/things?id=7");
    EXPECT_EQ(seen[0].body, R"({"a":1})");
    EXPECT_EQ(seen[0].headers.find("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].headers.find("Authorization"), "Bearer t0ken");
    EXPECT_EQ(seen[0].headers.find("X-Empty"), "");
    EXPECT_EQ(seen[1].body.size(), 2u * 1024 * 1024);
    EXPECT_FALSE(seen[1].headers.find("Content-Type"));
    EXPECT_FALSE(seen[1].headers.find("Expect"));
    EXPECT_EQ(seen[2].method, "DELETE");
    EXPECT_TRUE(seen[2].body.empty());
}

TEST(HttpClient, UploadsAMultipartFormAsTheServerReceivesIt) {
    Peer peer;
    const std::string archive("\x1f\x8b\x08\0binary\r\n--", 14);
    HttpRequest request{"POST", peer.url("/upload"), {}, MultipartForm{
        {"Manifest", "", "application/json", R"({"v":1})"},
        {"Archive", "session.jsonl.gz", "application/gzip", archive},
    }};
    ASSERT_TRUE(HttpClient().send(request).ok());
    const auto seen = peer.requests();
    ASSERT_EQ(seen.size(), 1u);
    const std::string type(*seen[0].headers.find("Content-Type"));
    ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
    const std::string boundary = "--" + type.substr(type.find('=') + 1);
    EXPECT_EQ(seen[0].body,
              boundary + "\r\nContent-Disposition: form-data; name=\"Manifest\"\r\nContent-Type: application/json\r\n\r\n"
                         R"({"v":1})" "\r\n" +
                  boundary + "\r\nContent-Disposition: form-data; name=\"Archive\"; filename=\"session.jsonl.gz\"\r\n"
                             "Content-Type: application/gzip\r\n\r\n" + archive + "\r\n" + boundary + "--\r\n");
}

TEST(HttpClient, StopsReadingPastItsCap) {
    Peer peer;
    // A chunked reply has no length to judge up front; only reading shows its size.
    httplib::Server chunked;
    chunked.Get("/sized", [](const httplib::Request& req, httplib::Response& res) {
        const std::size_t size = std::stoul(req.get_param_value("n"));
        res.set_chunked_content_provider("text/plain", [size](std::size_t offset, httplib::DataSink& sink) {
            const std::string piece(std::min<std::size_t>(4096, size - offset), 'z');
            if (!piece.empty()) sink.write(piece.data(), piece.size());
            if (offset + piece.size() >= size) sink.done();
            return true;
        });
    });
    const Running running(chunked);

    HttpClientOptions options;
    options.max_response_bytes = 100000;
    HttpClient client(options);
    struct Case {
        std::string url;
        bool fits;
    };
    const std::string chunked_url = fmt::format("http://127.0.0.1:{}/sized?n=", running.port);
    const Case cases[] = {
        {peer.url("/sized?100000"), true},
        {peer.url("/sized?100001"), false},
        {chunked_url + "100000", true},
        {chunked_url + "3000000", false},
    };
    for (const auto& c : cases) {
        auto reply = client.send({"GET", c.url, {}, {}});
        if (c.fits) {
            ASSERT_TRUE(reply.ok()) << c.url << ": " << reply.error().message();
            EXPECT_EQ(reply->body.size(), 100000u) << c.url;
        } else {
            ASSERT_FALSE(reply.ok()) << c.url;
            EXPECT_TRUE(is_http_response_too_large(reply.error().root())) << c.url << ": " << reply.error().full();
            EXPECT_FALSE(is_http_transport_error(reply.error().root())) << c.url;
        }
    }
}

TEST(HttpClient, MarksTransportFailuresAndOnlyThem) {
    SilentListener silent;
    // A peer that takes the request and hangs up without a word.
    SilentListener mute;
    std::jthread hang_up([&] {
        pollfd waiting{mute.fd(), POLLIN, 0};
        if (poll(&waiting, 1, 10'000) != 1) return;
        const int fd = accept(mute.fd(), nullptr, nullptr);
        char buf[4096];
        (void)recv(fd, buf, sizeof buf, 0);
        close(fd);
    });

    HttpClientOptions options;
    options.timeout = std::chrono::milliseconds(500);
    HttpClient client(options);
    struct Case {
        const char* id;
        std::string url;
        std::optional<std::string> transport;  // the failure's wording after the marker; none: not one
    };
    const Case cases[] = {
        {"refused", fmt::format("http://127.0.0.1:{}/", closed_port()), "error connecting"},
        {"no answer", fmt::format("http://127.0.0.1:{}/", silent.port()), "operation timed out"},
        {"hung up", fmt::format("http://127.0.0.1:{}/", mute.port()), "error sending request"},
        {"malformed URL", "http://127.0.0.1:99999/", std::nullopt},
        {"no scheme", "127.0.0.1/", std::nullopt},
    };
    for (const auto& c : cases) {
        auto reply = client.send({"GET", c.url, {}, {}});
        ASSERT_FALSE(reply.ok()) << c.id;
        const std::string& root = reply.error().root();
        EXPECT_EQ(is_http_transport_error(root), c.transport.has_value()) << c.id << ": " << root;
        if (c.transport) {
            EXPECT_NE(root.find(*c.transport), std::string::npos) << c.id << ": " << root;
        }
    }
    // The marker survives whatever context a caller adds.
    auto reply = client.send({"GET", fmt::format("http://127.0.0.1:{}/", closed_port()), {}, {}});
    const Error wrapped = std::move(reply).error().context("failed to call the cloud");
    EXPECT_TRUE(is_http_transport_error(wrapped.root()));
    EXPECT_EQ(wrapped.message(), "failed to call the cloud");
}

TEST(HttpClient, RefusesWhatCouldNotBeSentSafelyBeforeConnecting) {
    SilentListener listener;
    const std::string at = fmt::format("127.0.0.1:{}", listener.port());
    const std::string url = "http://" + at + "/";
    struct Case {
        const char* id;
        HttpRequest request;
    };
    const Case cases[] = {
        {"ftp", {"GET", "ftp://" + at + "/", {}, {}}},
        {"file", {"GET", "file:///etc/passwd", {}, {}}},
        {"dict", {"GET", "dict://" + at + "/", {}, {}}},
        {"gopher", {"GET", "gopher://" + at + "/", {}, {}}},
        {"scp", {"GET", "scp://" + at + "/x", {}, {}}},
        {"header line break", {"GET", url, {{"X-A", "v\r\nX-Injected: 1"}}, {}}},
        {"header name", {"GET", url, {{"X A", "v"}}, {}}},
        {"method", {"GET / HTTP/1.1\r\nX:", url, {}, {}}},
        {"part type", {"POST", url, {}, MultipartForm{{"a", "", "text/plain\r\nX-Injected: 1", "x"}}}},
        {"part file name", {"POST", url, {}, MultipartForm{{"a", "x\r\n", "", "x"}}}},
    };
    for (const auto& c : cases) {
        auto reply = HttpClient().send(c.request);
        ASSERT_FALSE(reply.ok()) << c.id;
        EXPECT_FALSE(is_http_transport_error(reply.error().root())) << c.id;
        EXPECT_FALSE(listener.has_pending()) << c.id << " reached the peer";
    }
}

TEST(HttpClient, FollowsNoRedirectUnlessAsked) {
    Peer peer;
    auto plain = HttpClient().send({"GET", peer.url("/redirect"), {}, {}});
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain->status, 302);
    EXPECT_EQ(plain->headers.find("location"), "/final");
    EXPECT_EQ(peer.requests().size(), 1u);

    HttpClientOptions options;
    options.follow_redirects = true;
    auto followed = HttpClient(options).send({"GET", peer.url("/redirect"), {}, {}});
    ASSERT_TRUE(followed.ok());
    EXPECT_EQ(followed->status, 201);
    EXPECT_FALSE(followed->headers.find("Location"));
    EXPECT_EQ(peer.requests().back().path, "/final");
}

TEST(HttpClient, KeepsCredentialsAndQueriesOutOfItsErrors) {
    const std::string url = fmt::format("http://alice:s3cr3tpw@127.0.0.1:{}/p?token=qu3rys3cret#frag", closed_port());
    auto reply = HttpClient().send({"GET", url, {{"Authorization", "Bearer h3ad3rtok"}}, {}});
    ASSERT_FALSE(reply.ok());
    for (const char* secret : {"s3cr3tpw", "qu3rys3cret", "h3ad3rtok", "alice"})
        EXPECT_EQ(all_text(reply.error()).find(secret), std::string::npos) << all_text(reply.error());
}

TEST(HttpClient, TrustsASelfSignedServerOnlyThroughTheCaOption) {
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("quorvane-tls-{}", getpid());
    std::filesystem::create_directories(dir);
    quorvane::testing::write_self_signed(dir);
    httplib::SSLServer server((dir / "cert.pem").c_str(), (dir / "key.pem").c_str());
    ASSERT_TRUE(server.is_valid());
    server.Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("over tls", "text/plain"); });
    const Running running(server);
    const std::string url = fmt::format("https://127.0.0.1:{}/hello", running.port);

    auto untrusted = HttpClient().send({"GET", url, {}, {}});
    ASSERT_FALSE(untrusted.ok());
    EXPECT_TRUE(is_http_transport_error(untrusted.error().root())) << untrusted.error().root();

    HttpClientOptions options;
    options.ca_file = dir / "cert.pem";
    auto trusted = HttpClient(options).send({"GET", url, {}, {}});
    ASSERT_TRUE(trusted.ok()) << trusted.error().message();
    EXPECT_EQ(trusted->body, "over tls");
    std::filesystem::remove_all(dir);
}
