/*
 * Talks to a running bridge over raw sockets and checks its replies, stored rows and settings.
 * push and send_raw write a request just as the test spells it, and the answer comes back unparsed
 * as an Exchange; stored and count_rows then look into the database behind the bridge. Time comes
 * from RunningBridge's clock, which tests can read and move, so reset times and the age of a push
 * are checked without waiting. The last tests hold many unfinished connections open and take
 * BridgeController through start and stop.
 */
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/hash.h"
#include "core/json.h"
#include "core/time.h"
#include "db/opencode_repository.h"
#include "models/opencode_records.h"
#include "net/idle_crowd.h"
#include "net/raw_socket.h"
#include "opencode/bridge_test_support.h"

using namespace quorvane;
using quorvane::testing::count_rows;
using quorvane::testing::first_status;
using quorvane::testing::RawConnection;
using quorvane::testing::RunningBridge;

namespace {

struct Exchange {
    int status = 0;
    std::string bytes;
    std::string body() const {
        const auto at = bytes.find("\r\n\r\n");
        return at == std::string::npos ? std::string() : bytes.substr(at + 4);
    }
    // Matches a whole header line, letter case included, because both line ends are part of the
    // search. A value with a charset added would not count as application/json.
    bool has_header(const std::string& line) const { return bytes.find("\r\n" + line + "\r\n") != std::string::npos; }
};

// One request on its own connection, exactly as written; "{host}" stands for the bridge's address.
Exchange send_raw(const RunningBridge& b, std::string head, const std::string& body = "") {
    for (std::size_t at; (at = head.find("{host}")) != std::string::npos;) head.replace(at, 6, b.host());
    RawConnection conn(b.port);
    EXPECT_TRUE(conn.connected());
    // head must hold whole lines ending in CRLF but no blank line, which is added here.
    // Connection: close asks the server to end the connection after its answer, so the end of the
    // stream marks the end of the reply.
    conn.send(head + "Connection: close\r\n\r\n" + body);
    const auto read = conn.read();
    return {first_status(read.bytes), read.bytes};
}

// The doubled braces leave {host} in the text for send_raw to fill in. extra_headers must be
// complete lines with their CRLF. Content-Length is taken from the body, so it stays right for
// bodies of any size.
Exchange push(const RunningBridge& b, const std::string& body, const std::string& extra_headers = "") {
    return send_raw(b,
                    fmt::format("POST /opencode/usage HTTP/1.1\r\nHost: {{host}}\r\n{}Content-Length: {}\r\n",
                                extra_headers, body.size()),
                    body);
}

const std::string kJson = "Content-Type: application/json\r\n";

std::string window(std::int64_t reset, const std::string& percent) {
    return fmt::format(R"({{"status":"ok","resetInSec":{},"usagePercent":{}}})", reset, percent);
}

// extra goes in just before the closing brace, so it must be empty or start with a comma.
std::string payload(const std::string& extra) {
    return R"({"source":"opencode.ai","capturedAt":"2026-12-16T10:00:00Z")" + extra + "}";
}

// The column name is joined into the SQL because a parameter can stand for a value but not for a
// column. Results are read as text, which is why tests expect 42.0 for a percent sent as 42. A
// missing row gives a marker that no stored value here equals.
std::string stored(const RunningBridge& b, const std::string& column, const std::string& key) {
    auto conn = b.store.connect();
    auto st = conn.prepare("SELECT " + column + " FROM opencode_extension_usage WHERE account_key = ?");
    EXPECT_TRUE(st.ok());
    (void)st->bind_all(key);
    if (!st->step().value_or(false)) return "<no row>";
    return st->text(0);
}

}  // namespace

