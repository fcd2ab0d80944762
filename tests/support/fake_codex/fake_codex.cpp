/*
 * Serves an OAuth issuer and a usage endpoint over loopback HTTP. The constructor registers the
 * routes, binds the port and runs the server on its own thread. A request to an ordinary route is
 * first recorded and offered to the scripts queued for its path, and reaches the built-in handler
 * only when no script answers. The authorize handler leaves a grant under a random code, which the
 * token handler later checks and spends. Server threads and the owner's calls share the recorded
 * requests, scripts, grants and token counter, all guarded by one mutex.
 */
#include "fake_codex/fake_codex.h"

#include <map>
#include <mutex>

#include <httplib.h>

#include "fake_oauth_wire.h"

namespace quorvane::testing {
namespace {

using nlohmann::json;

// What a code was issued for. The token request must repeat the same redirect URI and bring a
// verifier that hashes to the stored challenge.
struct Grant {
    std::string redirect_uri;
    std::string challenge;
    bool used = false;
};

// Returns 0 to 15, or -1 for a character that is no hex digit, which lets the form decoder tell a
// real escape from a plain percent sign.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// application/x-www-form-urlencoded; a repeated name keeps its last value.
std::map<std::string, std::string> decode_form(const std::string& text) {
    std::map<std::string, std::string> out;
    auto decode = [](const std::string& part) {
        std::string value;
        for (std::size_t i = 0; i < part.size(); ++i) {
            // An escape needs two hex digits after the percent sign: "%2F" gives 2 * 16 + 15 = 47,
            // a slash. A cut-off or malformed one such as "%4" or "%zz" is kept as it stands.
            if (part[i] == '+') value += ' ';
            else if (part[i] == '%' && i + 2 < part.size() && hex_value(part[i + 1]) >= 0 && hex_value(part[i + 2]) >= 0) {
                value += static_cast<char>(hex_value(part[i + 1]) * 16 + hex_value(part[i + 2]));
                i += 2;
            } else value += part[i];
        }
        return value;
    };
    std::size_t start = 0;
    // With no "&" left, end becomes the text size and start moves one past it, which ends the
    // loop. Empty pieces, as in "a=1&&b=2", are skipped.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('&', start), text.size());
        const std::string pair = text.substr(start, end - start);
        if (!pair.empty()) {
            const std::size_t eq = pair.find('=');
            // Splitting comes before decoding, so an escaped "&" or "=" stays inside its value.
            // Only the first "=" separates: "a=b=c" gives "a" the value "b=c", and a bare "a" gets
            // an empty value.
            out[decode(pair.substr(0, eq))] = eq == std::string::npos ? "" : decode(pair.substr(eq + 1));
        }
        start = end + 1;
    }
    return out;
}

// A missing field and an empty one both come back as an empty string, so callers cannot tell them
// apart.
std::string value_of(const std::map<std::string, std::string>& form, const char* name) {
    auto it = form.find(name);
    return it == form.end() ? std::string() : it->second;
}

void oauth_error(httplib::Response& res, int status, const std::string& error, const std::string& description) {
    res.status = status;
    res.set_content(json{{"error", error}, {"error_description", description}}.dump(), "application/json");
}

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// The reset time is a fixed number, not relative to now, and only the primary window has one. The
// balance is a string, while the percentages are numbers.
json default_usage_reply() {
    return json{{"plan_type", "pro"},
                {"rate_limit",
                 {{"primary_window", {{"used_percent", 12.5}, {"limit_window_seconds", 18000}, {"reset_at", 1767225600}}},
                  {"secondary_window", {{"used_percent", 40}, {"limit_window_seconds", 604800}}}}},
                {"credits", {{"has_credits", true}, {"unlimited", false}, {"balance", "7.50"}}}};
}

// Joins header, payload and a constant signature with dots. The signature comes last, so text
// appended to the result leaves the claims readable; new_tokens numbers access tokens that way.
std::string unsigned_jwt(const json& payload) {
    return wire::base64url(R"({"alg":"none"})") + "." + wire::base64url(payload.dump()) + ".sig";
}

// Handlers capture the address of this object, so it must not move while the server lives;
// FakeCodex keeps it on the heap. Options are filled in before the server listens and only read
// afterwards.
struct FakeCodex::State {
    FakeCodexOptions options;
    httplib::Server server;
    mutable std::mutex mutex;
    std::map<std::string, std::vector<PeerReply>> scripts;  // by path
    std::vector<PeerRequest> recorded;
    std::map<std::string, Grant> grants;  // by code
    int issued = 0;

