/*
 * Works out which command a tool call really runs, names its program, intent, category and shape,
 * and builds masked texts of command lines. Arguments are parsed, flattened to one line and
 * stripped of shell wrappers, here-document bodies and leading cd steps before the tokens are
 * classified. Refreshing stored columns runs the same derivation and then decides whether the old
 * or the new value stays. Redaction and signatures share one pattern table, built on first use and
 * applied in order, where later patterns leave alone the placeholders written by earlier ones.
 */
#include "codex/command_intent.h"

#include <algorithm>
#include <array>
#include <memory>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "core/json.h"
#include "core/text.h"

namespace quorvane {
namespace {

// Programs that run another command given in their arguments. timeout is tested beside this list
// because it also takes a limit before that command.
constexpr std::array<std::string_view, 9> kWrappers = {"env",    "sudo",   "time",    "nice",   "nohup",
                                                       "noglob", "stdbuf", "command", "builtin"};
constexpr std::array<std::string_view, 6> kShells = {"sh", "zsh", "ksh", "bash", "fish", "dash"};
// For these the word after the program joins the intent, giving "cargo test" rather than "cargo";
// gh takes two words and is handled apart.
constexpr std::array<std::string_view, 11> kOneSubcommandPrograms = {
    "go", "git", "npm", "bun", "pnpm", "yarn", "helm", "cargo", "dotnet", "docker", "kubectl"};

struct CategoryWords {
    std::string_view category;
    std::vector<std::string_view> words;
};

// Matched exactly against the first word of an intent, rows in order. Tool names such as
// spawn_agent stand here too, because infer_tool_category classifies the tool name when there is
// no intent. git and gh are decided before this table is reached.
const std::vector<CategoryWords>& category_table() {
    static const std::vector<CategoryWords> table = {
        {"read", {"jq", "pwd", "cat", "bat", "sed", "awk", "date", "head", "tail", "less"}},
        // An edit is a write whichever form carries it: the apply_patch tool, or the program of the
        // same name in a shell call (`apply_patch <<'PATCH' ...`).
        {"write", {"rm", "mv", "cp", "tee", "rmdir", "echo", "touch", "mkdir", "chmod", "chown", "apply_patch"}},
        {"discover", {"rg", "fd", "ls", "grep", "find", "tree", "glob"}},
        {"execute", {"go", "sh", "zsh", "bash", "npm", "mvn", "bun", "node", "perl", "pnpm", "yarn",
                     "make", "jest", "helm", "cargo", "cmake", "maven", "gradle", "pytest", "vitest",
                     "python", "dotnet", "docker", "kubectl"}},
        {"orchestrate", {"cd", "vezi.sh", "send_input", "wait_agent", "write_stdin", "update_plan",
                         "spawn_agent", "close_agent", "resume_agent", "request_user_input"}},
        {"browse", {"open", "xdg-open"}},
    };
    return table;
}

template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& list) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// Words separated by Unicode white space.
std::vector<std::string_view> whitespace_words(std::string_view text) {
    std::vector<std::string_view> out;
    while (true) {
        text = trim_start(text);
        if (text.empty()) break;
        // The end of the word is where trimming the rest would start.
        std::size_t end = 0;
        while (end < text.size()) {
            std::string_view rest = text.substr(end);
            std::string_view trimmed = trim_start(rest);
            if (trimmed.size() != rest.size()) break;
            // advance one UTF-8 character
            unsigned char c = static_cast<unsigned char>(text[end]);
            // The lead byte gives the length of the character, so the scan does not test for white
            // space in the middle of one.
            std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
            end += len;
        }
        // A character cut short at the end of the text, such as a lone 0xE2 counted as three
        // bytes, carries end past the last byte, and the substr that follows would throw for such
        // a position.
        end = std::min(end, text.size());
        out.push_back(text.substr(0, end));
        text = text.substr(end);
    }
    return out;
}

bool is_blank(const std::optional<std::string>& v) { return !v || trim(*v).empty(); }

bool is_shell_word(std::string_view intent) {
    const std::string lowered = to_lower(trim(intent));
    for (std::string_view shell : {"sh", "zsh", "ksh", "bash", "fish", "dash"})
        if (lowered == shell) return true;
    return false;
}

// Words that stand in front of a program: as a stored intent they suggest that the prefix was
// taken for the command.
bool is_prefix_word(std::string_view intent) {
    const std::string lowered = to_lower(trim(intent));
    return lowered == "cd" || lowered == "timeout" || is_one_of(std::string_view(lowered), kWrappers);
}

// Whether `intent` is one word of the command that comes before its program word.
bool precedes_program(std::string_view command_text, std::string_view program_word, std::string_view intent) {
    const std::string word = to_lower(trim(intent));
    if (word.empty()) return false;
    for (const auto& w : tokenize_shell_words(command_text)) {
        const std::string normalized = normalize_command_token(w);
        // Tested before the match below, so an intent equal to the program word does not count as
        // preceding it. In `time -f %e make` the word "%e" is met before "make" and gives true.
        if (normalized == program_word) return false;
        if (normalized == word) return true;
    }
    return false;
}

// Presence is what counts: a value that holds an empty string is taken, and the later candidates
// are not looked at.
std::optional<std::string> first_present(std::initializer_list<const std::optional<std::string>*> candidates) {
    for (const auto* c : candidates)
        if (*c) return **c;
    return std::nullopt;
}

}  // namespace

