// The text tests every rule shares, and the per-call facts built from them once per evaluation.
#include <array>

#include "analysis/rules/rules_internal.h"
#include "core/text.h"
#include "models/view_records.h"

namespace quorvane {

namespace {

// These are matched as plain substrings of lowercased text, so a marker written with a capital
// letter would match nothing.
constexpr std::array<std::string_view, 12> kNoisyMarkers{
    "warning", "error", "trace", "diagnostic", "build", "test",
    "lint", "check", "cargo", "dotnet", "npm", "bun"};

// The first entry found wins, in list order and not by position in the command: "cat a | grep b"
// belongs to "grep". "pnpm test" has to stay ahead of "npm test", which is a substring of it. The
// trailing space on short names keeps "cat " from matching "category"; family_of trims it off
// again.
constexpr std::array<std::string_view, 21> kCommandFamilies{
    "bun run build", "bun test",  "bun run test", "cargo test", "cargo build", "cargo check",
    "dotnet test",   "dotnet build", "pnpm test", "npm test",   "npm run build", "pnpm lint",
    "rg ",           "grep ",     "find ",        "fd ",        "ls ",           "cat ",
    "sed -n",        "head -n",   "tail -n"};

// " -t" has no closing space, so it also accepts a joined value such as " -tpy", while " -g "
// needs a space on both sides.
constexpr std::array<std::string_view, 8> kNarrowingMarkers{
    ".rs", ".ts", ".vue", ".md", "--glob", " -g ", " --type", " -t"};

constexpr std::array<std::string_view, 4> kValidationMarkers{"build", "test", "lint", "check"};
constexpr std::array<std::string_view, 7> kTargetedMarkers{
    "--filter", "--test", "--grep", " treenode-filter", "/tests/", ".spec.", ".test."};
// These are compared with whole words in names_search_tool, unlike the other lists, which are
// searched for as substrings.
constexpr std::array<std::string_view, 5> kSearchWords{"rg", "grep", "find", "fd", "ls"};
constexpr std::array<std::string_view, 4> kEditMarkers{"apply_patch", "write_file", "edit", "diff"};

// The size limits are inclusive: an output of 5120 bytes can be a validation run, one of 5119
// cannot.
constexpr std::int64_t kValidationMinBytes = 5120;
constexpr std::int64_t kBroadSearchMinBytes = 3072;
constexpr std::int64_t kFileDumpMinBytes = 4096;

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& needles) {
    for (auto needle : needles)
        if (text.find(needle) != std::string_view::npos) return true;
    return false;
}

// The newline between the parts keeps a marker from matching across a border, for example half in
// the tool name and half in the arguments. The arguments must arrive already lowercased; only the
// name and the excerpt are lowered here.
std::string normalized_text(const AnalysisToolCall& call, const std::string& lowered_arguments) {
    std::string out = to_lower(call.tool_name);
    out += '\n';
    out += lowered_arguments;
    out += '\n';
    out += to_lower(call.output_excerpt);
    return out;
}

// When no family occurs in the arguments, the tool name stands in, in its original case.
std::string family_of(const AnalysisToolCall& call, std::string_view lowered_arguments) {
    for (auto family : kCommandFamilies)
        if (lowered_arguments.find(family) != std::string_view::npos) return std::string(trim(family));
    return call.tool_name;
}

// Two calls count as the same command when their keys are equal. Each digit becomes one '#', so
// "head -n 20" and "head -n 40" share a key, but "head -n 5" does not, because the number of
// digits still counts. Whitespace is collapsed, so spacing alone does not separate calls: "ls  v1"
// gives "ls|ls v#".
std::string key_of(std::string_view family, std::string_view lowered_arguments) {
    std::string digits_masked(lowered_arguments);
    for (char& c : digits_masked)
        if (c >= '0' && c <= '9') c = '#';
    std::string key(family);
    key += '|';
    key += rules::collapse_whitespace(digits_masked);
    return key;
}

// Hyphen and underscore belong to a word, which is what keeps "ls-files" from being split into
// "ls" and "files". Capitals are not covered, so callers pass lowercased text.
bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// A search tool counts only as a word of its own: "cargo", "merge" or "tools" hold no search,
// and neither does "--find" or "ls-files".
bool names_search_tool(std::string_view lowered) {
    std::size_t i = 0;
    while (i < lowered.size()) {
        if (!is_word_char(lowered[i])) {
            ++i;
            continue;
        }
        // Takes the longest run of word characters, so the comparison below sees whole words; the
        // size test also ends a word that runs to the end of the text.
        std::size_t start = i;
        while (i < lowered.size() && is_word_char(lowered[i])) ++i;
        const std::string_view word = lowered.substr(start, i - start);
        for (auto tool : kSearchWords)
            if (word == tool) return true;
    }
    return false;
}

// A single slash is enough, so "rg foo src/app" is narrowed by its path alone, while "rg foo" is
// not.
bool narrowed(std::string_view lowered) {
    return lowered.find('/') != std::string_view::npos || contains_any(lowered, kNarrowingMarkers);
}

// A "tail -n" that is not the start of "tail -n +1" limits what is shown.
bool has_limiting_tail(std::string_view lowered) {
    constexpr std::string_view tail = "tail -n";
    // Each occurrence is checked, so a whole-file tail does not hide a limiting one later in the
    // command. The 10 is the length of "tail -n +1"; substr stops at the end of the text, so a
    // shorter remainder differs and counts as limiting.
    for (auto pos = lowered.find(tail); pos != std::string_view::npos; pos = lowered.find(tail, pos + 1))
        if (lowered.substr(pos, 10) != "tail -n +1") return true;
    return false;
}

// First looks for a command that prints whole files, then lets any range tool overrule it: "cat
// a.txt" is a dump, "cat a.txt | head -n 5" is not. The interpreters need a read call as well as
// their name, and "readfile" is spelled in lowercase because readFile has already been lowered.
bool dumps_file(std::string_view lowered) {
    bool dump = lowered.find("cat ") != std::string_view::npos ||
                lowered.find("bat ") != std::string_view::npos ||
                lowered.find("tail -n +1") != std::string_view::npos ||
                (lowered.find("python ") != std::string_view::npos &&
                 lowered.find("read_text(") != std::string_view::npos) ||
                (lowered.find("node ") != std::string_view::npos &&
                 lowered.find("readfile") != std::string_view::npos);
    if (!dump) return false;
    bool ranged = lowered.find("sed -n") != std::string_view::npos ||
                  lowered.find("head -n") != std::string_view::npos ||
                  lowered.find("nl -ba") != std::string_view::npos || has_limiting_tail(lowered);
    return !ranged;
}

// Decodes one UTF-8 scalar at i (advancing i); invalid bytes decode as themselves.
char32_t next_scalar(std::string_view s, std::size_t& i) {
    auto c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text is taken as one byte, which keeps the loop below
    // from reading past the end.
    if (i + len > s.size()) len = 1;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    return cp;
}

// No-break spaces (0xA0, 0x202F) count as white space too; the zero-width space 0x200B lies just
// past the 0x2000 to 0x200A range and does not.
bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

}  // namespace