// The target is compared whole, so a query string or a trailing slash gives 404. A wrong method is
// not answered alike everywhere: HEAD /health is 405, while POST /health and GET /opencode/usage
// are 404.
TEST(OpenCodeBridge, RoutesOnMethodAndWholeTarget) {
    RunningBridge b;
    struct Case {
        const char* method;
        const char* target;
        int status;
        bool json;
    };
    const Case cases[] = {
        {"GET", "/health", 200, true},           {"GET", "/health?x=1", 404, false},
        {"HEAD", "/health", 405, false},         {"GET", "/opencode/usage", 404, false},
        {"OPTIONS", "/opencode/usage", 405, false}, {"PUT", "/opencode/usage", 405, false},
        {"GET", "/opencode/status", 200, true},  {"POST", "/health", 404, false},
        {"GET", "/opencode/status/", 404, false},
    };
    for (const auto& c : cases) {
        const auto got = send_raw(b, fmt::format("{} {} HTTP/1.1\r\nHost: {{host}}\r\n", c.method, c.target));
        EXPECT_EQ(got.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(got.has_header("Content-Type: application/json"), c.json) << c.method << " " << c.target;
        EXPECT_EQ(got.bytes.find("Access-Control-"), std::string::npos);
        // HEAD is left out because HTTP gives its reply no body, so an empty one would prove
        // nothing.
        if (!c.json && c.method != std::string("HEAD")) { EXPECT_EQ(got.body(), "") << c.method << " " << c.target; }
    }
    EXPECT_EQ(send_raw(b, "GET /health HTTP/1.1\r\nHost: {host}\r\n").body(),
              R"({"status":"healthy","opencodeBridge":"enabled"})");
}

TEST(OpenCodeBridge, FilesEachPushUnderTheKeyItBelongsTo) {
    const std::string fallback = sha256_hex("opencode-extension-default").substr(0, 16);
    struct Case {
        const char* name;
        std::string extra;
        std::optional<std::string> live_file;
        std::string key;
    };
    // The accountKey is trimmed, and a blank one counts as absent. The request URL is trimmed too,
    // then hashed and cut to 16 hex digits, while the live key gives its full 64-digit SHA-256. An
    // auth.json that is not an object does not fail the push, which then goes under the fixed
    // fallback.
    const std::vector<Case> cases = {
        {"its own key, trimmed", R"(,"accountKey":"  abc  ")", std::nullopt, "abc"},
        {"blank key, no live login, no URL", R"(,"accountKey":"   ")", std::nullopt, fallback},
        {"the URL it came from", R"(,"requestUrl":" https://opencode.ai/x ")", std::nullopt,
         sha256_hex("https://opencode.ai/x").substr(0, 16)},
        {"the live key", "", R"({"OPENCODE_API_KEY":" sk-live "})", sha256_hex("sk-live")},
        {"a malformed live login falls back", "", "[1]", fallback},
    };
    for (const auto& c : cases) {
        // A new bridge for each case lets the count below expect exactly one row. auth.json is
        // written once the bridge is up, so the login has to be read after the start.
        RunningBridge b;
        if (c.live_file) quorvane::testing::write_text(b.home / "auth.json", *c.live_file);
        const auto got = push(b, payload(c.extra + R"(,"weeklyUsage":)" + window(3600, "42")), kJson);
        ASSERT_EQ(got.status, 200) << c.name << "\n" << got.bytes;
        EXPECT_EQ(got.body(), fmt::format(R"({{"success":true,"accountKey":"{}","updatedAt":"2026-12-16T10:00:00Z"}})",
                                          c.key))
            << c.name;
        EXPECT_EQ(count_rows(b.store.db(), "opencode_extension_usage"), 1) << c.name;
        EXPECT_EQ(stored(b, "weekly_usage_percent", c.key), "42.0") << c.name;
    }
}

TEST(OpenCodeBridge, StoresTheWindowsSentAndNowForTheOthers) {
    RunningBridge b;
    // resetInSec is added to the bridge's clock: 7200 gives two hours from now and 0 gives now.
    // monthlyUsage is not sent, so it is stored as 0 percent with a reset of now. The null trigger
    // and the unknown member extra must not stop the push.
    const auto body = payload(R"(,"accountKey":"k","rollingUsage":)" + window(0, "12.5") +
                              R"(,"weeklyUsage":)" + window(7200, "40") + R"(,"trigger":null,"extra":[1])");
    // A charset after the type and no type at all are both a JSON push.
    ASSERT_EQ(push(b, body, "Content-Type: application/json; charset=utf-8\r\n").status, 200);
    ASSERT_EQ(push(b, body).status, 200);
    // The second push for the same key replaces the row instead of adding one.
    EXPECT_EQ(count_rows(b.store.db(), "opencode_extension_usage"), 1);
    EXPECT_EQ(stored(b, "rolling_usage_percent", "k"), "12.5");
    EXPECT_EQ(stored(b, "monthly_usage_percent", "k"), "0.0");
    EXPECT_EQ(stored(b, "fetched_at", "k"), "2026-12-16T10:00:00Z");
    EXPECT_EQ(stored(b, "rolling_resets_at", "k"), format_stored_timestamp(b.now()));
    EXPECT_EQ(stored(b, "monthly_resets_at", "k"), format_stored_timestamp(b.now()));
    EXPECT_EQ(stored(b, "weekly_resets_at", "k"), format_stored_timestamp(b.now() + std::chrono::hours(2)));
    const auto last = db::opencode::get_last_extension_push(b.store.db());
    ASSERT_TRUE(last.ok() && last->has_value());
    // The last push is stamped with the bridge's clock, unlike fetched_at, which repeats
    // capturedAt from the payload.
    EXPECT_EQ(**last, b.now());
}

TEST(OpenCodeBridge, RefusesBadPushesAndStoresNothing) {
    RunningBridge b;
    // Accepted when its headers are right, as the two pushes at the end show, so the cases that
    // send it can fail for their headers alone.
    const std::string good = payload(R"(,"accountKey":"k","weeklyUsage":)" + window(60, "1"));
    const std::string big = payload(R"(,"pad":")" + std::string(70 * 1024, 'x') + R"(","weeklyUsage":)" + window(60, "1"));
    struct Case {
        const char* name;
        std::string body;
        std::string headers;
        int status;
        std::string reply;
    };
    // A body that cannot be read into the payload (broken JSON, a repeated member, a wrong type, a
    // missing field) gives 500 with no text, while one that reads well but breaks a rule gives 400
    // with a reason. A push with an extension origin must name its type, though one without an
    // Origin header may leave it out, as StoresTheWindowsSentAndNowForTheOthers shows.
    const std::vector<Case> cases = {
        {"text/plain", good, "Content-Type: text/plain\r\n", 400,
         R"({"error":"Content-Type must be application/json"})"},
        // The media type is compared, not searched for: a parameter naming JSON makes no JSON type.
        {"JSON only in a parameter", good, "Content-Type: text/plain; charset=application/json\r\n", 400,
         R"({"error":"Content-Type must be application/json"})"},
        {"JSON as a suffix", good, "Content-Type: x-application/json\r\n", 400,
         R"({"error":"Content-Type must be application/json"})"},
        {"not JSON", "{not json", kJson, 500, ""},
        {"duplicated member", R"({"source":"a","source":"b","capturedAt":"t","weeklyUsage":)" + window(1, "1") + "}",
         kJson, 500, ""},
        {"no window", payload(R"(,"accountKey":"k")"), kJson, 400,
         R"({"error":"Payload must include at least one usage window"})"},
        {"resetInSec of 10^18", payload(R"(,"weeklyUsage":)" + window(1'000'000'000'000'000'000, "1")), kJson, 400,
         R"({"error":"resetInSec must be between 0 and 1000000000"})"},
        {"negative resetInSec", payload(R"(,"weeklyUsage":)" + window(-5, "1")), kJson, 400,
         R"({"error":"resetInSec must be between 0 and 1000000000"})"},
        {"fractional resetInSec", payload(R"(,"weeklyUsage":{"status":"ok","resetInSec":12.5,"usagePercent":1})"),
         kJson, 500, ""},
        {"null in a window", payload(R"(,"weeklyUsage":{"status":"ok","resetInSec":null,"usagePercent":1})"), kJson,
         500, ""},
        {"no capturedAt", R"({"source":"a","weeklyUsage":)" + window(1, "1") + "}", kJson, 500, ""},
        {"not UTF-8", payload(R"(,"accountKey":")" + std::string("\xff\xfe") + R"(","weeklyUsage":)" + window(1, "1")),
         kJson, 500, ""},
        {"web origin", good, kJson + "Origin: https://example.com\r\n", 403, "origin not allowed\n"},
        {"opaque origin", good, kJson + "Origin: null\r\n", 403, "origin not allowed\n"},
        {"extension origin without a type", good, "Origin: chrome-extension://abcdef\r\n", 400,
         R"({"error":"Content-Type must be application/json"})"},
        {"over 64 KiB", big, kJson, 413, "request body too large\n"},
    };
    for (const auto& c : cases) {
        const auto got = push(b, c.body, c.headers);
        EXPECT_EQ(got.status, c.status) << c.name;
        EXPECT_EQ(got.body(), c.reply) << c.name;
    }
    // The cap holds whatever the framing: a chunked body over it is refused too.
    std::string chunked = fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", big.size(), big);
    // The body is one chunk with its size in hex, then the empty closing chunk. Without
    // Content-Length no total is announced up front, so the cap has to hold against what actually
    // arrives.
    EXPECT_EQ(send_raw(b, "POST /opencode/usage HTTP/1.1\r\nHost: {host}\r\n" + kJson +
                              "Transfer-Encoding: chunked\r\n",
                       chunked)
                  .status,
              413);
    // A foreign name and a wrong port are both refused with 403. The empty string sends no Host
    // line at all, for which the test asks just that the push is not accepted.
    for (const char* host : {"Host: example.com\r\n", "Host: 127.0.0.1:1\r\n", ""}) {
        const auto got = send_raw(b, fmt::format("POST /opencode/usage HTTP/1.1\r\n{}{}Content-Length: {}\r\n", host,
                                                 kJson, good.size()),
                                  good);
        if (host[0] == '\0') EXPECT_NE(got.status, 200);
        else EXPECT_EQ(got.status, 403) << host;
    }
    // One bridge served all the cases above, so zero rows and no push time show that none of the
    // refusals left a trace.
    EXPECT_EQ(count_rows(b.store.db(), "opencode_extension_usage"), 0);
    EXPECT_FALSE(db::opencode::get_last_extension_push(b.store.db()).value().has_value());
    // The same push from the extension's own origin is taken, its type named in any letter case
    // and with parameters.
    EXPECT_EQ(push(b, good, kJson + "Origin: chrome-extension://abcdef\r\n").status, 200);
    EXPECT_EQ(push(b, good, "Content-Type: Application/JSON ; charset=utf-8\r\n").status, 200);
}

TEST(OpenCodeBridge, APageOfAnotherSiteCannotTakeThePendingRefresh) {
    RunningBridge b;
    struct Case {
        const char* id;
        const char* headers;
        int status;
    };
    // What a browser sends for <img src=http://127.0.0.1:{port}/opencode/status> on a web page, and
    // what the extension and a plain client send.
    const Case cases[] = {
        {"image on a web page", "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: image\r\n", 403},
        {"page on localhost", "Sec-Fetch-Site: same-site\r\nSec-Fetch-Mode: no-cors\r\n", 403},
        {"letter case", "sec-fetch-site: Cross-Site\r\n", 403},
        {"extension", "Origin: chrome-extension://abcdef\r\nSec-Fetch-Site: cross-site\r\n", 200},
        {"extension without fetch metadata", "Origin: moz-extension://abcdef\r\n", 200},
        {"typed address", "Sec-Fetch-Site: none\r\n", 200},
        {"plain client", "", 200},
    };
    for (const auto& c : cases) {
        // Set again for each case, since a served poll clears it.
        ASSERT_TRUE(db::opencode::set_bridge_setting(b.store.db(), "refresh_requested", "true").ok());
        const auto got = send_raw(b, std::string("GET /opencode/status HTTP/1.1\r\nHost: {host}\r\n") + c.headers);
        EXPECT_EQ(got.status, c.status) << c.id;
        const auto pending = db::opencode::get_bridge_setting(b.store.db(), "refresh_requested");
        // A refused read leaves the refresh for the extension; a served one hands it over.
        EXPECT_EQ(pending.value(), std::optional<std::string>(c.status == 200 ? "false" : "true")) << c.id;
        if (c.status == 200) {
            EXPECT_EQ(parse_json(got.body()).value()["refreshRequested"], true) << c.id;
        } else {
            EXPECT_EQ(got.body().find("refreshRequested"), std::string::npos) << c.id;
        }
    }
}

TEST(OpenCodeBridge, StatusHandsARefreshToOnePollAndTellsWhetherThePushIsRecent) {
    RunningBridge b;
    const auto status = [&] {
        const auto got = send_raw(b, "GET /opencode/status HTTP/1.1\r\nHost: {host}\r\n");
        EXPECT_EQ(got.status, 200);
        return parse_json(got.body()).value();
    };
    auto first = status();
    EXPECT_EQ(first["enabled"], true);
    EXPECT_EQ(first["endpoint"], "http://127.0.0.1:43123/opencode/usage");
    EXPECT_EQ(first["lastPushAt"], nullptr);
    EXPECT_EQ(first["extensionConnected"], false);
    EXPECT_EQ(first["refreshRequested"], false);

    ASSERT_TRUE(db::opencode::set_bridge_setting(b.store.db(), "refresh_requested", "true").ok());
    // One request, two polls: the first takes the refresh and the second finds it gone. Each call
    // of status is a real poll, so their number and order matter.
    EXPECT_EQ(status()["refreshRequested"], true);
    EXPECT_EQ(status()["refreshRequested"], false);

    const SysTime pushed = *parse_rfc3339_instant("2026-12-16T10:00:00Z");
    struct Case {
        std::string stored;
        std::chrono::seconds later;
        bool connected;
    };
    // A push counts as recent for less than 600 seconds: 599 is connected, 600 is not. A stored
    // time 30 seconds ahead of the clock is recent as well. The form with a space and no offset is
    // read as UTC and reported in the same shape as the others.
    const Case cases[] = {
        {"2026-12-16T10:00:00+00:00", std::chrono::seconds(599), true},
        {"2026-12-16T10:00:00+00:00", std::chrono::seconds(600), false},
        {"2026-12-16T10:00:00+00:00", std::chrono::seconds(-30), true},
        {"2026-12-16 10:00:00", std::chrono::seconds(599), true},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(db::opencode::set_bridge_setting(b.store.db(), "last_extension_push", c.stored).ok());
        b.set_now(pushed + c.later);
        const auto got = status();
        EXPECT_EQ(got["extensionConnected"], c.connected) << c.stored << " +" << c.later.count();
        EXPECT_EQ(got["lastPushAt"], "2026-12-16T10:00:00+00:00");
    }
    // Stored text that is no time is reported as null, as if no push had come, and the poll is
    // still answered with 200.
    ASSERT_TRUE(db::opencode::set_bridge_setting(b.store.db(), "last_extension_push", "yesterday").ok());
    EXPECT_EQ(status()["lastPushAt"], nullptr);
}

TEST(OpenCodeBridge, AnswersAPushWhileSlowClientsHoldTheirConnections) {
    RunningBridge b;
    // Sixteen clients send P and then O, the start of a request they do not finish. If waiting for
    // them took up what the bridge needs to serve others, the pushes below would go unanswered.
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 16; ++i) {
        slow.push_back(std::make_unique<RawConnection>(b.port));
        ASSERT_TRUE(slow.back()->send("P"));
    }
    for (int second = 0; second < 2; ++second) {
        for (auto& s : slow) ASSERT_TRUE(s->send("O"));
        const auto got = push(b, payload(R"(,"accountKey":"k","weeklyUsage":)" + window(60, "1")), kJson);
        EXPECT_EQ(got.status, 200);
    }
    // None of them was answered or dropped: they were simply left waiting.
    for (auto& s : slow) EXPECT_EQ(s->read(std::chrono::milliseconds(50)).bytes, "");
}

