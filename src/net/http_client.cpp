/*
 * Sends HTTP requests through one reusable libcurl handle per client and returns the reply whole
 * or hands it to a sink piece by piece. perform checks the method, URL and headers, takes the
 * client's mutex, sets the handle up afresh and runs the transfer. Meanwhile on_header and on_body
 * fill a Transfer on the stack and stop curl when a cap is passed or the sink fails. The Transfer
 * is read before curl's own result code, so that the real cause is reported. Transport and size
 * failures are told apart by a fixed prefix in the message.
 */
#include "net/http_client.h"

#include <curl/curl.h>

#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "net/url.h"

namespace quorvane::net {
namespace {

// The two prefixes are matched at the very start of a message, so text put in front of an error
// hides its kind from the is_http_ functions.
constexpr std::string_view kTransportMarker = "http transport failure: ";
constexpr std::string_view kTooLargeMarker = "http response too large: ";
// What a server may send ahead of the body before the reply counts as too large.
constexpr std::size_t kMaxHeaderBytes = 256 * 1024;

// curl_global_init is not safe to race with itself or with a first easy handle.
const Status& curl_ready() {
    // A local static is initialised once even when several threads arrive together. A failed start
    // is kept too: later calls get the same error and do not try again.
    static const Status ready = [] {
        const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
        if (code != CURLE_OK) return Status(Error::format("http client unavailable: {}", curl_easy_strerror(code)));
        return Status();
    }();
    return ready;
}

bool is_token_char(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    // Setting bit 0x20 folds capitals onto small letters, so 'A' (0x41) is tested as 'a' (0x61).
    // Bytes from 0x80 up stay above 'z' and are refused.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view text) {
    // The loop alone would accept an empty text, as it would find no bad character in it.
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (!is_token_char(c)) return false;
    return true;
}

// A value that would end its header line early lets the caller's text forge headers.
bool breaks_line(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// Owns the parsed URL and frees it at scope end. The handle is null when curl has no memory for
// it, so perform tests it before use. Do not copy this type: both copies would free the same
// handle.
struct UrlHandle {
    CURLU* h = curl_url();
    ~UrlHandle() { curl_url_cleanup(h); }
    std::optional<std::string> part(CURLUPart which) const {
        char* out = nullptr;
        if (curl_url_get(h, which, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
        // The text is copied out first because curl owns the buffer, which has to go back through
        // curl_free.
        std::string text(out);
        curl_free(out);
        return text;
    }
};

struct Slist {
    curl_slist* list = nullptr;
    ~Slist() { curl_slist_free_all(list); }
    bool append(const std::string& line) {
        // On failure curl returns null and leaves the old list as it was, so list is replaced only
        // on success and the destructor can still free what was built.
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (next == nullptr) return false;
        list = next;
        return true;
    }
};

// Frees the form on every way out of perform, early errors included; curl_mime_free accepts null,
// so a request without a form needs no special case.
struct Mime {
    curl_mime* mime = nullptr;
    ~Mime() { curl_mime_free(mime); }
};

// Everything one transfer collects; the callbacks stop the transfer once a cap is passed.
struct Transfer {
    CURL* curl = nullptr;
    // Null when the caller wants the whole reply; the bytes then gather in body.
    const BodySink* sink = nullptr;
    bool sink_told_headers = false;
    std::size_t sunk_bytes = 0;
    // curl learns no more from a callback than that it stopped, so the sink's own error waits here
    // until perform can return it.
    std::optional<Error> sink_error;
    std::size_t max_body = 0;
    std::size_t header_bytes = 0;
    bool body_too_large = false;
    bool headers_too_large = false;
    HttpHeaders headers;
    std::string body;
};

// Runs at the first piece of the body, or from perform after a reply without one. The flag is set
// before the sink is called, so the sink hears of the headers at most once, even if it fails.
Status tell_headers(Transfer& t) {
    t.sink_told_headers = true;
    // curl writes a long through this pointer, so the variable must not be an int.
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    return t.sink->on_headers ? t.sink->on_headers(static_cast<int>(status), t.headers) : Status();
}

// Returning a count other than n makes curl end the transfer with a write error; the flag or
// sink_error set beforehand tells perform why.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (t->sink) {
        // Comparing with the room left avoids the overflow a sum could have, and sunk_bytes cannot
        // pass max_body because it grows only after this test. With a cap of 100 and 90 bytes
        // taken, a piece of 10 passes and one of 11 stops the transfer.
        if (n > t->max_body - t->sunk_bytes) {
            t->body_too_large = true;
            return 0;
        }
        if (!t->sink_told_headers)
            if (Status s = tell_headers(*t); !s.ok()) {
                t->sink_error = std::move(s).error();
                return 0;
            }
        t->sunk_bytes += n;
        if (t->sink->on_bytes)
            if (Status s = t->sink->on_bytes(std::string_view(data, n)); !s.ok()) {
                t->sink_error = std::move(s).error();
                return 0;
            }
        return n;
    }
    // The same test as for a sink, with the gathered body as the count, so body does not grow past
    // the cap.
    if (n > t->max_body - t->body.size()) {
        t->body_too_large = true;
        return 0;
    }
    t->body.append(data, n);
    return n;
}

std::string_view trim_ows(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // The back also loses the line ending, which curl leaves on each header line it delivers.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t->header_bytes += n;
    if (t->header_bytes > kMaxHeaderBytes) {
        t->headers_too_large = true;
        return 0;
    }
    const std::string_view line(data, n);
    // Interim answers (100 Continue) and followed redirects each start a new block; the last counts.
    if (line.starts_with("HTTP/")) {
        t->headers = HttpHeaders();
        // The count restarts with this line, so the headers of a chain of redirects do not add up
        // against the cap.
        t->header_bytes = n;
        return n;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0)
        t->headers.add(std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1))));
    return n;
}