std::string rules::collapse_whitespace(std::string_view text) {
    std::string out;
    // The result never outgrows the input, since each space written replaces at least one byte of
    // white space.
    out.reserve(text.size());
    bool pending_space = false;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t start = i;
        char32_t cp = next_scalar(text, i);
        if (is_white_space(cp)) {
            // A space is only noted here and written before the next visible character. Leading
            // white space is dropped because out is still empty, and trailing white space because
            // nothing follows to write it.
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out += ' ';
        pending_space = false;
        // Copies the original bytes, not the decoded value, so everything except white space comes
        // through unchanged.
        out.append(text.substr(start, i - start));
    }
    return out;
}

std::string normalized_tool_text(const AnalysisToolCall& call) {
    return normalized_text(call, to_lower(call.arguments_json));
}

bool looks_noisy(const AnalysisToolCall& call) {
    return contains_any(normalized_tool_text(call), kNoisyMarkers);
}

std::string display_command_family(const AnalysisToolCall& call) {
    return family_of(call, to_lower(call.arguments_json));
}

// Built from the same two steps as repetition_facts, so it equals the key in CallFacts for the
// same call.
std::string repetition_key(const AnalysisToolCall& call) {
    auto lowered = to_lower(call.arguments_json);
    return key_of(family_of(call, lowered), lowered);
}

bool search_scope_is_narrowed(std::string_view text) { return narrowed(to_lower(text)); }

// The namespace must be spelled out: inside rules, the bare name would find this one-argument
// function and not the two-argument one from quorvane.
std::string rules::clip_preview(std::string_view text) { return quorvane::clip_preview(text, 120); }

namespace {

// The facts a call's repetition is judged by: its lowered arguments, family and repetition key.
rules::CallFacts repetition_facts(const AnalysisToolCall& call) {
    rules::CallFacts facts;
    facts.lowered_arguments = to_lower(call.arguments_json);
    facts.family = family_of(call, facts.lowered_arguments);
    facts.key = key_of(facts.family, facts.lowered_arguments);
    return facts;
}

}  // namespace

// Texts are tested at two widths: noisy, validation, broad_search and edit_like look at tool name,
// arguments and output excerpt together, while narrowed, targeted and file_dump look at the
// arguments alone.
rules::CallFacts rules::describe_call(const AnalysisToolCall& call) {
    CallFacts facts = repetition_facts(call);
    const std::string normalized = normalized_text(call, facts.lowered_arguments);
    // This view points into facts, so lowered_arguments must not be changed while the tests below
    // still run.
    const std::string_view args = facts.lowered_arguments;
    facts.noisy = contains_any(normalized, kNoisyMarkers);
    // Has to be set before broad_search, which reads it.
    facts.narrowed = narrowed(args);
    facts.validation =
        call.output_bytes >= kValidationMinBytes && contains_any(normalized, kValidationMarkers);
    facts.targeted = contains_any(args, kTargetedMarkers);
    facts.broad_search = call.output_bytes >= kBroadSearchMinBytes &&
                         names_search_tool(normalized) && !facts.narrowed;
    facts.file_dump = call.output_bytes >= kFileDumpMinBytes && dumps_file(args);
    facts.edit_like = contains_any(normalized, kEditMarkers);
    return facts;
}

// Entry i describes calls[i]. The rules use one index for both lists, so no call may be skipped or
// reordered here.
std::vector<rules::CallFacts> rules::describe_calls(const std::vector<AnalysisToolCall>& calls) {
    std::vector<CallFacts> out;
    out.reserve(calls.size());
    for (const auto& call : calls) out.push_back(describe_call(call));
    return out;
}

std::vector<rules::CallFacts> rules::describe_repetitions(const std::vector<AnalysisToolCall>& calls) {
    std::vector<CallFacts> out;
    out.reserve(calls.size());
    for (const auto& call : calls) out.push_back(repetition_facts(call));
    return out;
}

}  // namespace quorvane