// Splits at spaces and tabs outside quotes and drops the quotes and escaping backslashes, with no
// expansion: `git commit -m "a b"` gives four words, the last being "a b". Operators are not split
// off, so `a|b` is one word while `a | b` is three. A newline stays inside its word, and an empty
// quoted word yields nothing.
std::vector<std::string> tokenize_shell_words(std::string_view text) {
    std::vector<std::string> words;
    std::string current;
    bool in_single = false, in_double = false, escape = false;
    for (char c : text) {
        if (escape) {
            current.push_back(c);
            escape = false;
        } else if (c == '\\') {
            // Within single quotes a backslash is an ordinary character; elsewhere, double quotes
            // included, it makes the next character literal.
            if (in_single) current.push_back(c);
            else escape = true;
        } else if (c == '"') {
            if (in_single) current.push_back(c);
            else in_double = !in_double;
        } else if (c == '\'') {
            if (in_double) current.push_back(c);
            else in_single = !in_single;
        } else if (c == ' ' || c == '\t') {
            if (in_single || in_double) {
                current.push_back(c);
            } else if (!current.empty()) {
                words.push_back(std::move(current));
                current.clear();
            }
        } else {
            current.push_back(c);
        }
    }
    // An unclosed quote is no error: what was gathered so far becomes the last word. Arguments
    // that were cut off can end that way.
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

// Reduces a token to the bare lowercase name used for comparisons: "/usr/bin/Git" becomes "git"
// and "./build.sh" becomes "build.sh". The result can be empty, as for "./", so callers that need
// a word must test it.
std::string normalize_command_token(std::string_view token) {
    while (!token.empty() && token.front() == '"') token.remove_prefix(1);
    while (!token.empty() && token.back() == '"') token.remove_suffix(1);
    while (!token.empty() && token.front() == '\'') token.remove_prefix(1);
    while (!token.empty() && token.back() == '\'') token.remove_suffix(1);
    if (token.empty()) return {};
    if (starts_with(token, "./")) token.remove_prefix(2);
    if (contains(token, "/")) {
        auto name = last_path_component(token);
        return to_lower(name ? *name : token);
    }
    return to_lower(token);
}

namespace {

// The options of a wrapper that take a value: its short letters and its long names.
struct ValueOptions {
    std::string_view wrapper;
    std::string_view letters;
    // Written without the leading dashes, which the lookup strips from the option.
    std::vector<std::string_view> long_names;
};

const std::vector<ValueOptions>& value_options() {
    static const std::vector<ValueOptions> table = {
        {"sudo", "ugCDprtTU",
         {"user", "group", "close-from", "chdir", "prompt", "role", "type", "command-timeout", "other-user"}},
        {"env", "uCS", {"unset", "chdir", "split-string"}},
        {"time", "fo", {"format", "output"}},
        {"nice", "n", {"adjustment"}},
        {"timeout", "sk", {"signal", "kill-after"}},
        {"stdbuf", "ioe", {"input", "output", "error"}},
    };
    return table;
}

// Whether the wrapper's option word leaves its value to the next word: `-u` (also the last of a
// cluster such as `-Eu`) or `--user`, but not `-uroot` or `--user=root`.
bool wrapper_option_takes_value(std::string_view wrapper, std::string_view option) {
    const ValueOptions* row = nullptr;
    for (const auto& r : value_options())
        if (r.wrapper == wrapper) row = &r;
    // Wrappers without a row, such as nohup or command, have no option here that takes a value, so
    // a dash word after them is skipped alone.
    if (!row) return false;
    if (starts_with(option, "--")) {
        std::string_view name = option.substr(2);
        if (contains(name, "=")) return false;
        return std::find(row->long_names.begin(), row->long_names.end(), name) != row->long_names.end();
    }
    // The first value letter settles the cluster, as whatever follows it is its value. In `-Eu`
    // the u is last and the next word is the value; in `-uroot` the u is followed by "root", so
    // nothing more is consumed.
    for (std::size_t i = 1; i < option.size(); ++i)
        if (row->letters.find(option[i]) != std::string_view::npos) return i + 1 == option.size();
    return false;
}

// timeout's limit: a number with an optional unit (30, 1.5, 10s, 5m).
bool is_duration_word(std::string_view word) {
    if (word.empty()) return false;
    std::size_t digits = 0;
    while (digits < word.size() && ((word[digits] >= '0' && word[digits] <= '9') || word[digits] == '.')) ++digits;
    if (digits == 0) return false;
    std::string_view unit = word.substr(digits);
    return unit.empty() || unit == "s" || unit == "m" || unit == "h" || unit == "d";
}

}  // namespace

// Gives the index of the word that names the program, passing over wrappers, their options and
// values, and NAME=value assignments. For `sudo -u me FOO=1 git status`, sudo becomes the wrapper,
// -u asks for a value, "me" is consumed, FOO=1 is skipped and index 4, "git", is returned. A line
// of nothing but such prefixes gives no index.
std::optional<std::size_t> command_index_for_tokens(const std::vector<std::string>& words) {
    // The wrapper whose options may follow; `timeout` also takes its limit before the command.
    std::string wrapper;
    bool value_next = false, limit_next = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string_view trimmed = trim(words[i]);
        std::string normalized = normalize_command_token(trimmed);
        // This test must come first: an option's value may itself look like an option, an
        // assignment or a wrapper, as in `sudo -u env ls`, and has to be consumed unread.
        if (value_next) {
            value_next = false;
            continue;
        }
        // limit_next is left set here, so in `timeout -s KILL 10s make` the limit is still
        // recognised after the option and its value.
        if (!wrapper.empty() && starts_with(trimmed, "-")) {
            value_next = wrapper_option_takes_value(wrapper, trimmed);
            continue;
        }
        if (limit_next) {
            limit_next = false;
            // A word that is not a duration falls through and is judged like the others, so a
            // missing limit does not swallow the program.
            if (is_duration_word(trimmed)) continue;
        }
        if (is_one_of(normalized, kWrappers) || normalized == "timeout") {
            // The latest wrapper replaces the one before, so in `sudo nice -n 5 make` the option
            // is looked up for nice, not for sudo.
            wrapper = normalized;
            limit_next = normalized == "timeout";
            continue;
        }
        if (contains(trimmed, "=") && !starts_with(trimmed, "-")) continue;
        return i;
    }
    return std::nullopt;
}

