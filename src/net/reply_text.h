// What of a peer's reply may be quoted in an error text. Replies can echo what the request sent
// (a password, a token, a code) or carry credentials of their own, and error texts reach the page
// and the log, so a quoted reply loses the values of credential members, every secret of its request
// and anything past 4096 characters.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace quorvane::net {

inline constexpr std::size_t kQuotedReplyMaxChars = 4096;

// password, access_token, refresh_token, id_token, accessToken, refreshToken, code_verifier.
bool is_credential_member(std::string_view name);

// A JSON body with the value of every credential member, at any depth, replaced by "[redacted]";
// any other body, and JSON without such a member, unchanged.
std::string redact_credential_members(std::string_view body);

// Every occurrence of each non-empty secret replaced by "[redacted]".
std::string redact_secrets(std::string text, std::initializer_list<std::string_view> secrets);

// At most 4096 characters, a longer text cut with a marker.
std::string cut_quoted_reply(std::string_view text);

}  // namespace quorvane::net