// However many clients hold a connection without sending a request, the extension's status polls
// and pushes are answered while the crowd still waits, and only as many of it are let go as the
// connection limit asks.
TEST(OpenCodeBridge, AnIdleCrowdOfAnySizeKeepsNoPushWaiting) {
    for (const int size : quorvane::testing::kCrowdSizes) {
        SCOPED_TRACE(size);
        RunningBridge b(std::chrono::minutes(10));
        quorvane::testing::IdleCrowd crowd(b.port, size);
        // The crowd must be in place before the first request, or the requests would not be
        // competing with it.
        ASSERT_TRUE(crowd.all_connected());
        const std::string body = payload(R"(,"accountKey":"k","weeklyUsage":)" + window(60, "1"));
        for (int i = 1; i <= 4; ++i) {
            // Odd rounds push and even rounds poll. The request is written out instead of going
            // through send_raw because the read needs kAnswerPatience, so the host goes in
            // directly and no {host} is left to fill.
            const std::string head =
                i % 2 ? fmt::format("POST /opencode/usage HTTP/1.1\r\nHost: {}\r\n{}Content-Length: {}\r\n", b.host(),
                                    kJson, body.size())
                      : fmt::format("GET /opencode/status HTTP/1.1\r\nHost: {}\r\n", b.host());
            RawConnection conn(b.port);
            conn.send(head + "Connection: close\r\n\r\n" + (i % 2 ? body : ""));
            EXPECT_EQ(first_status(conn.read(quorvane::testing::kAnswerPatience).bytes), 200) << i;
            // The bound is worked out from the crowd's size, the connection limit and the requests
            // made so far, so letting too many go fails in the round where it happens.
            EXPECT_LE(crowd.closed(), quorvane::testing::closed_to_make_room(size, opencode::kMaxBridgeConnections, i))
                << i;
        }
        EXPECT_EQ(stored(b, "weekly_usage_percent", "k"), "1.0");
    }
}

