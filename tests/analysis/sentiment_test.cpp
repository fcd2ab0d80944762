/*
 * Checks how a session's messages, turn events, tool calls and telemetry decisions become a
 * sentiment prediction, a confidence score, frustration factors and key moments. Small builders
 * make single records, and most tests call evaluate_session_sentiment_analysis directly; some then
 * run check_rule on the same input to see how SENT-001, SENT-002 and SENT-003 phrase the result.
 * Much of the coverage concerns which text is the user's own: a prompt can arrive both as a
 * message and as an event, and may be wrapped in context the user did not type. Such text must
 * neither count twice nor bring in keywords.
 */
#include <functional>

#include "analysis/rule_cases.h"

namespace quorvane::testing {
namespace {

// Without a turn id the moment made from the message is labelled `user-message`. The role is fixed
// to `user`; tests that need another one overwrite it afterwards.
AnalysisConversationMessage user(std::string text, std::optional<std::string> turn = std::nullopt) {
    return AnalysisConversationMessage{std::move(turn), 0, std::nullopt, "user", "input_text", std::move(text)};
}

// Message and reason serve different event types here: the message carries the text of a
// `user_message`, the reason says what ended a `turn_aborted`.
AnalysisConversationTurnEvent event(std::string type, std::optional<std::string> turn = std::nullopt,
                                    std::optional<std::string> message = std::nullopt,
                                    std::optional<std::string> reason = std::nullopt) {
    return AnalysisConversationTurnEvent{std::move(turn), 0, std::nullopt, std::move(type), std::move(message),
                                         std::move(reason)};
}

SessionTelemetryEvent decision(std::string d) {
    SessionTelemetryEvent e;
    e.decision = std::move(d);
    return e;
}

// With no signals the prediction stays empty while the confidence still has its base value of
// 0.62. SENT-001 reports even then, with the sentiment as unavailable; the other two rules stay
// silent.
TEST(Sentiment, EmptySessionIsUndecided) {
    AnalysisInput in;
    auto a = evaluate_session_sentiment_analysis(in);
    EXPECT_FALSE(a.predicted_sentiment);
    EXPECT_NEAR(a.confidence_score, 0.62, 1e-12);
    EXPECT_TRUE(a.frustration_factors.empty());
    EXPECT_TRUE(a.key_moments.empty());
    check_rule("SENT-001", {{"empty", in, {{"medium", "medium", "Predicted sentiment is unavailable (confidence 0.62)."}}}});
    check_rule("SENT-002", {{"empty", in, {}}});
    check_rule("SENT-003", {{"empty", in, {}}});
}

TEST(Sentiment, ThanksIsPositive) {
    auto in = make_input([](AnalysisInput& in) { in.conversation_messages = {user("  thanks, that fixed it ")}; });
    auto a = evaluate_session_sentiment_analysis(in);
    // ASSERT rather than EXPECT, because the next line dereferences the optional.
    ASSERT_TRUE(a.predicted_sentiment);
    EXPECT_EQ(*a.predicted_sentiment, "positive");
    ASSERT_EQ(a.key_moments.size(), 1u);
    EXPECT_EQ(a.key_moments[0].turn_id, "user-message");
    EXPECT_EQ(a.key_moments[0].moment_type, "smooth_completion");
    // The preview is trimmed: the spaces around the message do not reach the description.
    EXPECT_EQ(a.key_moments[0].description, "User signaled positive progress: thanks, that fixed it");
    check_rule("SENT-001", {{"thanks", in, {{"low", "high", "Predicted sentiment is positive (confidence 0.79)."}}}});
}

TEST(Sentiment, FactorsCountsAndReferences) {
    auto in = make_input([](AnalysisInput& in) {
        // The same words as a message and as a user_message event of its turn: one text.
        in.conversation_messages = {user("this is wrong", "t2"), user("great, thanks", "t1")};
        // Four interruptions with four kinds of turn id: one with a reason, one blank, one missing
        // and one plain. They show where a turn id is required and where the event counts without
        // it.
        in.turn_events = {event("user_message", "t2", "this is wrong"), event("turn_aborted", "t3", std::nullopt, "user"),
                          event("turn_aborted", " "), event("turn_aborted"), event("turn_aborted", "t4")};
        in.tool_calls = repeat(tool_call(R"({"cmd":"cargo test"})", 10), 3);
        in.tool_calls[0].call_id = "c0";
        // Decisions are matched without regard to case, so `Rejected` and `rejected` make two.
        in.telemetry_events = {decision("Rejected"), decision("rejected"), decision("approved")};
    });
    auto a = evaluate_session_sentiment_analysis(in);
    // Factors come in a fixed order: repeated calls, corrections, interruptions, rejections. The
    // checks below rely on it when they index into the list.
    ASSERT_EQ(a.frustration_factors.size(), 4u);
    EXPECT_EQ(a.frustration_factors[0].factor_type, "repeated_tool_calls");
    EXPECT_EQ(a.frustration_factors[0].description, "cargo test repeated 3 times with similar arguments.");
    // One entry per repeated call; a call without an id still takes its place, as `unknown-call`.
    EXPECT_EQ(a.frustration_factors[0].turn_references,
              (std::vector<std::string>{"c0", "unknown-call", "unknown-call"}));
    EXPECT_EQ(a.frustration_factors[1].description, "Detected 1 negative/correction user message signals.");
    // The references are the sorted turns in which the user spoke, not just the negative one: t1
    // holds the thanks.
    EXPECT_EQ(a.frustration_factors[1].turn_references, (std::vector<std::string>{"t1", "t2"}));
    EXPECT_EQ(a.frustration_factors[2].description, "Captured 4 interruption event(s) before turn completion.");
    // Blank and missing turn ids are left out of the references, though all four events are in the
    // count above.
    EXPECT_EQ(a.frustration_factors[2].turn_references, (std::vector<std::string>{"t3", "t4"}));
    EXPECT_EQ(a.frustration_factors[3].description, "Tool decision rejections were high (2 rejected vs 1 approved).");
    EXPECT_EQ(*a.predicted_sentiment, "negative");  // N = 4, P = 1
    EXPECT_EQ(a.interruption_metrics.total_stops, 4);
    EXPECT_EQ(a.interruption_metrics.mid_generation_stops, 4);
    EXPECT_EQ(a.interruption_metrics.tool_call_rejections, 2);
    // Six candidates give four moments: the first two interruptions in event order, then the
    // complaint, then the praise. The blank turn id, dropped from the references, is kept here as
    // it is.
    ASSERT_EQ(a.key_moments.size(), 4u);
    EXPECT_EQ(a.key_moments[0].description, "Turn interrupted (user).");
    EXPECT_EQ(a.key_moments[1].turn_id, " ");
    EXPECT_EQ(a.key_moments[1].description, "Turn interrupted before completion.");
    EXPECT_EQ(a.key_moments[2].description, "User expressed frustration: this is wrong");
    EXPECT_EQ(a.key_moments[3].description, "User signaled positive progress: great, thanks");
    check_rule("SENT-002", {{"stops", in, {{"high", "high", "Interruptions: 4 total (4 mid-generation), 2 tool-call rejections."}}}});
    // The summary joins the first three factor descriptions; the fourth, about rejected decisions,
    // does not appear.
    check_rule("SENT-003", {{"factors", in,
                             {{"high", "high",
                               "cargo test repeated 3 times with similar arguments. Detected 1 negative/correction "
                               "user message signals. Captured 4 interruption event(s) before turn completion."}}}});
}

// The factors shown are the signals that fired, and a session without a negative signal from the
// user (complaint, interruption, rejection) is not predicted negative, however many prompts it
// has or however often a command repeats.
TEST(Sentiment, OnlySignalsThatFiredAndNoNegativeWithoutThem) {
    struct Case {
        const char* id;
        std::function<void(AnalysisInput&)> fill;
        std::vector<std::string> factors;
        std::optional<std::string> prediction;
    };
    // A factor and a prediction are separate results. Six repeated reads or a lone interruption
    // produce a factor but leave the sentiment undecided, while a complaint together with an
    // interruption tips it to negative.
    const std::vector<Case> cases{
        {"neutral prompts and repeated reads",
         [](AnalysisInput& in) {
             in.conversation_messages = {user("show tools", "t1"), user("now the summary", "t2")};
             // The events for t1 and t2 repeat the messages above, and the one for t3 has no
             // message of its own, so the session has three neutral prompts.
             in.turn_events = {event("user_message", "t1", "show tools"), event("user_message", "t2", "now the summary"),
                               event("user_message", "t3", "and the tests")};
             in.tool_calls = repeat(tool_call(R"({"cmd":"sed -n 1,80p a.ts"})", 10), 6);
         },
         {"repeated_tool_calls"}, std::nullopt},
        {"one interruption, nothing else",
         [](AnalysisInput& in) {
             in.turn_events = {event("user_message", "t1"), event("user_message", "t2"), event("turn_aborted", "t2")};
         },
         {"session_abandonment"}, std::nullopt},
        {"a complaint and an interruption",
         [](AnalysisInput& in) {
             in.conversation_messages = {user("that is wrong again", "t1")};
             in.turn_events = {event("turn_aborted", "t1")};
         },
         {"user_corrections", "session_abandonment"}, "negative"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto a = evaluate_session_sentiment_analysis(make_input(c.fill));
        std::vector<std::string> types;
        for (const auto& f : a.frustration_factors) types.push_back(f.factor_type);
        // Compares the whole list in order, so an extra factor fails the case just as a missing
        // one does.
        EXPECT_EQ(types, c.factors);
        EXPECT_EQ(a.predicted_sentiment, c.prediction);
    }
}

TEST(Sentiment, ConfidenceStaysInRangeAndPreviewsAreClipped) {
    // 200 characters in total, well over the 120 that a preview keeps, with the negative keyword
    // at the very start.
    const std::string long_text = "wrong " + std::string(194, 'x');
    // Piles up a complaint, two interruptions, three equal calls and two rejections, so that the
    // score reaches its upper end.
    auto in = make_input([&](AnalysisInput& in) {
        in.conversation_messages = {user(long_text)};
        in.turn_events = {event("user_message", "a"), event("turn_aborted", "a"), event("turn_aborted", "b")};
        in.tool_calls = repeat(tool_call("{}", 1), 3);
        in.telemetry_events = {decision("rejected"), decision("rejected")};
    });
    auto a = evaluate_session_sentiment_analysis(in);
    EXPECT_DOUBLE_EQ(a.confidence_score, 0.95);
    // The two interruptions take indices 0 and 1, which puts the complaint at 2. The clipped text
    // is `wrong `, 114 times `x` and then the ellipsis; everything before the ellipsis is ASCII,
    // so cutting by bytes cannot split a character.
    const auto& peak = a.key_moments.at(2);
    EXPECT_EQ(peak.description, "User expressed frustration: " + long_text.substr(0, 120) + "…");
}

// What Codex writes into the user's role is not the user speaking; each text carries a keyword so
// a miscounted block shows up in the prediction, the moments and the turn ids.
TEST(Sentiment, BlocksCodexWritesInTheUsersRoleAreNotTheUsers) {
    struct Case {
        std::string text;
        bool users;
        std::string role = "user";
    };
    // Blocks are recognized by how the text begins, after leading whitespace and in any case, as
    // the indented AGENTS.md block and the upper-case tag show. The same markers in the middle of
    // a sentence leave the text with the user. An IDE preamble counts as the user's once it
    // contains the request heading, and then for the words below it.
    const std::vector<Case> cases{
        {"<environment_context>\n  <cwd>/repo/great</cwd>\n</environment_context>", false},
        {"\n  # AGENTS.md instructions for /repo\n\nKeep the tests green; thanks!", false},
        {"<TURN_ABORTED>\nThe user interrupted; great work so far.\n</TURN_ABORTED>", false},
        {"<user_instructions>Be helpful.</user_instructions>", false},
        {"<subagent_notification>worker finished, works</subagent_notification>", false},
        {"<permissions instructions>\nNetwork access is restricted; great.\n</permissions instructions>", false},
        {"<collaboration_mode>Plan first; perfect plans help.</collaboration_mode>", false},
        {"<skills_instructions>\n## Skills\nhelpful skills\n</skills_instructions>", false},
        {"<model_switch>The model changed; it works the same.</model_switch>", false},
        {"# Context from my IDE setup:\n\n## Open tabs:\n- great.ts: src/great.ts\n", false},
        {"thanks, that works", false, "developer"},
        {"thanks, that works", false, " System "},
        {"thanks, the AGENTS.md instructions for /repo look good", true},
        {"see <environment_context> above, perfect", true},
        {"# Context from my IDE setup:\n\n## My request for Codex:\nthanks", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.role + ": " + c.text);
        auto in = make_input([&](AnalysisInput& in) {
            in.conversation_messages = {user(c.text, "t1")};
            in.conversation_messages[0].role = c.role;
        });
        auto a = evaluate_session_sentiment_analysis(in);
        // Every text that is the user's holds a positive keyword, so one message is enough for a
        // prediction, one moment and one turn id. A block wrongly taken for the user's would
        // change all three.
        EXPECT_EQ(a.predicted_sentiment.has_value(), c.users);
        EXPECT_EQ(a.key_moments.size(), c.users ? 1u : 0u);
        EXPECT_EQ(collect_turn_ids_for_user_events(in).size(), c.users ? 1u : 0u);
    }
}

// Editors put their own context before what the user typed, and Codex writes each prompt both as a
// message and as a user_message event: only the typed words count, and each of them once.
TEST(Sentiment, OnlyTheWordsTheUserTypedCountAndEachOnce) {
    // The open tab's file name contains the letters `bad`, but it stands above the request heading
    // and is not part of what the user typed.
    const std::string ide = "# Context from my IDE setup:\n\n## Open tabs:\n- badge.ts: src/badge.ts\n\n"
                            "## My request for Codex:\nthis is wrong";
    auto in = make_input([&](AnalysisInput& in) {
        // The second message is a preamble without a request. It leaves no words, so p4 is missing
        // from the references below.
        in.conversation_messages = {user(ide, "p1"), user("# Context from my IDE setup:\n\n## Open tabs:\n- a.ts", "p4")};
        in.turn_events = {
            event("user_message", "p1", ide),  // the message's own event: not counted again
            event("user_message", "p2",
                  "\n# Files mentioned by the user:\n\n## bad-ideas.md: /Users/me/bad-ideas.md\n\n"
                  "## My request for Codex:\nsummarize it"),
            event("user_message", "p3", "this is wrong"),  // the same words in another turn count
        };
    });
    auto a = evaluate_session_sentiment_analysis(in);
    // Two negative texts: the attached file's "bad" is not the user's.
    ASSERT_FALSE(a.frustration_factors.empty());
    // The texts that count are p1, once, and p3. The p2 request is neutral but was typed by the
    // user, so p2 is still among the references.
    EXPECT_EQ(a.frustration_factors[0].description, "Detected 2 negative/correction user message signals.");
    EXPECT_EQ(a.frustration_factors[0].turn_references, (std::vector<std::string>{"p1", "p2", "p3"}));
    ASSERT_FALSE(a.key_moments.empty());
    // The preview starts at the typed words, with the preamble gone.
    EXPECT_EQ(a.key_moments[0].description, "User expressed frustration: this is wrong");
}

TEST(Sentiment, KeywordsAndUserTurnIds) {
    EXPECT_TRUE(contains_negative_sentiment_keyword("It DOESN'T WORK"));
    EXPECT_FALSE(contains_negative_sentiment_keyword("fine"));
    EXPECT_TRUE(contains_positive_sentiment_keyword("Looks Good"));
    // Six user turns in mixed order, one repeated as an event, test sorting, merging and the cap
    // of five: t9 sorts last and is dropped. The assistant's t0 and the blank id would both sort
    // to the front if they were let in, so their absence shows that they are excluded.
    auto in = make_input([](AnalysisInput& in) {
        for (auto id : {"t9", "t1", "t5", "t3", "t7", "t2"}) in.conversation_messages.push_back(user("x", id));
        in.conversation_messages.push_back(AnalysisConversationMessage{"t0", 0, {}, "assistant", "output_text", "x"});
        in.turn_events = {event("user_message", "t1"), event("user_message", "  ")};
    });
    EXPECT_EQ(collect_turn_ids_for_user_events(in), (std::vector<std::string>{"t1", "t2", "t3", "t5", "t7"}));
}

}  // namespace
}  // namespace quorvane::testing
