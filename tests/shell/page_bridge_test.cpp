#include <gtest/gtest.h>

#include "shell/page_bridge.h"

namespace quorvane::shell {
namespace {

TEST(PageBridge, ReadsCommandAndShellMessages) {
    auto cmd = parse_bridge_message(R"({"kind":"cmd","name":"get_bootstrap_state","args":{"a":1}})");
    ASSERT_TRUE(cmd);
    EXPECT_EQ(cmd->kind, BridgeMessage::Kind::Command);
    EXPECT_EQ(cmd->name, "get_bootstrap_state");
    EXPECT_EQ(cmd->args.value(), Json({{"a", 1}}));

    auto shell = parse_bridge_message(R"({"kind":"shell","name":"dialog.open"})");
    ASSERT_TRUE(shell);
    EXPECT_EQ(shell->kind, BridgeMessage::Kind::Shell);
    EXPECT_TRUE(shell->args.value().is_object());

    // A non-object argument value reaches the command as it is; binding then reports its members.
    auto list = parse_bridge_message(R"({"kind":"cmd","name":"x","args":[1,2]})");
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->args.value().is_array());
}

TEST(PageBridge, MalformedMessagesAreRefusedWithAText) {
    const char* bad[] = {
        "",           "not json",      "[1,2]",    "\"text\"",
        R"({"name":"x"})",             R"({"kind":"eval","name":"x"})",
        R"({"kind":"cmd"})",           R"({"kind":"cmd","name":""})",
        R"({"kind":"cmd","name":42})", R"({"kind":1,"name":"x"})",
    };
    for (const char* text : bad) {
        auto parsed = parse_bridge_message(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error().message().rfind("malformed message from the page", 0), 0u) << text;
    }
}

TEST(PageBridge, EnvelopesCarryTheValueOrTheErrorAsJson) {
    EXPECT_EQ(bridge_envelope({true, R"({"a":[1,null]})"}), R"({"ok":true,"value":{"a":[1,null]}})");
    EXPECT_EQ(bridge_envelope({true, "null"}), R"({"ok":true,"value":null})");
    EXPECT_EQ(bridge_envelope({false, R"("Command x not found")"}), R"({"ok":false,"error":"Command x not found"})");
    EXPECT_EQ(bridge_envelope({false, R"({"code":"cloud_sync_failed"})"}),
              R"({"ok":false,"error":{"code":"cloud_sync_failed"}})");
    auto parsed = Json::parse(bridge_envelope(commands::text_rejection("a \"quoted\"\nline")));
    EXPECT_EQ(parsed["error"], "a \"quoted\"\nline");
}

}  // namespace
}  // namespace quorvane::shell
