/*
 * Runs an HTTP or HTTPS server on loopback that plays the account, Google sign-in and session
 * upload endpoints from maps in memory. The constructor registers the routes, binds a port and
 * starts the listening thread; the destructor wakes delayed replies, stops the server and joins.
 * Routes outside /__fake/ pass through behave, which records the request and lets a scripted reply
 * replace the normal handler. Handlers and the test's own calls share one State under one mutex. A
 * sign-in hands out an access token, and the sync endpoints use it to find whose history a request
 * concerns.
 */
#include "fake_cloud/fake_cloud.h"

#include <random>
#include <set>

#include <httplib.h>

#include "fake_oauth_wire.h"

namespace quorvane::testing {
namespace {

using nlohmann::json;

struct Account {
    std::string email;
    std::string password;
    std::string person_id;
    std::string workspace_id;
    std::string first_name;
    std::string last_name;
    bool verified = false;
    // Set while a verification is pending and cleared once it succeeds, so a code works a single
    // time.
    std::optional<std::string> code;
    std::string requested_at;
};

// One session version committed through the sync endpoints, as it arrived.
struct SyncVersion {
    std::string manifest_id;
    std::string person_id;  // whose history holds it
    std::string session_id;
    std::string sha256;
    // The form parts other than Archive, by part name.
    std::map<std::string, std::string> fields;
    // Turns false when a text part arrives with a file name or a content type of its own.
    bool text_parts_plain = true;
    std::string archive;
    std::string archive_file_name;
    std::string archive_content_type;
    std::string committed_at;
    // Counts the status requests for this manifest; reaching options.polls_until_projected is what
    // sets projected.
    int polls = 0;
    bool projected = false;
};

// What an authorization code is bound to. The exchange must repeat the same redirect URI and
// present a verifier whose S256 hash equals the stored challenge.
struct GoogleGrant {
    std::string redirect_uri;
    std::string challenge;
    bool used = false;
};

using wire::random_hex;
using wire::s256;

std::string encode(const std::string& value) { return wire::percent_encode(value); }

// A missing key, a value that is not a string and a body that is not an object all read as empty
// text, so handlers have one case to refuse and no exception to handle.
std::string text_of(const json& body, const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void reply_json(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void reply_error(httplib::Response& res, int status, const std::string& code, const std::string& message) {
    reply_json(res, status, {{"code", code}, {"message", message}});
}

}  // namespace

json RecordedRequest::json() const {
    // The unparseable case becomes a null value instead of an exception. The type is written in
    // full because the plain name json means this member function here.
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    return parsed.is_discarded() ? nlohmann::json() : parsed;
}

// What the server thread and the FakeCloud methods share. The options and the server are settled
// in the constructor before the thread starts, which is why options can be read without the lock;
// the data below the mutex needs it.
struct FakeCloud::State {
    FakeCloudOptions options;
    std::unique_ptr<httplib::Server> server;

    mutable std::mutex mutex;
    // Lets the destructor cut short a scripted delay that is still waiting.
    std::condition_variable stop_cv;
    bool stopping = false;
    // One counter serves accounts, devices, manifests and the digit in requestedAt. The numbers of
    // one kind can therefore have gaps: an account as person-1 may be followed by device-2 and
    // manifest-3.
    int next_id = 1;
    std::map<std::string, Account> accounts;           // by e-mail as sent
    // Being in this map is what makes a token active; rotation and logout erase it.
    std::map<std::string, std::string> refresh_tokens;  // active token -> e-mail
    std::map<std::string, GoogleGrant> google_grants;  // code -> grant
    std::vector<RecordedRequest> recorded;
    // Kept as a list because several replies can wait for the same request; they are used in the
    // order they were added.
    std::vector<std::pair<std::string, ScriptedReply>> scripts;  // "METHOD /path"
    // No handler removes entries, so an access token goes on working after a refresh or a logout.
    std::map<std::string, std::string> access_tokens;            // every one handed out -> person id
    std::map<std::string, std::string> devices;                  // device key -> workspace device id
    std::map<std::string, SyncVersion> versions;                 // by manifest id
    std::map<std::string, std::string> version_by_digest;        // "person:session:sha" -> manifest id
    // The versions map sorts by id text, which puts manifest-10 before manifest-2, so the order of
    // arrival needs its own list.
    std::vector<std::string> commit_order;

    // The caller holds the mutex. An account already stored under this e-mail is replaced and gets
    // a new person id. The returned reference stays valid while other accounts are added, since
    // map nodes do not move.
    Account& create(const std::string& email, const std::string& password, bool verified, const std::string& first,
                    const std::string& last) {
        const int id = next_id++;
        Account a{email, password, "person-" + std::to_string(id), "workspace-" + std::to_string(id), first, last, verified, {}, {}};
        return accounts[email] = std::move(a);
    }

    // The caller holds the mutex and has made sure the account exists, as at() throws otherwise.
    // Each call adds a new token pair and leaves earlier ones alone, so one account can have
    // several sessions at once.
    json session_for(const std::string& email) {
        const Account& a = accounts.at(email);
        const std::string refresh = "refresh-" + random_hex(24);
        refresh_tokens[refresh] = email;
        const std::string access = "access-" + random_hex(24);
        access_tokens[access] = a.person_id;
        // The expiry times are fixed text, and no handler compares them with a clock.
        return {{"accessToken", access},
                {"accessTokenExpiresOn", "2030-01-01T00:15:00Z"},
                {"refreshToken", refresh},
                {"refreshTokenExpiresOn", "2030-01-31T00:00:00Z"},
                {"session",
                 {{"person",
                   {{"id", a.person_id},
                    {"firstName", a.first_name},
                    {"lastName", a.last_name},
                    {"email", a.email},
                    {"hasImage", false},
                    {"language", "en"}}},
                  {"activeWorkspace",
                   {{"id", a.workspace_id},
                    {"name", a.first_name + "'s workspace"},
                    {"kind", options.workspace_kind},
                    {"role", "owner"},
                    {"status", "active"}}},
                  {"syncEnabled", true}}}};
    }

    // Replaces any earlier code, so only the latest one confirms the account. The caller holds the
    // mutex.
    json pending_for(Account& a) {
        // 100000 plus 0 to 899999 gives six digits with no leading zero.
        a.code = std::to_string(100000 + std::uniform_int_distribution<int>(0, 899999)(*rng()));
        // Only the last digit of the counter is used: 12 gives 12:00:02. The time wraps after ten
        // steps, so it tells requests apart but does not order them.
        a.requested_at = "2026-12-16T12:00:0" + std::to_string(next_id++ % 10) + "Z";
        // With send_verification_code off the client gets null, and a test reads the code through
        // verification_code() instead.
        return {{"email", a.email},
                {"requestedAt", a.requested_at},
                {"verificationCode", options.send_verification_code ? json(*a.code) : json(nullptr)}};
    }

    static std::mt19937* rng() {
        // One generator per thread, so drawing a number needs no lock of its own.
        static thread_local std::mt19937 r{std::random_device{}()};
        return &r;
    }

    // The scripted reply for this request, consumed; none when the cloud should behave.
    std::optional<ScriptedReply> take_script(const std::string& key) {
        for (auto it = scripts.begin(); it != scripts.end(); ++it) {
            if (it->first != key) continue;
            // Copied before the countdown, because erase destroys the entry. With times = 2 the
            // first match leaves 1, and the second reaches 0 and removes it. An entry with times =
            // 0 is not counted down, so it goes on answering and hides later entries for the same
            // key.
            ScriptedReply reply = it->second;
            if (it->second.times > 0 && --it->second.times == 0) scripts.erase(it);
            return reply;
        }
        return std::nullopt;
    }

    // Records the request, then answers it with a scripted reply when one is set for it.
    bool record_and_script(const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(mutex);
        RecordedRequest r{req.method, req.path, "", {}, req.body};
        // The path carries no query, so the query is cut from the raw target and stays
        // percent-encoded: "/a?x=1%202" gives "x=1%202". Scripts match on the path alone.
        if (const auto mark = req.target.find('?'); mark != std::string::npos) r.query = req.target.substr(mark + 1);
        for (const auto& [name, value] : req.headers) r.headers.emplace(name, value);
        // Stored before a reply is chosen, so scripted, refused and unknown requests are recorded
        // as well.
        recorded.push_back(std::move(r));
        auto scripted = take_script(req.method + " " + req.path);
        if (!scripted) return false;
        // The wait releases the mutex, so other requests are served during the delay, and it ends
        // early when the cloud is being destroyed. The reply is a copy, so changes to scripts in
        // the meantime do not touch it.
        if (scripted->delay.count() > 0) stop_cv.wait_for(lock, scripted->delay, [this] { return stopping; });
        res.status = scripted->status;
        for (const auto& [name, value] : scripted->headers) res.set_header(name.c_str(), value);
        // A positive body_bytes takes precedence over body and sends that many x characters, which
        // gives a large reply without storing one.
        res.set_content(scripted->body_bytes > 0 ? std::string(scripted->body_bytes, 'x') : scripted->body,
                        scripted->content_type.c_str());
        return true;
    }

    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    httplib::Server::Handler behave(Handler handler) {
        return [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
            // record_and_script has released the mutex by the time it returns. The handler locks
            // it again itself, which would deadlock if it were still held.
            if (!record_and_script(req, res)) handler(req, res);
        };
    }

    void routes();
};

void FakeCloud::State::routes() {
    httplib::Server& s = *server;

    // A broken body, or one that is not an object, becomes an empty object, so the handlers' own
    // checks for required fields answer it.
    auto body_of = [](const httplib::Request& req) {
        auto parsed = json::parse(req.body, nullptr, false);
        return parsed.is_object() ? parsed : json::object();
    };

    s.Post("/desktop/auth/signup", behave([this, body_of](const httplib::Request& req, httplib::Response& res) {
        const json body = body_of(req);
        std::lock_guard lock(mutex);
        if (body.value("acceptLegalDocuments", false) != true)
            return reply_error(res, 400, "legal_documents_required", "Accept the legal documents to sign up.");
        const std::string email = text_of(body, "email");
        if (email.empty() || text_of(body, "password").empty())
            return reply_error(res, 400, "invalid_request", "E-mail and password are required.");
        if (accounts.count(email)) return reply_error(res, 409, "email_taken", "This e-mail address is taken.");
        Account& a = create(email, text_of(body, "password"), false, "New", "Person");
        // Sign-up gives no session: the account starts unverified, and the first tokens come from
        // confirming the e-mail address.
        reply_json(res, 200, {{"session", nullptr}, {"pendingEmailVerification", pending_for(a)}});
    }));

    s.Get("/desktop/auth/email-verification", behave([this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        auto it = accounts.find(req.get_param_value("email"));
        if (it == accounts.end()) return reply_error(res, 404, "account_not_found", "No such account.");
        // Asking again draws a new code, which makes the one sent before useless.
        reply_json(res, 200, pending_for(it->second));
    }));

    s.Post("/desktop/auth/email-verification", behave([this, body_of](const httplib::Request& req, httplib::Response& res) {
        const json body = body_of(req);
        std::lock_guard lock(mutex);
        auto it = accounts.find(text_of(body, "email"));
        // An unknown account, no pending code and a wrong code get the same answer. The test for a
        // pending code must come before the comparison that reads it.
        if (it == accounts.end() || !it->second.code || *it->second.code != text_of(body, "code"))
            return reply_error(res, 400, "invalid_verification_code", "The code does not match.");
        it->second.verified = true;
        it->second.code.reset();
        // Confirming the address also signs the person in, so no separate login is needed.
        reply_json(res, 200, {{"session", session_for(it->first)}, {"pendingEmailVerification", nullptr}});
    }));

    s.Post("/desktop/auth/login", behave([this, body_of](const httplib::Request& req, httplib::Response& res) {
        const json body = body_of(req);
        std::lock_guard lock(mutex);
        auto it = accounts.find(text_of(body, "email"));
        if (it == accounts.end() || it->second.password != text_of(body, "password"))
            return reply_error(res, 401, "invalid_credentials", "Wrong e-mail or password.");
        // Checked after the password, so a wrong password on an unconfirmed account answers 401
        // and not 403.
        if (!it->second.verified) return reply_error(res, 403, "email_not_confirmed", "Confirm your e-mail address first.");
        reply_json(res, 200, session_for(it->first));
    }));

    s.Post("/desktop/auth/refresh", behave([this, body_of](const httplib::Request& req, httplib::Response& res) {
        const json body = body_of(req);
        std::lock_guard lock(mutex);
        auto it = refresh_tokens.find(text_of(body, "refreshToken"));
        if (it == refresh_tokens.end()) return reply_error(res, 401, "invalid_refresh_token", "Sign in again.");
        // Copied out first, because erasing the entry invalidates the iterator.
        const std::string email = it->second;
        refresh_tokens.erase(it);  // rotated: the old token is spent
        reply_json(res, 200, session_for(email));
    }));

    s.Post("/desktop/auth/logout", behave([this, body_of](const httplib::Request& req, httplib::Response& res) {
        const json body = body_of(req);
        std::lock_guard lock(mutex);
        // Erasing an unknown token does nothing, so a repeated logout also answers 204.
        refresh_tokens.erase(text_of(body, "refreshToken"));
        res.status = 204;
    }));

    s.Get("/desktop/auth/google/config", behave([this](const httplib::Request&, httplib::Response& res) {
        reply_json(res, 200, {{"clientId", options.google_client_id}});
    }));

    // Google's authorization endpoint, as a browser meets it: straight back to the redirect URI.
    s.Get("/o/oauth2/v2/auth", behave([this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        const std::string redirect = req.get_param_value("redirect_uri");
        // Only the code flow with an S256 challenge is accepted. The state parameter must be
        // present but may be empty, since it is merely handed back.
        if (req.get_param_value("client_id") != options.google_client_id || req.get_param_value("response_type") != "code" ||
            req.get_param_value("code_challenge_method") != "S256" || req.get_param_value("code_challenge").empty() ||
            redirect.empty() || !req.has_param("state")) {
            res.status = 400;
            res.set_content("bad authorization request", "text/plain");
            return;
        }
        const std::string code = "google-code-" + random_hex(12);
        google_grants[code] = GoogleGrant{redirect, req.get_param_value("code_challenge")};
        res.status = 302;
        // The parameters are joined with "?", so the redirect URI must not carry a query of its
        // own. No sign-in page is shown: the 302 sends the browser on at once.
        res.set_header("Location", redirect + "?state=" + encode(req.get_param_value("state")) + "&code=" + encode(code) +
                                       "&scope=email%20profile%20openid");
    }));

    s.Post("/desktop/auth/google/exchange", behave([this, body_of](const httplib::Request& req, httplib::Response& res) {
        const json body = body_of(req);
        std::lock_guard lock(mutex);
        auto grant = google_grants.find(text_of(body, "code"));
        // The code must be known, unspent and repeated with the redirect URI it was issued for,
        // and the verifier must hash to the stored challenge. A failed attempt here does not spend
        // the code.
        if (grant == google_grants.end() || grant->second.used || grant->second.redirect_uri != text_of(body, "redirectUri") ||
            grant->second.challenge != s256(text_of(body, "codeVerifier")))
            return reply_error(res, 401, "invalid_grant", "The Google sign-in could not be verified.");
        // Spent before the account is looked up, so the 404 below costs the code too, and signing
        // up afterwards needs a fresh authorization.
        grant->second.used = true;
        const std::string email = options.google_email;
        // The Google person is the one set in the options. A first visit needs the legal documents
        // accepted; the account then made is already verified and has an empty password.
        if (!accounts.count(email)) {
            if (body.value("acceptLegalDocuments", false) != true)
                return reply_error(res, 404, "account_not_found", "Sign up with Google first.");
            create(email, "", true, "Grace", "Hopper");
        }
        reply_json(res, 200, session_for(email));
    }));

    // --- cloud sync: device registration, upload resolve and commit, projection, sessions ---
    // The person a bearer token was handed to; empty for none. Each person's history is its own.
    auto signed_in = [this](const httplib::Request& req) -> std::string {
        // Reads access_tokens, so the calling handler must already hold the mutex. The prefix
        // "Bearer " is 7 characters long, and the token is the rest of the header.
        const std::string auth = req.get_header_value("Authorization");
        if (auth.rfind("Bearer ", 0) != 0) return {};
        auto it = access_tokens.find(auth.substr(7));
        return it == access_tokens.end() ? std::string() : it->second;
    };
    auto version_json = [](const SyncVersion& v) {
        // The start and update times are the client's own form fields, or null when it sent none.
        // The projection time repeats the commit time, and a projected version counts as
        // canonical.
        return json{{"cloudManifestId", v.manifest_id},
                    {"sessionId", v.session_id},
                    {"sessionVersionSha256", v.sha256},
                    {"startedAt", v.fields.count("ParsedStartedAtUtc") ? json(v.fields.at("ParsedStartedAtUtc")) : json(nullptr)},
                    {"updatedAt", v.fields.count("ParsedUpdatedAtUtc") ? json(v.fields.at("ParsedUpdatedAtUtc")) : json(nullptr)},
                    {"committedAt", v.committed_at},
                    {"projectedAt", v.projected ? json(v.committed_at) : json(nullptr)},
                    {"projectionStatus", v.projected ? "projected" : "pending"},
                    {"isCanonicalVersion", v.projected}};
    };
    auto vocabulary = [] {
        return json{{"uploadStates", {"awaiting_commit", "already_committed"}},
                    {"projectionStatuses", {"pending", "in_progress", "projected", "failed", "superseded"}},
                    {"outboxStatuses",
                     {"queued", "uploading", "awaiting_projection", "pending", "in_progress", "projected", "superseded",
                      "failed", "blocked"}}};
    };

    s.Post("/cloud-sync/devices/register", behave([this, body_of, signed_in](const httplib::Request& req, httplib::Response& res) {
        const json body = body_of(req);
        std::lock_guard lock(mutex);
        const std::string person = signed_in(req);
        if (person.empty()) return reply_error(res, 401, "unauthorized", "Sign in again.");
        // The person is part of the key, so one device key registered by two people gets two
        // device ids.
        const std::string key = person + ":" + text_of(body, "devicePublicKey");
        if (key.empty()) return reply_error(res, 400, "invalid_request", "devicePublicKey is required.");
        // The first registration inserts an empty id, which is filled in on the next line.
        // Registering again finds it filled and returns the same id.
        auto& id = devices[key];
        if (id.empty()) id = "device-" + std::to_string(next_id++);
        reply_json(res, 200, {{"workspaceDeviceId", id}});
    }));

    s.Post("/cloud-sync/upload-manifests/resolve", behave([this, body_of, signed_in](const httplib::Request& req, httplib::Response& res) {
        const json body = body_of(req);
        std::lock_guard lock(mutex);
        const std::string person = signed_in(req);
        if (person.empty()) return reply_error(res, 401, "unauthorized", "Sign in again.");
        const std::string session = text_of(body, "sessionId");
        const std::string sha = text_of(body, "sessionVersionSha256");
        // Built the same way as in commit, so the key announced here matches the one reported
        // after the upload.
        const std::string key = "archives/" + session + "/" + sha + ".jsonl.gz";
        // Nothing is stored by this request. The lookup includes the person, so a version that
        // someone else committed still reads as awaiting_commit.
        auto known = version_by_digest.find(person + ":" + session + ":" + sha);
        if (known == version_by_digest.end())
            return reply_json(res, 200, {{"uploadState", "awaiting_commit"}, {"manifestId", nullptr}, {"archiveObjectKey", key}});
        const SyncVersion& v = versions.at(known->second);
        reply_json(res, 200, {{"uploadState", "already_committed"}, {"manifestId", v.manifest_id}, {"archiveObjectKey", key},
                              {"projectionStatus", v.projected ? "projected" : "pending"}});
    }));

    s.Post("/cloud-sync/upload-manifests/commit", behave([this, signed_in](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        const std::string person = signed_in(req);
        if (person.empty()) return reply_error(res, 401, "unauthorized", "Sign in again.");
        if (!req.has_file("Archive")) return reply_error(res, 400, "invalid_request", "Archive is required.");
        SyncVersion v;
        v.person_id = person;
        // Archive is skipped here and read separately below, so fields holds just the text parts.
        for (const auto& [name, part] : req.files) {
            if (name == "Archive") continue;
            v.fields[name] = part.content;
            if (!part.filename.empty() || !part.content_type.empty()) v.text_parts_plain = false;
        }
        const auto archive = req.get_file_value("Archive");
        v.archive = archive.content;
        v.archive_file_name = archive.filename;
        v.archive_content_type = archive.content_type;
        // Indexing adds an empty entry when the part is absent, so both names appear in fields,
        // and thus in committed(), either way.
        v.session_id = v.fields["SessionId"];
        v.sha256 = v.fields["SessionVersionSha256"];
        const std::string digest_key = person + ":" + v.session_id + ":" + v.sha256;
        // The same content for the same session is accepted once per person. Resolve reports
        // already_committed for it, so a client that asks first can skip the upload.
        if (version_by_digest.count(digest_key)) return reply_error(res, 409, "already_committed", "Committed before.");
        v.manifest_id = "manifest-" + std::to_string(next_id++);
        v.committed_at = "2026-12-16T12:00:00Z";
        // The digest index, the commit order and the version itself are all stored under this one
        // lock, so other handlers find either the whole commit or none of it.
        version_by_digest[digest_key] = v.manifest_id;
        commit_order.push_back(v.manifest_id);
        const std::string key = "archives/" + v.session_id + "/" + v.sha256 + ".jsonl.gz";
        reply_json(res, 200, {{"manifestId", v.manifest_id}, {"archiveObjectKey", key}, {"projectionStatus", "pending"}});
        // Comes last because the move empties v, and the lines above still read its fields. The
        // index expression reads manifest_id before the assignment moves it out.
        versions[v.manifest_id] = std::move(v);
    }));

    s.Get(R"(/cloud-sync/upload-manifests/([^/]+)/projection-status)",
          behave([this, signed_in](const httplib::Request& req, httplib::Response& res) {
              std::lock_guard lock(mutex);
              const std::string person = signed_in(req);
              if (person.empty()) return reply_error(res, 401, "unauthorized", "Sign in again.");
              // matches[1] is the id captured by the route's pattern.
              auto it = versions.find(req.matches[1]);
              // Another person's manifest answers 404 like a missing one, so its existence does
              // not show.
              if (it == versions.end() || it->second.person_id != person)
                  return reply_error(res, 404, "not_found", "No such manifest.");
              // Asking is what moves the projection on, not time. With polls_until_projected = 2
              // the first request answers pending and the second projected; with 0 or 1 the first
              // already answers projected. A version that is not polled stays pending in the
              // session list.
              if (++it->second.polls >= options.polls_until_projected) it->second.projected = true;
              reply_json(res, 200, {{"projectionStatus", it->second.projected ? "projected" : "pending"},
                                    {"isCanonicalVersion", it->second.projected}});
          }));

    s.Get("/cloud-sync/sessions", behave([this, signed_in, version_json, vocabulary](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        const std::string person = signed_in(req);
        if (person.empty()) return reply_error(res, 401, "unauthorized", "Sign in again.");
        const std::size_t limit = std::stoul(req.has_param("limit") ? req.get_param_value("limit") : "100");
        const std::size_t offset = std::stoul(req.has_param("offset") ? req.get_param_value("offset") : "0");
        std::vector<const SyncVersion*> own;
        // Goes by commit order, so the list runs from the oldest commit to the newest.
        for (const auto& id : commit_order)
            if (versions.at(id).person_id == person) own.push_back(&versions.at(id));
        json sessions = json::array();
        // With five versions, offset 4 and limit 2, one session is returned while totalCount stays
        // 5. An offset past the end gives an empty list.
        for (std::size_t i = offset; i < own.size() && sessions.size() < limit; ++i) {
            json item = version_json(*own[i]);
            // The archive is stored without being read, so the counts are fixed at zero.
            item["turnCount"] = 0;
            item["toolCallCount"] = 0;
            sessions.push_back(std::move(item));
        }
        reply_json(res, 200, {{"sessions", sessions}, {"totalCount", own.size()}, {"vocabulary", vocabulary()}});
    }));

    s.Get(R"(/cloud-sync/sessions/manifests/([^/]+))",
          behave([this, signed_in, version_json, vocabulary](const httplib::Request& req, httplib::Response& res) {
              std::lock_guard lock(mutex);
              const std::string person = signed_in(req);
              if (person.empty()) return reply_error(res, 401, "unauthorized", "Sign in again.");
              auto it = versions.find(req.matches[1]);
              if (it == versions.end() || it->second.person_id != person)
                  return reply_error(res, 404, "not_found", "No such manifest.");
              json detail = version_json(it->second);
              // Empty for the same reason that the list reports zero counts.
              detail["turns"] = json::array();
              detail["toolCalls"] = json::array();
              detail["vocabulary"] = vocabulary();
              reply_json(res, 200, detail);
          }));

    s.Get(R"(/cloud-sync/sessions/manifests/([^/]+)/archive)",
          behave([this, signed_in](const httplib::Request& req, httplib::Response& res) {
              std::lock_guard lock(mutex);
              const std::string person = signed_in(req);
              if (person.empty()) return reply_error(res, 401, "unauthorized", "Sign in again.");
              auto it = versions.find(req.matches[1]);
              if (it == versions.end() || it->second.person_id != person)
                  return reply_error(res, 404, "not_found", "No such manifest.");
              res.status = 200;
              // The session id and digest travel as headers, because the body is the archive
              // exactly as it was uploaded.
              res.set_header("x-cloud-session-id", it->second.session_id);
              res.set_header("x-cloud-session-version-sha256", it->second.sha256);
              res.set_content(it->second.archive, "application/gzip");
          }));

    // The /__fake/ routes are registered without behave, so using them adds nothing to the record
    // and they cannot be scripted. They offer over HTTP what the FakeCloud methods offer in the
    // same process.
    s.Get("/__fake/requests", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex);
        json list = json::array();
        for (const auto& r : recorded) {
            json headers = json::object();
            for (const auto& [name, value] : r.headers) headers[name] = value;
            list.push_back({{"method", r.method}, {"path", r.path}, {"query", r.query}, {"headers", headers}, {"body", r.body}});
        }
        reply_json(res, 200, list);
    });
    s.Delete("/__fake/requests", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex);
        recorded.clear();
        res.status = 204;
    });
    s.Post("/__fake/accounts", [this, body_of](const httplib::Request& req, httplib::Response& res) {
        const json b = body_of(req);
        std::lock_guard lock(mutex);
        // Verified unless the body says otherwise, so the account can log in at once, unlike one
        // made through sign-up.
        const Account& a = create(text_of(b, "email"), text_of(b, "password"), b.value("verified", true),
                                  b.value("firstName", std::string("Ada")), b.value("lastName", std::string("Lovelace")));
        reply_json(res, 200, {{"personId", a.person_id}});
    });
    s.Post("/__fake/script", [this, body_of](const httplib::Request& req, httplib::Response& res) {
        const json b = body_of(req);
        ScriptedReply reply;
        // Defaults cover what the body leaves out: a 200 with an empty JSON-typed body for GET /,
        // used once. A times of 0 keeps the reply in place.
        reply.status = b.value("status", 200);
        reply.body = b.value("body", std::string());
        reply.content_type = b.value("contentType", std::string("application/json"));
        if (b.contains("headers") && b["headers"].is_object())
            for (const auto& [name, value] : b["headers"].items())
                if (value.is_string()) reply.headers.emplace_back(name, value.get<std::string>());
        reply.body_bytes = b.value("bodyBytes", std::size_t{0});
        reply.delay = std::chrono::milliseconds(b.value("delayMs", 0));
        reply.times = b.value("times", 1);
        std::lock_guard lock(mutex);
        scripts.emplace_back(b.value("method", std::string("GET")) + " " + b.value("path", std::string("/")), reply);
        res.status = 204;
    });

    // Any other request is recorded too, and answered by its script or 404.
    const auto unknown = behave([](const httplib::Request&, httplib::Response& res) {
        reply_error(res, 404, "not_found", "No such endpoint in the fake cloud.");
    });
    // These patterns match every path, and httplib tries handlers in the order they were
    // registered, so they must stay last or they would take the requests of the routes above.
    s.Get(".*", unknown);
    s.Post(".*", unknown);
    s.Put(".*", unknown);
    s.Patch(".*", unknown);
    s.Delete(".*", unknown);
}

