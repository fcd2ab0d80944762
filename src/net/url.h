// URL pieces the clients and the sign-in callbacks share: a URL taken apart (curl's parser, any
// scheme), the byte-by-byte form encoding of the values the system itself puts in a query or a
// form body, the decoding of a received query, and the form of a URL that may appear in a text
// (no user-info, no query, no fragment: those may carry secrets).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::net {

struct UrlParts {
    std::string scheme;            // lower case
    std::string host;              // as written, IPv6 in brackets; empty when the URL has none
    std::optional<std::uint16_t> port;  // only when the URL names one
    std::string path;              // "/" for an http URL without one
    std::optional<std::string> query;  // as written, without its "?"
};

// None when the text is not an absolute URL.
std::optional<UrlParts> parse_url(std::string_view text);

// Every byte but ASCII letters, digits and "-", "." , "_", "~" as %XX (upper-case hex); a space is %20.
std::string form_encode(std::string_view value);

using QueryPair = std::pair<std::string_view, std::string_view>;
// The pairs in the order given as "name=value" joined with "&", each value form_encode'd.
std::string encode_query(std::initializer_list<QueryPair> pairs);

// "name=value" pairs joined with "&", "+" read as a space and %XX decoded; a repeated name keeps its
// last value; a pair without "=" has the empty value.
std::map<std::string, std::string> decode_form(std::string_view query);

// The URL without user-info, query and fragment; a text that is no URL loses everything from the
// first "?" or "#" and any "user@" before its host.
std::string url_for_text(std::string_view url);

// A name or address of this machine's loopback interface, as a URL spells its host: "localhost"
// in any case, ::1 with or without brackets, and the whole 127.0.0.0/8 block.
bool is_loopback_host(std::string_view host);

}  // namespace quorvane::net