// Gives the k-th word after the program as a possible subcommand. An option in that place yields
// nothing instead of being skipped, so `git -C dir log` keeps the plain intent "git".
std::optional<std::string> derive_operation_intent(const std::vector<std::string>& words,
                                                   std::size_t program_index, std::size_t k) {
    std::size_t at = program_index + k;
    if (at >= words.size()) return std::nullopt;
    std::string word = normalize_command_token(words[at]);
    if (word.empty() || starts_with(word, "-")) return std::nullopt;
    return word;
}

// Classifies by the first words of text, which is the intent; words and program_index serve just
// the pipe rule at the end. infer_tool_category has no tokens and passes an empty list, which
// switches that rule off.
std::string classify_intent_category(const std::vector<std::string>& words,
                                     std::size_t program_index, std::string_view text) {
    std::vector<std::string_view> parts = whitespace_words(text);
    std::string_view w = parts.empty() ? std::string_view() : parts.front();
    if (w == "git") {
        std::string_view second = parts.size() > 1 ? parts[1] : std::string_view();
        static const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> git = {
            {"read", {"log", "show", "diff", "status", "branch"}},
            {"write", {"add", "tag", "merge", "reset", "commit", "rebase", "switch", "revert", "restore",
                       "checkout", "cherry-pick"}},
            {"discover", {"grep", "ls-files"}},
            {"external-act", {"push", "pull", "fetch", "clone", "ls-remote"}},
        };
        for (const auto& [category, list] : git)
            if (std::find(list.begin(), list.end(), second) != list.end()) return std::string(category);
        // A bare git or a subcommand outside the lists counts as execute, not as "other".
        return "execute";
    }
    if (w == "gh") {
        // The last word decides: "gh pr view" is discover, "gh pr create" is external-act. parts
        // cannot be empty here, since its first word has just matched.
        std::string_view last = parts.back();
        if (last == "status" || last == "checks" || last == "view" || last == "list") return "discover";
        return "external-act";
    }
    if (starts_with(w, "vezi-")) return "orchestrate";
    for (const auto& row : category_table())
        if (std::find(row.words.begin(), row.words.end(), w) != row.words.end())
            return std::string(row.category);
    // An unknown program followed by at least one more word, in a line with "|" as a word of its
    // own, counts as reading. It is the last resort, so a program found in the tables keeps its
    // category even in a pipeline.
    if (program_index + 1 < words.size() &&
        std::find(words.begin(), words.end(), std::string("|")) != words.end())
        return "read";
    return "other";
}

// Recomputes the intent and category of a stored call from its arguments. Tools that run commands
// get a fresh derivation weighed against the stored values; for the others just the category may
// change.
StoredIntentColumns refresh_stored_intent_columns(std::string_view tool_name, std::string_view arguments_json,
                                                  const StoredIntentColumns& stored,
                                                  const std::optional<std::string>& extracted_command,
                                                  const std::optional<std::string>& command_category) {
    if (tool_name != "exec_command" && !runs_argv_commands(tool_name)) {
        // Another tool keeps its intent; a blank or "other" category is inferred again (an
        // apply_patch edit stored as "other" is a write).
        StoredIntentColumns out = stored;
        if (is_blank(stored.intent_category) || to_lower(trim(*stored.intent_category)) == "other") {
            // The views borrow from the optionals passed in, which outlive the call below.
            auto view = [](const std::optional<std::string>& v) -> std::optional<std::string_view> {
                if (!v) return std::nullopt;
                return std::string_view(*v);
            };
            out.intent_category = infer_tool_category(tool_name, view(stored.operation_intent), view(command_category),
                                                      view(stored.intent_category));
        }
        return out;
    }
    // Holds nothing when the arguments do not parse or name no command. The tests below that need
    // it are then false, and a stored intent is questioned only when it is blank or a shell name.
    const auto derived = derive_tool_command_intent(tool_name, arguments_json);
    std::optional<std::string> derived_intent, derived_category;
    if (derived) {
        derived_intent = derived->operation_intent;
        derived_category = derived->intent_category;
    }
    // A stored intent gives way when it is blank, names a shell, is the bare program while a
    // longer intent is now known ("git" against "git status"), or names a word in front of the
    // program. Another intent that merely differs from the derived one stays.
    const bool replace_intent =
        is_blank(stored.operation_intent) || is_shell_word(*stored.operation_intent) ||
        (derived && trim(*stored.operation_intent) == derived->program_word &&
         derived->operation_intent != derived->program_word) ||
        // Older capture took a leading `cd DIR &&`, a wrapper such as `timeout`, or a wrapper's
        // option value (`time -f %e`), for the program.
        (derived && is_prefix_word(*stored.operation_intent) && derived->program_word != trim(*stored.operation_intent)) ||
        (derived && trim(*stored.operation_intent) != derived->operation_intent &&
         precedes_program(derived->command_text, derived->program_word, *stored.operation_intent));
    StoredIntentColumns out;
    // The list order is the preference. Where replacement was wanted but nothing could be derived,
    // the stored intent comes back, and the extracted command is the last resort.
    out.operation_intent =
        replace_intent ? first_present({&derived_intent, &stored.operation_intent, &extracted_command})
                       : first_present({&stored.operation_intent, &derived_intent, &extracted_command});

    // "other" from the classifier means it does not know the command; it must not overwrite a
    // category it cannot name, or a row inferred "execute" at one start would go back to "other"
    // at the next and flip at every start. What the classifier names wins; else a known stored
    // category stays; else the category is inferred from the intent. Applying this to its own
    // result changes nothing, and a call as the capture stores it now is left as it is.
    const bool derived_knows = !is_blank(derived_category) && trim(*derived_category) != "other";
    const bool stored_known = !is_blank(stored.intent_category) && to_lower(trim(*stored.intent_category)) != "other";
    if (derived_knows) {
        out.intent_category = derived_category;
    } else if (stored_known) {
        out.intent_category = stored.intent_category;
    } else {
        auto view = [](const std::optional<std::string>& v) -> std::optional<std::string_view> {
            if (!v) return std::nullopt;
            return std::string_view(*v);
        };
        // Inferred from the intent chosen above rather than the stored one, so the two columns
        // describe the same command; out.operation_intent must therefore be set first.
        out.intent_category = infer_tool_category(tool_name, view(out.operation_intent), view(command_category),
                                                  view(stored.intent_category));
    }
    return out;
}

