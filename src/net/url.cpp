/*
 * Takes URLs apart with curl's parser and does the query encoding, decoding and text trimming
 * directly on string views. parse_url owns one curl handle for the call and copies each part out
 * of it, so its result does not depend on curl's memory. url_for_text and is_loopback_host work on
 * the text alone and also accept input that curl would refuse.
 */
#include "net/url.h"

#include <curl/curl.h>

#include "core/text.h"
#include "net/http_headers.h"

namespace quorvane::net {
namespace {

struct UrlHandle {
    CURLU* h = curl_url();
    ~UrlHandle() { curl_url_cleanup(h); }
    std::optional<std::string> part(CURLUPart which, unsigned flags = 0) const {
        char* out = nullptr;
        // A part the URL lacks is an error code from curl and becomes nullopt; callers add
        // value_or("") where absent and empty need no distinction.
        if (curl_url_get(h, which, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
        std::string text(out);
        curl_free(out);
        return text;
    }
};

std::string form_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            // An escape is decoded only when both hex digits are there: "%41" gives 4 * 16 + 1 =
            // 65, "A", while "%4" stays as it is.
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::optional<UrlParts> parse_url(std::string_view text) {
    UrlHandle url;
    if (url.h == nullptr) return std::nullopt;
    // curl needs a terminated string, which a string_view does not promise.
    const std::string owned(text);
    if (curl_url_set(url.h, CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
    UrlParts parts;
    parts.scheme = url.part(CURLUPART_SCHEME).value_or("");
    for (char& c : parts.scheme)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    parts.host = url.part(CURLUPART_HOST).value_or("");
    if (const auto port = url.part(CURLUPART_PORT)) {
        try {
            const unsigned long value = std::stoul(*port);
            // Checked before narrowing, since 65536 would become 0 in 16 bits.
            if (value > 65535) return std::nullopt;
            parts.port = static_cast<std::uint16_t>(value);
        } catch (...) {
            return std::nullopt;
        }
    }
    parts.path = url.part(CURLUPART_PATH).value_or("");
    parts.query = url.part(CURLUPART_QUERY);
    return parts;
}

std::string form_encode(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size() * 3);
    for (unsigned char c : value) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High half first, so "/" (0x2F) becomes "%2F". The unsigned loop variable keeps the
            // index within 0 to 15 for bytes from 0x80 up.
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string encode_query(std::initializer_list<QueryPair> pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) out += '&';
        // The name goes in unencoded, so it must already be fit for a query.
        out.append(name).append("=").append(form_encode(value));
    }
    return out;
}

std::map<std::string, std::string> decode_form(std::string_view query) {
    std::map<std::string, std::string> out;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        const auto eq = pair.find('=');
        // Splitting comes before decoding, so "%26" and "%3D" inside a value do not act as
        // separators. Without "=" the whole pair is the name.
        std::string name = form_decode(pair.substr(0, eq));
        std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
        out.insert_or_assign(std::move(name), std::move(value));
    }
    return out;
}

std::string url_for_text(std::string_view url) {
    // Query and fragment go first, so an "@" or "/" inside them cannot be mistaken for part of the
    // authority.
    std::string_view rest = url.substr(0, url.find_first_of("?#"));
    // Whatever stands between the scheme's "//" and an "@" before the next "/" is user-info.
    const auto slashes = rest.find("//");
    if (slashes == std::string_view::npos) return std::string(rest);
    const auto authority_start = slashes + 2;
    const auto authority_end = rest.find('/', authority_start);
    const std::string_view authority = rest.substr(authority_start, authority_end == std::string_view::npos
                                                                        ? std::string_view::npos
                                                                        : authority_end - authority_start);
    // The last "@" counts, so user-info that itself holds an "@" is removed whole.
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(rest);
    return std::string(rest.substr(0, authority_start)) + std::string(rest.substr(authority_start + at + 1));
}

bool is_loopback_host(std::string_view host) {
    if (ascii_iequal(host, "localhost") || host == "[::1]" || host == "::1") return true;
    if (!host.starts_with("127.")) return false;
    int dots = 0;
    // Digits and dots only, so a host name that merely begins with "127." is refused at its first
    // letter.
    for (char c : host) {
        if (c == '.') ++dots;
        else if (c < '0' || c > '9') return false;
    }
    return dots == 3;
}

}  // namespace quorvane::net