    // Records the request; answers it with its scripted reply when one is set.
    bool record_and_script(const httplib::Request& req, httplib::Response& res) {
        // Released on return, before the built-in handler runs. Handlers lock the same
        // non-recursive mutex and would deadlock if it were still held here.
        std::lock_guard lock(mutex);
        PeerRequest r;
        r.method = req.method;
        r.path = req.path;
        // The query is cut from the raw target, so its percent escapes stay as the client sent
        // them.
        if (const auto mark = req.target.find('?'); mark != std::string::npos) r.query = req.target.substr(mark + 1);
        r.body = req.body;
        r.authorization = req.get_header_value("Authorization");
        // Set only when the header is present, which keeps an absent header distinct from an empty
        // one.
        if (req.has_header("chatgpt-account-id")) r.account_id = req.get_header_value("chatgpt-account-id");
        r.user_agent = req.get_header_value("User-Agent");
        r.content_type = req.get_header_value("Content-Type");
        recorded.push_back(std::move(r));
        auto queue = scripts.find(req.path);
        if (queue == scripts.end() || queue->second.empty()) return false;
        // Copied, because the next line may erase the queue's front element.
        PeerReply reply = queue->second.front();
        // A positive count drops by one per request and the reply leaves the queue at zero: with
        // times = 2 it answers two requests, then the next in line takes over. A count of -1 never
        // drops, so that reply stays in front and later ones for the path are not reached.
        if (queue->second.front().times > 0 && --queue->second.front().times == 0) queue->second.erase(queue->second.begin());
        res.status = reply.status;
        res.set_content(reply.body_bytes > 0 ? std::string(reply.body_bytes, 'x') : reply.body, reply.content_type.c_str());
        return true;
    }

    // The caller must hold the mutex, since the counter is changed here. Scripted token replies do
    // not pass through, so they leave the count alone.
    json new_tokens() {
        ++issued;
        const std::string n = std::to_string(issued);
        json auth{{"chatgpt_account_id", options.account_id}, {"chatgpt_plan_type", options.plan}};
        json id_claims{{"email", options.email},
                       {"exp", unix_now() + 3600},
                       {"https://api.openai.com/auth", auth},
                       {"https://api.openai.com/profile", {{"email", options.email}}}};
        // The first grant yields an access token ending in ".sig1" together with "refresh-1". The
        // number keeps tokens distinct even when two are issued within the same second.
        return json{{"access_token", unsigned_jwt(json{{"exp", unix_now() + options.access_ttl.count()}}) + n},
                    {"refresh_token", "refresh-" + n},
                    {"id_token", unsigned_jwt(id_claims)}};
    }

