#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "build_paths.h"
#include "codex/command_intent.h"
#include "core/json.h"

namespace quorvane {
namespace {

std::string args_of(const std::string& cmd) { return compact_json(Json{{"cmd", cmd}}); }

struct IntentCase {
    const char* id;
    std::string arguments;
    // Empty program: no metadata expected.
    const char* text;
    const char* program;
    const char* intent;
    const char* category;
    const char* shape;
};

void expect_intent(const std::optional<CommandIntentMetadata>& meta, const IntentCase& c) {
    if (std::string(c.program).empty()) {
        EXPECT_FALSE(meta.has_value());
        return;
    }
    ASSERT_TRUE(meta.has_value());
    EXPECT_EQ(meta->command_text, c.text);
    EXPECT_EQ(meta->program_word, c.program);
    EXPECT_EQ(meta->operation_intent, c.intent);
    EXPECT_EQ(meta->intent_category, c.category);
    EXPECT_EQ(meta->command_shape, c.shape);
}

TEST(CommandIntent, DerivesProgramIntentCategoryAndShape) {
    const IntentCase cases[] = {
        {"bash -lc unwraps", args_of("bash -lc 'git status --short'"), "git status --short", "git",
         "git status", "read", "simple"},
        {"joined args lose grouping", compact_json(Json{{"cmd", "zsh"}, {"args", {"-lc", "rg needle src"}}}),
         "rg", "rg", "rg", "discover", "simple"},
        {"wrappers and assignments skipped", args_of("sudo FOO=1 /usr/bin/env npm test"),
         "sudo FOO=1 /usr/bin/env npm test", "npm", "npm test", "execute", "simple"},
        {"dash after git", args_of("git -C repo status"), "git -C repo status", "git", "git", "execute", "simple"},
        {"gh two subcommands", args_of("gh pr view 12"), "gh pr view 12", "gh", "gh pr view", "discover", "simple"},
        {"gh create acts outside", args_of("gh pr create"), "gh pr create", "gh", "gh pr create", "external-act",
         "simple"},
        {"path program lower-cased", args_of("./scripts/Build.SH"), "./scripts/Build.SH", "build.sh", "build.sh",
         "other", "simple"},
        {"python3 is not python", args_of("python3 x.py"), "python3 x.py", "python3", "python3", "other", "simple"},
        {"pipe rule", args_of("python3 x.py | cat"), "python3 x.py | cat", "python3", "python3", "read", "piped"},
        // Where a command runs, and the wrappers around it, are not what it does.
        {"cd chained", args_of("cd app && npm test"), "cd app && npm test", "npm", "npm test", "execute", "chained"},
        {"cd then a read", args_of("cd /repo && sed -n '1,80p' a.ts"), "cd /repo && sed -n '1,80p' a.ts", "sed", "sed",
         "read", "chained"},
        {"cd with a semicolon, twice", args_of("cd /repo; cd web && git diff"), "cd /repo; cd web && git diff", "git",
         "git diff", "read", "chained"},
        {"cd alone", args_of("cd /repo"), "cd /repo", "cd", "cd", "orchestrate", "simple"},
        {"cd into a shell", args_of("cd /repo && bash -lc 'rg x'"), "cd /repo && bash -lc 'rg x'", "rg", "rg",
         "discover", "chained"},
        {"quoted && stays in the cd", args_of("cd 'a && b' && ls"), "cd 'a && b' && ls", "ls", "ls", "discover",
         "chained"},
        {"timeout and its limit", args_of("timeout 30 npm test"), "timeout 30 npm test", "npm", "npm test", "execute",
         "simple"},
        {"timeout options", args_of("timeout -s KILL 5m cargo build"), "timeout -s KILL 5m cargo build", "cargo",
         "cargo build", "execute", "simple"},
        {"env and time options", args_of("env -u HOME FOO=1 time -p make"), "env -u HOME FOO=1 time -p make", "make",
         "make", "execute", "simple"},
        // An edit in a here-document is a write; its body is data, not a pipeline or a chain.
        {"apply_patch here-document", args_of("apply_patch <<'PATCH'\n*** Begin Patch\n-a | b; c\n*** End Patch\nPATCH"),
         "apply_patch <<'PATCH'\n*** Begin Patch\n-a | b; c\n*** End Patch\nPATCH", "apply_patch", "apply_patch",
         "write", "simple"},
        {"cd, then apply_patch", args_of("cd /repo && apply_patch <<EOF\n*** Begin Patch\nEOF\n"),
         "cd /repo && apply_patch <<EOF\n*** Begin Patch\nEOF", "apply_patch", "apply_patch", "write", "chained"},
        {"subshell wins over chain", args_of("echo $(date) && ls"), "echo $(date) && ls", "echo", "echo", "write",
         "subshell"},
        {"git push", args_of("git push origin main"), "git push origin main", "git", "git push", "external-act",
         "simple"},
        {"vezi prefix", args_of("vezi-run all"), "vezi-run all", "vezi-run", "vezi-run", "orchestrate", "simple"},
        {"nested shells peel up to three", args_of("sh -c \"bash -lc 'ls -la'\""), "ls -la", "ls", "ls", "discover",
         "simple"},
        {"shell without script stays", args_of("bash script.sh"), "bash script.sh", "bash", "bash", "execute", "simple"},
        {"not JSON", "cmd: ls", "", "", "", "", ""},
        {"no cmd", R"({"command":["ls"]})", "", "", "", "", ""},
        {"cmd not a string", R"({"cmd":["ls"]})", "", "", "", "", ""},
        {"blank cmd", R"({"cmd":"   "})", "", "", "", "", ""},
        {"only assignments", args_of("FOO=1 BAR=2"), "", "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        expect_intent(derive_command_intent(c.arguments), c);
    }
}

// The page classifies the browser preview's calls itself; both read this table, so the two
// readings of a command cannot drift apart.
TEST(CommandIntent, SharedTableOfCommands) {
    std::ifstream in(std::string(QUORVANE_TESTS_DIR) + "/fixtures/command-intents.json");
    std::stringstream text;
    text << in.rdbuf();
    auto table = parse_json(text.str());
    ASSERT_TRUE(table && table->is_array() && !table->empty());
    for (const Json& row : *table) {
        const std::string& command = row["command"].get_ref<const std::string&>();
        SCOPED_TRACE(command);
        const auto meta = derive_command_intent(args_of(command));
        if (row["intent"].is_null()) {
            EXPECT_FALSE(meta.has_value());
            continue;
        }
        ASSERT_TRUE(meta.has_value());
        EXPECT_EQ(meta->operation_intent, row["intent"].get_ref<const std::string&>());
        EXPECT_EQ(meta->intent_category, row["category"].get_ref<const std::string&>());
        EXPECT_EQ(meta->command_shape, row["shape"].get_ref<const std::string&>());
    }
}

// Older Codex runs commands as argument vectors: the `shell` tool's {"command": [...]} and a
// local_shell_call's action. They read like exec_command's "cmd" once made one command line.
TEST(CommandIntent, ArgumentVectorsReadLikeCommandLines) {
    auto argv = [](Json words) { return compact_json(Json{{"command", std::move(words)}, {"workdir", "."}}); };
    const IntentCase cases[] = {
        {"bash -lc script", argv({"bash", "-lc", "sed -n '1,200p' f.ts"}), "sed -n '1,200p' f.ts", "sed", "sed",
         "read", "simple"},
        {"sh -c script", argv({"sh", "-c", "git status --short"}), "git status --short", "git", "git status", "read",
         "simple"},
        {"zsh -lc chained", argv({"zsh", "-lc", "cd app && npm test"}), "cd app && npm test", "npm", "npm test",
         "execute", "chained"},
        {"apply_patch as words", argv({"apply_patch", "*** Begin Patch\n*** Add File: x\n+a\n*** End Patch"}),
         "apply_patch '*** Begin Patch\n*** Add File: x\n+a\n*** End Patch'", "apply_patch", "apply_patch", "write",
         "simple"},
        {"plain words joined", argv({"ls", "-la"}), "ls -la", "ls", "ls", "discover", "simple"},
        // Words a shell would split or unquote are quoted, so the line reads back as the same words.
        {"quoted words", argv({"rg", "-n", "a b", "it's"}), "rg -n 'a b' 'it'\\''s'", "rg", "rg", "discover", "simple"},
        {"shell by path peels like a cmd", argv({"/bin/bash", "-lc", "cargo test -p core"}), "cargo test -p core",
         "cargo", "cargo test", "execute", "simple"},
        {"shell with more words", argv({"bash", "-lc", "ls", "x"}), "ls", "ls", "ls", "discover", "simple"},
        {"empty script", argv({"bash", "-lc", "  "}), "", "", "", "", ""},
        {"empty vector", argv(Json::array()), "", "", "", "", ""},
        {"non-string word", argv({"ls", 1}), "", "", "", "", ""},
        {"command as text", compact_json(Json{{"command", "ls -la"}}), "", "", "", "", ""},
        {"no command", R"({"cmd":"ls"})", "", "", "", "", ""},
    };
    for (const char* tool : {"shell", "local_shell_call"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(tool) + ": " + c.id);
            expect_intent(derive_tool_command_intent(tool, c.arguments), c);
        }
    }
    // Every other tool keeps exec_command's reading.
    EXPECT_EQ(derive_tool_command_intent("exec_command", args_of("ls"))->program_word, "ls");
    EXPECT_FALSE(derive_tool_command_intent("exec_command", argv({"ls"})).has_value());
}

// Stored arguments are cut at 4,000 characters: a long command (a patch in a here-document) is
// still read up to the cut, so the views show it and the refresh classifies it.
TEST(CommandIntent, ArgumentsCutInsideTheCommandStillRead) {
    const std::string patch = "apply_patch <<'PATCH'\n*** Begin Patch\n*** Update File: a.ts\n" + std::string(5000, 'x');
    const std::string whole = compact_json(Json{{"command", {"bash", "-lc", patch}}, {"workdir", "/w"}});
    for (std::size_t cut : {std::size_t{60}, std::size_t{70}, std::size_t{4000}}) {
        SCOPED_TRACE(cut);
        const std::string stored = whole.substr(0, cut) + "...[truncated]";
        auto meta = derive_tool_command_intent("shell", stored);
        ASSERT_TRUE(meta.has_value());
        EXPECT_EQ(meta->program_word, "apply_patch");
        EXPECT_EQ(meta->intent_category, "write");
    }
    // A cut inside an escape drops it; a cut outside any string, or an uncut bad text, reads nothing.
    EXPECT_EQ(derive_command_intent(R"({"cmd":"echo a\)" + std::string("...[truncated]"))->command_text, "echo a");
    EXPECT_EQ(derive_command_intent(R"({"cmd":"echo \u00)" + std::string("...[truncated]"))->command_text, "echo");
    EXPECT_FALSE(derive_command_intent(R"({"cmd":"ls","args":[)" + std::string("...[truncated]")).has_value());
    EXPECT_FALSE(derive_command_intent(R"({"cmd":"ls)").has_value());
}

// Stored calls are brought up to the classifier: a `cd DIR &&` taken for the program, an edit
// stored as "other", a 0.40 shell call; what the classifier settles is kept.
TEST(CommandIntent, StoredIntentsRefreshedToTheClassifier) {
    struct Case {
        const char* id;
        const char* tool;
        std::string arguments;
        StoredIntentColumns stored;
        const char* intent;
        const char* category;
    };
    const Case cases[] = {
        {"cd prefix", "exec_command", args_of("cd /repo && sed -n 1,5p a"), {"cd", "orchestrate"}, "sed", "read"},
        {"timeout prefix", "exec_command", args_of("timeout 30 npm test"), {"timeout", "other"}, "npm test", "execute"},
        {"a wrapper's option value", "exec_command", args_of("time -f %e pytest -q"), {"%e", "other"}, "pytest",
         "execute"},
        {"a wrapper's directory", "exec_command", args_of("env --chdir /x ls"), {"x", "other"}, "ls", "discover"},
        {"nice", "exec_command", args_of("nice -n 10 make"), {"nice", "other"}, "make", "execute"},
        {"shell form", "shell", compact_json(Json{{"command", {"bash", "-lc", "cd /r && git status"}}}),
         {"cd", "orchestrate"}, "git status", "read"},
        {"shell-form edit", "shell", compact_json(Json{{"command", {"bash", "-lc", "apply_patch <<'P'\n|\nP"}}}),
         {"apply_patch", "read"}, "apply_patch", "write"},
        {"edit tool", "apply_patch", "*** Begin Patch", {"apply_patch", "other"}, "apply_patch", "write"},
        {"other tool keeps a settled category", "mcp__x", "{}", {"mcp__x", "read"}, "mcp__x", "read"},
        {"a settled intent stays", "exec_command", args_of("git status"), {"git status", "read"}, "git status", "read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto out = refresh_stored_intent_columns(c.tool, c.arguments, c.stored, c.stored.operation_intent, std::nullopt);
        EXPECT_EQ(out.operation_intent, c.intent);
        EXPECT_EQ(out.intent_category, c.category);
    }
}

TEST(CommandIntent, TokenizerFollowsShellQuoting) {
    using Words = std::vector<std::string>;
    EXPECT_EQ(tokenize_shell_words("a 'b c' \"d e\""), (Words{"a", "b c", "d e"}));
    EXPECT_EQ(tokenize_shell_words(R"(a\ b 'x\y' "q\"r")"), (Words{"a b", R"(x\y)", "q\"r"}));
    EXPECT_EQ(tokenize_shell_words("\"\" x\ty\nz"), (Words{"x", "y\nz"}));
    EXPECT_EQ(tokenize_shell_words("'unbalanced text\\"), (Words{"unbalanced text\\"}));
    EXPECT_EQ(tokenize_shell_words("trailing\\"), (Words{"trailing"}));
    EXPECT_EQ(normalize_command_token("\"'/usr/bin/Git'\""), "git");
    EXPECT_EQ(normalize_command_token("../.."), "../..");
    EXPECT_EQ(normalize_command_token("/"), "/");
    EXPECT_EQ(normalize_command_token("tools/"), "tools");
}

TEST(CommandIntent, ToolCategories) {
    EXPECT_EQ(infer_tool_category("apply_patch", "apply_patch", std::nullopt, std::nullopt), "write");
    EXPECT_EQ(infer_tool_category("write_stdin", "write_stdin", std::nullopt, std::nullopt), "orchestrate");
    EXPECT_EQ(infer_tool_category("apply_patch", std::nullopt, std::nullopt, " write "), "write");
    EXPECT_EQ(infer_tool_category("mcp__y", std::nullopt, "execute", "other"), "execute");
    EXPECT_EQ(infer_tool_category("mcp__x", "git status", std::nullopt, std::nullopt), "read");
    // Without words the pipe rule never applies.
    EXPECT_EQ(infer_tool_category("x", "python3 a | cat", std::nullopt, std::nullopt), "other");
}

// A stored call refreshed at one start must come out of the next start as it went in: a category
// that alternated between "execute" and "other" rewrote every such row at every start.
TEST(CommandIntent, RefreshedStoredColumnsAreAFixedPoint) {
    struct Case {
        const char* id;
        const char* cmd;
        std::optional<std::string> intent, category, command_category;
        const char* want_category;
    };
    const Case cases[] = {
        // The classifier does not know python3; a category an older build stored is kept.
        {"known-kept", "python3 -m pytest -q", "python3", "execute", "execute", "execute"},
        {"other-inferred", "python3 -m pytest -q", "python3", "other", "execute", "execute"},
        {"blank-inferred", "python3 -m pytest -q", std::nullopt, std::nullopt, std::nullopt, "other"},
        {"classifier-wins", "cat notes.txt", "cat", "execute", "execute", "read"},
        {"shell-word", "bash -lc 'git diff'", "bash", "other", "other", "read"},
        {"pipe", "foo x | grep y", "foo", "other", "other", "read"},
        {"not-json", "", "make", "write", std::nullopt, "write"},
    };
    for (const auto& c : cases) {
        const std::string args = std::string(c.cmd).empty() ? std::string("not json") : args_of(c.cmd);
        const auto once = refresh_stored_intent_columns("exec_command", args, {c.intent, c.category}, std::nullopt, c.command_category);
        EXPECT_EQ(once.intent_category, std::optional<std::string>(c.want_category)) << c.id;
        const auto twice = refresh_stored_intent_columns("exec_command", args, once, std::nullopt, c.command_category);
        EXPECT_EQ(twice.operation_intent, once.operation_intent) << c.id;
        EXPECT_EQ(twice.intent_category, once.intent_category) << c.id;
    }
    // A call as the capture stores it now is already refreshed.
    for (const char* cmd : {"python3 -m pytest -q", "git status --short", "cd web && npm run build", "ls -la",
                            "cat README.md | head -50", "bash -lc 'npm test'", "./run.sh --fast"}) {
        const auto meta = derive_command_intent(args_of(cmd));
        ASSERT_TRUE(meta) << cmd;
        const auto refreshed = refresh_stored_intent_columns("exec_command", args_of(cmd), {meta->operation_intent, meta->intent_category},
                                                             meta->program_word, meta->intent_category);
        EXPECT_EQ(refreshed.operation_intent, std::optional<std::string>(meta->operation_intent)) << cmd;
        EXPECT_EQ(refreshed.intent_category, std::optional<std::string>(meta->intent_category)) << cmd;
    }
}

TEST(CommandIntent, SignatureRedactsSecretsIdsAndPaths) {
    struct Case {
        const char* id;
        const char* cwd;
        const char* command;
        const char* signature;
    };
    const Case cases[] = {
        {"flag forms", "", "deploy --token=abc --api-key:k1 --password=p --pass=q",
         "deploy --token={token} --api-key={api_key} --password={password} --pass={password}"},
        {"-p value", "", "mysql -p  hunter2 db", "mysql -p {password} db"},
        {"uuid and hashes", "",
         "show 0b7f94a1-51b4-7593-922e-ba12b5b73b52 da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "show {uuid} {hash}"},
        {"upper-case hex is kept", "", "show DA39A3EE5E6B4B0D3255BFEF95601890AFD80709",
         "show DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
        {"workdir twice", "/srv/app", "cd /srv/app && ls /srv/app/src", "cd {workdir} && ls {workdir}/src"},
        {"home prefix", "", "cat /home/dana/notes.txt /Users/kim/x", "cat {home}/notes.txt {home}/x"},
        {"home ends at white space", "", "ls /home/dana", "ls {home}"},
        {"tilde as a path", "", "ls ~/src ~ 'x'", "ls {home}/src {home} 'x'"},
        {"tilde inside a revision stays", "", "git diff HEAD~1", "git diff HEAD~1"},
        {"flag value after space", "", "login --token abc --password  pw --key k",
         "login --token {token} --password {password} --key {key}"},
        {"authorization header", "", "curl -H 'Authorization: Bearer sk-123' https://x",
         "curl -H 'Authorization: {token}' https://x"},
        {"bare bearer", "", "tool bearer abc.def", "tool bearer {token}"},
        {"secret-looking assignments", "", "OPENAI_API_KEY=sk-1 GH_TOKEN=ghp_2 DEBUG=1 run",
         "OPENAI_API_KEY={secret} GH_TOKEN={secret} DEBUG=1 run"},
        {"url user-info", "", "git clone https://bob:s3cret@example.com/r.git",
         "git clone https://{secret}@example.com/r.git"},
        {"trimmed", "", "  ls  ", "ls"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(build_command_signature(c.cwd, c.command), c.signature);
    }
}

TEST(CommandIntent, SignatureCutStaysValidText) {
    std::string long_command = "echo " + std::string(300, 'a');
    std::string sig = build_command_signature("", long_command);
    EXPECT_EQ(sig, long_command.substr(0, 200) + "...");
    // A two-byte character straddling byte 200 is dropped whole.
    std::string wide = "echo " + std::string(194, 'a') + "\xC3\xA9\xC3\xA9tail";
    std::string cut = build_command_signature("", wide);
    EXPECT_EQ(cut, wide.substr(0, 199) + "...");
}

}  // namespace
}  // namespace quorvane
