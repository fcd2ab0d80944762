/*
 * Finds a release newer than the running one and installs its archive. A check asks the endpoints
 * in order, and the first to answer 204 or send a feed that parses decides the result. An install
 * parses the key and signature first, then streams the archive into an unlinked file, verifies it,
 * unpacks it from that same descriptor and activates it last. A failed step returns at once, so
 * the later ones never run on an unverified or partly unpacked archive.
 */
#include "update/updater.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>

#include "core/fd_write.h"
#include "core/log.h"
#include "core/unique_fd.h"
#include "net/url.h"
#include "platform/temp_file.h"
#include "update/signature.h"

namespace quorvane::update {
namespace fs = std::filesystem;
namespace {

// Progress goes to the page in pieces of at least this size, not one message per network read.
constexpr std::uint64_t kProgressStep = 64 * 1024;
// download_failure cuts this many characters off a transport error's text, so its length must
// match the prefix that net::is_http_transport_error recognises.
constexpr std::string_view kTransportMarker = "http transport failure: ";

// The search resumes behind the inserted text, so a value that contains the placeholder is not
// expanded again and the loop ends. `from` must not be empty, since an empty match is found at
// every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::optional<std::uint64_t> content_length(const net::HttpHeaders& headers) {
    const auto value = headers.find("Content-Length");
    if (!value) return std::nullopt;
    const auto n = net::content_length_value(*value);
    // A length past 64 bits tells the progress nothing.
    return n && *n != UINT64_MAX ? n : std::nullopt;
}

// A legacy signature signs the archive itself; a mapped file lets it be checked without a copy
// in memory.
Result<std::string> verify_whole_file(int fd, const PublicKey& key, const Signature& signature) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return os_error("fstat", errno);
    // mmap refuses a length of zero, so an empty archive is checked as an empty view instead.
    if (st.st_size == 0) return verify(key, signature, {});
    void* mapped = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) return os_error("mmap", errno);
    // The result owns its string, so it outlives the mapping that the view points into.
    auto result = verify(key, signature, std::string_view(static_cast<const char*>(mapped), static_cast<std::size_t>(st.st_size)));
    ::munmap(mapped, static_cast<std::size_t>(st.st_size));
    return result;
}

// Picks the largest unit that divides the size exactly, so the stated limit is not rounded:
// 536870912 gives "512 MiB", 1572864 gives "1536 KiB" and 1500 gives "1500 bytes".
std::string size_text(std::size_t bytes) {
    if (bytes % (1024 * 1024) == 0) return fmt::format("{} MiB", bytes / (1024 * 1024));
    if (bytes % 1024 == 0) return fmt::format("{} KiB", bytes / 1024);
    return fmt::format("{} bytes", bytes);
}

Error download_failure(Error error, std::size_t cap) {
    const std::string& root = error.root();
    if (net::is_http_response_too_large(root))
        return Error::format("The update is larger than the {} an update may be.", size_text(cap));
    if (net::is_http_transport_error(root))
        return std::move(error).context(
            fmt::format("The update download did not complete: {}", std::string_view(root).substr(kTransportMarker.size())));
    return error;
}

// The HTTP client's own words for a request that got no reply, without its marker: "error
// connecting: Failed to connect to updates.example.com port 443 ...".
std::string transport_words(const Error& error) {
    const std::string& root = error.root();
    const auto colon = root.find(": ");
    return net::is_http_transport_error(root) && colon != std::string::npos ? root.substr(colon + 2) : root;
}

}  // namespace

std::string expand_endpoint(std::string_view endpoint, std::string_view current_version, std::string_view target) {
    // Splits at the first dash: "linux-x86_64" fills {{target}} with "linux" and {{arch}} with
    // "x86_64". Without a dash the whole text is the target and the arch is empty.
    const auto dash = target.find('-');
    std::string url(endpoint);
    replace_all(url, "{{current_version}}", current_version);
    replace_all(url, "{{target}}", target.substr(0, dash));
    replace_all(url, "{{arch}}", dash == std::string_view::npos ? std::string_view() : target.substr(dash + 1));
    replace_all(url, "{{bundle_type}}", "tarball");
    return url;
}

