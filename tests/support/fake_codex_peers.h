// The fake Codex issuer and usage endpoint (fake_codex/fake_codex.h) in this process, with both
// origin variables pointing at it for the fake's lifetime. The issuer renews any refresh token
// into numbered tokens (an access JWT expiring in an hour, numbered in its signature;
// "refresh-N"; an ID token naming account "acct-1"); the usage endpoint answers
// default_usage_reply. A scripted reply is served first, once, for its path.
#pragma once

#include <string>

#include "core/json.h"
#include "fake_codex/fake_codex.h"
#include "support/codex_logins.h"
#include "support/scoped_env.h"

namespace quorvane::testing {

inline std::string token_expiring_at(std::int64_t exp) { return jwt(Json{{"exp", exp}}); }

class FakeCodexPeers : public FakeCodex {
public:
    explicit FakeCodexPeers(FakeCodexOptions options = {}) : FakeCodex(std::move(options)) {
        env_.set("QUORVANE_CODEX_OAUTH_ISSUER_URL", base_url().c_str());
        env_.set("QUORVANE_CHATGPT_BACKEND_URL", base_url().c_str());
    }

private:
    ScopedEnv env_;
};

}  // namespace quorvane::testing
