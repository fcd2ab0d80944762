/*
 * Pins down the helper functions of cloud sync by fixed tables and round trips. Archives made by
 * gzip_bytes are compared with zlib's own output, then inflated both in one call and piecewise
 * through GunzipStream, which must agree on the bytes and on what they refuse. The remaining tests
 * cover small text and number rules: error trimming, retry delays, workspace kind, device name,
 * restored file names, and the mapping of errors to command codes. Tests share no state, so each
 * one can run alone.
 */
#include "cloud_sync/sync_support.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include "cloud_sync/command_error.h"
#include "core/hash.h"
#include "net/http_client.h"
#include "support/scoped_env.h"

namespace quorvane::cloud_sync {
namespace {

TEST(CloudSyncArchive, GzipIsOneLevelSixMemberThatInflatesBack) {
    std::string bytes;
    for (int i = 0; i < 20000; ++i) bytes += "{\"type\":\"event_msg\",\"n\":" + std::to_string(i) + "}\n";
    const std::string archive = *gzip_bytes(bytes);
    // A gzip member has a 10-byte header and an 8-byte trailer, so 18 is the least possible size.
    // ASSERT stops the test here, before the header bytes are indexed.
    ASSERT_GE(archive.size(), 18u);
    EXPECT_EQ(static_cast<unsigned char>(archive[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(archive[1]), 0x8b);
    EXPECT_EQ(archive[3], 0) << "plain header: no name, comment or extra field";
    EXPECT_EQ(*gunzip_bytes(archive), bytes);

    // The same stream zlib writes at level 6 (one member, no header fields).
    std::string expected(compressBound(static_cast<uLong>(bytes.size())) + 64, '\0');
    z_stream z{};
    // Window bits of 31 mean the full 15-bit window plus 16, which asks zlib for a gzip wrapper
    // instead of its own. Level, memory level and strategy all shape the output, so changing any
    // of them in gzip_bytes can break the byte comparison below.
    ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(bytes.data());
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(expected.data());
    z.avail_out = static_cast<uInt>(expected.size());
    // One Z_FINISH call reaches Z_STREAM_END only if all output fits, hence the 64 spare bytes on
    // top of compressBound.
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // Drops the unused zero padding, which would otherwise make the comparison fail.
    expected.resize(z.total_out);
    deflateEnd(&z);
    EXPECT_EQ(archive, expected);
    EXPECT_EQ(*gunzip_bytes(*gzip_bytes("")), "");
}

TEST(CloudSyncArchive, InflatingRefusesWhatIsNotOneWholeGzipStreamWithinItsCap) {
    const std::string good = *gzip_bytes(std::string(100'000, 'a'));
    const struct {
        const char* label;
        std::string bytes;
        std::size_t cap;
    } cases[] = {
        {"not gzip", "{\"session\":1}\n", kMaxInflatedArchiveBytes},
        {"empty", "", kMaxInflatedArchiveBytes},
        {"cut short", good.substr(0, good.size() / 2), kMaxInflatedArchiveBytes},
        {"trailing bytes", good + "junk", kMaxInflatedArchiveBytes},
        {"past the cap", good, 99'999},
    };
    for (const auto& c : cases) {
        auto out = gunzip_bytes(c.bytes, c.cap);
        EXPECT_FALSE(out.ok()) << c.label;
        if (!out.ok()) {
            // Every refusal carries the same leading text, whatever the cause.
            EXPECT_NE(out.error().message().find("failed to decompress gzip archive"), std::string::npos);
        }
    }
    // The cap is inclusive: 100,000 bytes pass a cap of 100,000, while the table's 99,999 refuses
    // them.
    EXPECT_EQ(gunzip_bytes(good, 100'000)->size(), 100'000u);

    // Fed in pieces as a download arrives, the stream gives the same bytes and the same refusals.
    const std::string text = base64_encode(random_bytes(300'000).value());
    const std::string archive = *gzip_bytes(text);
    // Random base64 text compresses poorly, so the archive stays well above 65,536 bytes and even
    // that piece size takes several feeds. The last size hands over everything at once.
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{65'536}, archive.size()}) {
        std::string out;
        // The sink copies each view into out, which is declared first so that it outlives the
        // stream holding a reference to it.
        GunzipStream stream(kMaxInflatedArchiveBytes, [&](std::string_view b) {
            out.append(b);
            return ok_status();
        });
        for (std::size_t at = 0; at < archive.size(); at += piece)
            ASSERT_TRUE(stream.feed(std::string_view(archive).substr(at, piece))) << piece;
        ASSERT_TRUE(stream.finish()) << piece;
        // Plain equality keeps a failure from printing two strings of about 400,000 characters.
        EXPECT_TRUE(out == text) << piece;
        EXPECT_EQ(stream.inflated(), text.size());
    }
    GunzipStream capped(1000, [](std::string_view) { return ok_status(); });
    EXPECT_FALSE(capped.feed(archive));
    // over_cap tells an oversized archive apart from other feed failures.
    EXPECT_TRUE(capped.over_cap());
    GunzipStream trailing(kMaxInflatedArchiveBytes, [](std::string_view) { return ok_status(); });
    ASSERT_TRUE(trailing.feed(archive));
    // The member is already complete, so even one further byte is refused.
    EXPECT_FALSE(trailing.feed("x"));
    GunzipStream cut(kMaxInflatedArchiveBytes, [](std::string_view) { return ok_status(); });
    // A truncated prefix is valid as far as it goes, so feed accepts it and the missing end shows
    // up only in finish. Callers must therefore check both.
    ASSERT_TRUE(cut.feed(std::string_view(archive).substr(0, archive.size() / 2)));
    EXPECT_FALSE(cut.finish());
}

TEST(CloudSyncText, ErrorTextsAreTrimmedAndCutByCharacters) {
    EXPECT_EQ(truncate_error("  boom \n"), "boom");
    const std::string long_text = "  " + std::string(5000, 'x') + "  ";
    // Trimming comes before cutting: cutting first would spend two of the 4096 characters on the
    // leading blanks and leave 4094.
    EXPECT_EQ(truncate_error(long_text), std::string(4096, 'x'));
    std::string wide;
    for (int i = 0; i < 5000; ++i) wide += "\xc3\xa9";  // é
    const std::string cut = truncate_error(wide);
    // Each é takes two bytes, so 4096 characters make 8192 bytes. A limit counted in bytes would
    // give half of that.
    EXPECT_EQ(cut.size(), 4096u * 2);
}

TEST(CloudSyncBackOff, DelayDoublesFromTwentySecondsUpToHalfAnHour) {
    // The delay is 20 * 2^retries, with negative counts treated as 0. Six retries give 1280
    // seconds; seven would give 2560 and are held at 1800.
    const std::pair<std::int64_t, std::int64_t> table[] = {{-3, 20},  {0, 20},   {1, 40},    {2, 80},    {3, 160},
                                                           {4, 320}, {5, 640}, {6, 1280}, {7, 1800}, {10, 1800}};
    for (auto [retries, seconds] : table) EXPECT_EQ(retry_delay_seconds(retries), seconds) << retries;
}

TEST(CloudSyncWords, PersonalKindIgnoresCaseAndBlanksOnly) {
    EXPECT_TRUE(is_personal_workspace_kind(" Personal "));
    EXPECT_TRUE(is_personal_workspace_kind("PERSONAL"));
    // The whole trimmed word must match, not just its beginning.
    EXPECT_FALSE(is_personal_workspace_kind("personal-team"));
    EXPECT_FALSE(is_personal_workspace_kind("team"));
    EXPECT_FALSE(is_personal_workspace_kind(""));
}

TEST(CloudSyncDevice, NameComesFromHostnameThenComputername) {
    const struct {
        const char* hostname;
        const char* computername;
        const char* expected;
    } cases[] = {
        {"  devbox  ", "other", "devbox"},
        {nullptr, "  winbox ", "winbox"},
        {nullptr, nullptr, "Quorvane Desktop"},
        {"   ", "winbox", "Quorvane Desktop"},
        {"\xff\xfe", "winbox", "winbox"},
    };
    // A blank HOSTNAME still counts as set and leads to the default name, without trying
    // COMPUTERNAME. One that is not valid UTF-8 is passed over like an unset one.
    for (const auto& c : cases) {
        testing::ScopedEnv env;
        env.set("HOSTNAME", c.hostname);
        env.set("COMPUTERNAME", c.computername);
        EXPECT_EQ(device_name_from_environment(), c.expected) << (c.hostname ? c.hostname : "(unset)");
    }
}

TEST(CloudSyncRestoreNames, OnlySafeCharactersSurviveAndDotsFallBack) {
    const std::pair<const char*, const char*> table[] = {
        {"019a-session_1.jsonl", "019a-session_1.jsonl"},
        {"../../etc", ".._.._etc"},
        {"a/b c", "a_b_c"},
        {"..", "session"},
        {".", "session"},
        {"", "session"},
        {"caf\xc3\xa9", "caf__"},
    };
    // Replacement works per byte, so the two-byte é becomes two underscores. Dots are kept inside
    // longer names, but an empty name, "." or ".." becomes "session".
    for (auto [in, out] : table) EXPECT_EQ(restored_path_name(in), out) << in;
}

TEST(CloudSyncCommandErrors, GatewayStatusesAndTransportFailuresAreRetryable) {
    const struct {
        Error error;
        const char* code;
        std::optional<std::uint16_t> status;
    } cases[] = {
        {Error("Manifest resolve failed with 503: "), "cloud_sync_unavailable", 503},
        {Error("Cloud session detail failed with 504: gateway"), "cloud_sync_unavailable", 504},
        {Error("Session list returned 502: bad gateway"), "cloud_sync_unavailable", 502},
        {Error("upstream 503: busy"), "cloud_sync_unavailable", 503},
        {Error("Manifest commit failed with 500: "), "cloud_sync_failed", std::nullopt},
        {Error("failed to write /data/503/session.jsonl"), "cloud_sync_failed", std::nullopt},
        {net::http_transport_error(net::TransportFailure::Connect, "connection refused")
             .context("failed to call http://127.0.0.1:9/cloud-sync/devices/register"),
         "cloud_sync_unavailable", std::nullopt},
        {net::http_transport_error(net::TransportFailure::Timeout, "timed out").context("failed to call x"),
         "cloud_sync_unavailable", std::nullopt},
    };
    // A status is taken from the message wording, not from any number in it: the 503 inside a file
    // path is ignored, and a 500 is neither retryable nor reported as a status. Transport failures
    // keep their kind through context().
    for (const auto& c : cases) {
        const auto mapped = map_command_error(c.error);
        EXPECT_EQ(mapped.code, c.code) << c.error.message();
        EXPECT_EQ(mapped.status_code, c.status) << c.error.message();
        EXPECT_EQ(mapped.retryable, std::string(c.code) == "cloud_sync_unavailable");
        if (!mapped.retryable) {
            EXPECT_EQ(mapped.message, c.error.message());
        }
        // True just for retryable errors without a status, which in this table are the connect and
        // timeout rows.
        EXPECT_EQ(is_transport_unavailable(c.error), !c.status && mapped.retryable) << c.error.message();
    }
}

}  // namespace
}  // namespace quorvane::cloud_sync
