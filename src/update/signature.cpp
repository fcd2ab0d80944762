/*
 * Reads minisign keys and signatures and checks an archive against them with libsodium. Both
 * arrive as the Base64 of a whole text file, so they are decoded twice: first into lines, then the
 * Base64 lines within. verify does not look at `prehashed`; its caller must pass the bytes that
 * were signed, which for a prehashed signature are the digest from ArchiveDigest and otherwise the
 * archive itself.
 */
#include "update/signature.h"

#include <cstring>
#include <optional>
#include <vector>

namespace quorvane::update {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The static makes sodium_init run once, however many digests and verifications call this, and
// from whichever thread.
void ensure_sodium() {
    static const int ready = sodium_init();
    (void)ready;  // 1 when already initialised; -1 leaves every call below failing closed
}

std::optional<std::vector<std::uint8_t>> base64(std::string_view text) {
    // Room for the full groups of four plus one short group: 56 characters get 45 bytes, of which
    // a public key uses 42.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t len = 0;
    const char* end = nullptr;
    // Decoding stops at the first character that is neither Base64 nor white space, so `end` must
    // have reached the end of the text for the whole of it to count.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

// The lines of a decoded file, without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // Files with CRLF line ends read the same. A line end at the close of the text adds no
        // empty last line.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

std::optional<std::string> decoded_text(std::string_view base64_file) {
    auto bytes = base64(base64_file);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view base64_file) {
    const Error invalid("The updater's public key is not a valid minisign public key.");
    const auto text = decoded_text(base64_file);
    if (!text) return invalid;
    const auto lines = lines_of(*text);
    if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) return invalid;
    const auto key = base64(lines[1]);
    // The 42 bytes are two for the algorithm, "Ed", eight for the key id and 32 for the Ed25519
    // key.
    if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd') return invalid;
    PublicKey out;
    std::memcpy(out.key_id.data(), key->data() + 2, 8);
    std::memcpy(out.key.data(), key->data() + 10, 32);
    return out;
}

Result<Signature> parse_signature(std::string_view base64_file) {
    const Error invalid("The update's signature is not a valid minisign signature.");
    const auto text = decoded_text(base64_file);
    if (!text) return invalid;
    const auto lines = lines_of(*text);
    // The four lines are the untrusted comment, the signature, the trusted comment and the global
    // signature; further lines are ignored.
    if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) return invalid;
    const auto sig = base64(lines[1]);
    const auto global = base64(lines[3]);
    // The signature line holds 2 + 8 + 64 = 74 bytes: algorithm, key id and signature. The global
    // signature is the bare 64.
    if (!sig || sig->size() != 74 || !global || global->size() != 64) return invalid;
    Signature out;
    if ((*sig)[0] != 'E' || ((*sig)[1] != 'd' && (*sig)[1] != 'D'))
        return Error("The update's signature uses an algorithm this build does not know.");
    // "ED" marks a signature over the archive's BLAKE2b digest, "Ed" one over the archive itself.
    out.prehashed = (*sig)[1] == 'D';
    std::memcpy(out.key_id.data(), sig->data() + 2, 8);
    std::memcpy(out.signature.data(), sig->data() + 10, 64);
    out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    std::memcpy(out.global_signature.data(), global->data(), 64);
    return out;
}

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
    // The tool prints the id as a little-endian 64-bit number in hex, without leading zeros.
    std::uint64_t value = 0;
    // Starts from the last byte, the highest one: an id of 01 02 and six zero bytes gives 0x0201,
    // printed as "201".
    for (auto it = id.rbegin(); it != id.rend(); ++it) value = (value << 8) | *it;
    return fmt::format("{:X}", value);
}

// Compared before any signature is checked, so that a different key is reported as such and not as
// a damaged archive.
Status check_key_id(const PublicKey& key, const Signature& signature) {
    if (signature.key_id != key.key_id)
        return Error::format("The update is signed with key {}, not with this build's update key {}.",
                             key_id_text(signature.key_id), key_id_text(key.key_id));
    return {};
}

ArchiveDigest::ArchiveDigest() {
    ensure_sodium();
    // No key and the full 64 bytes of output, the form minisign signs; finish must ask for the
    // same length.
    crypto_generichash_blake2b_init(&state_, nullptr, 0, crypto_generichash_blake2b_BYTES_MAX);
}

void ArchiveDigest::update(std::string_view bytes) {
    crypto_generichash_blake2b_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Ends the digest: call it once, after the last update.
std::array<std::uint8_t, 64> ArchiveDigest::finish() {
    std::array<std::uint8_t, 64> out{};
    crypto_generichash_blake2b_final(&state_, out.data(), out.size());
    return out;
}

Result<std::string> verify(const PublicKey& key, const Signature& signature, std::string_view signed_bytes) {
    ensure_sodium();
    TRY_STATUS(check_key_id(key, signature));
    if (crypto_sign_verify_detached(signature.signature.data(), reinterpret_cast<const unsigned char*>(signed_bytes.data()),
                                    signed_bytes.size(), key.key.data()) != 0)
        return Error("The update's signature does not match the downloaded archive.");
    // The global signature covers the 64 signature bytes followed by the comment without its
    // "trusted comment: " prefix, so a comment copied from another signature fails. The comment is
    // returned only after both checks pass.
    std::string global(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
    global += signature.trusted_comment;
    if (crypto_sign_verify_detached(signature.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                    global.size(), key.key.data()) != 0)
        return Error("The trusted comment of the update's signature has been altered.");
    return signature.trusted_comment;
}

}  // namespace quorvane::update