// Codes that give nullopt are reported by perform without the transport prefix, so
// is_http_transport_error is false for them. Moving a code between the groups changes what callers
// see.
std::optional<TransportFailure> transport_kind(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
            return TransportFailure::Connect;
        // curl uses this one code for the connect limit, the total limit and the stall limit
        // alike.
        case CURLE_OPERATION_TIMEDOUT:
            return TransportFailure::Timeout;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            return TransportFailure::Send;
        default:
            return std::nullopt;
    }
}

// curl's own words, with any piece of the URL that may be a secret cut out of them.
std::string scrubbed_detail(const char* errbuf, CURLcode code, const UrlHandle& url) {
    // curl may leave the buffer empty; the general text for the code then stands in.
    std::string detail = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    for (CURLUPart which : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY, CURLUPART_FRAGMENT}) {
        const auto secret = url.part(which);
        if (!secret || secret->empty()) continue;
        for (std::size_t at = detail.find(*secret); at != std::string::npos; at = detail.find(*secret, at))
            detail.replace(at, secret->size(), "[redacted]");
    }
    return detail;
}

// The form is built into the caller's Mime, so a part that fails halfway still leaves the earlier
// ones to be freed there.
Status add_form(CURL* curl, const MultipartForm& form, Mime& mime) {
    mime.mime = curl_mime_init(curl);
    if (mime.mime == nullptr) return Error("http client: out of memory for the form");
    for (const auto& p : form) {
        // These three texts end up in the part's own header lines, where a line break would start
        // a new one. A name that has one is also kept out of the message.
        if (breaks_line(p.name) || breaks_line(p.file_name) || breaks_line(p.content_type))
            return Error::format("form part {} has a line break in its name, file name or content type",
                                 breaks_line(p.name) ? std::string("(unnamed)") : p.name);
        curl_mimepart* part = curl_mime_addpart(mime.mime);
        // curl copies the bytes, and the explicit size lets the data contain zero bytes. An empty
        // file name or content type is not set at all.
        if (part == nullptr || curl_mime_name(part, p.name.c_str()) != CURLE_OK ||
            curl_mime_data(part, p.data.data(), p.data.size()) != CURLE_OK ||
            (!p.file_name.empty() && curl_mime_filename(part, p.file_name.c_str()) != CURLE_OK) ||
            (!p.content_type.empty() && curl_mime_type(part, p.content_type.c_str()) != CURLE_OK))
            return Error::format("form part {} could not be built", p.name);
    }
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime.mime);
    return {};
}

}  // namespace

// A timeout reads "http transport failure: operation timed out: " followed by the detail.
Error http_transport_error(TransportFailure kind, std::string_view detail) {
    std::string_view what = kind == TransportFailure::Connect   ? "error connecting"
                            : kind == TransportFailure::Timeout ? "operation timed out"
                                                                : "error sending request";
    return Error(fmt::format("{}{}: {}", kTransportMarker, what, detail));
}

bool is_http_transport_error(std::string_view message) { return message.starts_with(kTransportMarker); }