// Tries its sources in order: a known intent_category is returned as it is, then the intent is
// classified, or the tool name when the intent is blank, and command_category is asked only when
// the classifier answers "other". A call of apply_patch without an intent thus becomes "write".
std::string infer_tool_category(std::string_view tool_name,
                                std::optional<std::string_view> operation_intent,
                                std::optional<std::string_view> command_category,
                                std::optional<std::string_view> intent_category) {
    if (intent_category) {
        std::string_view t = trim(*intent_category);
        if (!t.empty() && t != "other") return std::string(t);
    }
    std::string_view text = tool_name;
    if (operation_intent) {
        std::string_view t = trim(*operation_intent);
        if (!t.empty()) text = t;
    }
    std::string c = classify_intent_category({}, 0, text);
    if (c == "other") {
        if (command_category) {
            std::string_view t = trim(*command_category);
            if (!t.empty() && t != "other") return std::string(t);
        }
        return "other";
    }
    return c;
}

namespace {

// Declared ahead because the derivations below call it, while its body follows the helpers it
// uses.
std::optional<CommandIntentMetadata> classify_command_text(std::string text);

bool is_plain_shell_word(std::string_view word) {
    // An empty word is not plain, so quote_shell_word writes it as '' and it does not vanish from
    // the joined line.
    if (word.empty()) return false;
    for (char c : word) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
        if (!plain) return false;
    }
    return true;
}

// A word as a shell would need it written to read it back whole: single quotes around anything
// beyond the plain characters, with an inner single quote closed, escaped and reopened.
std::string quote_shell_word(std::string_view word) {
    if (is_plain_shell_word(word)) return std::string(word);
    std::string out = "'";
    for (char c : word) {
        // The word it's comes out as 'it'\''s': the quote closes, an escaped quote follows, and a
        // new quoted part begins.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    out += '\'';
    return out;
}

// An argument vector as one command line: the script of `[sh|bash|zsh, -lc|-c, SCRIPT]`, else the
// words joined with spaces, each quoted as a shell word where it needs to be. Nothing unless it
// is a non-empty array of strings.
std::optional<std::string> command_text_of_argv(const Json& command) {
    if (!command.is_array() || command.empty()) return std::nullopt;
    std::vector<std::string_view> words;
    for (const Json& item : command) {
        // One item that is not a string refuses the whole vector, since leaving it out would
        // describe a different command.
        if (!item.is_string()) return std::nullopt;
        words.push_back(item.get_ref<const std::string&>());
    }
    // The usual `bash -lc SCRIPT` form: the script is the command, not a quoted copy of it.
    if (words.size() == 3 && (words[0] == "sh" || words[0] == "bash" || words[0] == "zsh") &&
        (words[1] == "-lc" || words[1] == "-c"))
        return std::string(words[2]);
    // The vector ["git","commit","-m","a b"] becomes git commit -m 'a b', which
    // tokenize_shell_words splits back into the same four words. A shell call with more than three
    // words also comes this way and is unwrapped later by classify_command_text.
    std::string text;
    for (std::string_view w : words) {
        if (!text.empty()) text += ' ';
        text += quote_shell_word(w);
    }
    return text;
}

}  // namespace

