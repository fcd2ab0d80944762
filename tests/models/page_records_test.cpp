// A field table gives a record's JSON form and the page's interface of it; the committed page
// interfaces are the ones the tables generate.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "models/page_records.h"
#include "models/record_fields.h"
#include "models/record_text.h"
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

    static constexpr std::string_view record_name = "Sample";
    static constexpr auto record_fields() {
        using T = Sample;
        using records::field;
        return std::make_tuple(field("name", &T::name), field("count", &T::count), field("ready", &T::ready),
                               field("note", &T::note), records::omittable_field("hint", &T::hint),
                               field("percent", &T::percent, records::finite_or_null),
                               field("mainPart", &T::main_part), field("parts", &T::parts),
                               field("readings", &T::readings));
    }
};

OrderedJson written(const Sample& s) {
    OrderedJson j;
    records::write_record(j, s);
    return j;
}

TEST(PageRecords, TableWritesEveryMemberInOrderAndTheMatchingInterface) {
    Sample s{"a", 3, true, std::nullopt, std::nullopt, NAN, Part{"p"}, {Part{"q"}}, {1.5, std::nullopt}};
    EXPECT_EQ(compact_json(written(s)),
              R"({"name":"a","count":3,"ready":true,"note":null,"percent":null,"mainPart":{"label":"p"},)"
              R"("parts":[{"label":"q"}],"readings":[1.5,null]})");
    s.hint = "h";
    s.percent = 42.5;
    s.main_part.reset();
    EXPECT_EQ(written(s)["hint"], "h");
    EXPECT_EQ(written(s)["percent"], 42.5);
    EXPECT_TRUE(written(s)["mainPart"].is_null());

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
              "}\n");
}

// The text writer, for answers too large for a tree, gives the tree writer's bytes.
TEST(PageRecords, TextWriterGivesTheTreeWritersBytes) {
    Sample full{"a\"b", -3, true, "n", "h", 42.5, Part{"p"}, {Part{"q"}, Part{""}}, {1.5, std::nullopt, NAN}};
    Sample bare{"", 0, false, std::nullopt, std::nullopt, INFINITY, std::nullopt, {}, {}};
    for (const Sample& s : {full, bare}) {
        std::string text;
        JsonTextWriter w(text);
        records::write_record_text(w, s);
        EXPECT_EQ(text, compact_json(written(s)));
    }
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(PageRecords, CommittedPageInterfacesAreFresh) {
    EXPECT_EQ(read_text(QUORVANE_SOURCE_DIR "/web/src/client/records.generated.ts"), page_records_typescript())
        << "regenerate it: quorvane-dev records > web/src/client/records.generated.ts";
}

}  // namespace
}  // namespace quorvane
