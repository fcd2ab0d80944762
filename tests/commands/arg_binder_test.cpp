/*
 * Checks how JSON command arguments become typed values and which text comes out when they do not
 * fit. The binder rows run from JSON text through InvocationArgs::parse into bind_one, which folds
 * results of different types into one string that can be compared whole. The record rows skip the
 * binder and hand parsed JSON straight to records::decode_record, so their messages lack the
 * argument and command prefix that wrap adds. Messages are compared exactly, so rewording one in
 * the binder or the decoder means changing rows here too.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "commands/arg_binder.h"
#include "commands/input_records.h"

namespace quorvane::commands {
namespace {

// Selects the ArgBinder call a row makes. A new entry needs its own case in bind_one, or its rows
// get an empty string that matches neither an ok: nor an err: expectation.
enum class Kind { Text, OptText, Bool, OptBool, Int, Port, OptCount, OptInt, SteerRecord, OptStatusRecord };

// "ok:<value as compact JSON>" or "err:<failure text>", so every kind fits one table.
std::string bind_one(const InvocationArgs& args, Kind kind, std::string_view key) {
    // The command name ends up in each binder failure, so it must stay the same as the cmd_x
    // spelled out in wrap and in the missing-key texts.
    ArgBinder b("cmd_x", args);
    // Generic so that one body serves each scalar result type. Going through Json keeps the cases
    // apart: an empty optional prints as ok:null, while a string keeps its quotes and escapes, so
    // the text null would print as ok:"null".
    auto show = [](auto r) -> std::string {
        if (!r) return "err:" + r.error().message();
        return "ok:" + compact_json(Json(*r));
    };
    switch (kind) {
        case Kind::Text: return show(b.text(key));
        case Kind::OptText: return show(b.optional_text(key));
        case Kind::Bool: return show(b.boolean(key));
        case Kind::OptBool: return show(b.optional_boolean(key));
        case Kind::Int: return show(b.integer(key));
        case Kind::Port: return show(b.port(key));
        case Kind::OptCount: return show(b.optional_count(key));
        case Kind::OptInt: return show(b.optional_integer(key));
        // Records are shown by their fields, thread_id first whatever the order in the JSON, so
        // {"message":"m","threadId":"t"} and ["t","m"] both give ok:t|m.
        case Kind::SteerRecord: {
            auto r = b.record<SteerProjectThreadInput>(key);
            if (!r) return "err:" + r.error().message();
            return "ok:" + r->thread_id + "|" + r->message;
        }
        case Kind::OptStatusRecord: {
            auto r = b.optional_record<CloudSyncStatusRequestInput>(key);
            if (!r) return "err:" + r.error().message();
            if (!*r) return "ok:none";
            return "ok:" + (*r)->person_id.value_or("<none>");
        }
    }
    // Each enumerator returns inside the switch; this line only satisfies the return type.
    return "";
}

// Builds the outer sentence around a reason, with the err: mark that bind_one adds. For key k and
// the reason "missing field `message`" the result is "err:invalid args `k` for command `cmd_x`:
// missing field `message`".
std::string wrap(std::string_view key, std::string_view reason) {
    return fmt::format("err:invalid args `{}` for command `cmd_x`: {}", key, reason);
}

// One row of the binder table. The expected text is an owning string because wrap builds many of
// them at run time; the other texts are literals.
struct Case {
    const char* id;
    const char* args;
    Kind kind;
    const char* key;
    std::string expected;
};

// Pins the line between absent and wrong. A required key that is absent gives the missing-key
// text, but one that is present as null is an invalid type; the optional kinds turn both into an
// empty value. Nothing is converted between kinds: "true" is no boolean, 1 is no boolean and "80"
// is no port. Keys match by exact case, and of duplicate members the last one wins.
TEST(ArgBinder, KindsTable) {
    // Shared by the rows where the key cannot be found: an empty object, a key in another case,
    // arguments that are an array, and a required record that is absent.
    const std::string missing_k = wrap("k", "command cmd_x missing required key k");
    // Integers fail in two ways. A whole number outside the range is an invalid value:
    // 9223372036854775808 is one past the i64 maximum, and 70000 and -1 lie outside the 0 to 65535
    // of a u16. A number written with a fraction is an invalid type, even 3.0. Records also accept
    // an array in declaration order, where a bad element is reported before a wrong length: [5] is
    // one element short of the two needed, yet the failure names the integer 5.
    const Case cases[] = {
        {"text ok", R"({"k":"a\"b"})", Kind::Text, "k", R"(ok:"a\"b")"},
        {"text empty kept", R"({"k":""})", Kind::Text, "k", R"(ok:"")"},
        {"text missing", R"({})", Kind::Text, "k", missing_k},
        {"text null", R"({"k":null})", Kind::Text, "k", wrap("k", "invalid type: null, expected a string")},
        {"text integer", R"({"k":5})", Kind::Text, "k", wrap("k", "invalid type: integer `5`, expected a string")},
        {"text wrong case key", R"({"K":"a"})", Kind::Text, "k", missing_k},
        {"text of non-object", R"([1,2])", Kind::Text, "k", missing_k},
        {"text string value arg", R"("x")", Kind::OptText, "k", "ok:null"},
        {"opt text null", R"({"k":null})", Kind::OptText, "k", "ok:null"},
        {"opt text missing", R"({})", Kind::OptText, "k", "ok:null"},
        {"opt text bool", R"({"k":true})", Kind::OptText, "k", wrap("k", "invalid type: boolean `true`, expected a string")},
        {"bool ok", R"({"k":false})", Kind::Bool, "k", "ok:false"},
        {"bool string", R"({"k":"true"})", Kind::Bool, "k", wrap("k", R"(invalid type: string "true", expected a boolean)")},
        {"bool missing", R"({})", Kind::Bool, "k", missing_k},
        {"opt bool null", R"({"k":null})", Kind::OptBool, "k", "ok:null"},
        {"opt bool number", R"({"k":1})", Kind::OptBool, "k", wrap("k", "invalid type: integer `1`, expected a boolean")},
        {"int ok", R"({"k":-9223372036854775808})", Kind::Int, "k", "ok:-9223372036854775808"},
        {"int max", R"({"k":9223372036854775807})", Kind::Int, "k", "ok:9223372036854775807"},
        {"int beyond", R"({"k":9223372036854775808})", Kind::Int, "k",
         wrap("k", "invalid value: integer `9223372036854775808`, expected i64")},
        {"int float", R"({"k":2.5})", Kind::Int, "k", wrap("k", "invalid type: floating point `2.5`, expected i64")},
        {"int whole float", R"({"k":3.0})", Kind::Int, "k", wrap("k", "invalid type: floating point `3.0`, expected i64")},
        {"int null", R"({"k":null})", Kind::Int, "k", wrap("k", "invalid type: null, expected i64")},
        {"port ok", R"({"k":65535})", Kind::Port, "k", "ok:65535"},
        {"port above", R"({"k":70000})", Kind::Port, "k", wrap("k", "invalid value: integer `70000`, expected u16")},
        {"port negative", R"({"k":-1})", Kind::Port, "k", wrap("k", "invalid value: integer `-1`, expected u16")},
        {"port string", R"({"k":"80"})", Kind::Port, "k", wrap("k", R"(invalid type: string "80", expected u16)")},
        {"count negative", R"({"k":-1})", Kind::OptCount, "k", wrap("k", "invalid value: integer `-1`, expected usize")},
        {"count max", R"({"k":18446744073709551615})", Kind::OptCount, "k", "ok:18446744073709551615"},
        {"count null", R"({"k":null})", Kind::OptCount, "k", "ok:null"},
        {"opt int float", R"({"k":2.5})", Kind::OptInt, "k", wrap("k", "invalid type: floating point `2.5`, expected i64")},
        {"opt int ok", R"({"k":-5})", Kind::OptInt, "k", "ok:-5"},
        {"string escaped in text", R"({"k":"a\n\"b"})", Kind::Bool, "k",
         wrap("k", R"(invalid type: string "a\n\"b", expected a boolean)")},
        {"array found", R"({"k":[1]})", Kind::Text, "k", wrap("k", "invalid type: sequence, expected a string")},
        {"object found", R"({"k":{}})", Kind::Text, "k", wrap("k", "invalid type: map, expected a string")},
        {"duplicate member keeps the last value", R"({"k":"a","k":"b"})", Kind::Text, "k", R"(ok:"b")"},
        {"duplicate elsewhere ignored", R"({"k":"a","z":1,"z":2})", Kind::Text, "k", R"(ok:"a")"},
        // Records.
        {"record object", R"({"k":{"message":"m","threadId":"t","extra":[{}]}})", Kind::SteerRecord, "k", "ok:t|m"},
        {"record array", R"({"k":["t","m"]})", Kind::SteerRecord, "k", "ok:t|m"},
        {"record missing member", R"({})", Kind::SteerRecord, "k", missing_k},
        {"record null", R"({"k":null})", Kind::SteerRecord, "k",
         wrap("k", "invalid type: null, expected struct SteerProjectThreadInput")},
        {"record string", R"({"k":"x"})", Kind::SteerRecord, "k",
         wrap("k", R"(invalid type: string "x", expected struct SteerProjectThreadInput)")},
        {"record empty array", R"({"k":[]})", Kind::SteerRecord, "k",
         wrap("k", "invalid length 0, expected struct SteerProjectThreadInput with 2 elements")},
        {"record long array", R"({"k":["a","b","c"]})", Kind::SteerRecord, "k",
         wrap("k", "invalid length 3, expected fewer elements in array")},
        {"record array bad element first", R"({"k":[5]})", Kind::SteerRecord, "k",
         wrap("k", "invalid type: integer `5`, expected a string")},
        {"record field missing", R"({"k":{"threadId":"t"}})", Kind::SteerRecord, "k", wrap("k", "missing field `message`")},
        {"record field null", R"({"k":{"threadId":null,"message":"m"}})", Kind::SteerRecord, "k",
         wrap("k", "invalid type: null, expected a string")},
        {"record kind before missing", R"({"k":{"message":1}})", Kind::SteerRecord, "k",
         wrap("k", "invalid type: integer `1`, expected a string")},
        {"record duplicate inside keeps the last value",
         R"({"k":{"threadId":"t","message":"m","threadId":"u"}})", Kind::SteerRecord, "k", "ok:u|m"},
        {"record wrong-case member", R"({"k":{"threadid":"t","message":"m"}})", Kind::SteerRecord, "k",
         wrap("k", "missing field `threadId`")},
        {"opt record missing", R"({})", Kind::OptStatusRecord, "k", "ok:none"},
        {"opt record null", R"({"k":null})", Kind::OptStatusRecord, "k", "ok:none"},
        {"opt record empty", R"({"k":{}})", Kind::OptStatusRecord, "k", "ok:<none>"},
        {"opt record string", R"({"k":"x"})", Kind::OptStatusRecord, "k",
         wrap("k", R"(invalid type: string "x", expected struct CloudSyncStatusRequestInput)")},
        {"opt record short array", R"({"k":[]})", Kind::OptStatusRecord, "k",
         wrap("k", "invalid length 0, expected struct CloudSyncStatusRequestInput with 1 element")},
        {"opt record array", R"({"k":["p"]})", Kind::OptStatusRecord, "k", "ok:p"},
    };
    for (const auto& c : cases) {
        auto args = InvocationArgs::parse(c.args);
        // A row whose text does not parse ends the whole test, as there are no arguments to bind;
        // a mismatch below is only recorded and the remaining rows still run.
        ASSERT_TRUE(args) << c.id << ": " << args.error().message();
        EXPECT_EQ(bind_one(*args, c.kind, c.key), c.expected) << c.id;
    }
}

// With a bytes payload even the optional kinds fail, although the same key missing from a JSON
// object would give them an empty value. The message also differs from the missing-key text.
TEST(ArgBinder, BytesPayloadFailsAtFirstMemberOfAnyKind) {
    auto args = InvocationArgs::bytes({1, 2, 3});
    const std::string expected =
        wrap("k", "command cmd_x expected a value for key k but the IPC call used a bytes payload");
    for (Kind kind : {Kind::Text, Kind::OptText, Kind::OptCount, Kind::OptStatusRecord})
        EXPECT_EQ(bind_one(args, kind, "k"), expected);
}

// Record members are judged in byte order of their names, then missing ones in declaration order.
template <typename T>
std::string decode(const char* json) {
    auto v = parse_json(json);
    // EXPECT is used because a gtest ASSERT can only leave a function that returns void.
    EXPECT_TRUE(v) << json;
    T out{};
    // The result reads the other way round from the binder's: a value here is the failure text,
    // and an empty optional means the record was decoded.
    auto failure = records::decode_record(*v, out);
    return failure ? *failure : "ok";
}

// Shows which of several faults is reported. In {"name":1,"baseRef":2} both members are wrong and
// projectId is missing; baseRef sorts before name, so the integer 2 is named. An array must fill
// each slot, optional ones included: [true] is one short for CloudSyncSetEnabledInput, while
// [true,null] passes.
TEST(InputRecords, DecodingOrderTable) {
    struct RecordCase {
        const char* id;
        // Each decode<T> has this same signature, so a plain function pointer lets one table cover
        // many record types.
        std::string (*run)(const char*);
        const char* json;
        const char* expected;
    };
    const RecordCase cases[] = {
        {"worktree empty", decode<CreateProjectWorktreeInput>, "{}", "missing field `projectId`"},
        {"worktree only project", decode<CreateProjectWorktreeInput>, R"({"projectId":"p"})", "missing field `name`"},
        {"worktree bad baseRef before bad name", decode<CreateProjectWorktreeInput>, R"({"name":1,"baseRef":2})",
         "invalid type: integer `2`, expected a string"},
        {"createBranch as string", decode<CreateProjectWorktreeInput>,
         R"({"projectId":"p","name":"n","branchName":"b","createBranch":"yes"})",
         R"(invalid type: string "yes", expected a boolean)"},
        {"worktree array", decode<CreateProjectWorktreeInput>, R"(["p","n","b",true,null])", "ok"},
        {"thread only project", decode<CreateProjectThreadInput>, R"({"projectId":"p"})", "ok"},
        {"defaults first missing", decode<ProjectThreadDefaultsInput>,
         R"({"projectId":"p","sandboxMode":"s","webSearchMode":"w","repoTargetMode":"r","additionalDirectories":[]})",
         "missing field `approvalPolicy`"},
        {"defaults any updatedAt", decode<ProjectThreadDefaultsInput>,
         R"({"projectId":"p","approvalPolicy":"a","sandboxMode":"s","webSearchMode":"w","repoTargetMode":"r",)"
         R"("additionalDirectories":["x"],"updatedAt":"not a time"})",
         "ok"},
        {"directories not a list", decode<ProjectThreadDefaultsInput>, R"({"additionalDirectories":"x"})",
         R"(invalid type: string "x", expected a sequence)"},
        {"scanRoots with number", decode<ProjectManagerSettingsInput>, R"({"scanRoots":["a",7]})",
         "invalid type: integer `7`, expected a string"},
        {"set enabled one slot", decode<CloudSyncSetEnabledInput>, "[true]",
         "invalid length 1, expected struct CloudSyncSetEnabledInput with 2 elements"},
        {"set enabled two slots", decode<CloudSyncSetEnabledInput>, "[true,null]", "ok"},
        {"preferences empty", decode<CloudSyncOnboardingConfirmationInput>, R"({"preferences":[]})", "ok"},
        {"preference lacks enabled", decode<CloudSyncOnboardingConfirmationInput>,
         R"({"preferences":[{"workspaceId":"w"}]})", "missing field `enabled`"},
        {"preference element wrong kind", decode<CloudSyncOnboardingConfirmationInput>, R"({"preferences":[3]})",
         "invalid type: integer `3`, expected struct CloudSyncWorkspacePreferenceInput"},
        {"preference as array", decode<CloudSyncOnboardingConfirmationInput>, R"({"preferences":[["w",true]]})", "ok"},
        {"approval scope empty kept", decode<RespondProjectThreadApprovalInput>,
         R"({"threadId":"t","approvalId":"a","decision":"accept","scope":""})", "ok"},
        {"relink only session", decode<RelinkSessionProjectInput>, R"({"sessionId":"s"})", "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.run(c.json), c.expected) << c.id;
}

// Decoding neither trims nor judges strings: the blanks around decline survive, and the value is
// not held against a list of decisions. A null scope becomes an empty optional, not an empty
// string.
TEST(InputRecords, ValuesAreTakenUnchanged) {
    auto v = parse_json(R"({"threadId":"t","approvalId":"a","decision":" decline ","scope":null})");
    ASSERT_TRUE(v);
    RespondProjectThreadApprovalInput out;
    ASSERT_FALSE(records::decode_record(*v, out));
    EXPECT_EQ(out.decision, " decline ");
    EXPECT_FALSE(out.scope.has_value());
}

}  // namespace
}  // namespace quorvane::commands
