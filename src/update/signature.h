// Detached signatures of update archives, in the formats of the minisign tool, checked with
// libsodium. The configured public key and the feed's `signature` member are each the standard
// Base64 of the tool's whole file:
//   key file:       "untrusted comment: ..." \n Base64("Ed" | key id (8) | Ed25519 public key (32))
//   signature file: "untrusted comment: ..." \n Base64(algorithm (2) | key id (8) | signature (64))
//                   \n "trusted comment: <text>" \n Base64(global signature (64))
// Algorithm "Ed" signs the file itself; "ED" signs its BLAKE2b-512 digest (the tool's default
// since 0.11), which lets a download be hashed as it streams. The global signature covers the
// signature bytes followed by the trusted comment, so the comment cannot be altered either.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <sodium.h>

#include "core/error.h"

namespace quorvane::update {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;  // "ED"
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

Result<PublicKey> parse_public_key(std::string_view base64_file);
Result<Signature> parse_signature(std::string_view base64_file);

// A key id as the tool prints it (upper-case hex, no leading zeros).
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

// Refuses a signature made by another key, before anything is downloaded.
Status check_key_id(const PublicKey& key, const Signature& signature);

// The BLAKE2b-512 digest a prehashed signature signs, fed as the archive streams in.
class ArchiveDigest {
public:
    ArchiveDigest();
    void update(std::string_view bytes);
    std::array<std::uint8_t, 64> finish();

private:
    crypto_generichash_blake2b_state state_;
};

// Verifies the signature and then the global signature over it and the trusted comment.
// `signed_bytes` is the digest for a prehashed signature, the whole archive for a legacy one.
// Answers the trusted comment.
Result<std::string> verify(const PublicKey& key, const Signature& signature, std::string_view signed_bytes);

}  // namespace quorvane::update
