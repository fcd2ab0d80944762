// The fake Codex issuer and usage endpoint as a program, the way a window check runs the
// application against it: a sign-in played through its authorization redirect, a scripted reply.
#include <gtest/gtest.h>

#include "core/json.h"
#include "fake_cloud_path.h"
#include "fake_oauth_wire.h"
#include "net/http_client.h"
#include "support/listening_program.h"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

TEST(FakeCodexProgram, RedirectsExchangesTheVerifiedCodeAndTakesScriptsOverHttp) {
    auto program = testing::start_listening_program({QUORVANE_FAKE_CODEX_BINARY, "--email", "ada@example.com"});
    ASSERT_TRUE(program.ok()) << program.error().full();
    ASSERT_TRUE(program->base_url.starts_with("http://127.0.0.1:")) << program->base_url;
    const std::string base = program->base_url;
    const net::HttpClient http;

    // The authorization request carries just the S256 hash of this string. The string itself goes
    // out later with the token request, so the issuer can tell that both come from the same
    // client.
    const std::string verifier = "verifier-0123456789";
    auto authorize = http.send({"GET",
                                base + "/oauth/authorize?response_type=code&client_id=app_Qt7LwRk2Vn8ZpXc4HyBdJ0sm"
                                       "&redirect_uri=http%3A%2F%2Flocalhost%3A1455%2Fauth%2Fcallback&code_challenge=" +
                                    testing::wire::s256(verifier) + "&code_challenge_method=S256&state=st",
                                {}, {}});
    ASSERT_TRUE(authorize.ok());
    // The client has to hand back the 302 instead of following it, since the Location header is
    // read below and this test starts no listener on port 1455.
    ASSERT_EQ(authorize->status, 302);
    const std::string location = std::string(authorize->headers.find("Location").value_or(""));
    ASSERT_TRUE(location.starts_with("http://localhost:1455/auth/callback?code=")) << location;
    // The code runs from just after the five characters "code=" to the first ampersand; the prefix
    // asserted above ensures that no other parameter precedes it.
    const std::string code = location.substr(location.find("code=") + 5, location.find('&') - location.find("code=") - 5);

    auto exchange = [&](const std::string& with_verifier) {
        net::HttpRequest request{"POST", base + "/oauth/token", {}, {}};
        request.headers.add("Content-Type", "application/x-www-form-urlencoded");
        request.body = std::string("grant_type=authorization_code&code=" + code +
                       "&redirect_uri=http%3A%2F%2Flocalhost%3A1455%2Fauth%2Fcallback"
                       "&client_id=app_Qt7LwRk2Vn8ZpXc4HyBdJ0sm&code_verifier=") + with_verifier;
        return http.send(request);
    };
    // The wrong verifier has to come before the right one: the 200 that follows shows that a
    // refused exchange does not use up the code.
    auto wrong = exchange("another-verifier");
    ASSERT_TRUE(wrong.ok());
    EXPECT_EQ(wrong->status, 400);
    auto tokens = exchange(verifier);
    ASSERT_TRUE(tokens.ok());
    ASSERT_EQ(tokens->status, 200) << tokens->body;
    EXPECT_EQ((*parse_json(tokens->body))["refresh_token"], "refresh-1");
    EXPECT_EQ(exchange(verifier)->status, 400) << "a code serves once";

    // The script holds for one request: the first usage read gets the 401 and the second falls
    // back to the default 200.
    ASSERT_TRUE(http.send(net::json_request("POST", base + "/__fake/script",
                                            R"({"path":"/backend-api/wham/usage","status":401,"body":"no"})")).ok());
    auto usage = http.send({"GET", base + "/backend-api/wham/usage", {}, {}});
    ASSERT_TRUE(usage.ok());
    EXPECT_EQ(usage->status, 401);
    EXPECT_EQ(http.send({"GET", base + "/backend-api/wham/usage", {}, {}})->status, 200);

    auto recorded = http.send({"GET", base + "/__fake/requests", {}, {}});
    ASSERT_TRUE(recorded.ok());
    const Json list = *parse_json(recorded->body);
    // One authorization, three exchanges and two usage reads make six. Calls to the /__fake/ paths
    // are left out of the record, so index 5 is the second usage read.
    ASSERT_EQ(list.size(), 6u) << recorded->body;
    EXPECT_EQ(list[0]["path"], "/oauth/authorize");
    EXPECT_EQ(list[5]["path"], "/backend-api/wham/usage");
}

}  // namespace
}  // namespace quorvane
