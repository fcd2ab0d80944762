// The commands of an opened session as the page receives them, over the real session files.
// The app-server session has an approval, a rename, a compaction and an interrupted turn.
#include <gtest/gtest.h>

#include "support/golden.h"
#include "support/realdata.h"

namespace quorvane {
namespace {

const std::string kAppServerSession = R"({"sessionId":"01a27b3c-53f2-7eb3-89d8-d77854fdb9e9"})";
const std::string kExecSession = R"({"sessionId":"01a27b3c-14a0-7541-bb16-b3b76edc986b"})";

TEST(SessionDetailCommands, GoldenAnswers) {
    QV_SKIP_WITHOUT_PUBLIC_REALDATA();
    testing::RealDataStore real;
    testing::expect_golden("session_detail_snapshot",
                           testing::invoke(real.state, "get_session_detail_snapshot", kExecSession), real.store);
    testing::expect_golden("session_thinking_blocks",
                           testing::invoke(real.state, "get_session_thinking_blocks", kExecSession), real.store);
    // Alone, so that its one tool call is not the other mock session's call id.
    testing::RealDataStore app_server({testing::real_session_files()[1]});
    testing::expect_golden("session_conversation",
                           testing::invoke(app_server.state, "get_session_conversation", kAppServerSession),
                           app_server.store);
}

TEST(SessionDetailCommands, AnswersAndRefusals) {
    testing::RealDataStore real;
    struct Case {
        const char* command;
        std::string args;
        bool ok;
        std::string expected;  // whole answer text
    };
    const Case cases[] = {
        {"get_session_detail_snapshot", R"({"sessionId":"nope"})", false, "\"Query returned no rows\""},
        {"get_session_conversation", R"({"sessionId":"nope"})", true, "[]"},
        {"get_session_conversation_messages", R"({"sessionId":"nope"})", true, "[]"},
        {"get_session_thinking_blocks", "{}", false,
         "\"invalid args `sessionId` for command `get_session_thinking_blocks`: command get_session_thinking_blocks "
         "missing required key sessionId\""},
        {"get_session_conversation", R"({"sessionId":7})", false,
         "\"invalid args `sessionId` for command `get_session_conversation`: invalid type: integer `7`, expected a "
         "string\""},
    };
    for (const auto& c : cases) {
        auto r = testing::invoke(real.state, c.command, c.args);
        EXPECT_EQ(r.ok, c.ok) << c.command << " " << c.args;
        EXPECT_EQ(r.json, c.expected) << c.command << " " << c.args;
    }
    auto messages = testing::invoke(real.state, "get_session_conversation_messages", kAppServerSession);
    ASSERT_TRUE(messages.ok);
    EXPECT_GT(messages.value().size(), 0u);
}

}  // namespace
}  // namespace quorvane
