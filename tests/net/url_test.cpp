#include <gtest/gtest.h>

#include "net/reply_text.h"
#include "net/url.h"

using namespace quorvane::net;

TEST(Url, FormEncodingLeavesOnlyUnreservedBytes) {
    EXPECT_EQ(form_encode("openid email profile"), "openid%20email%20profile");
    EXPECT_EQ(form_encode("http://127.0.0.1:1456/desktop/google/callback"),
              "http%3A%2F%2F127.0.0.1%3A1456%2Fdesktop%2Fgoogle%2Fcallback");
    EXPECT_EQ(form_encode("A-z_0.9~+&=é"), "A-z_0.9~%2B%26%3D%C3%A9");
}

TEST(Url, AReceivedQueryDecodesWithTheLastValueOfARepeatedName) {
    const auto q = decode_form("a=1&b=x+y%21&a=2&flag&=v&bad=%zz&&c=%2");
    EXPECT_EQ(q.at("a"), "2");
    EXPECT_EQ(q.at("b"), "x y!");
    EXPECT_EQ(q.at("flag"), "");
    EXPECT_EQ(q.at(""), "v");
    EXPECT_EQ(q.at("bad"), "%zz");
    EXPECT_EQ(q.at("c"), "%2");
}

TEST(Url, TextsNeverCarryUserInfoQueryOrFragment) {
    const struct {
        const char* in;
        const char* out;
    } kCases[] = {
        {"https://cloud.example/desktop/auth/email-verification?email=a%40b.c", "https://cloud.example/desktop/auth/email-verification"},
        {"http://user:secret@127.0.0.1:5055/desktop/auth/login", "http://127.0.0.1:5055/desktop/auth/login"},
        {"https://token@host#frag", "https://host"},
        {"not a url?x=1", "not a url"},
        {"https://host/path@kept", "https://host/path@kept"},
    };
    for (const auto& c : kCases) EXPECT_EQ(url_for_text(c.in), c.out) << c.in;
}

TEST(Url, ParsedPartsAndWhatIsNoUrl) {
    auto a = parse_url("HTTPS://Cloud.Example:8443/api/?x=1");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->scheme, "https");
    EXPECT_EQ(a->port, 8443);
    EXPECT_EQ(a->path, "/api/");
    EXPECT_EQ(a->query, "x=1");
    auto b = parse_url("http://[::1]/");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->host, "[::1]");
    EXPECT_FALSE(b->port);
    EXPECT_FALSE(parse_url("not a url"));
    EXPECT_FALSE(parse_url("http://"));
}

TEST(ReplyText, CredentialsAndRequestSecretsNeverReachAText) {
    EXPECT_EQ(redact_credential_members(R"({"message":"x","session":{"refreshToken":"r1","accessToken":"a1"},"list":[{"password":"p"}]})"),
              R"({"list":[{"password":"[redacted]"}],"message":"x","session":{"accessToken":"[redacted]","refreshToken":"[redacted]"}})");
    // Text without such a member keeps its own spelling.
    EXPECT_EQ(redact_credential_members(R"({ "code" : "x" })"), R"({ "code" : "x" })");
    EXPECT_EQ(redact_credential_members("<html>refresh_token</html>"), "<html>refresh_token</html>");
    EXPECT_EQ(redact_secrets("echo hunter2 and hunter2", {"hunter2", ""}), "echo [redacted] and [redacted]");
    const std::string long_text(5000, 'x');
    EXPECT_EQ(cut_quoted_reply(long_text), std::string(4096, 'x') + "...[truncated]");
}