    void routes() {
        // Wraps a handler so that it runs only if no scripted reply was served. The control routes
        // below are registered without it, so they are neither recorded nor scriptable.
        auto behave = [this](auto handler) {
            return [this, handler](const httplib::Request& req, httplib::Response& res) {
                if (!record_and_script(req, res)) handler(req, res);
            };
        };
        server.Get(kAuthorizePath, behave([this](const httplib::Request& req, httplib::Response& res) {
            const std::string redirect = req.get_param_value("redirect_uri");
            // The state parameter must be present but may be empty; the other parameters must
            // match or be non-empty.
            if (req.get_param_value("client_id") != kFakeCodexClientId || req.get_param_value("response_type") != "code" ||
                req.get_param_value("code_challenge_method") != "S256" || req.get_param_value("code_challenge").empty() ||
                redirect.empty() || !req.has_param("state")) {
                res.status = 400;
                res.set_content("bad authorization request", "text/plain");
                return;
            }
            std::lock_guard lock(mutex);
            const std::string code = "code-" + wire::random_hex(12);
            grants[code] = Grant{redirect, req.get_param_value("code_challenge")};
            res.status = 302;
            res.set_header("Location", redirect + "?code=" + wire::percent_encode(code) +
                                           "&scope=openid%20profile%20email%20offline_access&state=" +
                                           wire::percent_encode(req.get_param_value("state")));
        }));
        server.Post(kTokenPath, behave([this](const httplib::Request& req, httplib::Response& res) {
            const auto form = decode_form(req.body);
            std::lock_guard lock(mutex);
            if (value_of(form, "client_id") != kFakeCodexClientId)
                return oauth_error(res, 401, "invalid_client", "Unknown client.");
            const std::string grant_type = value_of(form, "grant_type");
            if (grant_type == "refresh_token") {
                if (value_of(form, "refresh_token").empty())
                    return oauth_error(res, 400, "invalid_request", "A refresh token is required.");
            } else if (grant_type == "authorization_code") {
                // Unknown code, spent code, wrong redirect URI and wrong verifier all get the same
                // error. The end check comes first because the other tests dereference the
                // iterator.
                auto grant = grants.find(value_of(form, "code"));
                if (grant == grants.end() || grant->second.used ||
                    grant->second.redirect_uri != value_of(form, "redirect_uri") ||
                    grant->second.challenge != wire::s256(value_of(form, "code_verifier")))
                    return oauth_error(res, 400, "invalid_grant", "The authorization code could not be verified.");
                // Marked only after every check has passed, so a failed exchange leaves the code
                // usable.
                grant->second.used = true;
            } else {
                return oauth_error(res, 400, "unsupported_grant_type", "Unsupported grant type.");
            }
            res.set_content(new_tokens().dump(), "application/json");
        }));
        // The Authorization header is recorded but not checked here.
        server.Get(kUsagePath, behave([](const httplib::Request&, httplib::Response& res) {
            res.set_content(default_usage_reply().dump(), "application/json");
        }));

        server.Get("/__fake/requests", [this](const httplib::Request&, httplib::Response& res) {
            json list = json::array();
            // Works on a copy, so the mutex is not held while the JSON is built.
            for (const auto& r : FakeCodex::State::snapshot(*this)) {
                list.push_back({{"method", r.method},
                                {"path", r.path},
                                {"query", r.query},
                                {"body", r.body},
                                {"authorization", r.authorization},
                                {"accountId", r.account_id ? json(*r.account_id) : json(nullptr)},
                                {"userAgent", r.user_agent},
                                {"contentType", r.content_type}});
            }
            res.set_content(list.dump(), "application/json");
        });
        server.Delete("/__fake/requests", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex);
            recorded.clear();
            res.status = 204;
        });
        server.Post("/__fake/script", [this](const httplib::Request& req, httplib::Response& res) {
            // Parsing with exceptions turned off gives a discarded value for malformed text, which
            // fails the object test and is answered with 400.
            const json b = json::parse(req.body, nullptr, false);
            if (!b.is_object()) {
                res.status = 400;
                return;
            }
            PeerReply reply(b.value("status", 200), b.value("body", std::string()),
                            b.value("contentType", std::string("application/json")));
            reply.body_bytes = b.value("bodyBytes", std::size_t{0});
            reply.times = b.value("times", 1);
            std::lock_guard lock(mutex);
            // Queued behind replies already waiting for the path. The path is compared exactly and
            // without a query.
            scripts[b.value("path", std::string("/"))].push_back(std::move(reply));
            res.status = 204;
        });
        const auto unknown = behave([](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("Not Found", "text/plain");
        });
        // Must be registered last: the server takes the first pattern that matches, and this one
        // matches every path.
        server.Get(".*", unknown);
        server.Post(".*", unknown);
    }

    // Returns a copy made under the lock; used by both the control route and FakeCodex::requests.
    static std::vector<PeerRequest> snapshot(const State& state) {
        std::lock_guard lock(state.mutex);
        return state.recorded;
    }
};

FakeCodex::FakeCodex(FakeCodexOptions options) : state_(std::make_unique<State>()) {
    state_->options = std::move(options);
    state_->routes();
    // Binding happens here rather than on the thread, so the port is known, or the failure
    // noticed, before the constructor returns.
    const int port = state_->options.port == 0
                         ? state_->server.bind_to_any_port("127.0.0.1")
                         : (state_->server.bind_to_port("127.0.0.1", state_->options.port) ? state_->options.port : -1);
    // Leaves port_ at 0, so running() reports false, and no thread is started.
    if (port <= 0) return;
    port_ = static_cast<std::uint16_t>(port);
    thread_ = std::thread([s = &state_->server] { s->listen_after_bind(); });
    // A stop that came before the loop began would be lost, and the join would wait forever.
    while (!state_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The thread uses the server inside state_, so it is joined before the members are destroyed.
// After a failed bind there is no thread to join.
FakeCodex::~FakeCodex() {
    state_->server.stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakeCodex::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeCodex::script(const std::string& path, PeerReply reply) {
    std::lock_guard lock(state_->mutex);
    state_->scripts[path].push_back(std::move(reply));
}

std::vector<PeerRequest> FakeCodex::requests() const { return State::snapshot(*state_); }

std::vector<PeerRequest> FakeCodex::requests(const std::string& path) const {
    std::vector<PeerRequest> out;
    // Iterates over a temporary copy, so moving elements out leaves the recorded list intact.
    for (auto& r : requests())
        if (r.path == path) out.push_back(std::move(r));
    return out;
}

// Forgets the requests only; queued scripts, grants and the token count remain.
void FakeCodex::clear_requests() {
    std::lock_guard lock(state_->mutex);
    state_->recorded.clear();
}

int FakeCodex::issued() const {
    std::lock_guard lock(state_->mutex);
    return state_->issued;
}

}  // namespace quorvane::testing