Result<std::optional<Offer>> Updater::check() const {
    if (settings_.endpoints.empty()) return Error(std::string(kNoEndpoints));
    // One endpoint that is not https refuses the whole check before a request goes out, even if an
    // earlier one would have answered.
    for (const auto& endpoint : settings_.endpoints)
        if (!is_https(endpoint)) return Error(std::string(kInsecureUrl));
    const Version current = TRY(parse_version(settings_.current_version));

    net::HttpClientOptions options;
    options.ca_file = settings_.ca_file;
    options.https_only = true;
    options.follow_redirects = true;
    options.max_response_bytes = settings_.max_feed_bytes;
    const net::HttpClient client(options);
    // What each endpoint did instead of giving a feed: the failure says what failed, never only
    // that no feed came.
    std::vector<std::string> failures;
    for (std::size_t i = 0; i < settings_.endpoints.size(); ++i) {
        net::HttpRequest request{"GET", expand_endpoint(settings_.endpoints[i], current.text(), settings_.target), {}, {}};
        request.headers.add("Accept", "application/json");
        const std::string shown = net::url_for_text(request.url);
        auto reply = client.send(request);
        const auto skip = [&](std::string why, std::string_view log_detail) {
            log::error("update", fmt::format("release feed {} of {} gave no feed: {}", i + 1, settings_.endpoints.size(),
                                             log_detail));
            failures.push_back(std::move(why));
        };
        if (!reply.ok()) {
            skip(net::is_http_response_too_large(reply.error().root())
                     ? fmt::format("{} sent a reply larger than a release feed can be", shown)
                     : fmt::format("{} could not be reached ({})", shown, transport_words(reply.error())),
                 reply.error().full());
            continue;
        }
        // 204 is an answer, not a failure: the check ends with no offer and later endpoints are
        // not asked.
        if (reply->status == 204) return std::optional<Offer>();
        if (reply->status < 200 || reply->status > 299) {
            skip(fmt::format("{} answered {}", shown, net::http_status_text(reply->status)),
                 fmt::format("HTTP status {}", reply->status));
            continue;
        }
        auto feed = parse_feed(reply->body);
        if (!feed.ok()) {
            skip(fmt::format("{} sent no valid release feed", shown), feed.error().full());
            continue;
        }
        // The first valid feed settles the check, whatever offer_from makes of it.
        return offer_from(*feed, current, settings_.target);
    }
    // With two failing endpoints the text reads like "Could not check for updates: A answered 404
    // Not Found; B sent no valid release feed."
    std::string text(kCheckFailedPrefix);
    for (std::size_t i = 0; i < failures.size(); ++i) text += (i ? "; " : "") + failures[i];
    return Error(text + ".");
}

Result<fs::path> Updater::download_and_install(const Offer& offer, const InstallLayout& layout,
                                               const ProgressHandler& progress) const {
    TRY_STATUS(check_writable(layout));
    if (!is_https(offer.url)) return Error(std::string(kInsecureUrl));
    const PublicKey key = TRY(parse_public_key(settings_.pubkey));
    const Signature signature = TRY(parse_signature(offer.signature));
    TRY_STATUS(check_key_id(key, signature));

    // The archive lives only as an open file beside the versions: unlinked at once, so nothing
    // is left of it whichever way this ends, and on the same disk as what it unpacks into.
    const fs::path versions = layout.versions_dir();
    std::error_code ec;
    fs::create_directories(versions, ec);
    if (ec) return os_error("mkdir", ec.value()).add_context(fmt::format("creating {}", versions.string()));
    platform::TempFile download = TRY(platform::create_temp_file(versions, ".download-"));
    ::unlink(download.path.c_str());
    // The name is gone, so the file lives only as long as it is held open; `download` must stay in
    // scope until unpacking is done.
    const UniqueFd& file = download.fd;

    net::HttpClientOptions options;
    options.ca_file = settings_.ca_file;
    options.https_only = true;
    options.follow_redirects = true;
    options.max_response_bytes = settings_.max_download_bytes;
    options.timeout = std::chrono::hours(2);
    options.stall_timeout = std::chrono::seconds(60);
    const net::HttpClient client(options);

    ArchiveDigest digest;
    std::optional<std::uint64_t> length;
    std::uint64_t unreported = 0;
    // Captures `length` by reference, so events after the headers carry what on_headers stored. An
    // empty handler is allowed; calling one would throw.
    const auto tell = [&](DownloadProgress::Event event, std::uint64_t chunk) {
        if (progress) progress(DownloadProgress{event, length, chunk});
    };
    net::BodySink sink;
    sink.on_headers = [&](int status, const net::HttpHeaders& headers) -> Status {
        // Only 200 is accepted, not every 2xx: a 206, for example, would carry just part of the
        // archive. The refusal comes before Started, so the handler hears nothing.
        if (status != 200) return Error::format("The update download failed: the server answered HTTP {}.", status);
        length = content_length(headers);
        tell(DownloadProgress::Event::Started, 0);
        return {};
    };
    sink.on_bytes = [&](std::string_view bytes) -> Status {
        if (const int err = write_all_errno(file.get(), bytes))
            return Error::format("The update could not be saved: {}.", std::strerror(err));
        // The digest takes the same bytes in the same order as the file, so the check below need
        // not read the file back. A legacy signature signs the archive itself, so nothing is
        // hashed for it.
        if (signature.prehashed) digest.update(bytes);
        unreported += bytes.size();
        // With pieces of 30000 bytes the third brings the sum to 90000, past 65536, so one event
        // reports 90000 and the count restarts.
        if (unreported >= kProgressStep) {
            tell(DownloadProgress::Event::Progress, unreported);
            unreported = 0;
        }
        return {};
    };
    auto reply = client.send(net::HttpRequest{"GET", offer.url, {}, {}}, sink);
    if (!reply.ok()) return download_failure(std::move(reply).error(), settings_.max_download_bytes);
    // Reports the rest below the step, so the chunk lengths add up to the bytes received.
    if (unreported > 0) tell(DownloadProgress::Event::Progress, unreported);
    // Finished marks the end of the transfer only: a bad signature or a failed unpacking can still
    // follow it.
    tell(DownloadProgress::Event::Finished, 0);

    if (signature.prehashed) {
        const auto hashed = digest.finish();
        TRY(verify(key, signature, std::string_view(reinterpret_cast<const char*>(hashed.data()), hashed.size())));
    } else {
        TRY(verify_whole_file(file.get(), key, signature));
    }
    TRY_STATUS(unpack_version(layout, offer.version, file.get()));
    TRY_STATUS(activate_version(layout, offer.version));
    return layout.executable(offer.version);
}

}  // namespace quorvane::update
