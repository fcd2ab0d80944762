// The fake cloud as a program, the way a page or window check runs the application against it.
#include <gtest/gtest.h>

#include "core/json.h"
#include "fake_cloud_path.h"
#include "net/http_client.h"
#include "support/listening_program.h"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

// One real login, one scripted failure and a look at the request log, run against a single started
// process. The order matters, because the log is compared by position at the end.
TEST(FakeCloudProgram, ServesRecordsAndTakesScriptsOverHttp) {
    auto program = testing::start_listening_program({QUORVANE_FAKE_CLOUD_BINARY, "--account", "ada@example.com:pw"});
    ASSERT_TRUE(program.ok()) << program.error().full();
    ASSERT_TRUE(program->base_url.starts_with("http://127.0.0.1:")) << program->base_url;
    const std::string base = program->base_url;
    const net::HttpClient http;

    auto login = http.send(net::json_request("POST", base + "/desktop/auth/login", R"({"email":"ada@example.com","password":"pw"})"));
    ASSERT_TRUE(login.ok());
    EXPECT_EQ(login->status, 200);
    const std::string token = (*parse_json(login->body))["refreshToken"];

    // The script names a method and a path, and the refresh below gets this status and body
    // although its token is the one just issued.
    auto scripted = http.send(net::json_request("POST", base + "/__fake/script",
                                                R"({"method":"POST","path":"/desktop/auth/refresh","status":503,"body":"down"})"));
    ASSERT_TRUE(scripted.ok());
    auto refresh = http.send(net::json_request("POST", base + "/desktop/auth/refresh", R"({"refreshToken":")" + token + R"("})"));
    ASSERT_TRUE(refresh.ok());
    EXPECT_EQ(refresh->status, 503);
    EXPECT_EQ(refresh->body, "down");

    auto recorded = http.send({"GET", base + "/__fake/requests", {}, {}});
    ASSERT_TRUE(recorded.ok());
    const Json list = *parse_json(recorded->body);
    // Four requests were sent, yet two are listed: those to the /__fake/ paths are left out, so
    // the login is entry 0 and the refresh entry 1, with its body kept as sent.
    ASSERT_EQ(list.size(), 2u) << recorded->body;
    EXPECT_EQ(list[0]["path"], "/desktop/auth/login");
    EXPECT_EQ(list[1]["body"], R"({"refreshToken":")" + token + R"("})");
}

}  // namespace
}  // namespace quorvane
