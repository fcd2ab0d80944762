// Canonical JSON text: a text is taken as it is only when writing its value again gives the same
// bytes, and strings are written exactly as the compact writer writes them.
#include <gtest/gtest.h>

#include <random>

#include "core/json_text.h"

namespace quorvane {
namespace {

// The definition the checker stands for: the text parses and writing the value gives it back.
bool writes_back_the_same(const std::string& text) {
    // A text that does not parse counts as not canonical, so refusals by the strict reader, such
    // as duplicate keys, need no separate rule here.
    auto parsed = parse_json(text);
    return parsed && canonical_json(*parsed) == text;
}

// No expected answers are listed; each text is judged by the definition above. {"b":1,"a":2}
// parses but is written back with "a" first, so the checker must refuse it. The list covers key
// order, spacing, number forms, escapes and broken UTF-8.
TEST(CanonicalJsonText, AcceptsExactlyTheTextsTheWriterWouldWrite) {
    const std::vector<std::string> texts = {
        "{}", "[]", "null", "true", "false", "0", "-1", "42", "\"\"", R"("x")",
        R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})", R"({"b":1,"a":2})", R"({"a":1,"a":1})",
        R"({"a":1,"ab":2,"b":3})", R"({"ab":1,"a":2})", "{\"\xc3\xa9\":1,\"z\":2}", "{\"z\":1,\"\xc3\xa9\":2}",
        R"({ "a":1})", R"({"a": 1})", "[1, 2]", "{\"a\":1} ", " 1", "", "{", "[1,]", "{\"a\":1,}", "nul", "truex",
        "-0", "00", "01", "1.0", "1.5", "-1.5e-07", "1e5", "100000.0", "1E+2", "2.50", "0.1", "1e400", "-",
        "12345678901234567890", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
        "-9223372036854775809", R"("\u0041")", R"("\/")", R"("\u001f")", R"("\u001F")", R"("\u0008")", R"("\b")",
        R"("\u0000")", R"("\n\t\r\f\"\\")", R"("\x")", R"("\ud83d\ude00")", "\"\xf0\x9f\x98\x80\"", "\"\x7f\"",
        "\"a\x01\"", "\"\xff\"", "\"\xc0\xaf\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"\xe2\x82\"",
        R"("unterminated)", R"({"a":"\u00e9"})", "[[[[[[[[[[]]]]]]]]]]", R"({"a":[{"b":{}}],"b":-0.0})",
    };
    for (const auto& text : texts) EXPECT_EQ(is_canonical_json(text), writes_back_the_same(text)) << text;
}

TEST(CanonicalJsonText, AgreesWithTheWriterOnRandomValuesAndTheirMutations) {
    // The fixed seed repeats the same values on each run, so a failing round can be reproduced.
    std::mt19937 random(7);
    const std::vector<std::string> pieces = {"a", "b", "é", "\"", "\\", "\n", "\x01", "\x7f", "😀", "/", " ", "\xff"};
    std::function<Json(int)> value = [&](int depth) -> Json {
        // Beyond depth 3 only the five scalar kinds can be drawn, which ends the recursion:
        // containers appear at depths 0 to 3, and values at depth 4 are plain.
        switch (random() % (depth > 3 ? 5 : 7)) {
            case 0: return nullptr;
            case 1: return random() % 2 == 0;
            // Subtracting 2^31 from an unsigned 32-bit draw gives -2^31 to 2^31-1, so negative
            // integers occur as well.
            case 2: return static_cast<std::int64_t>(random()) - (1LL << 31);
            // The exponent runs from -40 to 39, which spreads the reals from tiny fractions to
            // values far beyond 32 bits.
            case 3: return std::ldexp(static_cast<double>(random()), static_cast<int>(random() % 80) - 40);
            case 4: {
                std::string s;
                for (auto n = random() % 4; n > 0; --n) s += pieces[random() % pieces.size()];
                return s;
            }
            case 5: {
                Json a = Json::array();
                for (auto n = random() % 4; n > 0; --n) a.push_back(value(depth + 1));
                return a;
            }
            default: {
                Json o = Json::object();
                // Only the first nine pieces serve as keys, which keeps the invalid byte \xff, the
                // last piece, to string values. A key drawn twice overwrites its member, so an
                // object may end up smaller than the count drawn.
                for (auto n = random() % 4; n > 0; --n) o[pieces[random() % 9]] = value(depth + 1);
                return o;
            }
        }
    };
    const std::string alphabet = "{}[],:\"\\01-.eE+ubnt/ \x7f\xc3\xa9";
    for (int round = 0; round < 2000; ++round) {
        const std::string text = canonical_json(value(0));
        // This holds even for strings that drew \xff, since the writer has already replaced that
        // byte in the text.
        ASSERT_TRUE(is_canonical_json(text)) << text;
        std::string mutated = text;
        // The shortest JSON text has one character, so the modulus is never zero. Erasing that one
        // character leaves an empty text, which is a case of its own.
        const auto at = random() % mutated.size();
        switch (random() % 3) {
            case 0: mutated[at] = alphabet[random() % alphabet.size()]; break;
            case 1: mutated.insert(at, 1, alphabet[random() % alphabet.size()]); break;
            default: mutated.erase(at, 1);
        }
        // A mutation need not break the text: 12 with its last digit erased is 1, still canonical.
        // So the definition decides the answer instead of a plain expectation of false.
        ASSERT_EQ(is_canonical_json(mutated), writes_back_the_same(mutated)) << mutated;
    }
}

