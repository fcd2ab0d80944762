/*
 * Checks how a Codex auth.json document becomes a login mode, a profile and an identity, how an
 * account key is hashed from that identity, and when two identities count as the same login. The
 * documents come from shared login helpers and are altered field by field before parsing. Key and
 * comparison both rank the account id before the e-mail and the e-mail before the refresh token.
 */
#include "accounts/codex_auth.h"

#include <gtest/gtest.h>

#include "core/hash.h"
#include "support/codex_logins.h"

namespace quorvane::accounts {
namespace {
using testing::api_key_login;
using testing::chatgpt_login;
using testing::ChatGptLogin;
using testing::jwt;

// A failed parse is recorded but does not stop the test: the caller gets an empty document, and
// its own expectations then fail as well.
ParsedAuthDocument parsed(const Json& document) {
    auto p = parse_auth_document(document);
    EXPECT_TRUE(p.ok()) << p.error().full();
    return p.ok() ? *p : ParsedAuthDocument{};
}

TEST(CodexAuth, TokenPayloads) {
    // Encoded without padding, so the rows built on it differ only in what surrounds the payload.
    const std::string payload = base64url_encode_nopad(R"({"email":"a@b.c"})");
    struct Case {
        const char* id;
        std::string token;
        bool decodes;
    };
    const Case cases[] = {
        {"three parts", "h." + payload + ".sig", true},
        {"two parts", "h." + payload, true},
        {"no dot", payload, false},
        {"padded", "h." + payload + "==.sig", false},
        {"standard alphabet", "h.eyJhYiI6Ij8/PyJ9.s", false},  // {"ab":"???"} with "/" for "_"
        {"url alphabet", "h.eyJhYiI6Ij8_PyJ9.s", true},
        {"not JSON", "h." + base64url_encode_nopad("not json") + ".s", false},
    };
    for (const auto& c : cases) {
        auto decoded = decode_jwt_payload(c.token);
        EXPECT_EQ(decoded.has_value(), c.decodes) << c.id;
        if (c.decodes) { EXPECT_TRUE(decoded->is_object()) << c.id; }
    }
}

TEST(CodexAuth, DocumentsAndTheirIdentity) {
    // An API key with spaces, and a key of spaces beside tokens (a ChatGPT login).
    auto key = parsed(api_key_login("  sk-test-1  "));
    EXPECT_EQ(key.auth_mode, "api_key");
    EXPECT_EQ(key.identity.api_key, "sk-test-1");
    // The hash is taken over the trimmed key, so stray spaces in the file do not make a second
    // account.
    EXPECT_EQ(*derive_account_key(key), sha256_hex("sk-test-1"));
    Json blank_key = chatgpt_login();
    blank_key["OPENAI_API_KEY"] = "   ";
    // A key of spaces counts as absent once trimmed, which leaves the tokens to decide the mode.
    EXPECT_EQ(parsed(blank_key).auth_mode, "chat_gpt");

    // Claims from the ID token: e-mail lower-cased, plan, account id from the namespaced claim.
    ChatGptLogin l;
    l.email = "Dev@Example.COM";
    l.name = "Dev One";
    auto chat = parsed(chatgpt_login(l));
    EXPECT_EQ(chat.auth_mode, "chat_gpt");
    EXPECT_EQ(chat.email, "dev@example.com");
    EXPECT_EQ(chat.display_name, "Dev One");
    EXPECT_EQ(chat.plan_type, "plus");
    EXPECT_EQ(chat.identity.account_id, "acct-1");
    EXPECT_EQ(chat.identity.refresh_token, "rt-1");
    // This login also has an e-mail and a refresh token; the account id outranks both.
    EXPECT_EQ(*derive_account_key(chat), sha256_hex("acct-1"));

    // tokens.account_id beats the claim; a profile e-mail in mixed case is hashed lower-cased.
    Json profile_only = chatgpt_login({.email = std::nullopt, .account_id = std::nullopt});
    // Replacing the whole ID token also drops the helper's own claims, so the nested profile claim
    // is the only source of an e-mail.
    profile_only["tokens"]["id_token"] = jwt(Json{{"https://api.openai.com/profile", {{"email", "Mixed@Case.IO"}}}});
    auto p = parsed(profile_only);
    EXPECT_EQ(p.email, "mixed@case.io");
    EXPECT_EQ(*derive_account_key(p), sha256_hex("mixed@case.io"));
    Json both_ids = chatgpt_login();
    both_ids["tokens"]["account_id"] = "  acct-tokens ";
    EXPECT_EQ(parsed(both_ids).identity.account_id, "acct-tokens");

    // A padded ID token yields nothing; the access token's claims stand in.
    Json padded = chatgpt_login({.email = std::nullopt});
    // The 17 payload bytes encode to 23 characters, so a single "=" is correct base64 padding; the
    // token is refused for carrying padding at all.
    padded["tokens"]["id_token"] = "h." + base64url_encode_nopad(R"({"email":"x@y.z"})") + "=.s";
    padded["tokens"]["access_token"] = jwt(Json{{"email", "access@y.z"}});
    EXPECT_EQ(parsed(padded).email, "access@y.z");

    // Namespaced claims of another origin decide nothing.
    Json foreign = chatgpt_login({.email = std::nullopt, .account_id = std::nullopt, .plan = std::nullopt});
    foreign["tokens"]["id_token"] = jwt(Json{{"https://evil.example/auth", {{"chatgpt_account_id", "victim"}}},
                                             {"https://evil.example/profile", {{"email", "victim@x"}}}});
    auto f = parsed(foreign);
    EXPECT_FALSE(f.identity.account_id);
    EXPECT_FALSE(f.email);
    // With neither account id nor e-mail accepted, the key falls back to the refresh token.
    EXPECT_EQ(*derive_account_key(f), sha256_hex("rt-1"));
}

TEST(CodexAuth, RefusedDocuments) {
    struct Case {
        const char* id;
        Json document;
        std::string message;
    };
    // Blank strings and values of the wrong type count as missing: the last row has two token
    // fields, yet neither holds usable data.
    const Case cases[] = {
        {"array", Json::array(), "Codex auth.json must be a JSON object"},
        {"neither", Json{{"OPENAI_API_KEY", " "}}, "Codex auth.json does not contain OPENAI_API_KEY or tokens"},
        {"tokens not an object", Json{{"tokens", "x"}}, "Codex auth.json does not contain OPENAI_API_KEY or tokens"},
        {"no token data", Json{{"tokens", {{"refresh_token", "  "}, {"id_token", 5}}}},
         "Codex auth.json tokens object does not contain token data"},
    };
    for (const auto& c : cases) {
        auto p = parse_auth_document(c.document);
        ASSERT_FALSE(p.ok()) << c.id;
        EXPECT_EQ(p.error().message(), c.message) << c.id;
    }
    // Undecodable tokens and no refresh token: a login without any identity value.
    auto anonymous = parse_auth_document(Json{{"tokens", {{"id_token", "x"}}}});
    // The string "x" is enough token data to parse, so the failure only shows when a key is
    // derived.
    ASSERT_TRUE(anonymous.ok());
    EXPECT_EQ(derive_account_key(*anonymous).error().message(),
              "Unable to derive a stable account identity from Codex auth.json");
}

TEST(CodexAuth, SameLoginDecidedByTheFirstPairBothHave) {
    // The arguments go by position: API key, account id, e-mail, refresh token; {} leaves a value
    // out.
    auto id = [](std::optional<std::string> key, std::optional<std::string> account, std::optional<std::string> email,
                 std::optional<std::string> refresh) { return ParsedAuthIdentity{key, account, email, refresh}; };
    struct Case {
        const char* id;
        ParsedAuthIdentity a, b;
        bool same;
    };
    // A value that only one side has is passed over, except the API key: there its presence on one
    // side already means different logins. Once both have an account id, the later values no
    // longer matter, as in the row where e-mail and refresh token agree but "a" and "b" do not.
    const Case cases[] = {
        {"equal API keys", id("k", {}, {}, {}), id("k", {}, {}, {}), true},
        {"different API keys", id("k", {}, {}, {}), id("j", {}, {}, {}), false},
        {"API key never matches a ChatGPT login", id("k", "a", {}, {}), id({}, "a", {}, {}), false},
        {"equal account ids, other e-mails", id({}, "a", "x@y", {}), id({}, "a", "z@y", {}), true},
        {"other account ids, equal e-mails", id({}, "a", "x@y", "r"), id({}, "b", "x@y", "r"), false},
        {"e-mails decide when one lacks an account id", id({}, "a", "x@y", {}), id({}, {}, "x@y", {}), true},
        {"refresh tokens last", id({}, {}, {}, "r"), id({}, {}, "x@y", "r"), true},
        {"nothing in common", id({}, "a", {}, {}), id({}, {}, "x@y", {}), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(same_identity(c.a, c.b), c.same) << c.id;
        // The answer must not depend on which login is passed first, which matters for the rows
        // where one side lacks a value.
        EXPECT_EQ(same_identity(c.b, c.a), c.same) << c.id << " (reversed)";
    }
}

}  // namespace
}  // namespace quorvane::accounts
