// A stand-in for the system's cloud API on loopback, for tests and for running the app against it.
// It keeps accounts, e-mail verification codes and rotating refresh tokens the way the real API does
// for the desktop account endpoints (/desktop/auth/...), plays Google's authorization endpoint
// (GET /o/oauth2/v2/auth redirects to the redirect URI with a code, and the exchange checks the PKCE
// verifier against the challenge), records every request, and answers any request with a scripted
// reply first when one is set. It shares no code with the application, so it checks the wire
// form rather than repeating the client's own reading of it.
//
// The sync endpoints (/cloud-sync/...) keep one history per person, as the real API does: they
// register devices, answer resolve with "awaiting_commit" for a version the person's history does
// not hold and "already_committed" for one it does, keep each committed form and archive, report a
// version projected once its status was asked for `polls_until_projected` times, and list, describe
// and hand back what the person committed (the archive with its session headers).
//
// Control endpoints (not recorded), for a test driving the program over HTTP:
//   GET /__fake/requests          the recorded requests as JSON
//   DELETE /__fake/requests       forget them
//   POST /__fake/accounts         {"email","password","firstName","lastName","verified"}
//   POST /__fake/script           {"method","path","status","body","contentType","headers":{},
//                                   "bodyBytes","delayMs","times"} (times -1: every request)
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::testing {

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string query;  // as received, without "?"
    std::multimap<std::string, std::string> headers;
    std::string body;

    nlohmann::json json() const;  // the body as JSON (null when it is none)
};

struct ScriptedReply {
    ScriptedReply() = default;
    ScriptedReply(int status, std::string body, std::string content_type = "application/json")
        : status(status), body(std::move(body)), content_type(std::move(content_type)) {}
    ScriptedReply& header(std::string name, std::string value) {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    ScriptedReply& sized(std::size_t bytes) {
        body_bytes = bytes;
        return *this;
    }

    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::size_t body_bytes = 0;  // when set, a body of this many 'x' instead of `body`
    std::chrono::milliseconds delay{0};
    int times = 1;  // how many requests it answers; -1: all of them
};

// A session version as the commit form brought it: its text fields by name and the archive part.
struct CommittedVersion {
    std::string manifest_id;
    std::map<std::string, std::string> fields;
    bool text_parts_plain = true;  // no text field named a file or a content type
    std::string archive;
    std::string archive_file_name;
    std::string archive_content_type;
    std::string person_id;  // whose history holds it
};

struct FakeCloudOptions {
    std::uint16_t port = 0;  // 0: any free port
    std::string tls_cert_file;  // both set: https
    std::string tls_key_file;
    bool send_verification_code = true;  // whether verification replies carry the code
    std::string google_client_id = "fake-google-client-id.apps.example";
    std::string google_email = "google.person@example.com";
    std::string workspace_kind = "personal";  // of every account's cloud workspace
    int polls_until_projected = 1;
};

class FakeCloud {
public:
    explicit FakeCloud(FakeCloudOptions options = {});
    ~FakeCloud();
    FakeCloud(const FakeCloud&) = delete;
    FakeCloud& operator=(const FakeCloud&) = delete;

    bool running() const { return port_ != 0; }
    std::uint16_t port() const { return port_; }
    std::string base_url() const;

    // A verified account unless said otherwise; returns its person id.
    std::string add_account(const std::string& email, const std::string& password, bool verified = true,
                            const std::string& first_name = "Ada", const std::string& last_name = "Lovelace");
    void script(const std::string& method, const std::string& path, ScriptedReply reply);

    std::vector<CommittedVersion> committed() const;  // in commit order

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_to(const std::string& method, const std::string& path) const;
    void clear_requests();

    bool refresh_token_active(const std::string& token) const;
    std::vector<std::string> active_refresh_tokens() const;
    std::size_t active_refresh_token_count() const;
    std::optional<std::string> verification_code(const std::string& email) const;

    struct State;

private:
    std::unique_ptr<State> state_;
    std::thread thread_;
    std::uint16_t port_ = 0;
};

}  // namespace quorvane::testing
