/*
 * Exercises the path from a request to a served body: percent-decoding, lookup in a table of
 * brotli-compressed entries, decompression, the fall back to the entry document and the choice of
 * media type. The fixture compresses a small page build in memory and hands it over as an asset
 * table. The tests without the fixture call the media type and decoding helpers directly, or serve
 * from an empty table.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <string>
#include <vector>

#include "app_context/assets.h"

namespace quorvane::app_context {
namespace {

std::string brotli(const std::string& in) {
    // Sized for the worst case, because the one-shot encoder fails if its output does not fit.
    std::string out(BrotliEncoderMaxCompressedSize(in.size()) + 16, '\0');
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                                      reinterpret_cast<const uint8_t*>(in.data()), &size,
                                      reinterpret_cast<uint8_t*>(out.data())));
    // The encoder used size as the capacity on entry and set it to the bytes written. The unused
    // tail has to go, or it would count as part of the stream.
    out.resize(size);
    return out;
}

// A small page build: the entry document, a script, a font, an image, and one corrupt body.
class AssetTableFixture : public ::testing::Test {
protected:
    void SetUp() override {
        add("/assets/app.js", "export const x = 1;\n");
        // The explicit length 8 keeps the NUL bytes; built from the bare literal, the string would
        // stop after "wOF2".
        add("/assets/font.woff2", std::string("wOF2\0\1\0\0", 8) + std::string(300, 'f'));
        add("/assets/broken.js", std::string("not a brotli stream"), /*raw=*/true);
        add("/docs/index.html", "<p>docs</p>");
        add("/favicon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
        add("/index.html", "<!doctype html><div id=\"app\"></div>");
        add("/my file.txt", "spaced");
        add("/notes.html", "<p>notes</p>");
        // Large enough to need many 4 KiB output windows.
        add("/assets/big.css", std::string(200000, 'a') + "end");
        // The table gets its entries in ascending key order. The add() calls above are not in that
        // order ("/assets/big.css" comes last), so the sort must follow the last add() and precede
        // the assignment to the table.
        std::sort(entries_.begin(), entries_.end(), [](const AssetEntry& a, const AssetEntry& b) { return a.key < b.key; });
        table_.entries = entries_;
    }

    // With raw set, the body is stored uncompressed, which is how a corrupt stream gets into the
    // table.
    void add(std::string key, std::string body, bool raw = false) {
        keys_.push_back(std::make_unique<std::string>(std::move(key)));
        bodies_.push_back(std::make_unique<std::string>(raw ? body : brotli(body)));
        entries_.push_back({*keys_.back(), reinterpret_cast<const unsigned char*>(bodies_.back()->data()),
                            bodies_.back()->size()});
    }

    // Entries point into these bodies. Holding the strings through unique_ptr keeps them at a
    // fixed address while the vectors grow; a short string stored by value would move its
    // characters on reallocation.
    std::vector<std::unique_ptr<std::string>> keys_, bodies_;
    std::vector<AssetEntry> entries_;
    AssetTable table_;
};

TEST_F(AssetTableFixture, RequestsResolveToTheAssetOrTheEntryDocument) {
    struct Case {
        const char* path;
        const char* body_start;
        const char* type;
    };
    // Where body and type disagree, they come from different places: for "/assets/broken.js" the
    // body is the entry document, while the type still follows the requested ".js".
    const Case cases[] = {
        {"/", "<!doctype html>", "text/html"},
        {"", "<!doctype html>", "text/html"},
        {"/settings", "<!doctype html>", "text/html"},        // a route of the page
        {"/sessions/abc", "<!doctype html>", "text/html"},
        {"/assets/app.js", "export const x", "text/javascript"},
        {"/assets/font.woff2", "wOF2", "application/font-woff"},  // sniffed
        {"/favicon.svg", "<svg", "image/svg+xml"},
        {"/my%20file.txt", "spaced", "text/plain"},             // decoded before lookup
        {"/notes", "<p>notes", "text/html"},                   // + ".html"
        {"/docs", "<p>docs", "text/html"},                     // + "/index.html"
        {"/assets/broken.js", "<!doctype html>", "text/javascript"},  // corrupt body counts as absent
        {"/assets/missing.png", "<!doctype html>", "text/html"},      // type from the requested path
    };
    for (const auto& c : cases) {
        auto served = serve_asset(table_, c.path);
        ASSERT_TRUE(served) << c.path;
        // rfind with position 0 can match only at the start, so this is a prefix test. The message
        // shows at most 40 characters of the body.
        EXPECT_EQ(served->body.rfind(c.body_start, 0), 0u) << c.path << ": " << served->body.substr(0, 40);
        EXPECT_EQ(served->media_type, c.type) << c.path;
    }
}

TEST_F(AssetTableFixture, LargeBodiesDecompressWhole) {
    // Unlike serve_asset, lookup_asset does not fall back to the entry document, so the corrupt
    // body and the incomplete key below give an empty result. The size is 200000 filler characters
    // plus the 3 of "end".
    auto css = lookup_asset(table_, "/assets/big.css");
    ASSERT_TRUE(css);
    EXPECT_EQ(css->size(), 200003u);
    EXPECT_EQ(css->substr(css->size() - 3), "end");
    EXPECT_FALSE(lookup_asset(table_, "/assets/broken.js"));
    EXPECT_FALSE(lookup_asset(table_, "/assets/app"));
}

TEST(AssetServing, FailsOnlyWithoutAnEntryDocument) {
    AssetTable empty;
    auto served = serve_asset(empty, "/anything");
    ASSERT_FALSE(served);
}

// A recognised signature in the body decides the type, as for the PNG header under ".bin";
// otherwise the extension does, and an unknown or absent one gives text/html.
TEST(AssetServing, MediaTypeByExtensionAndSniffing) {
    struct Case {
        const char* path;
        std::string body;
        const char* type;
    };
    const Case cases[] = {
        {"a/b.css", "body{}", "text/css"},
        {"x.mjs", "export{}", "text/javascript"},
        {"x.json", "{}", "application/json"},
        {"x.ico", "??", "image/vnd.microsoft.icon"},
        {"noext", "text", "text/html"},
        {"x.unknown", "text", "text/html"},
        {"img.svg", "wOF2 looks like a font", "image/svg+xml"},  // svg is never sniffed
        {"img.bin", "\x89PNG\r\n\x1a\n....", "image/png"},
    };
    for (const auto& c : cases) EXPECT_EQ(asset_media_type(c.path, c.body), c.type) << c.path;
}

// "%C3%A9" decodes to the two bytes of one UTF-8 character. The byte FF cannot occur in UTF-8, so
// it becomes U+FFFD, while "%zz" and a lone "%" are no escapes and stay as written.
TEST(AssetServing, PercentDecodingKeepsMalformedEscapesAndReplacesInvalidUtf8) {
    EXPECT_EQ(percent_decode_path("/a%20b"), "/a b");
    EXPECT_EQ(percent_decode_path("/%C3%A9t%C3%A9"), "/\u00e9t\u00e9");
    EXPECT_EQ(percent_decode_path("/100%"), "/100%");
    EXPECT_EQ(percent_decode_path("/%zz"), "/%zz");
    EXPECT_EQ(percent_decode_path("/%FF"), "/\uFFFD");
}

}  // namespace
}  // namespace quorvane::app_context
