/*
 * Masks credentials in reply text in two independent ways, by JSON member name and by exact secret
 * value, and limits its length. The JSON way parses the body, walks the tree and serialises it
 * again only when the walk replaced something.
 */
#include "net/reply_text.h"

#include <array>

#include "core/json.h"
#include "core/text.h"

namespace quorvane::net {
namespace {

constexpr std::array<std::string_view, 7> kCredentialMembers = {
    "password", "access_token", "refresh_token", "id_token", "accessToken", "refreshToken", "code_verifier"};

bool redact_in_place(Json& value) {
    bool changed = false;
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (is_credential_member(it.key())) {
                it.value() = "[redacted]";
                changed = true;
            } else {
                // The recursive call stands first, so a change already found cannot short-circuit
                // it and leave later siblings unmasked.
                changed = redact_in_place(it.value()) || changed;
            }
        }
    } else if (value.is_array()) {
        for (auto& item : value) changed = redact_in_place(item) || changed;
    }
    return changed;
}

}  // namespace

bool is_credential_member(std::string_view name) {
    for (auto member : kCredentialMembers)
        if (member == name) return true;
    return false;
}

std::string redact_credential_members(std::string_view body) {
    auto parsed = parse_json(body);
    if (!parsed.ok()) return std::string(body);
    Json value = std::move(*parsed);
    if (!redact_in_place(value)) return std::string(body);
    return compact_json(value);
}

std::string redact_secrets(std::string text, std::initializer_list<std::string_view> secrets) {
    for (auto secret : secrets) {
        if (secret.empty()) continue;
        // The search resumes 10 bytes on, the length of "[redacted]", so inserted text is not
        // searched again; a secret "red" would otherwise match inside it forever.
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 10))
            text.replace(at, secret.size(), "[redacted]");
    }
    return text;
}

std::string cut_quoted_reply(std::string_view text) { return cut_with_marker(utf8_lossy(text), kQuotedReplyMaxChars); }

}  // namespace quorvane::net
