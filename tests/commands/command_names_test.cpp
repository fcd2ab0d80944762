// One table holds every command and event name; the dispatcher and the page's typed list are
// checked against it (the page's own type check holds its calls to that list).
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "commands/command_names.h"
#include "commands/dispatcher.h"
#include "build_paths.h"

namespace quorvane {
namespace {

const std::filesystem::path kPageSources = QUORVANE_SOURCE_DIR "/web/src";
const std::filesystem::path kGenerated = kPageSources / "client/command-names.generated.ts";

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(CommandNames, TableIsUniqueAndMarksExactlyTheDispatchedCommands) {
    std::set<std::string_view> table, registered;
    for (const auto& c : commands::kCommandNames) {
        EXPECT_TRUE(table.insert(c.name).second) << c.name << " is listed twice";
        if (c.registered) registered.insert(c.name);
    }
    std::set<std::string_view> dispatched;
    for (const commands::CommandDef* def : commands::all_commands()) dispatched.insert(def->name);
    EXPECT_EQ(dispatched, registered);
    std::set<std::string_view> events(commands::kEventNames.begin(), commands::kEventNames.end());
    EXPECT_EQ(events.size(), commands::kEventNames.size());
}

TEST(CommandNames, CommittedPageListIsFresh) {
    EXPECT_EQ(read_text(kGenerated), commands::command_names_typescript())
        << "regenerate it: quorvane-dev command-names > web/src/client/command-names.generated.ts";
}

}  // namespace
}  // namespace quorvane
