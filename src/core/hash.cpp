/*
 * Wraps OpenSSL's digests, base64 and random source in functions that take and return strings. The
 * one-shot digests and the stream share one hex writer, as do the random hex text and, through
 * sha256_hex, the prefixed ids. The stream has a fixed life: any number of updates, then one
 * finish, with a failure at any step remembered and reported only by finish. The unpadded
 * base64url encoder rewrites the plain base64 text, while the decoder works bit by bit on its own.
 */
#include "core/hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace quorvane {

namespace {

std::string lower_hex(const unsigned char* bytes, std::size_t length) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(2 * length);
    for (std::size_t i = 0; i < length; ++i) {
        // High half first: the byte 0x2f gives '2', then 'f'.
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 15];
    }
    return out;
}

}  // namespace

std::string sha256_hex(std::string_view data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    return lower_hex(digest, sizeof digest);
}

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
    // A constructor has no result to return, so a failed set-up is kept in failed_, which turns
    // update into a mere byte count and makes finish return nothing.
    if (!ctx_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1) failed_ = true;
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256Stream::update(std::string_view bytes) {
    // Counted before the failure check, so size() covers every byte handed over even when the
    // digest is lost.
    size_ += bytes.size();
    if (failed_ || bytes.empty()) return;
    if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size()) != 1) failed_ = true;
}

std::optional<std::string> Sha256Stream::finish() {
    if (failed_) return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    failed_ = true;  // a context is finished once
    if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest, &length) != 1) return std::nullopt;
    return lower_hex(digest, length);
}

std::string sha256_digest(std::string_view data) {
    std::string out(SHA256_DIGEST_LENGTH, '\0');
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // CRYPTO_memcmp looks at every byte wherever the first difference lies, so the time taken does
    // not show how much of the text matched.
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string base64_encode(std::string_view data) {
    // Every started group of 3 bytes takes 4 characters: 4 bytes give 4 * ((4 + 2) / 3) = 8.
    // EVP_EncodeBlock also writes a closing NUL, which falls on the string's own terminator.
    std::string out(4 * ((data.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string base64url_encode_nopad(std::string_view data) {
    std::string s = base64_encode(data);
    for (char& c : s) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    while (!s.empty() && s.back() == '=') s.pop_back();
    return s;
}

std::optional<std::string> base64url_decode_nopad(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '-') return 62;
        if (c == '_') return 63;
        return -1;
    };
    // One character left over carries 6 bits, too few for a byte, so no encoding has such a
    // length.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const int v = value(c);
        if (v < 0) return std::nullopt;
        // Bytes already written are shifted off the top in time; only the low `count` bits still
        // matter, and count never exceeds 12 here.
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xff);
        }
    }
    // "QQ" decodes to "A" with four zero bits left over; "QR" would give the same byte but leaves
    // 0001, so it is refused and each byte string keeps one spelling.
    if (count > 0 && (bits & ((1u << count) - 1)) != 0) return std::nullopt;
    return out;
}

Result<std::string> random_bytes(std::size_t n) {
    std::string out(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
        return Error("the system random source failed");
    return out;
}

Result<std::string> random_hex(std::size_t bytes) {
    const std::string raw = TRY(random_bytes(bytes));
    return lower_hex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

std::string make_prefixed_id(std::string_view prefix, const std::vector<std::string>& parts) {
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) joined += ':';
        joined += parts[i];
    }
    // The id depends only on the prefix and the ordered parts, so the same input gives the same id
    // again; "thread-" gives 7 + 20 = 27 characters.
    return std::string(prefix) + sha256_hex(joined).substr(0, 20);
}

}  // namespace quorvane
