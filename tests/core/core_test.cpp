/*
 * Pins exact results of the basic helpers: error chains, JSON reading and writing, RFC 3339 times,
 * text cutting, home expansion, digests and log lines. The table-driven tests feed one row at a
 * time to the helper and print the row's input or id on a mismatch, so a new edge case is one more
 * row. An ASSERT stands where later lines would read a value that a failure leaves absent. The
 * HOME variable and the log sink are shared by the whole process, so the tests that depend on them
 * set them first.
 */
#include <gtest/gtest.h>

#include <regex>

#include "core/error.h"
#include "core/hash.h"
#include "core/home_dir.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "support/scoped_env.h"

using namespace quorvane;

namespace {

Result<int> fails() { return Error("inner cause"); }
// TRY leaves the function with the error as soon as its operand fails, so the addition is never
// reached here. The result is a two-link chain, the context outside and "inner cause" inside,
// which the Error tests take apart.
Result<int> wraps() {
    int v = TRY(fails().context("failed to read {}", "/tmp/x"));
    return v + 1;
}

}  // namespace

// The three accessors read one chain differently: message() gives the outermost context, root()
// the innermost cause, and full() joins the links with ": " from the outside in.
TEST(Error, ContextChainKeepsOutermostForCommands) {
    auto r = wraps();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "failed to read /tmp/x");
    EXPECT_EQ(r.error().root(), "inner cause");
    EXPECT_EQ(r.error().full(), "failed to read /tmp/x: inner cause");
}

// Unlike context(), add_context() leaves message() alone and shows up only in full(). A caller can
// therefore say where a failure happened without changing the text a command answers with.
TEST(Error, AddedContextReachesTheChainButNotThePageText) {
    Result<int> r = wraps().add_context("loading the session list");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "failed to read /tmp/x");
    EXPECT_EQ(r.error().full(), "loading the session list: failed to read /tmp/x: inner cause");
    EXPECT_EQ(Error("plain").add_context("outer").message(), "plain");
}

TEST(Json, StrictReaderCases) {
    struct Case { const char* id; const char* text; bool ok; const char* error_contains; };
    const Case cases[] = {
        {"plain object", R"({"a":1,"b":[1,2]})", true, ""},
        {"duplicate member", R"({"a":1,"a":2})", false, "duplicate field `a`"},
        {"nested duplicate", R"({"x":{"k":1,"k":1}})", false, "duplicate field `k`"},
        {"same key in sibling objects", R"([{"k":1},{"k":2}])", true, ""},
        {"trailing garbage", R"({"a":1} x)", false, ""},
        {"invalid utf8", "\"\xff\"", false, ""},
    };
    for (const auto& c : cases) {
        auto r = parse_json(c.text);
        EXPECT_EQ(r.ok(), c.ok) << c.id;
        // An empty fragment means that only the refusal matters, not its wording. The test of
        // r.ok() keeps error() from being called on a text that was accepted by mistake.
        if (!c.ok && r.ok() == false && *c.error_contains) {
            EXPECT_NE(r.error().message().find(c.error_contains), std::string::npos) << c.id << ": " << r.error().message();
        }
    }
}

// The numbers sit on the edges: -2^63 still fits a signed 64-bit integer, 2^64-1 fits only an
// unsigned one, and 2^64 fits neither and is kept as a float. json_int answers nullopt rather than
// wrapping or rounding.
TEST(Json, IntegersKeepTheirKindAndRange) {
    auto r = parse_json(R"({"i":-9223372036854775808,"u":18446744073709551615,"f":2.5,"big":18446744073709551616})");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(json_int(*r, "i"), INT64_MIN);
    EXPECT_EQ(json_int(*r, "u"), std::nullopt);  // beyond i64
    EXPECT_EQ(json_int(*r, "f"), std::nullopt);  // reals are not integers
    EXPECT_TRUE((*r)["big"].is_number_float());
    EXPECT_EQ(describe_json_value((*r)["f"]), "floating point `2.5`");
    EXPECT_EQ(describe_json_value(Json(nullptr)), "null");
}

// Neither a NaN nor a broken byte may make a writer throw: NaN becomes null and the lone \xff
// becomes U+FFFD, the bytes EF BF BD. The two writers differ in order: compact_json keeps
// insertion order, canonical_json sorts the keys.
TEST(Json, WritersOrderMembersAndNeverThrow) {
    OrderedJson rec;
    rec["zeta"] = 1;
    rec["alpha"] = std::nan("");
    rec["bad"] = std::string("a\xffz");
    EXPECT_EQ(compact_json(rec), "{\"zeta\":1,\"alpha\":null,\"bad\":\"a\xEF\xBF\xBDz\"}");
    EXPECT_EQ(canonical_json(rec), "{\"alpha\":null,\"bad\":\"a\xEF\xBF\xBDz\",\"zeta\":1}");
    // Byte order, not locale order: upper case before lower case, multibyte last.
    auto v = parse_json(R"({"b":1,"B":2,"é":3,"a":{"y":1,"x":2}})");
    ASSERT_TRUE(v.ok());
    // "B" is 0x42, "a" is 0x61 and "é" starts with 0xC3, hence this order. The inner object is
    // sorted as well.
    EXPECT_EQ(canonical_json(*v), R"({"B":2,"a":{"x":2,"y":1},"b":1,"é":3})");
    // A string value yields its bare text, without the quotes JSON would put around it.
    EXPECT_EQ(json_value_as_text(Json("plain")), "plain");
}