namespace {

// Stored arguments are cut at a few thousand characters, the cut marked; a long command (a
// patch in a here-document) is then a JSON text that stops inside its command string. Closing
// the string and what is open around it gives back the command up to the cut.
Result<Json> parse_arguments(std::string_view arguments_json) {
    auto parsed = parse_json(arguments_json);
    // Repair is tried only when the text fails to parse and ends with the marker; whenever it is
    // given up, the first parse error is what the caller gets.
    if (parsed || !ends_with(arguments_json, kTruncatedMarker)) return parsed;
    std::string text(arguments_json.substr(0, arguments_json.size() - kTruncatedMarker.size()));
    // Holds the closing characters still owed, innermost last, which is why they are appended in
    // reverse. Brackets inside strings are not counted.
    std::vector<char> open;
    bool in_string = false, escape = false;
    std::size_t escape_at = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (escape) escape = false;
            else if (c == '\\') { escape = true; escape_at = i; }
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            open.push_back(c == '{' ? '}' : ']');
        } else if (c == '}' || c == ']') {
            // A closer with nothing open means the text was malformed before the cut, so closing
            // it would not help.
            if (open.empty()) return parsed;
            open.pop_back();
        }
    }
    // A cut outside a string may fall after a comma, a colon or half a literal, where adding
    // closers does not give back a value, so it is not repaired.
    if (!in_string) return parsed;
    // A cut inside an escape drops the escape: a lone backslash, or \u without its four digits.
    if (escape) text.resize(escape_at);
    else if (auto u = text.rfind("\\u"); u != std::string::npos && text.size() - u < 6 &&
                                           (u == 0 || text[u - 1] != '\\'))
        text.resize(u);
    text += '"';
    for (auto it = open.rbegin(); it != open.rend(); ++it) text += *it;
    // Parsed again because closing does not guarantee valid JSON: a cut inside a member name gives
    // {"cm"}, which fails, and the first error is returned.
    auto repaired = parse_json(text);
    return repaired ? std::move(repaired) : std::move(parsed);
}

}  // namespace

// Handles calls that carry a "cmd" string with an optional "args" array. Arguments that do not
// parse, a cmd that is not a string and a blank one give no metadata.
std::optional<CommandIntentMetadata> derive_command_intent(std::string_view arguments_json) {
    auto parsed = parse_arguments(arguments_json);
    if (!parsed) return std::nullopt;
    const Json* cmd_value = json_member(*parsed, "cmd");
    if (!cmd_value || !cmd_value->is_string()) return std::nullopt;
    std::string_view cmd = trim(cmd_value->get_ref<const std::string&>());
    if (cmd.empty()) return std::nullopt;

    std::vector<std::string_view> args;
    if (const Json* a = json_member(*parsed, "args"); a && a->is_array()) {
        for (const Json& item : *a) {
            // Items that are blank or not strings are passed over here, while an argv vector with
            // a non-string item is refused whole.
            if (!item.is_string()) continue;
            std::string_view t = trim(item.get_ref<const std::string&>());
            if (!t.empty()) args.push_back(t);
        }
    }

    std::string text;
    // A cmd that contains a space is taken as a complete command line and args are ignored.
    // Otherwise the two are joined unquoted: "git" with ["status","-s"] becomes "git status -s".
    if (contains(cmd, " ") || args.empty()) {
        text = std::string(cmd);
    } else {
        text = std::string(cmd);
        for (std::string_view a : args) {
            text += ' ';
            text += a;
        }
    }
    return classify_command_text(std::move(text));
}

// These tools carry an argument vector under "command" where the others carry a "cmd" string. Both
// the derivation and the refresh of stored columns depend on this test, so a new tool of this kind
// has to be added here.
bool runs_argv_commands(std::string_view tool_name) {
    return tool_name == "shell" || tool_name == "local_shell_call";
}

std::optional<CommandIntentMetadata> derive_tool_command_intent(std::string_view tool_name,
                                                                std::string_view arguments_json) {
    if (!runs_argv_commands(tool_name)) return derive_command_intent(arguments_json);
    auto parsed = parse_arguments(arguments_json);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json* command = json_member(*parsed, "command");
    if (!command) return std::nullopt;
    auto text = command_text_of_argv(*command);
    if (!text) return std::nullopt;
    return classify_command_text(std::move(*text));
}

namespace {

// The script of a shell wrapper (`bash -lc SCRIPT`, after wrappers and assignments); none when
// the text does not start with a shell that runs one.
std::optional<std::string> shell_script_of(const std::string& text) {
    // Takes off one shell layer; classify_command_text calls this again for shells nested inside.
    std::vector<std::string> words = tokenize_shell_words(text);
    auto index = command_index_for_tokens(words);
    if (!index || !is_one_of(normalize_command_token(words[*index]), kShells)) return std::nullopt;
    for (std::size_t i = *index + 1; i < words.size(); ++i) {
        std::string_view w = trim(words[i]);
        if (w.empty()) continue;
        if (w == "-c" || w == "-lc") {
            if (i + 1 >= words.size()) return std::nullopt;
            std::string inner(trim(words[i + 1]));
            // A script equal to the whole text would bring the caller back to the same line, so it
            // counts as none.
            if (inner.empty() || inner == text) return std::nullopt;
            return inner;
        }
        // A word without a dash before -c is a script file or operand, as in `bash build.sh`; the
        // shell itself then stays the program. Options such as -x are passed over.
        if (!starts_with(w, "-")) break;
    }
    return std::nullopt;
}

// The text with every here-document body left out: the lines after a line that opens one
// (`<<WORD`, `<<-WORD`, `<<'WORD'`, `<<"WORD"`) up to and including the line that is WORD.
std::string without_heredoc_bodies(std::string_view text) {
    if (!contains(text, "<<")) return std::string(text);
    std::string out;
    std::optional<std::string> delimiter;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (delimiter) {
            // The trimmed line is compared, so an indented end word, as `<<-` allows, closes the
            // body as well. If the end word does not come, as in a command that was cut, the
            // remaining lines are left out.
            if (trim(line) == *delimiter) delimiter.reset();
            continue;
        }
        if (!out.empty()) out += '\n';
        out += line;
        const std::size_t at = line.find("<<");
        // `<<<` passes a string on the same line and has no body to skip.
        if (at == std::string_view::npos || line.substr(at).starts_with("<<<")) continue;
        std::string_view rest = trim_start(line.substr(at + 2));
        if (!rest.empty() && rest.front() == '-') rest = trim_start(rest.substr(1));
        std::string word;
        // A quoted end word runs to its closing quote and may contain blanks; an unquoted one
        // stops at a blank or operator, so `cat <<EOF|wc` waits for "EOF".
        char quote = (!rest.empty() && (rest.front() == '\'' || rest.front() == '"')) ? rest.front() : 0;
        for (std::size_t i = quote ? 1 : 0; i < rest.size(); ++i) {
            const char c = rest[i];
            if (quote ? c == quote : (c == ' ' || c == '\t' || c == ';' || c == '&' || c == '|' || c == ')'))
                break;
            word += c;
        }
        if (!word.empty()) delimiter = std::move(word);
    }
    return out;
}

