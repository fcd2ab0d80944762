// The Codex OAuth issuer's token endpoint and the ChatGPT usage endpoint on one loopback port, for
// the usage tests; both origin variables point at it for the fake's lifetime. The issuer renews
// any refresh token into numbered tokens (an access JWT expiring in an hour, numbered in its
// signature; "refresh-N"; an ID token naming account "acct-1"); the usage endpoint answers
// default_usage_reply. A scripted reply is served first, once, for its path. Every request is recorded.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <httplib.h>

#include "core/json.h"
#include "support/codex_logins.h"
#include "support/https_server.h"
#include "support/scoped_env.h"

namespace quorvane::testing {

inline constexpr const char* kTokenPath = "/oauth/token";
inline constexpr const char* kUsagePath = "/backend-api/wham/usage";

struct PeerRequest {
    std::string path;
    std::string body;
    std::string authorization;
    std::optional<std::string> account_id;
    std::string user_agent;
    std::string content_type;
};

struct PeerReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
};

inline Json default_usage_reply() {
    return Json{{"plan_type", "pro"},
                {"rate_limit",
                 {{"primary_window", {{"used_percent", 12.5}, {"limit_window_seconds", 18000}, {"reset_at", 1767225600}}},
                  {"secondary_window", {{"used_percent", 40}, {"limit_window_seconds", 604800}}}}},
                {"credits", {{"has_credits", true}, {"unlimited", false}, {"balance", "7.50"}}}};
}

inline std::string token_expiring_at(std::int64_t exp) { return jwt(Json{{"exp", exp}}); }

class FakeCodexPeers {
public:
    FakeCodexPeers() : running_(start(server_)) {
        const std::string origin = "http://127.0.0.1:" + std::to_string(running_.port);
        env_.set("QUORVANE_CODEX_OAUTH_ISSUER_URL", origin.c_str());
        env_.set("QUORVANE_CHATGPT_BACKEND_URL", origin.c_str());
    }

    void script(const std::string& path, PeerReply reply) {
        std::lock_guard held(mutex_);
        scripted_[path].push_back(std::move(reply));
    }
    std::vector<PeerRequest> requests(const std::string& path) const {
        std::lock_guard held(mutex_);
        std::vector<PeerRequest> out;
        for (const auto& r : requests_)
            if (r.path == path) out.push_back(r);
        return out;
    }

private:
    httplib::Server& start(httplib::Server& server) {
        auto handle = [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard held(mutex_);
            PeerRequest r{req.path, req.body, req.get_header_value("Authorization"), std::nullopt,
                          req.get_header_value("User-Agent"), req.get_header_value("Content-Type")};
            if (req.has_header("chatgpt-account-id")) r.account_id = req.get_header_value("chatgpt-account-id");
            requests_.push_back(r);
            if (auto& queue = scripted_[req.path]; !queue.empty()) {
                res.status = queue.front().status;
                res.set_content(queue.front().body, queue.front().content_type);
                queue.pop_front();
                return;
            }
            if (req.path == kTokenPath) {
                ++issued_;
                const auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch()).count() + 3600;
                // Numbered inside the signature, so each stays a three-part JWT.
                Json reply{{"access_token", token_expiring_at(exp) + std::to_string(issued_)},
                           {"refresh_token", "refresh-" + std::to_string(issued_)},
                           {"id_token", jwt(chatgpt_claims(ChatGptLogin{}))}};
                res.set_content(reply.dump(), "application/json");
                return;
            }
            res.set_content(default_usage_reply().dump(), "application/json");
        };
        server.Post(kTokenPath, handle);
        server.Get(kUsagePath, handle);
        return server;
    }

    mutable std::mutex mutex_;
    std::map<std::string, std::deque<PeerReply>> scripted_;
    std::vector<PeerRequest> requests_;
    int issued_ = 0;
    httplib::Server server_;
    Running<httplib::Server> running_;
    ScopedEnv env_;
};

}  // namespace quorvane::testing