TEST(Time, Rfc3339ParsingRequiresAnOffset) {
    struct Case { const char* text; bool ok; const char* stored; };
    const Case cases[] = {
        {"2026-12-15T19:44:40.123Z", true, "2026-12-15T19:44:40.123+00:00"},
        {"2026-12-15T21:44:40+02:00", true, "2026-12-15T19:44:40+00:00"},
        {"2026-12-15T19:44:40.1234567-00:30", true, "2026-12-15T20:14:40.123456700+00:00"},
        {"2026-12-15T19:44:40.000100Z", true, "2026-12-15T19:44:40.000100+00:00"},
        {"2026-12-15T19:44:40", false, ""},
        {"2026-02-30T00:00:00Z", false, ""},
        {"not a time", false, ""},
        {"2026-12-15T19:44:40Zjunk", false, ""},
    };
    for (const auto& c : cases) {
        auto t = parse_rfc3339_instant(c.text);
        EXPECT_EQ(t.has_value(), c.ok) << c.text;
        if (t && c.ok) { EXPECT_EQ(format_stored_timestamp(*t), c.stored) << c.text; }
    }
    // The current time cannot be compared with a fixed text, so only its UTC suffix and its way
    // back through the parser are checked.
    auto now_text = now_stored_timestamp();
    EXPECT_TRUE(now_text.ends_with("+00:00")) << now_text;
    EXPECT_TRUE(parse_rfc3339(now_text).has_value());
}

// Times the nanosecond clock cannot hold are refused, never wrapped: the bounds, just past them,
// the earliest years, and offsets that carry a time as written across a bound.
TEST(Time, Rfc3339ParsingRefusesTimesOutsideTheClock) {
    struct Case { const char* text; const char* stored; };  // nullptr: refused
    const Case cases[] = {
        {"2262-04-11T23:47:16.854775807Z", "2262-04-11T23:47:16.854775807+00:00"},
        {"2262-04-11T23:47:16.854775808Z", nullptr},
        {"2262-04-11T23:47:17Z", nullptr},
        {"2262-04-12T00:00:00Z", nullptr},
        {"9999-12-31T23:59:59.999999999Z", nullptr},
        {"9999-12-31T23:59:59+23:59", nullptr},
        {"2262-04-11T23:00:00-00:30", "2262-04-11T23:30:00+00:00"},
        {"2262-04-11T23:30:00-00:30", nullptr},
        {"2262-04-12T00:30:00+01:00", nullptr},  // the instant fits, the time as written does not
        {"1677-09-22T00:00:00Z", "1677-09-22T00:00:00+00:00"},
        {"1677-09-21T23:59:59.999999999Z", nullptr},
        {"1677-09-22T00:00:00+00:01", nullptr},
        {"1970-01-01T00:00:00+23:59", "1969-12-31T00:01:00+00:00"},
        {"1970-01-01T00:00:00+24:00", nullptr},
        {"0001-01-01T00:00:00Z", nullptr},
        {"0000-01-01T00:00:00Z", nullptr},
    };
    for (const auto& c : cases) {
        const auto t = parse_rfc3339(c.text);
        // This must be an ASSERT: a time accepted against the table would otherwise carry a null
        // expected text into the comparison below.
        ASSERT_EQ(t.has_value(), c.stored != nullptr) << c.text;
        if (!t) continue;
        // Both the instant and the time as written must fit. 23:30 at -00:30 on the last day fits
        // as written, but its instant is midnight, past the bound.
        EXPECT_EQ(format_stored_timestamp(t->instant), c.stored) << c.text;
        EXPECT_FALSE(format_rfc3339_with_offset(t->instant, t->offset_seconds).empty()) << c.text;
        EXPECT_FALSE(format_fixed_timestamp(t->instant).empty()) << c.text;
    }
    // The two ends are 18,446,658,436,854 ms apart, more than a signed count of nanoseconds holds.
    const auto first = parse_rfc3339_instant("1677-09-22T00:00:00Z");
    const auto last = parse_rfc3339_instant("2262-04-11T23:47:16.854775807Z");
    ASSERT_TRUE(first && last);
    // The last instant ends in .854775807 s, and the part below a millisecond is dropped. The
    // reversed call gives the exact negative, so the cut goes toward zero; rounding down would end
    // in 855.
    EXPECT_EQ(millis_between(*first, *last), 18'446'658'436'854);
    EXPECT_EQ(millis_between(*last, *first), -18'446'658'436'854);
}

