// Stand-ins for the Codex OAuth issuer and the ChatGPT usage endpoint on one loopback port, for
// tests and for running the app against them (QUORVANE_CODEX_OAUTH_ISSUER_URL and
// QUORVANE_CHATGPT_BACKEND_URL both set to its base URL).
//
// The issuer plays the browser sign-in: GET /oauth/authorize checks the request and redirects to
// its redirect URI with a one-use code and the state; POST /oauth/token exchanges such a code when
// the redirect URI, the client id and the PKCE verifier match, and renews any refresh token. Every
// grant hands out numbered tokens: an access JWT expiring `access_ttl` from now (numbered in its
// signature), "refresh-N", and an ID token with the configured e-mail, account id and plan. The
// usage endpoint answers the default reading below. It shares no code with the application.
//
// A scripted reply is served first for its path (`times` requests, -1 for all). Every request but
// the control ones is recorded. Control endpoints, for a test driving the program over HTTP:
//   GET /__fake/requests     the recorded requests as JSON
//   DELETE /__fake/requests  forget them
//   POST /__fake/script      {"path","status","body","contentType","bodyBytes","times"}
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::testing {

inline constexpr const char* kTokenPath = "/oauth/token";
inline constexpr const char* kAuthorizePath = "/oauth/authorize";
inline constexpr const char* kUsagePath = "/backend-api/wham/usage";
inline constexpr const char* kFakeCodexClientId = "app_Qt7LwRk2Vn8ZpXc4HyBdJ0sm";

struct PeerRequest {
    std::string method;
    std::string path;
    std::string query;  // as received, without "?"
    std::string body;
    std::string authorization;
    std::optional<std::string> account_id;  // the chatgpt-account-id header
    std::string user_agent;
    std::string content_type;
};

struct PeerReply {
    PeerReply() = default;
    PeerReply(int status, std::string body, std::string content_type = "application/json")
        : status(status), body(std::move(body)), content_type(std::move(content_type)) {}

    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::size_t body_bytes = 0;  // when set, a body of this many 'x' instead of `body`
    int times = 1;
};

struct FakeCodexOptions {
    std::uint16_t port = 0;  // 0: any free port
    std::string email = "dev@example.com";
    std::string account_id = "acct-1";
    std::string plan = "plus";
    std::chrono::seconds access_ttl{3600};
};

// 12.5 % of a 5-hour window and 40 % of a week used, with credits.
nlohmann::json default_usage_reply();
// An unsigned JWT carrying `payload`.
std::string unsigned_jwt(const nlohmann::json& payload);

class FakeCodex {
public:
    explicit FakeCodex(FakeCodexOptions options = {});
    ~FakeCodex();
    FakeCodex(const FakeCodex&) = delete;
    FakeCodex& operator=(const FakeCodex&) = delete;

    bool running() const { return port_ != 0; }
    std::uint16_t port() const { return port_; }
    std::string base_url() const;

    void script(const std::string& path, PeerReply reply);
    std::vector<PeerRequest> requests(const std::string& path) const;
    std::vector<PeerRequest> requests() const;
    void clear_requests();
    // How many token grants (code exchanges and renewals) were answered with new tokens.
    int issued() const;

    struct State;

private:
    std::unique_ptr<State> state_;
    std::thread thread_;
    std::uint16_t port_ = 0;
};

}  // namespace quorvane::testing
