/*
 * Turns a release feed's body into a checked Feed, then into an Offer for one machine. parse_feed
 * checks the shared members and keeps the whole JSON in `raw`; offer_from compares versions before
 * it reads the archive's URL and signature out of `raw`. A feed without an archive for this
 * machine is therefore an error only when its version is newer.
 */
#include "update/feed.h"

#include "core/text.h"
#include "core/time.h"

namespace quorvane::update {
namespace {

// An absent member and a JSON null both read as nothing, while an empty text is kept as a text.
Result<std::optional<std::string>> optional_text(const Json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return Error::format("the `{}` member is not a text", name);
    return std::optional<std::string>(it->get<std::string>());
}

// Absent, empty or not a text: each ends in the same `missing` message.
Result<std::string> required_text(const Json& object, const char* name, std::string_view missing) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return Error(std::string(missing));
    return it->get<std::string>();
}

}  // namespace

std::string platform_not_found(std::string_view target) {
    return fmt::format("the platform `{}` was not found in the response `platforms` object", target);
}

bool is_https(std::string_view url) { return url.size() > 8 && ascii_lower(url.substr(0, 8)) == "https://"; }

std::string platform_target() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__i386__)
    return "linux-i686";
#elif defined(__arm__)
    return "linux-armv7";
#else
    return "linux-unknown";
#endif
}

Result<Feed> parse_feed(std::string_view body) {
    Json json = TRY(parse_json(body));
    if (!json.is_object()) return Error("the feed is not a JSON object");
    Feed feed;
    // `version` wins whenever it is present, even as null; `name` is then not consulted.
    const auto version = json.contains("version") ? json.find("version") : json.find("name");
    if (version == json.end() || !version->is_string()) return Error("the feed names no version");
    feed.version = TRY(parse_version(version->get_ref<const std::string&>()));
    feed.notes = TRY(optional_text(json, "notes"));
    feed.pub_date = TRY(optional_text(json, "pub_date"));
    if (feed.pub_date && !parse_rfc3339(*feed.pub_date))
        return Error::format("the feed's pub_date \"{}\" is not an RFC 3339 time", *feed.pub_date);
    if (const auto p = json.find("platforms"); p != json.end() && !p->is_null() && !p->is_object())
        return Error("the feed's `platforms` member is not an object");
    // Moved last, because `version` points into `json`.
    feed.raw = std::move(json);
    return feed;
}

Result<std::optional<Offer>> offer_from(const Feed& feed, const Version& current, std::string_view target) {
    if (!(feed.version > current)) return std::optional<Offer>();
    // The top level serves only a feed without a `platforms` object; once there is one, a missing
    // target is an error.
    const Json* source = &feed.raw;
    if (const auto p = feed.raw.find("platforms"); p != feed.raw.end() && p->is_object()) {
        const auto entry = p->find(std::string(target));
        if (entry == p->end() || !entry->is_object()) return Error(platform_not_found(target));
        source = &*entry;
    }
    Offer offer{feed.version, current, feed.notes, feed.pub_date, TRY(required_text(*source, "url", kNoUrl)),
                TRY(required_text(*source, "signature", kNoSignature)), feed.raw};
    if (!is_https(offer.url)) return Error(std::string(kInsecureUrl));
    return std::optional<Offer>(std::move(offer));
}

}  // namespace quorvane::update