// The limit counts Unicode scalar values, not bytes: three "é" are six bytes but count as three. A
// text exactly at the limit stays whole, and the marker or ellipsis comes on top of the limit.
TEST(Text, CutsCountScalarValues) {
    struct Case { const char* in; std::size_t n; const char* cut; const char* preview; };
    const Case cases[] = {
        {"hello", 5, "hello", "hello"},
        {"hello!", 5, "hello...[truncated]", "hello…"},
        {"ééééé", 3, "ééé...[truncated]", "ééé…"},
        {"😀😀", 1, "😀...[truncated]", "😀…"},
        {"", 0, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cut_with_marker(c.in, c.n), c.cut) << c.in;
        EXPECT_EQ(preview_with_ellipsis(c.in, c.n), c.preview) << c.in;
    }
    // The marker has 14 characters, so 8000 kept characters give 8014.
    EXPECT_EQ(char_count(cut_with_marker(std::string(9000, 'x'), 8000)), 8014u);
    // Here the limit is in bytes. "é" fills the second and third byte, so a limit of two would
    // split it, and it is left out whole.
    EXPECT_EQ(prefix_within_bytes("aé", 2), "a");
}

// Trimming covers Unicode spaces such as U+00A0 and U+3000 but leaves the inner space alone.
// Lowering can lengthen a text: "İ" becomes "i" followed by the combining dot U+0307.
TEST(Text, UnicodeTrimAndLowerCase) {
    EXPECT_EQ(trim("\u00a0\u3000 x y\t\n"), "x y");
    EXPECT_EQ(trim(" \n "), "");
    EXPECT_EQ(to_lower("ÄBC İ"), "äbc i\u0307");
    EXPECT_EQ(to_lower("MiXeD"), "mixed");
    EXPECT_EQ(utf8_lossy("a\xffz"), "a\xEF\xBF\xBDz");
}

// A typed "~" is the home only where a shell reads it so; without a home nothing changes.
TEST(HomeDir, LeadingTildeIsTheHome) {
    // A null home stands for an unset HOME, an empty one for a HOME set to nothing; both leave the
    // typed path as it is. A home that ends in "/" must not produce a double separator, so "/"
    // with "~/x" gives "/x".
    struct Case { const char* home; const char* typed; const char* read; };
    const Case cases[] = {
        {"/home/ana", "~/src/app/lib", "/home/ana/src/app/lib"},
        {"/home/ana/", "~/src", "/home/ana/src"},
        {"/home/ana", "~", "/home/ana"},
        {"/home/ana", "~/", "/home/ana/"},
        {"/", "~/x", "/x"},
        {"/home/ana", "~bob/src", "~bob/src"},
        {"/home/ana", "src/~/x", "src/~/x"},
        {"/home/ana", "/srv/~", "/srv/~"},
        {"/home/ana", "", ""},
        {"", "~/src", "~/src"},
        {nullptr, "~/src", "~/src"},
    };
    for (const auto& c : cases) {
        quorvane::testing::ScopedEnv env("HOME", c.home);
        EXPECT_EQ(expand_home(c.typed), c.read) << (c.home ? c.home : "(unset)") << " " << c.typed;
    }
}

TEST(Hash, DigestsAndIds) {
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The parts are joined with ":" before hashing, and the first 20 hex digits of the digest
    // follow the prefix. Changing either would give the same parts a different id.
    EXPECT_EQ(make_prefixed_id("project-", {"a", "b"}), "project-" + sha256_hex("a:b").substr(0, 20));
    // The bytes FB FF split into the six-bit values 62, 63 and 60, which are "-", "_" and "8" in
    // the URL alphabet. The "=" padding is left off.
    EXPECT_EQ(base64url_encode_nopad("\xfb\xff"), "-_8");
}

// Without a sink of its own, every line reaches standard error whole, with its time, level and
// target; installing an empty sink restores that.
TEST(Log, LinesGoToStandardErrorWithTimeLevelAndTarget) {
    // A sink left by an earlier test would take the lines away from standard error, so it is
    // cleared before the capture starts.
    log::set_sink(nullptr);
    ::testing::internal::CaptureStderr();
    log::error("session capture", "a file was lost");
    log::info("app_state", "ready");
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The fraction is optional because a time that falls on a whole second is written without one.
    const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00)";
    const std::regex expected(stamp + " ERROR session capture: a file was lost\n" + stamp + " INFO app_state: ready\n");
    // regex_match has to cover the whole capture, so an extra line, a missing newline or a swapped
    // order fails too.
    EXPECT_TRUE(std::regex_match(err, expected)) << err;
}
