// A field table gives a record's JSON form and the page's interface of it; the committed page
// interfaces are the ones the tables generate.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/page_inputs.h"
#include "models/page_records.h"
#include "models/record_fields.h"
#include "build_paths.h"

namespace quorvane {
namespace {

struct Part {
    std::string label;
    static constexpr std::string_view record_name = "Part";
    static constexpr auto record_fields() { return std::make_tuple(records::field("label", &Part::label)); }
};

struct Sample {
    std::string name;
    std::int64_t count = 0;
    bool ready = false;
    std::optional<std::string> note;
    std::optional<std::string> hint;
    std::optional<double> percent;
    std::optional<Part> main_part;
    std::vector<Part> parts;
    std::vector<std::optional<double>> readings;
    std::map<std::string, Part> by_key;
    double average = 0;
    std::vector<Part> older_parts;

    static constexpr std::string_view record_name = "Sample";
    static constexpr auto record_fields() {
        using T = Sample;
        using records::field;
        return std::make_tuple(field("name", &T::name), field("count", &T::count), field("ready", &T::ready),
                               field("note", &T::note), records::omittable_field("hint", &T::hint),
                               field("percent", &T::percent, records::finite_or_null),
                               field("mainPart", &T::main_part), field("parts", &T::parts),
                               field("readings", &T::readings), field("byKey", &T::by_key),
                               records::finite_field("average", &T::average),
                               records::declared_field("olderParts", &T::older_parts, "HandPart[]"));
    }
};

OrderedJson written(const Sample& s) {
    OrderedJson j;
    records::write_record(j, s);
    return j;
}

std::string text_written(const Sample& s) {
    std::string out;
    JsonTextWriter w(out);
    records::write_record_text(w, s);
    return out;
}

TEST(PageRecords, TableWritesEveryMemberInOrderAndTheMatchingInterface) {
    Sample s{"a", 3, true, std::nullopt, std::nullopt, NAN, Part{"p"}, {Part{"q"}}, {1.5, std::nullopt},
             {{"z", Part{"r"}}, {"b", Part{"s"}}}, INFINITY, {Part{"t"}}};
    EXPECT_EQ(compact_json(written(s)),
              R"({"name":"a","count":3,"ready":true,"note":null,"percent":null,"mainPart":{"label":"p"},)"
              R"("parts":[{"label":"q"}],"readings":[1.5,null],"byKey":{"b":{"label":"s"},"z":{"label":"r"}},)"
              R"("average":null,"olderParts":[{"label":"t"}]})");
    EXPECT_EQ(text_written(s), compact_json(written(s)));
    s.hint = "h";
    s.percent = 42.5;
    s.main_part.reset();
    EXPECT_EQ(written(s)["hint"], "h");
    EXPECT_EQ(written(s)["percent"], 42.5);
    EXPECT_TRUE(written(s)["mainPart"].is_null());
    s.average = 2.25;
    EXPECT_EQ(written(s)["average"], 2.25);
    EXPECT_EQ(text_written(s), compact_json(written(s)));

    EXPECT_EQ(records::typescript_interface<Sample>(),
              "export interface Sample {\n"
              "  name: string\n"
              "  count: number\n"
              "  ready: boolean\n"
              "  note: string | null\n"
              "  hint?: string\n"
              "  percent: number | null\n"
              "  mainPart: Part | null\n"
              "  parts: Part[]\n"
              "  readings: (number | null)[]\n"
              "  byKey: Record<string, Part>\n"
              "  average: number | null\n"
              "  olderParts: HandPart[]\n"
              "}\n");
}

struct Login {
    std::string email;
    std::string token;
    std::optional<std::string> note;

    static constexpr std::string_view record_name = "Login";
    static constexpr auto record_fields() {
        using T = Login;
        return std::make_tuple(records::field("email", &T::email), records::withheld_field("token", &T::token),
                               records::field("note", &T::note));
    }
};

TEST(PageRecords, WithheldMemberIsNullAndAnInputMayLeaveOutItsOptionalMembers) {
    OrderedJson j;
    records::write_record(j, Login{"a@example.com", "secret", std::nullopt});
    EXPECT_EQ(compact_json(j), R"({"email":"a@example.com","token":null,"note":null})");
    EXPECT_EQ(records::typescript_interface<Login>(),
              "export interface Login {\n  email: string\n  token: null\n  note: string | null\n}\n");
    EXPECT_EQ(records::typescript_interface<Login>(true),
              "export interface Login {\n  email: string\n  token: null\n  note?: string | null\n}\n");
}

struct Opened {
    records::Tag<"opened"> kind{};
    std::optional<std::int64_t> size;
    static constexpr std::string_view record_name = "Opened";
    static constexpr auto record_fields() {
        return std::make_tuple(records::field("kind", &Opened::kind), records::field("size", &Opened::size));
    }
};

struct Closed {
    records::Tag<"closed"> kind;
    static constexpr std::string_view record_name = "Closed";
    static constexpr auto record_fields() { return std::make_tuple(records::field("kind", &Closed::kind)); }
};

TEST(PageRecords, TagMemberIsItsTextAndTheChannelsUnionNarrowsOnIt) {
    OrderedJson j;
    records::write_record(j, Opened{.size = 9});
    EXPECT_EQ(compact_json(j), R"({"kind":"opened","size":9})");
    std::string text;
    JsonTextWriter w(text);
    records::write_record_text(w, Closed{});
    EXPECT_EQ(text, R"({"kind":"closed"})");
    EXPECT_EQ(records::typescript_interface<Opened>(),
              "export interface Opened {\n  kind: 'opened'\n  size: number | null\n}\n");
    EXPECT_EQ((records::typescript_union<Opened, Closed>("Door")), "export type Door =\n  | Opened\n  | Closed\n");
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(PageRecords, CommittedPageInterfacesAreFresh) {
    EXPECT_EQ(read_text(QUORVANE_SOURCE_DIR "/web/src/client/records.generated.ts"),
              page_records_typescript() + commands::page_inputs_typescript())
        << "regenerate it: quorvane-dev records > web/src/client/records.generated.ts";
}

}  // namespace
}  // namespace quorvane