// The command after leading `cd DIR &&` (or `;`) steps: the directory is where the command runs,
// not what it does.
std::string without_directory_prefix(std::string text) {
    // Three rounds remove up to three directory steps: `cd a && cd b && make` becomes "make".
    for (int round = 0; round < 3; ++round) {
        std::string_view t = trim(text);
        if (!starts_with(t, "cd ") && !starts_with(t, "cd\t")) break;
        // The first && or ; outside quotes ends the cd.
        bool single = false, dbl = false, escape = false;
        std::size_t end = std::string_view::npos, skip = 0;
        // Quotes and escapes are tracked so that a separator inside a directory name does not end
        // the step. Meeting a pipe or a newline first leaves end unset, and the text stays as it
        // is; that includes `||`, whose right side runs when the cd fails.
        for (std::size_t i = 0; i < t.size(); ++i) {
            const char c = t[i];
            if (escape) escape = false;
            else if (c == '\\' && !single) escape = true;
            else if (c == '\'' && !dbl) single = !single;
            else if (c == '"' && !single) dbl = !dbl;
            else if (!single && !dbl && c == ';') { end = i; skip = 1; break; }
            else if (!single && !dbl && c == '&' && i + 1 < t.size() && t[i + 1] == '&') { end = i; skip = 2; break; }
            else if (!single && !dbl && (c == '|' || c == '\n')) break;
        }
        if (end == std::string_view::npos) break;
        // More than "cd" and one directory is not a plain directory step, so it is kept.
        if (tokenize_shell_words(t.substr(0, end)).size() > 2) break;
        std::string_view rest = trim(t.substr(end + skip));
        // With nothing after the separator, as in `cd dir;`, the cd is the command itself and must
        // stay.
        if (rest.empty()) break;
        text = std::string(rest);
    }
    return std::string(trim(text));
}

// Keeps three stages of the command. text loses its outer shells and is stored; line also loses
// here-document bodies and gives the shape; command also loses cd steps and inner shells and gives
// program, intent and category. `bash -lc 'cd src && git status | head'` stores `cd src && git
// status | head` with program "git", intent "git status", category "read" and shape "chained".
std::optional<CommandIntentMetadata> classify_command_text(std::string text) {
    if (trim(text).size() != text.size()) text = std::string(trim(text));
    if (text.empty()) return std::nullopt;

    // Peels up to three nested shells from the front. It stops when the program is not a shell, or
    // when the shell has no script or one equal to the text.
    for (int round = 0; round < 3; ++round) {
        std::vector<std::string> words = tokenize_shell_words(text);
        auto index = command_index_for_tokens(words);
        if (!index) break;
        std::string program = normalize_command_token(words[*index]);
        if (!is_one_of(program, kShells)) break;
        std::optional<std::string> inner;
        for (std::size_t i = *index + 1; i < words.size(); ++i) {
            std::string_view w = trim(words[i]);
            if (w.empty()) continue;
            if (w == "-c" || w == "-lc") {
                if (i + 1 < words.size()) inner = std::string(trim(words[i + 1]));
                break;
            }
            if (!starts_with(w, "-")) break;
        }
        if (!inner || inner->empty() || *inner == text) break;
        text = std::move(*inner);
    }

    // What runs is read from the command line without the data it carries (here-document
    // bodies: a patch is not a pipeline) and without a leading change of directory.
    const std::string line = without_heredoc_bodies(text);
    std::string command = without_directory_prefix(line);
    // Needed in addition to the loop above for a shell behind a directory step: in `cd app && bash
    // -c 'make'` that loop meets cd and stops, while here the cd is already gone and "make" is
    // reached.
    for (int round = 0; round < 3; ++round) {
        auto inner = shell_script_of(command);
        if (!inner) break;
        command = without_directory_prefix(without_heredoc_bodies(*inner));
    }
    std::vector<std::string> words = tokenize_shell_words(command);
    auto index = command_index_for_tokens(words);
    if (!index) return std::nullopt;
    std::string program = normalize_command_token(words[*index]);
    // Normalizing can leave nothing of a word, and an intent without a program would be
    // meaningless.
    if (program.empty()) return std::nullopt;

    std::string intent = program;
    if (program == "gh") {
        // Both words are wanted because the first names just the area: `gh pr view 12` gives "gh
        // pr view", whose last word then decides the category.
        auto s1 = derive_operation_intent(words, *index, 1);
        auto s2 = derive_operation_intent(words, *index, 2);
        if (s1 && s2) intent = "gh " + *s1 + " " + *s2;
        else if (s1) intent = "gh " + *s1;
    } else if (is_one_of(program, kOneSubcommandPrograms)) {
        if (auto s1 = derive_operation_intent(words, *index, 1)) intent = program + " " + *s1;
    }

    std::string category = classify_intent_category(words, *index, intent);

    std::string shape;
    // The first test that matches wins, from the most to the least complex shape. `||` has to be
    // looked for before `|`, which would match it too and call a chained line piped.
    if (contains(line, "$(") || contains(line, "`") || contains(line, "<(") || contains(line, ">("))
        shape = "subshell";
    else if (contains(line, "&&") || contains(line, "||") || contains(line, ";"))
        shape = "chained";
    else if (contains(line, "|"))
        shape = "piped";
    else
        shape = "simple";

    return CommandIntentMetadata{std::move(text), std::move(program), std::move(intent),
                                 std::move(category), std::move(shape)};
}

}  // namespace

