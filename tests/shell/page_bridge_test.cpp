/*
 * Checks the JSON exchanged between the page and the shell in both directions. Incoming text
 * becomes a command or shell message, or is refused with an error text. Outgoing results are
 * wrapped in an envelope that holds either a value or an error, while update offers and download
 * events are written in shapes of their own.
 */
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
    // The message has no args member, yet it reads as an object, so a handler need not treat
    // missing arguments as a special case.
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
        // rfind with position 0 can match only at the very start, so this tests for a prefix and
        // leaves the rest of the text free.
        EXPECT_EQ(parsed.error().message().rfind("malformed message from the page", 0), 0u) << text;
    }
}

// The call number is what the answer goes back to, so it is read even from a message refused
// otherwise; a number the page could not hold exactly, a negative one or another kind is none.
TEST(PageBridge, ReadsTheCallNumberEvenOfARefusedMessage) {
    // The limit is 2^53, or 9007199254740992. A JavaScript number cannot hold the next integer and
    // would round it to 2^53, so an answer could go to the wrong call.
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {R"({"id":7,"kind":"cmd","name":"x"})", 7},
        {R"({"id":0,"kind":"shell","name":"window.startDragging"})", 0},
        {R"({"id":9007199254740992,"kind":"cmd","name":"x"})", std::int64_t{1} << 53},
        {R"({"id":12,"kind":"eval","name":"x"})", 12},
        {R"({"kind":"cmd","name":"x"})", std::nullopt},
        {R"({"id":9007199254740993,"kind":"cmd","name":"x"})", std::nullopt},
        {R"({"id":-1,"kind":"cmd","name":"x"})", std::nullopt},
        {R"({"id":1.5,"kind":"cmd","name":"x"})", std::nullopt},
        {R"({"id":"7","kind":"cmd","name":"x"})", std::nullopt},
        {"[7]", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        // Starts at a number that no row expects, which shows that the parser clears it when the
        // message has none instead of leaving the old value.
        std::optional<std::int64_t> id = 99;
        (void)parse_bridge_message(text, id);
        EXPECT_EQ(id, expected) << text;
    }
}

TEST(PageBridge, EnvelopesCarryTheValueOrTheErrorAsJson) {
    // The payload is already JSON and goes in unchanged; encoding it again would turn this object
    // into a string.
    EXPECT_EQ(bridge_envelope({true, R"({"a":[1,null]})"}), R"({"ok":true,"value":{"a":[1,null]}})");
    EXPECT_EQ(bridge_envelope({true, "null"}), R"({"ok":true,"value":null})");
    EXPECT_EQ(bridge_envelope({false, R"("Command x not found")"}), R"({"ok":false,"error":"Command x not found"})");
    EXPECT_EQ(bridge_envelope({false, R"({"code":"cloud_sync_failed"})"}),
              R"({"ok":false,"error":{"code":"cloud_sync_failed"}})");
    // text_rejection gets plain text and has to encode it itself, or the quotes and the line break
    // would make the envelope invalid JSON.
    auto parsed = Json::parse(bridge_envelope(commands::text_rejection("a \"quoted\"\nline")));
    EXPECT_EQ(parsed["error"], "a \"quoted\"\nline");
}

// What web/src/shell/bridge.ts reads: an offer or no update source from a check, a download event
// per delivery.
TEST(PageBridge, UpdaterOffersAndProgressTakeThePagesShapes) {
    // The offer has no body, which must be written as null and not left out. The download address
    // stays out of the page's JSON, and the rid is simply the 7 passed in by the caller.
    update::Offer offer{*update::parse_version("0.3.0"), *update::parse_version("0.2.3"), std::nullopt, "2026-05-01T10:00:00Z",
                        "https://h/q.tar.gz", "c2ln", Json{{"version", "0.3.0"}}};
    EXPECT_EQ(compact_json(updater_offer_json(7, offer)),
              R"({"rid":7,"version":"0.3.0","currentVersion":"0.2.3","body":null,"date":"2026-05-01T10:00:00Z",)"
              R"("rawJson":{"version":"0.3.0"}})");
    EXPECT_EQ(compact_json(updater_no_source_json()), R"({"configured":false})");
    using Event = update::DownloadProgress::Event;
    // Each event carries only its own number: the total length at the start, null if unknown, then
    // the length of the piece, and nothing at the end. A piece of 65536 with a total of 4096 is
    // written as it is, so the two are not compared.
    const std::pair<update::DownloadProgress, const char*> events[] = {
        {{Event::Started, 4096, 0}, R"({"event":"started","contentLength":4096})"},
        {{Event::Started, std::nullopt, 0}, R"({"event":"started","contentLength":null})"},
        {{Event::Progress, 4096, 65536}, R"({"event":"progress","chunkLength":65536})"},
        {{Event::Finished, 4096, 0}, R"({"event":"finished"})"},
    };
    for (const auto& [progress, json] : events) EXPECT_EQ(compact_json(updater_progress_json(progress)), json);
}

}  // namespace
}  // namespace quorvane::shell
