// Rule set version one: the catalogue of fixed titles, categories and targets, and the
// evaluation order. Later rules read whether earlier ones fired, so the order is the contract.
#include <array>

#include "analysis/rules/rules_internal.h"

namespace quorvane {

namespace {

struct RuleInfo {
    std::string_view id;
    std::string_view title;
    std::string_view category;
    std::string_view target;
};

// Indexed by rules::RuleId.
constexpr std::array<RuleInfo, 15> kRules{{
    {"TOK-001", "Context window pressure is climbing", "context pressure", "developer habit"},
    {"MEM-001", "Always-loaded memory looks oversized", "memory bloat", "instruction/memory file"},
    {"MEM-002", "Loaded memory artifacts overlap heavily", "memory overlap", "instruction/memory files"},
    {"OUT-001", "One tool output dominated the session", "output spam", "command wrapper"},
    {"OUT-002", "The same noisy command kept repeating", "output spam", "command wrapper"},
    {"OUT-003", "Verbose validation kept rerunning at full scope", "validation noise", "validation command"},
    {"LOOP-001", "The session stayed in a dead-end retry loop", "retry loop", "session strategy"},
    {"TOOL-001", "Broad repo search stayed broad for too long", "tool misuse", "search strategy"},
    {"TOOL-002", "Large file contents were dumped before excerpt-first inspection", "tool misuse",
     "inspection strategy"},
    {"TOK-002", "Reasoning burn stayed high while progress looked repetitive", "token usage",
     "session strategy"},
    {"DEF-001", "A costly repo default appears to be repeating across sessions", "expensive defaults",
     "repo default"},
    {"DEF-002", "A Spark or fast Codex mode appears to be active", "expensive defaults",
     "local Codex config"},
    {"SENT-001", "Conversation sentiment pattern detected", "conversation_sentiment", "session experience"},
    {"SENT-002", "Interruption and cancellation pressure observed", "conversation_sentiment",
     "interaction flow"},
    {"SENT-003", "Frustration factors extracted from the conversation", "conversation_sentiment",
     "session strategy"},
}};

// An absent finding adds nothing, so rules that did not fire leave no gap in the result.
void append(std::vector<AnalysisFinding>& out, std::optional<AnalysisFinding> finding) {
    if (finding) out.push_back(std::move(*finding));
}

void append(std::vector<AnalysisFinding>& out, std::vector<AnalysisFinding> findings) {
    for (auto& f : findings) out.push_back(std::move(f));
}

}  // namespace

// Rules supply only what varies from case to case; id, title, category and target come from the
// catalogue.
AnalysisFinding rules::make_finding(RuleId rule, std::string severity, std::string confidence,
                                    std::string evidence, std::string recommendation) {
    // The enum value is the row number, so RuleId and kRules must keep the same order. A value
    // inserted in one but not the other would give the later rules the wrong titles, and the
    // compiler would not notice.
    const RuleInfo& info = kRules[static_cast<std::size_t>(rule)];
    // The fields are filled by position, and all of them are strings, so a swapped pair would
    // still compile.
    return AnalysisFinding{std::string(info.id),       std::string(info.title),
                           std::string(info.category), std::move(severity),
                           std::move(confidence),      std::string(info.target),
                           std::move(evidence),        std::move(recommendation)};
}

// Findings come out in the order the rules run. What later rules need from earlier ones is passed
// as flags and one count, so moving a rule changes both the result order and possibly what its
// successors can see.
std::vector<AnalysisFinding> evaluate_codex_v1_findings(const AnalysisInput& input) {
    using namespace rules;
    // The context keeps a reference to input, not a copy, and computes the facts of both call
    // lists up front so that no rule has to lower or search the texts again.
    const RuleContext ctx{input, describe_calls(input.tool_calls), describe_calls(input.noisy_tool_calls)};

    std::vector<AnalysisFinding> out;
    append(out, evaluate_tok001(ctx));
    auto mem001 = evaluate_mem001(ctx);
    // Read before the move below, which would leave mem001 without its findings and make the rule
    // look as if it had not fired.
    const bool mem001_fired = !mem001.empty();
    append(out, std::move(mem001));
    auto mem002 = evaluate_mem002(ctx);
    const bool mem002_fired = mem002.has_value();
    append(out, std::move(mem002));
    append(out, evaluate_out001(ctx));
    auto out002 = evaluate_out002(ctx);
    const bool out002_fired = out002.has_value();
    append(out, std::move(out002));
    auto out003 = evaluate_out003(ctx);
    const bool out003_fired = out003.has_value();
    append(out, std::move(out003));
    auto loop001 = evaluate_loop001(ctx);
    const bool loop001_fired = loop001.has_value();
    append(out, std::move(loop001));
    // Counted apart from TOOL-001 because TOOL-002 takes the number itself, whether or not
    // TOOL-001 fires.
    const std::int64_t broad_searches = count_broad_searches(ctx);
    auto tool001 = evaluate_tool001(ctx);
    const bool tool001_fired = tool001.has_value();
    append(out, std::move(tool001));
    append(out, evaluate_tool002(ctx, broad_searches));
    // Any one of the three repetition rules is enough to let TOK-002 look at the reasoning tokens.
    append(out, evaluate_tok002(ctx, out002_fired || out003_fired || loop001_fired));
    // The three flags are matched to the fields by position: validation wrappers, broad search,
    // always-loaded instructions. Either memory rule enables the third. All are bool, so a changed
    // order would go unnoticed by the compiler.
    append(out, evaluate_def001(ctx, DefaultCandidates{out003_fired, tool001_fired,
                                                       mem001_fired || mem002_fired}));
    append(out, evaluate_def002(ctx));
    // Reuses the facts already computed for the session's calls and comes last, so sentiment
    // findings follow the waste findings.
    append(out, sentiment_findings(evaluate_sentiment(input, ctx.calls)));
    return out;
}

}  // namespace quorvane
