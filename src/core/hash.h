// Digests, encodings and random bytes (OpenSSL), and the system's "prefix-" + 20 hex id form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace quorvane {

std::string sha256_hex(std::string_view data);
// A file's SHA-256 (hex) read in pieces, with its size and modification time as seen when it was
// opened.
struct FileSha256 {
    std::string hex;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
};
// SHA-256 of bytes handed over in pieces, for a reader that digests what it reads as it reads it.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void update(std::string_view bytes);
    std::uint64_t size() const { return size_; }
    // The hex digest of everything handed over; none when the digest could not be taken.
    std::optional<std::string> finish();

private:
    void* ctx_;
    bool failed_ = false;
    std::uint64_t size_ = 0;
};
// The 32 bytes of the digest.
std::string sha256_digest(std::string_view data);
// Equal texts, compared in a time that depends only on their lengths (for secrets a peer guesses at).
bool constant_time_equal(std::string_view a, std::string_view b);
std::string base64_encode(std::string_view data);
std::string base64url_encode_nopad(std::string_view data);
// The bytes of unpadded base64url text; none for padding, a character outside the alphabet, a
// length no encoding has, or trailing bits that a canonical encoder leaves zero.
std::optional<std::string> base64url_decode_nopad(std::string_view text);
// n bytes of the system's random source, and the same as lower-case hex digits; an error only
// when the source fails.
Result<std::string> random_bytes(std::size_t n);
Result<std::string> random_hex(std::size_t bytes);

// prefix + the first 20 hex digits of SHA-256 over the parts joined with ":"
// ("project-", "worktree-", "thread-").
std::string make_prefixed_id(std::string_view prefix, const std::vector<std::string>& parts);

}  // namespace quorvane