TEST(CanonicalJsonText, CopiesTheTopLevelStringMembersAskedFor) {
    const std::array<std::string_view, 2> wanted{"text", "type"};
    Json strings;
    // Only a top-level member that is a string is copied, with its escapes resolved. The "text"
    // inside "n" is passed over, and "type" is wanted but holds the number 5.
    ASSERT_TRUE(is_canonical_json(R"({"id":"m","n":{"text":"inner"},"text":"a\nb","type":5})", wanted, &strings));
    EXPECT_EQ(strings, (Json{{"text", "a\nb"}}));
    Json untouched;
    // A canonical text that is not an object is accepted, but there are no members to copy and the
    // output stays null.
    EXPECT_TRUE(is_canonical_json(R"(["text"])", wanted, &untouched));
    EXPECT_TRUE(untouched.is_null());
    // The space before the closing brace spoils the text only after both wanted strings have gone
    // by. The output must still be null, so a refused text never leaves partial results.
    EXPECT_FALSE(is_canonical_json(R"({"text":"x","type":"y" })", wanted, &untouched));
    EXPECT_TRUE(untouched.is_null());
}

TEST(CanonicalJsonText, StringsAreWrittenAsTheCompactWriterWritesThem) {
    const std::vector<std::string> values = {
        "", "plain", "q\"b\\s/", "\b\f\n\r\t", std::string("\x00\x01\x1f\x7f", 4), "é😀", "\xff", "a\xc3", "\xc3(",
        "\xe2\x82\xac\xe2\x82", "\xed\xa0\x80", "\xf0\x9f\x98", "x\xf4\x90\x80\x80y", "\xc0\xaf",
    };
    for (const auto& v : values) {
        // Starting from "[" shows that the string is added to what the buffer holds and does not
        // replace it.
        std::string out = "[";
        append_json_string(out, v);
        EXPECT_EQ(out, "[" + compact_json(Json(v))) << v;
    }
    const CanonicalJsonText held(Json{{"b", 1}, {"a", "\xff"}});
    // The held text is canonical: keys sorted and the broken byte replaced. Converting it back to
    // an ordered value and dumping that must give the same bytes.
    EXPECT_EQ(held.text(), "{\"a\":\"\xef\xbf\xbd\",\"b\":1}");
    EXPECT_EQ(OrderedJson(held).dump(), held.text());
}

// Separators and nesting are where a hand-written writer goes wrong: empty and nested containers,
// arrays of values and of objects, nulls and every value kind, against the tree writer's bytes.
TEST(JsonTextWriter, WritesWhatTheCompactWriterWritesForTheSameMembers) {
    std::string out;
    // The calls below never mention a comma or a colon: the writer has to place them from its own
    // record of nesting and position.
    JsonTextWriter w(out);
    w.begin_array();
    w.begin_object();
    w.end_object();
    w.begin_object();
    w.member("s", "q\"\n");
    // An empty optional still writes its key, with null as the value, so the member does not
    // vanish from the object.
    w.member("none", std::optional<std::string>());
    w.member("n", std::int64_t{-7});
    w.member("maybe", std::optional<std::int64_t>(3));
    w.member("flag", true);
    w.key("empty");
    w.strings({});
    w.key("texts");
    w.strings({"a", "b"});
    w.key("nested");
    w.begin_array();
    w.begin_object();
    w.member("x", false);
    w.end_object();
    w.begin_array();
    w.end_array();
    w.null();
    w.end_array();
    w.key("raw");
    // Raw text goes in as given, but it counts as a value: the member after it still needs its
    // comma.
    w.raw("{\"k\":[1,2]}");
    w.member("last", "é");
    w.end_object();
    w.value(std::int64_t{0});
    w.end_array();

    // Members are added in the order the writer wrote them, because this type keeps insertion
    // order and the comparison is byte for byte.
    OrderedJson object;
    object["s"] = "q\"\n";
    object["none"] = nullptr;
    object["n"] = -7;
    object["maybe"] = 3;
    object["flag"] = true;
    object["empty"] = OrderedJson::array();
    object["texts"] = {"a", "b"};
    object["nested"] = OrderedJson::array({OrderedJson{{"x", false}}, OrderedJson::array(), nullptr});
    object["raw"] = OrderedJson{{"k", {1, 2}}};
    object["last"] = "é";
    EXPECT_EQ(out, OrderedJson::array({OrderedJson::object(), object, 0}).dump());
}

}  // namespace
}  // namespace quorvane