TEST(OpenCodeBridge, StartFailsAtOnceOnATakenPortAndRestartsAfterStop) {
    RunningBridge b;
    // Aimed at the port b already listens on, so start itself has to report the clash and leave
    // second stopped.
    opencode::BridgeController second(b.port);
    const auto taken = second.start(b.store.db(), b.home);
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(taken.error().message(), fmt::format("Port {} is already in use", b.port));
    EXPECT_FALSE(second.running());

    EXPECT_TRUE(b.controller.start(b.store.db(), b.home).ok());  // running already: nothing happens
    b.controller.stop();
    EXPECT_FALSE(b.controller.running());
    b.controller.stop();
    // Once stop has returned, the port takes no more connections, and second can start on it
    // straight away.
    EXPECT_FALSE(RawConnection(b.port).connected());
    ASSERT_TRUE(second.start(b.store.db(), b.home).ok());
    // b supplies just the port and host here; the answer comes from second.
    EXPECT_EQ(send_raw(b, "GET /health HTTP/1.1\r\nHost: {host}\r\n").status, 200);

    // For a socket, port 0 means any free port; the controller refuses it instead.
    opencode::BridgeController zero(0);
    EXPECT_EQ(zero.start(b.store.db(), b.home).error().message(), "Port 0 is not a valid bridge port");
}
