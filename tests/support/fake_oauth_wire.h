// The OAuth wire pieces the loopback fakes check or hand out (PKCE S256, percent-encoding, random
// names), written here without the application's helpers so that a fake checks the wire form
// rather than repeating the client's own reading of it.
#pragma once

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cctype>
#include <random>
#include <string>

namespace quorvane::testing::wire {

inline std::string random_hex(std::size_t bytes) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) {
        const auto b = static_cast<unsigned>(rng() & 0xff);
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// Base64url without padding, as JWTs and PKCE use it.
inline std::string base64url(const std::string& bytes) {
    std::string b64(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    b64.resize(static_cast<std::size_t>(n));
    std::string out;
    for (char c : b64) {
        if (c == '=') break;
        out += c == '+' ? '-' : c == '/' ? '_' : c;
    }
    return out;
}

// S256 as RFC 7636 has it.
inline std::string s256(const std::string& verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64url(std::string(reinterpret_cast<const char*>(digest), SHA256_DIGEST_LENGTH));
}

inline std::string percent_encode(const std::string& value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace quorvane::testing::wire
