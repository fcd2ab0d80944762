// The one blocking HTTP/1.1 client every outgoing request goes through (accounts, sign-in, usage,
// cloud, updates). It speaks http and https only, trusts the system's certificate store, follows
// no redirect unless asked, bounds the connect and the whole exchange in time and what it reads in
// size, sets no header beyond what the request names, sends a request for a loopback host through
// no proxy, and names neither credentials nor query strings in its errors. What a reply means is
// the caller's.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "net/http_headers.h"

namespace quorvane::net {

enum class TransportFailure { Connect, Timeout, Send };

// The error of a request that could not connect (name, refusal, TLS), timed out, or broke while
// the request went out or before a reply came. The marker sits on the innermost message, so it
// survives any context a caller adds.
Error http_transport_error(TransportFailure kind, std::string_view detail);
bool is_http_transport_error(std::string_view message);

// A reply that outgrew the client's cap; reading stopped there. The caller words the limit.
bool is_http_response_too_large(std::string_view message);

// "404 Not Found": the status with its reason phrase, or the number alone for one without.
std::string http_status_text(int status);

struct MultipartPart {
    std::string name;
    std::string file_name;     // empty: the part names no file
    std::string content_type;  // empty: none is sent
    std::string data;
};
using MultipartForm = std::vector<MultipartPart>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    // No body, bytes sent as they are (with the request's own Content-Type, if any), or a form.
    std::variant<std::monostate, std::string, MultipartForm> body;
};

// A request whose body is the given JSON text, sent as "application/json".
HttpRequest json_request(std::string method, std::string url, std::string json);

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;  // of the last response when redirects were followed
    std::string body;
};

struct HttpClientOptions {
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds timeout{30'000};  // the whole exchange, redirects included
    std::size_t max_response_bytes = 16u * 1024 * 1024;
    bool follow_redirects = false;
    // Tests only: trust this certificate file instead of the system store.
    std::filesystem::path ca_file;
    // Only https, for the request and every redirect it follows.
    bool https_only = false;
    // A transfer that receives nothing for this long fails as timed out (0: no such limit); lets a
    // large download have a generous whole-exchange time-out yet not hang on a dead peer.
    std::chrono::milliseconds stall_timeout{0};
};

// Takes a reply's body as it arrives instead of collecting it, for bodies larger than memory
// should hold. An error either callback returns stops the transfer and is what `send` returns.
struct BodySink {
    // Once the final status and headers are in, before any of the body (an empty body included).
    std::function<Status(int status, const HttpHeaders& headers)> on_headers;
    std::function<Status(std::string_view bytes)> on_bytes;
};

// Requests on one client run one after another (a second thread waits); each client keeps its
// connections open between requests.
class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});
    ~HttpClient();
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;

    // Any status is a response; an error means no complete response was read.
    Result<HttpResponse> send(const HttpRequest& request) const;
    // The same, with the body handed to `sink` (the response's own body stays empty). The reply
    // cap still holds.
    Result<HttpResponse> send(const HttpRequest& request, const BodySink& sink) const;

private:
    Result<HttpResponse> perform(const HttpRequest& request, const BodySink* sink) const;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::net