// ---- signature ----

namespace {

struct Replacement {
    std::unique_ptr<icu::RegexPattern> pattern;
    icu::UnicodeString replacement;
    // A literal the text must contain (ASCII, compared case-insensitively when `fold`) for
    // the pattern to have any chance; most commands skip every pattern this way.
    std::string_view needle;
    // Set from the same flag as the pattern's own case rule, so the literal test is not stricter
    // than the pattern.
    bool fold = false;
    // For patterns over lowercase hex digits, which have no useful literal to look for.
    bool needs_hex_run = false;
    // Stands for a credential, not a value the signature only normalises (an id, a hash).
    bool credential = true;
};

// The needle must occur in whatever the pattern can match, or may_match would skip real matches.
// With case_insensitive it must be lowercase, because it is sought in the lowercased text.
Replacement make(const char* pattern, const char* replacement, std::string_view needle,
                 bool case_insensitive = false, bool hex = false) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError perr;
    Replacement r;
    r.pattern.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern),
                                               case_insensitive ? UREGEX_CASE_INSENSITIVE : 0, perr,
                                               status));
    assert(U_SUCCESS(status) && "signature pattern must compile");
    r.replacement = icu::UnicodeString::fromUTF8(replacement);
    r.needle = needle;
    r.fold = case_insensitive;
    r.needs_hex_run = hex;
    return r;
}

struct SignaturePatterns {
    std::vector<Replacement> secrets;  // applied before the working directory
    Replacement home;
};

// Compiled once on the first call and reused, since compiling is costly next to matching. The
// vector order is the order of application: a flag with "=" is masked first, and the looser forms
// further down use (?!\{) to pass over a value that is already a placeholder.
const SignaturePatterns& signature_patterns() {
    static const SignaturePatterns patterns = [] {
        SignaturePatterns p;
        auto& s = p.secrets;
        s.push_back(make(R"(--token[=:]\S+)", "--token={token}", "--token"));
        s.push_back(make(R"(--api-key[=:]\S+)", "--api-key={api_key}", "--api-key"));
        s.push_back(make(R"(--apikey[=:]\S+)", "--apikey={api_key}", "--apikey"));
        s.push_back(make(R"(--key[=:]\S+)", "--key={key}", "--key"));
        s.push_back(make(R"(--secret[=:]\S+)", "--secret={secret}", "--secret"));
        s.push_back(make(R"(--password[=:]\S+)", "--password={password}", "--password"));
        s.push_back(make(R"(--pass[=:]\S+)", "--pass={password}", "--pass"));
        s.push_back(make(R"(--oauth-token[=:]\S+)", "--oauth-token={token}", "--oauth-token"));
        s.push_back(make(R"(--auth-token[=:]\S+)", "--auth-token={token}", "--auth-token"));
        s.push_back(make(R"(-p\s+\S+)", "-p {password}", "-p"));
        // `-p` names a profile as often as a password; the signature folds both.
        s.back().credential = false;
        s.push_back(make(R"(\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b)", "{uuid}", "-",
                         false, true));
        s.back().credential = false;
        // The word boundaries demand exactly 40 digits here and 64 below, so the longer hash is
        // not partly replaced by the shorter pattern.
        s.push_back(make(R"(\b[0-9a-f]{40}\b)", "{hash}", "", false, true));
        s.back().credential = false;
        s.push_back(make(R"(\b[0-9a-f]{64}\b)", "{hash}", "", false, true));
        s.back().credential = false;
        // Secrets the flag forms above miss: a value after white space, header values,
        // NAME=value assignments of secret-looking names, and user-info in URLs.
        s.push_back(make(R"(--token\s+(?!\{)\S+)", "--token {token}", "--token"));
        s.push_back(make(R"(--password\s+(?!\{)\S+)", "--password {password}", "--password"));
        s.push_back(make(R"(--api-key\s+(?!\{)\S+)", "--api-key {api_key}", "--api-key"));
        s.push_back(make(R"(--secret\s+(?!\{)\S+)", "--secret {secret}", "--secret"));
        s.push_back(make(R"(--key\s+(?!\{)\S+)", "--key {key}", "--key"));
        // $1 keeps the header name as written, and the optional scheme is swallowed with the
        // value: `Authorization: Bearer abc` becomes `Authorization: {token}`. A bearer value
        // outside such a header is left to the next pattern.
        s.push_back(make(R"((authorization:\s*)(?:(?:bearer|basic|token)\s+)?[^\s'"]+)", "$1{token}",
                         "authorization:", true));
        s.push_back(make(R"(\b(bearer)\s+(?!\{)[^\s'"]+)", "$1 {token}", "bearer", true));
        // The name survives and just the value is masked: `DB_PASSWORD=abc` becomes
        // `DB_PASSWORD={secret}`. The lookbehind keeps a match from starting inside a longer word
        // or a dashed flag.
        s.push_back(make(R"((?<![\w-])([A-Za-z_][A-Za-z0-9_]*(?:key|token|secret|password)[A-Za-z0-9_]*)=(?!\{)[^\s'"]+)",
                         "$1={secret}", "=", true));
        s.push_back(make(R"(([A-Za-z][A-Za-z0-9+.-]*://)[^/\s:@]+:[^/\s@]+@)", "$1{secret}@", "://"));
        // `~` only where it names the home directory, so revisions like HEAD~1 keep theirs.
        p.home = make(R"(/Users/[^/\s]+|/home/[^/\s]+|(?<![^\s'"])~(?=[/\s'"]|$))", "{home}", "");
        return p;
    }();
    return patterns;
}