FakeCloud::FakeCloud(FakeCloudOptions options) : state_(std::make_unique<State>()) {
    state_->options = std::move(options);
    if (!state_->options.tls_cert_file.empty())
        state_->server = std::make_unique<httplib::SSLServer>(state_->options.tls_cert_file.c_str(),
                                                              state_->options.tls_key_file.c_str());
    else
        state_->server = std::make_unique<httplib::Server>();
    // On this return, as on a failed bind, no thread is started and port_ is not assigned. The
    // destructor copes with that through its joinable check.
    if (!state_->server->is_valid()) return;
    state_->routes();
    // Port 0 asks for any free port; otherwise the given one is tried, and -1 stands for failure.
    // Binding happens before the thread starts, so base_url() has the real port as soon as the
    // constructor returns.
    const int port = state_->options.port == 0 ? state_->server->bind_to_any_port("127.0.0.1")
                                               : (state_->server->bind_to_port("127.0.0.1", state_->options.port)
                                                      ? state_->options.port
                                                      : -1);
    if (port <= 0) return;
    port_ = static_cast<std::uint16_t>(port);
    // The thread holds a plain pointer to the server. That is valid because the destructor joins
    // the thread before state_ is released.
    thread_ = std::thread([s = state_->server.get()] { s->listen_after_bind(); });
}

