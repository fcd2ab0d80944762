// The release feed: one JSON object per endpoint.
//   version (or name)  the release's semantic version
//   notes              optional release notes
//   pub_date           optional publication time, RFC 3339
//   platforms          object keyed by target ("linux-x86_64"), each {url, signature}
//   url, signature     the same two members at the top level, for a feed without `platforms`
// Unknown members are ignored. A body that is not such an object is no feed at all; a feed whose
// version is newer but names no archive for this machine fails with the texts below.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "update/version.h"

namespace quorvane::update {

inline constexpr std::string_view kInsecureUrl =
    "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr std::string_view kNoUrl = "the `url` field was not set on the updater response";
inline constexpr std::string_view kNoSignature = "the `signature` field was not set on the updater response";
std::string platform_not_found(std::string_view target);

// Whether a URL is one the updater may fetch: https, whatever the letter case of the scheme.
bool is_https(std::string_view url);

// The feed key of the machine this build runs on: "linux-" and the architecture.
std::string platform_target();

struct Feed {
    Version version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    Json raw;
};

// An error when the body is not a feed object: not JSON, no version that parses, a member of
// the wrong kind.
Result<Feed> parse_feed(std::string_view body);

struct Offer {
    Version version;
    Version current;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;
    std::string signature;  // the Base64 of the signature file
    Json raw;               // the feed as read
};

// Nothing when the feed's version is not newer than `current`; else the archive for `target`,
// which must be fetched over https.
Result<std::optional<Offer>> offer_from(const Feed& feed, const Version& current, std::string_view target);

}  // namespace quorvane::update