bool is_http_response_too_large(std::string_view message) { return message.starts_with(kTooLargeMarker); }

std::string http_status_text(int status) {
    const char* reason = nullptr;
    switch (status) {
        case 200: reason = "OK"; break;
        case 201: reason = "Created"; break;
        case 202: reason = "Accepted"; break;
        case 204: reason = "No Content"; break;
        case 301: reason = "Moved Permanently"; break;
        case 302: reason = "Found"; break;
        case 304: reason = "Not Modified"; break;
        case 307: reason = "Temporary Redirect"; break;
        case 308: reason = "Permanent Redirect"; break;
        case 400: reason = "Bad Request"; break;
        case 401: reason = "Unauthorized"; break;
        case 403: reason = "Forbidden"; break;
        case 404: reason = "Not Found"; break;
        case 405: reason = "Method Not Allowed"; break;
        case 408: reason = "Request Timeout"; break;
        case 409: reason = "Conflict"; break;
        case 413: reason = "Payload Too Large"; break;
        case 415: reason = "Unsupported Media Type"; break;
        case 422: reason = "Unprocessable Entity"; break;
        case 429: reason = "Too Many Requests"; break;
        case 500: reason = "Internal Server Error"; break;
        case 501: reason = "Not Implemented"; break;
        case 502: reason = "Bad Gateway"; break;
        case 503: reason = "Service Unavailable"; break;
        case 504: reason = "Gateway Timeout"; break;
        // A code outside the table gives the bare number, so 404 reads "404 Not Found" but 418
        // just "418".
        default: break;
    }
    return reason ? fmt::format("{} {}", status, reason) : fmt::format("{}", status);
}

// The text is sent as given; nothing here checks that it is valid JSON.
HttpRequest json_request(std::string method, std::string url, std::string json) {
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers.add("Content-Type", "application/json");
    request.body = std::move(json);
    return request;
}

// Kept behind a pointer, which lets a client be moved although a mutex cannot be.
struct HttpClient::Impl {
    HttpClientOptions options;
    std::mutex mutex;
    // Created by the first request and kept, so that later ones can reuse its open connections.
    CURL* curl = nullptr;

    ~Impl() {
        if (curl != nullptr) curl_easy_cleanup(curl);
    }
};

HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}
// Defaulted below Impl's definition, because destroying the pointer needs the complete type.
HttpClient::~HttpClient() = default;
// A client that has been moved from holds no Impl and must not send.
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

Result<HttpResponse> HttpClient::send(const HttpRequest& request) const { return perform(request, nullptr); }

Result<HttpResponse> HttpClient::send(const HttpRequest& request, const BodySink& sink) const {
    return perform(request, &sink);
}

