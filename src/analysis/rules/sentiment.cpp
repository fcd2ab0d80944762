// Sentiment analysis: keyword and count signals from what the user wrote, turn interruptions,
// repeated tool calls and rejected tool decisions; and the SENT findings built from it.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>

#include <fmt/format.h>

#include "analysis/rules/rules_internal.h"
#include "core/text.h"
#include "models/injected_context.h"

namespace quorvane {

namespace {

// Matched as substrings of lowered text, so entries must be lower case, and a stem such as
// "frustrat" covers both "frustrated" and "frustrating".
constexpr std::array<std::string_view, 12> kNegativeKeywords{
    "frustrat", "annoy", "wrong", "still broken", "doesn't work", "not working",
    "bad",      "confusing", "again", "stop", "cancel", "failed"};
constexpr std::array<std::string_view, 6> kPositiveKeywords{
    "looks good", "great", "thanks", "perfect", "helpful", "works"};

template <std::size_t N>
bool lowered_contains_any(std::string_view text, const std::array<std::string_view, N>& keywords) {
    const std::string lowered = to_lower(text);
    for (auto k : keywords)
        if (lowered.find(k) != std::string::npos) return true;
    return false;
}

// Editors put their own context (open tabs, attached files) before what the user typed, which
// follows the request heading.
constexpr std::array<std::string_view, 2> kEditorPreambles{"# context from my ide setup:",
                                                           "# files mentioned by the user:"};
// Searched for in an ASCII-lowered copy, so a capital letter here would stop it from ever
// matching.
constexpr std::string_view kRequestHeading = "## my request for codex:";

bool opens_with_editor_preamble(std::string_view text) {
    // Only the first 64 bytes after leading whitespace are lowered. The longer preamble has 30
    // characters; one of more than 64 could not match.
    const std::string head = ascii_lower(trim_start(text).substr(0, 64));
    return std::any_of(kEditorPreambles.begin(), kEditorPreambles.end(),
                       [&](std::string_view preamble) { return starts_with(head, preamble); });
}

// The part of a text the user wrote: all of it, or what follows an editor preamble's request
// heading (nothing when the heading is missing).
std::string_view typed_by_user(std::string_view text) {
    if (!opens_with_editor_preamble(text)) return text;
    // The offset found in the lowered copy is used on the original, which holds because ASCII
    // lowering changes no byte count. The result is a view into text, so the caller must keep that
    // text alive.
    const std::size_t at = ascii_lower(text).find(kRequestHeading);
    return at == std::string::npos ? std::string_view() : text.substr(at + kRequestHeading.size());
}

// The role exclusion comes first so that input_text content carrying a developer or system role is
// not taken for the user's. After that either the user role or the input_text type is enough, and
// text that Codex injected is dropped.
bool is_user_message(const AnalysisConversationMessage& m) {
    const std::string role = ascii_lower(trim(m.role));
    if (role == "developer" || role == "system") return false;
    if (ascii_lower(m.role) != "user" && ascii_lower(m.content_type) != "input_text") return false;
    if (is_injected_by_codex(m.content)) return false;
    // An editor's preamble without a request after it holds nothing the user typed.
    return !opens_with_editor_preamble(m.content) || !trim(typed_by_user(m.content)).empty();
}

bool is_blank(const std::optional<std::string>& text) { return !text || trim(*text).empty(); }

// One trimmed, non-empty piece of text. Both flags can be set at once: "thanks, but it is still
// broken" holds "thanks" and "still broken".
struct UserText {
    std::string text;
    bool negative;
    bool positive;
};

std::string confidence_label(double confidence) {
    if (confidence >= 0.75) return "high";
    if (confidence >= 0.55) return "medium";
    return "low";
}

}  // namespace

bool contains_negative_sentiment_keyword(std::string_view text) {
    return lowered_contains_any(text, kNegativeKeywords);
}

bool contains_positive_sentiment_keyword(std::string_view text) {
    return lowered_contains_any(text, kPositiveKeywords);
}

// The ids serve as references for the correction and rejection factors. The set removes the
// duplicates that arise when a turn has both a message and an event, and it sorts, so the five
// kept are the first in string order, not the earliest in the conversation.
std::vector<std::string> collect_turn_ids_for_user_events(const AnalysisInput& input) {
    std::set<std::string> ids;
    for (const auto& m : input.conversation_messages)
        if (is_user_message(m) && !is_blank(m.turn_id)) ids.insert(*m.turn_id);
    for (const auto& e : input.turn_events)
        if (e.event_type == "user_message" && !is_blank(e.turn_id)) ids.insert(*e.turn_id);
    std::vector<std::string> out;
    for (const auto& id : ids) {
        if (out.size() == 5) break;
        out.push_back(id);
    }
    return out;
}

// The calls must describe input.tool_calls one for one and in the same order, because indices
// found in calls are used to look up call ids in input.tool_calls. Texts and counts are gathered
// first, then turned into factors, whose number drives the prediction and the confidence.
SessionSentimentAnalysis rules::evaluate_sentiment(const AnalysisInput& input,
                                                   std::span<const CallFacts> calls) {
    std::vector<UserText> texts;
    auto add_text = [&](std::string_view raw) {
        std::string_view t = trim(raw);
        if (t.empty()) return;
        texts.push_back(UserText{std::string(t), contains_negative_sentiment_keyword(t),
                                 contains_positive_sentiment_keyword(t)});
    };
    // Codex writes a prompt both as a message and as a user_message event: the event's copy is the
    // same words, not more of them.
    std::set<std::pair<std::optional<std::string>, std::string_view>> from_messages;
    // Messages go first because the event loop below needs the full set of their words to
    // recognise its copies.
    for (const auto& m : input.conversation_messages) {
        if (!is_user_message(m)) continue;
        const std::string_view words = trim(typed_by_user(m.content));
        add_text(words);
        from_messages.emplace(m.turn_id, words);
    }
    for (const auto& e : input.turn_events) {
        if (!e.message) continue;
        const std::string_view words = trim(typed_by_user(*e.message));
        // A copy must match in both turn id and trimmed words: the same "try again" in another
        // turn is new text and counts once more.
        if (e.event_type == "user_message" && from_messages.count({e.turn_id, words})) continue;
        add_text(words);
    }

    std::int64_t negative_texts = 0, positive_texts = 0;
    // Texts are counted, not keyword hits: one message with both "wrong" and "failed" adds one.
    for (const auto& t : texts) {
        negative_texts += t.negative ? 1 : 0;
        positive_texts += t.positive ? 1 : 0;
    }
    std::int64_t aborted = 0;
    std::vector<const AnalysisConversationTurnEvent*> aborts;
    for (const auto& e : input.turn_events) {
        if (e.event_type == "turn_aborted") {
            ++aborted;
            aborts.push_back(&e);
        }
    }

    // The largest group of repeated calls; a tie goes to the key that sorts last.
    std::map<std::string_view, std::vector<std::size_t>> groups;
    // Indices are pushed in ascending order, so the front of a group is its earliest call.
    for (std::size_t i = 0; i < calls.size(); ++i) groups[calls[i].key].push_back(i);
    const std::vector<std::size_t>* largest = nullptr;
    for (const auto& [key, members] : groups)
        if (!largest || members.size() >= largest->size()) largest = &members;
    const std::int64_t repeated = largest ? static_cast<std::int64_t>(largest->size()) : 0;

    std::int64_t rejected = 0, approved = 0;
    // Events without a decision, and decisions other than these two words in whatever case, count
    // on neither side.
    for (const auto& ev : input.telemetry_events) {
        if (!ev.decision) continue;
        const std::string d = ascii_lower(*ev.decision);
        if (d == "rejected") ++rejected;
        else if (d == "approved") ++approved;
    }

    const std::vector<std::string> user_turns = collect_turn_ids_for_user_events(input);

    SessionSentimentAnalysis out;
    auto& factors = out.frustration_factors;
    // Reaching three also means that largest is set, since repeated is 0 when there are no calls.
    if (repeated >= 3) {
        std::vector<std::string> refs;
        for (std::size_t k = 0; k < largest->size() && k < 5; ++k)
            refs.push_back(input.tool_calls[(*largest)[k]].call_id.value_or("unknown-call"));
        factors.push_back({"repeated_tool_calls",
                           fmt::format("{} repeated {} times with similar arguments.",
                                       calls[largest->front()].family, repeated),
                           std::move(refs)});
    }
    // Only words that read as a complaint or a correction count: a second prompt is the user
    // going on, not correcting.
    if (negative_texts > 0)
        factors.push_back({"user_corrections",
                           fmt::format("Detected {} negative/correction user message signals.", negative_texts),
                           user_turns});
    if (aborted > 0) {
        std::vector<std::string> refs;
        for (const auto* e : aborts) {
            // The cap counts references gathered, not aborts looked at, so an abort without a turn
            // id takes up no slot.
            if (refs.size() == 5) break;
            if (!is_blank(e->turn_id)) refs.push_back(*e->turn_id);
        }
        factors.push_back({"session_abandonment",
                           fmt::format("Captured {} interruption event(s) before turn completion.", aborted),
                           std::move(refs)});
    }
    // Two rejections fire this however many approvals there are; a single one fires it only with
    // no approval. So 2 against 10 counts, 1 against 0 counts, and 1 against 1 does not.
    if (rejected >= 2 || approved < rejected)
        factors.push_back({"high_rejection_ratio",
                           fmt::format("Tool decision rejections were high ({} rejected vs {} approved).",
                                       rejected, approved),
                           user_turns});

    // Each factor weighs one, whatever its own count, so this runs from 0 to 4.
    const auto negative = static_cast<std::int64_t>(factors.size());
    // Runs from 0 to 3. A session without interruptions and with no group of three or more
    // repeated calls earns one point by that alone, so an empty session scores 1 against 0.
    const std::int64_t positive = (positive_texts > 0 ? 1 : 0) + (repeated < 3 && aborted == 0 ? 1 : 0) +
                                  (approved > rejected && approved > 1 ? 1 : 0);

    // The factors are the signals that fired, nothing added to fill a list. Repeated calls alone
    // are one factor, so a session is only predicted negative when the user complained,
    // interrupted or rejected something as well.
    if (negative >= positive + 2) {
        // A complaint plus an interruption with nothing positive gives 2 against 0 and lands here.
        // At 2 against 1 neither branch sets a prediction, and sentiment_findings words an unset
        // one as unavailable.
        out.predicted_sentiment = "negative";
    } else if (positive >= negative + 2) {
        out.predicted_sentiment = "positive";
    }

    // The gap between the sides weighs most, and the total adds a little, up to four signals. 2
    // against 0 gives 0.45 + 0.24 + 0.10 = 0.79; 1 against 0 gives 0.62; 4 against 0 gives 1.13,
    // which is clamped to 0.95.
    const double confidence = 0.45 + 0.12 * static_cast<double>(std::llabs(positive - negative)) +
                              0.05 * static_cast<double>(std::min<std::int64_t>(positive + negative, 4));
    out.confidence_score = std::clamp(confidence, 0.35, 0.95);

    auto& moments = out.key_moments;
    // Interruptions come first and are limited to two, so the moments are grouped by kind and not
    // in time order.
    for (std::size_t k = 0; k < aborts.size() && k < 2; ++k) {
        const auto* e = aborts[k];
        std::string description = is_blank(e->reason)
                                      ? std::string("Turn interrupted before completion.")
                                      : fmt::format("Turn interrupted ({}).", *e->reason);
        moments.push_back({e->turn_id.value_or("unknown-turn"), "interruption", std::move(description)});
    }
    // Texts from messages stand before those from events, so the first hit is the first in that
    // order. One text with both flags can supply this moment and the next.
    auto first_negative = std::find_if(texts.begin(), texts.end(), [](const auto& t) { return t.negative; });
    if (first_negative != texts.end())
        moments.push_back({"user-message", "frustration_peak",
                           "User expressed frustration: " + rules::clip_preview(first_negative->text)});
    auto first_positive = std::find_if(texts.begin(), texts.end(), [](const auto& t) { return t.positive; });
    if (first_positive != texts.end())
        moments.push_back({"user-message", "smooth_completion",
                           "User signaled positive progress: " + rules::clip_preview(first_positive->text)});
    if (moments.size() > 5) moments.resize(5);

    out.interruption_metrics = {aborted, aborted, rejected};
    return out;
}

SessionSentimentAnalysis evaluate_session_sentiment_analysis(const AnalysisInput& input) {
    // Only the family and key of each call are read, so the other facts are not worked out.
    return rules::evaluate_sentiment(input, rules::describe_repetitions(input.tool_calls));
}

// Returns one to three findings in rule order: the prediction is reported even when unavailable,
// while interruptions and factors appear only when there are some.
std::vector<AnalysisFinding> rules::sentiment_findings(const SessionSentimentAnalysis& analysis) {
    std::vector<AnalysisFinding> out;
    const auto& prediction = analysis.predicted_sentiment;
    const std::string confidence = confidence_label(analysis.confidence_score);
    const bool negative = prediction && *prediction == "negative";
    const bool positive = prediction && *prediction == "positive";

    std::string evidence =
        prediction ? fmt::format("Predicted sentiment is {} (confidence {:.2f}).", *prediction,
                                 analysis.confidence_score)
                   : fmt::format("Predicted sentiment is unavailable (confidence {:.2f}).",
                                 analysis.confidence_score);
    out.push_back(make_finding(RuleId::Sent001, negative ? "high" : positive ? "low" : "medium", confidence,
                               std::move(evidence),
                               "Compare sentiment against noisy output and loop findings to prioritize "
                               "fixes that reduce user friction first."));

    const auto& m = analysis.interruption_metrics;
    // One stop together with one rejection stays medium; it takes more than one of the same kind
    // to reach high.
    if (m.total_stops > 0 || m.mid_generation_stops > 0 || m.tool_call_rejections > 0)
        out.push_back(make_finding(
            RuleId::Sent002, m.total_stops > 1 || m.tool_call_rejections > 1 ? "high" : "medium", confidence,
            fmt::format("Interruptions: {} total ({} mid-generation), {} tool-call rejections.", m.total_stops,
                        m.mid_generation_stops, m.tool_call_rejections),
            "Reduce long-running low-signal actions and introduce earlier checkpoints before users need to "
            "interrupt work."));

    if (!analysis.frustration_factors.empty()) {
        std::string joined;
        // Takes the first three in the order evaluate_sentiment pushes them: repeated calls,
        // corrections, interruptions, rejections. When all four fired, the rejections are left out
        // of the text.
        for (std::size_t k = 0; k < analysis.frustration_factors.size() && k < 3; ++k) {
            if (!joined.empty()) joined += ' ';
            joined += analysis.frustration_factors[k].description;
        }
        out.push_back(make_finding(RuleId::Sent003, negative ? "high" : "medium", confidence, std::move(joined),
                                   "Address the highest-frequency frustration factors before optimizing "
                                   "lower-impact technical metrics."));
    }
    return out;
}

}  // namespace quorvane
