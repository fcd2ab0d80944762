/*
 * Signs data with freshly generated minisign keys and checks what parsing and verifying accept. A
 * key signs a file on disk, the result is parsed, `signed_bytes` rebuilds the bytes that kind of
 * signature covers, and `verify` yields the trusted comment. The refusals come from changing one
 * ingredient at a time: the archive, the comment, the key or the file format.
 */
#include <gtest/gtest.h>

#include "core/hash.h"
#include "support/release_fixture.h"
#include "support/temp_store.h"
#include "update/signature.h"

using namespace quorvane;
using namespace quorvane::update;
using namespace quorvane::testing;

namespace {

// Base64 text is longer than what it decodes to, 8 characters giving at most 6 bytes, so a buffer
// of the input's size is enough; `len` then trims it.
std::string unbase64(const std::string& text) {
    std::string out(text.size(), '\0');
    std::size_t len = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr, &len,
                      nullptr, sodium_base64_VARIANT_ORIGINAL);
    out.resize(len);
    return out;
}

// The bytes a signature of either kind signs, as the updater hands them over.
std::string signed_bytes(const Signature& signature, const std::string& archive) {
    if (!signature.prehashed) return archive;
    ArchiveDigest digest;
    // Fed in uneven pieces, as a download arrives.
    for (std::size_t at = 0; at < archive.size(); at += 7) digest.update(std::string_view(archive).substr(at, 7));
    const auto d = digest.finish();
    return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

// The Base64 of a signature file with one line replaced.
std::string with_line(const std::string& base64_file, std::size_t index, const std::string& line) {
    std::string text = unbase64(base64_file);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at <= text.size();) {
        const auto nl = text.find('\n', at);
        lines.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    lines[index] = line;
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return base64_encode(out);
}

}  // namespace

TEST(UpdateSignature, VerifiesTheToolsSignaturesOfBothKindsAndRefusesEveryAlteration) {
    TempDir dir;
    const auto key = MinisignKey::generate(dir / "key");
    const auto other = MinisignKey::generate(dir / "other");
    const std::string archive = "archive bytes\n" + std::string(100000, 'x');
    write_file(dir / "archive.tar.gz", archive);
    const auto pub = parse_public_key(key.public_base64);
    ASSERT_TRUE(pub.ok()) << pub.error().message();

    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        const std::string file = key.sign(dir / "archive.tar.gz", legacy, "version 0.3.0");
        const auto sig = parse_signature(file);
        ASSERT_TRUE(sig.ok()) << sig.error().message();
        EXPECT_EQ(sig->prehashed, !legacy);
        auto comment = verify(*pub, *sig, signed_bytes(*sig, archive));
        ASSERT_TRUE(comment.ok()) << comment.error().message();
        EXPECT_EQ(*comment, "version 0.3.0");

        // Other bytes.
        auto wrong = verify(*pub, *sig, signed_bytes(*sig, archive + "!"));
        ASSERT_FALSE(wrong.ok());
        EXPECT_EQ(wrong.error().message(), "The update's signature does not match the downloaded archive.");

        // An altered trusted comment.
        const auto altered = parse_signature(with_line(file, 2, "trusted comment: version 9.9.9"));
        ASSERT_TRUE(altered.ok());
        auto forged = verify(*pub, *altered, signed_bytes(*altered, archive));
        ASSERT_FALSE(forged.ok());
        EXPECT_EQ(forged.error().message(), "The trusted comment of the update's signature has been altered.");

        // Another key's signature is refused by its key id before any byte is checked.
        const auto foreign = parse_signature(other.sign(dir / "archive.tar.gz", legacy));
        ASSERT_TRUE(foreign.ok());
        const auto refused = check_key_id(*pub, *foreign);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().message(),
                  fmt::format("The update is signed with key {}, not with this build's update key {}.",
                              key_id_text(foreign->key_id), key_id_text(pub->key_id)));
        // `verify` refuses the foreign key by itself too, without relying on `check_key_id`.
        EXPECT_FALSE(verify(*pub, *foreign, signed_bytes(*foreign, archive)).ok());
    }
}

TEST(UpdateSignature, RefusesFilesThatAreNotTheToolsFormats) {
    TempDir dir;
    const auto key = MinisignKey::generate(dir / "key");
    write_file(dir / "a", "a");
    const std::string good = key.sign(dir / "a");
    // The key id the tool printed when it made the key names the same bytes.
    const std::string pub_text = unbase64(key.public_base64);
    EXPECT_NE(pub_text.find(key_id_text(parse_public_key(key.public_base64)->key_id)), std::string::npos) << pub_text;

    // In turn: no Base64, a missing second line, a key line of only three bytes, and a well-formed
    // signature where a key belongs.
    for (const std::string& bad : {std::string("not base64!"), base64_encode("one line only\n"),
                                   base64_encode("untrusted comment: x\nAAAA\n"), good}) {
        EXPECT_FALSE(parse_public_key(bad).ok()) << bad;
    }
    // A public key in place of a signature, a third line without its prefix and a signature line
    // that is too short give the same message as text that is not Base64.
    for (const std::string& bad : {std::string("%%%"), key.public_base64, with_line(good, 2, "comment: no prefix"),
                                   with_line(good, 1, "RWQAAAA=")}) {
        auto sig = parse_signature(bad);
        ASSERT_FALSE(sig.ok()) << bad;
        EXPECT_EQ(sig.error().message(), "The update's signature is not a valid minisign signature.");
    }
}