FakeCloud::~FakeCloud() {
    {
        std::lock_guard lock(state_->mutex);
        // Set under the mutex so that a delayed reply cannot miss the change between testing
        // stopping and going to sleep. The block then releases the mutex, which the handlers need
        // in order to finish before the join.
        state_->stopping = true;
        state_->stop_cv.notify_all();
    }
    state_->server->stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakeCloud::base_url() const {
    // The scheme follows the same option that chose the server type in the constructor.
    return (state_->options.tls_cert_file.empty() ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(port_);
}

std::string FakeCloud::add_account(const std::string& email, const std::string& password, bool verified,
                                   const std::string& first_name, const std::string& last_name) {
    std::lock_guard lock(state_->mutex);
    // The id is returned as a copy, so it stays usable after the lock is released.
    return state_->create(email, password, verified, first_name, last_name).person_id;
}

void FakeCloud::script(const std::string& method, const std::string& path, ScriptedReply reply) {
    std::lock_guard lock(state_->mutex);
    // Added at the end: a reply already waiting for the same method and path is used first.
    state_->scripts.emplace_back(method + " " + path, std::move(reply));
}

std::vector<CommittedVersion> FakeCloud::committed() const {
    std::lock_guard lock(state_->mutex);
    std::vector<CommittedVersion> out;
    // Listed from the oldest commit on, and copied, so the caller can examine the result without
    // the lock.
    for (const auto& id : state_->commit_order) {
        const SyncVersion& v = state_->versions.at(id);
        out.push_back({v.manifest_id, v.fields, v.text_parts_plain, v.archive, v.archive_file_name, v.archive_content_type,
                       v.person_id});
    }
    return out;
}

std::vector<RecordedRequest> FakeCloud::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->recorded;
}

std::vector<RecordedRequest> FakeCloud::requests_to(const std::string& method, const std::string& path) const {
    std::vector<RecordedRequest> out;
    // requests() takes the mutex itself, so locking it here as well would deadlock. It returns a
    // copy, and moving entries out of that leaves the record intact.
    for (auto& r : requests())
        if (r.method == method && r.path == path) out.push_back(std::move(r));
    return out;
}

void FakeCloud::clear_requests() {
    std::lock_guard lock(state_->mutex);
    state_->recorded.clear();
}

bool FakeCloud::refresh_token_active(const std::string& token) const {
    // False for a token that was rotated by a refresh or ended by a logout, as well as for one
    // never issued.
    std::lock_guard lock(state_->mutex);
    return state_->refresh_tokens.count(token) > 0;
}

std::vector<std::string> FakeCloud::active_refresh_tokens() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> out;
    // The map sorts by token text, which is random after its prefix, so this order says nothing
    // about which was issued first.
    for (const auto& [token, email] : state_->refresh_tokens) out.push_back(token);
    return out;
}

std::size_t FakeCloud::active_refresh_token_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->refresh_tokens.size();
}

std::optional<std::string> FakeCloud::verification_code(const std::string& email) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->accounts.find(email);
    // Empty both for an unknown e-mail and for an account with no code pending.
    return it == state_->accounts.end() ? std::nullopt : it->second.code;
}

}  // namespace quorvane::testing