bool has_hex_run(std::string_view text, std::size_t len) {
    std::size_t run = 0;
    for (char c : text) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) {
            if (++run >= len) return true;
        } else {
            run = 0;
        }
    }
    return false;
}

// A cheap filter that may let through a text without a match but must not drop one that has it.
// folded has to be the lowercased copy of text.
bool may_match(const Replacement& r, std::string_view text, std::string_view folded) {
    // Eight is the shortest run the hex patterns need, the first group of a UUID; the two hash
    // patterns need longer ones.
    if (r.needs_hex_run && !has_hex_run(text, 8)) return false;
    if (r.needle.empty()) return true;
    return contains(r.fold ? folded : text, r.needle);
}

void replace_all(icu::UnicodeString& text, const Replacement& r) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(r.pattern->matcher(text, status));
    if (U_FAILURE(status)) return;
    icu::UnicodeString out = m->replaceAll(r.replacement, status);
    // The text is replaced only after success, so an ICU error leaves it as it was rather than
    // half changed.
    if (U_SUCCESS(status)) text = out;
}

}  // namespace

// Applies just the patterns marked as credentials, so ids, hashes, `-p` values and paths stay
// readable, unlike in a signature. A command that no such pattern could match is returned byte for
// byte, without the conversion to UTF-16.
std::string redact_command_secrets(std::string_view command) {
    const SignaturePatterns& patterns = signature_patterns();
    const std::string folded = ascii_lower(command);
    bool any = false;
    for (const auto& r : patterns.secrets) any = any || (r.credential && may_match(r, command, folded));
    if (!any) return std::string(command);
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(command.data(), command.size()));
    // The filter looks at the command as passed in while the patterns work on the changing text; a
    // pattern whose match an earlier one has already replaced simply finds nothing.
    for (const auto& r : patterns.secrets)
        if (r.credential && may_match(r, command, folded)) replace_all(text, r);
    std::string result;
    text.toUTF8String(result);
    return result;
}

// Makes runs of one command comparable by masking what varies between them: credentials, ids,
// hashes, the working directory and home paths. With the working directory /home/me/app, `cat
// /home/me/app/a.txt` becomes `cat {workdir}/a.txt`.
std::string build_command_signature(std::string_view working_directory,
                                    std::string_view command_text) {
    std::string_view trimmed = trim(command_text);
    const SignaturePatterns& patterns = signature_patterns();
    std::string folded = ascii_lower(trimmed);

    // Plain substring tests first: when none hits and no pattern can match, the regex work and the
    // UTF-16 round trip are skipped.
    bool home_possible = contains(trimmed, "/Users/") || contains(trimmed, "/home/") || contains(trimmed, "~");
    bool workdir_possible = !working_directory.empty() && contains(trimmed, working_directory);
    bool any = home_possible || workdir_possible;
    for (const auto& r : patterns.secrets) any = any || may_match(r, trimmed, folded);

    std::string result;
    if (!any) {
        result = std::string(trimmed);
    } else {
        icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(trimmed.data(), trimmed.size()));
        for (const auto& r : patterns.secrets)
            if (may_match(r, trimmed, folded)) replace_all(text, r);
        // Has to run before the home pattern. That one would turn /home/me/app into {home}/app,
        // and the working directory would no longer be found.
        if (!working_directory.empty()) {
            icu::UnicodeString wd = icu::UnicodeString::fromUTF8(
                icu::StringPiece(working_directory.data(), working_directory.size()));
            text.findAndReplace(wd, icu::UnicodeString::fromUTF8("{workdir}"));
        }
        replace_all(text, patterns.home);
        text.toUTF8String(result);
    }
    // Cut after masking, so the length of a secret or a path does not shift where the cut falls.
    // The limit is in bytes, and the dots come on top, giving at most 203. Long commands that
    // agree up to the cut share one signature.
    if (result.size() > 200) {
        std::string cut(prefix_within_bytes(result, 200));
        cut += "...";
        return cut;
    }
    return result;
}

}  // namespace quorvane
