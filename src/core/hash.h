// Digests, encodings and random bytes (OpenSSL), and the system's "prefix-" + 20 hex id form.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

std::string sha256_hex(std::string_view data);
// The 32 bytes of the digest.
std::string sha256_digest(std::string_view data);
// Equal texts, compared in a time that depends only on their lengths (for secrets a peer guesses at).
bool constant_time_equal(std::string_view a, std::string_view b);
std::string base64_encode(std::string_view data);
std::string base64url_encode_nopad(std::string_view data);
std::string random_bytes(std::size_t n);
std::string random_hex(std::size_t bytes);

// prefix + the first 20 hex digits of SHA-256 over the parts joined with ":"
// ("project-", "worktree-", "thread-").
std::string make_prefixed_id(std::string_view prefix, const std::vector<std::string>& parts);

}  // namespace quorvane
