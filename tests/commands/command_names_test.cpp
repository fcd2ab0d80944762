// The command names live twice: in the dispatcher's families and in the page's command client.
// Every command the dispatcher answers must be one the page can call by the same name.
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "commands/dispatcher.h"

namespace quorvane {
namespace {

std::set<std::string> page_command_names() {
    const std::regex call(R"(invokeCommand(?:<[^(]*>)?\(\s*'([a-z_]+)')");
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(QUORVANE_SOURCE_DIR "/web/src")) {
        if (!entry.is_regular_file() || entry.path().extension() != ".ts") continue;
        if (entry.path().string().find("__tests__") != std::string::npos) continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string body = text.str();
        for (std::sregex_iterator it(body.begin(), body.end(), call), end; it != end; ++it) names.insert((*it)[1]);
    }
    return names;
}

// The six commands a view or store calls through the shell's invoke directly, not the client.
const std::set<std::string> kCalledOutsideTheClient{
    "get_session_conversation",      "sync_session_capture",      "get_opencode_bridge_status",
    "set_opencode_bridge_enabled",   "set_opencode_bridge_port",  "request_opencode_extension_refresh"};

TEST(CommandNames, EveryDispatchedCommandIsCalledByThePageUnderItsName) {
    auto page = page_command_names();
    ASSERT_GT(page.size(), 50u) << "the page's command client was not found";
    for (const auto& name : kCalledOutsideTheClient) EXPECT_FALSE(page.count(name)) << name << " moved into the client";
    page.insert(kCalledOutsideTheClient.begin(), kCalledOutsideTheClient.end());
    for (const commands::CommandDef* def : commands::all_commands())
        EXPECT_TRUE(page.count(std::string(def->name))) << def->name << " is answered but the page never calls it";
}

}  // namespace
}  // namespace quorvane