Result<HttpResponse> HttpClient::perform(const HttpRequest& request, const BodySink* sink) const {
    // Has to come before the first use of a curl handle, the URL handle included.
    TRY_STATUS(curl_ready());
    const HttpClientOptions& o = impl_->options;
    if (!is_token(request.method)) return Error("invalid HTTP method");

    // The URL is judged before anything connects: a scheme other than http or https never leaves.
    UrlHandle url;
    if (url.h == nullptr) return Error("http client: out of memory for the URL");
    // With no flags set, curl refuses a URL that names no scheme, such as "host/path", and does
    // not guess one.
    if (curl_url_set(url.h, CURLUPART_URL, request.url.c_str(), 0) != CURLUE_OK) return Error("invalid URL");
    const std::string scheme = url.part(CURLUPART_SCHEME).value_or("");
    if (scheme != "https" && (o.https_only || scheme != "http"))
        return Error::format("unsupported URL scheme \"{}\"", scheme);

    Slist headers;
    bool has_content_type = false;
    for (const auto& [name, value] : request.headers.entries()) {
        if (!is_token(name)) return Error("invalid HTTP header name");
        if (breaks_line(value)) return Error::format("the value of HTTP header {} has a line break", name);
        // Header names ignore case, so "content-type" from the caller counts as well.
        if (ascii_iequal(name, "Content-Type")) has_content_type = true;
        // curl drops a header written "Name:"; "Name;" is how it sends one with an empty value.
        if (!headers.append(value.empty() ? name + ";" : name + ": " + value)) return Error("http client: out of memory");
    }
    // curl would otherwise add a form Content-Type to a plain body and an Expect round trip to a large one.
    if (std::holds_alternative<std::string>(request.body) && !has_content_type) headers.append("Content-Type:");
    headers.append("Expect:");

    // Held until the call returns, because a curl handle can run one transfer at a time; sends on
    // the same client wait for each other. A sink runs under this lock and so must not send
    // through the same client.
    std::lock_guard lock(impl_->mutex);
    if (impl_->curl == nullptr) impl_->curl = curl_easy_init();
    CURL* curl = impl_->curl;
    if (curl == nullptr) return Error("http client: could not create a transfer");
    // Clears the options of the previous request but keeps open connections and the DNS cache.
    curl_easy_reset(curl);

    Transfer transfer;
    transfer.curl = curl;
    transfer.sink = sink;
    transfer.max_body = o.max_response_bytes;
    char errbuf[CURL_ERROR_SIZE] = {};
    Mime mime;

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, o.https_only ? "https" : "http,https");
    // Applies the scheme rule to redirects too, since the check above saw only the first URL.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, o.https_only ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, o.follow_redirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Keeps curl from using signals for its timeouts, which would affect the whole process when
    // several threads run.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Zero differs between the two limits: here it selects curl's own default, while for the total
    // timeout below it means no limit.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(o.timeout.count()));
    if (o.stall_timeout.count() > 0) {
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        // curl takes whole seconds, so the value is rounded up: 1500 ms becomes 2, and 1 ms
        // becomes 1 and not 0, which would switch the check off.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>((o.stall_timeout.count() + 999) / 1000));
    }
    // Lets curl give up as soon as the server announces too large a length; a reply without one is
    // caught by the count in on_body.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(o.max_response_bytes));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    // A proxy named by the environment (http_proxy, ALL_PROXY, ...) must never carry a request for
    // this machine: the request would leave it, with whatever bearer token a loopback peer was given.
    if (is_loopback_host(url.part(CURLUPART_HOST).value_or(""))) curl_easy_setopt(curl, CURLOPT_PROXY, "");
    if (!o.ca_file.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, o.ca_file.c_str());
        // Clears curl's default certificate directory, so that the certificates come from ca_file
        // alone.
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }

    if (const auto* bytes = std::get_if<std::string>(&request.body)) {
        // The size is given because the body may contain zero bytes. curl does not copy the bytes
        // behind POSTFIELDS, so the request has to stay unchanged until the transfer ends.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes->size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, bytes->data());
    } else if (const auto* form = std::get_if<MultipartForm>(&request.body)) {
        TRY_STATUS(add_form(curl, *form, mime));
    }
    // A body set above has already made this a POST, and CUSTOMREQUEST only swaps the word: a PUT
    // with text is sent like a POST that says "PUT". A POST without a body also needs the word
    // set, as curl would send a GET. HEAD needs NOBODY, or curl would wait for a body that does
    // not come.
    if (request.method == "HEAD")
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    else if (request.method == "GET" && std::holds_alternative<std::monostate>(request.body))
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    else if (request.method != "POST" || std::holds_alternative<std::monostate>(request.body))
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());

    const CURLcode code = curl_easy_perform(curl);
    // The handle outlives this call; nothing may point into this frame once it returns.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, nullptr);

    // A stop by a callback reaches curl as a plain write error, so the causes noted in the
    // Transfer are tested before the code.
    if (transfer.sink_error) return std::move(*transfer.sink_error);
    if (transfer.headers_too_large)
        return Error(fmt::format("{}headers of more than {} bytes", kTooLargeMarker, kMaxHeaderBytes));
    // The flag covers bytes that were counted, the code a length the server announced; both give
    // the same message.
    if (transfer.body_too_large || code == CURLE_FILESIZE_EXCEEDED)
        return Error(fmt::format("{}more than {} bytes", kTooLargeMarker, o.max_response_bytes));
    if (code != CURLE_OK) {
        const std::string detail = scrubbed_detail(errbuf, code, url);
        if (const auto kind = transport_kind(code)) return http_transport_error(*kind, detail);
        return Error::format("http request failed: {}", detail);
    }
    // A reply without a body, such as a 204, does not reach the sink through on_body, so it gets
    // the headers here.
    if (sink && !transfer.sink_told_headers) TRY_STATUS(tell_headers(transfer));
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // A 404 or 500 is a normal result here and not an Error, so callers must look at the status.
    // With a sink the body is empty, as its bytes were already passed on.
    return HttpResponse{static_cast<int>(status), std::move(transfer.headers), std::move(transfer.body)};
}

}  // namespace quorvane::net
