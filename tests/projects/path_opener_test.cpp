// Opening a folder in an editor against stand-in editors on PATH: which programs run with which
// arguments, what a failure says, a custom command getting an awkward path as one argument, and
// the paths refused before anything runs.
#include "projects/path_opener.h"

#include <map>

#include <gtest/gtest.h>

#include "support/fake_programs.h"
#include "support/scoped_env.h"
#include "support/temp_store.h"

namespace quorvane::projects {
namespace {

namespace fs = std::filesystem;
using Runs = std::vector<std::vector<std::string>>;

// Holds a folder whose name contains quotes, a space, a dollar sign, a semicolon and backticks. A
// shell would act on these, so a path that is not quoted properly would reach the editor split or
// altered.
class PathOpener : public ::testing::Test {
protected:
    PathOpener() {
        fs::create_directories(target);
        fs::create_directories(dir / "home");
        // A login shell reads the profile of this home, not the user's.
        env.set("HOME", (dir / "home").c_str());
        // Fixes the shell that runs custom commands, so the tests do not depend on the user's own,
        // and its name can appear in an expected message.
        env.set("SHELL", "/bin/sh");
    }
    // The order of these members matters: target is built from dir, and path from target. All are
    // ready before the constructor body creates the folders.
    testing::TempDir dir;
    testing::ScopedEnv env;
    fs::path target = dir / "it's a \"dir\" with $HOME; and `x`";
    std::string path = target.string();
};

TEST_F(PathOpener, KnownEditorsTryTheirToolThenTheirDesktopEntry) {
    struct Program {
        std::string name;
        int code;
        std::string err;
    };
    struct Case {
        const char* id;
        std::string editor;
        std::vector<Program> programs;  // those not listed are not installed
        std::optional<std::string> failure;
        // Only the programs named here are compared. An empty list asserts that the program did
        // not run, as for gtk-launch when code has already succeeded.
        std::map<std::string, Runs> runs;
    };
    // A tool that exits with 0 ends the attempt; a missing or failing one leads to gtk-launch with
    // the desktop entry's name and the path. Error output is trimmed for the message, so the
    // spaces and newline around the missing entry's text disappear, and silent programs are
    // described by status alone.
    const Case cases[] = {
        {"tool-opens", "vscode", {{"code", 0, ""}, {"gtk-launch", 0, ""}}, std::nullopt,
         {{"code", {{path}}}, {"gtk-launch", {}}}},
        {"tool-missing", "cursor", {{"gtk-launch", 0, ""}}, std::nullopt, {{"gtk-launch", {{"cursor", path}}}}},
        {"tool-fails", "windsurf", {{"windsurf", 1, "not now"}, {"gtk-launch", 0, ""}}, std::nullopt,
         {{"windsurf", {{path}}}, {"gtk-launch", {{"windsurf", path}}}}},
        // A failure names each program tried and how it ended.
        {"both-fail", "vscode", {{"code", 1, "first"}, {"gtk-launch", 2, "  no entry code.desktop\n"}},
         "failed to open " + path +
             " in editor: code exited with status 1: first, and the fallback gtk-launch code exited with status 2: "
             "no entry code.desktop",
         {{"gtk-launch", {{"code", path}}}}},
        {"tool-missing-fallback-silent", "cursor", {{"gtk-launch", 1, ""}},
         "failed to open " + path +
             " in editor: cursor is not installed (not found on the search path), and the fallback gtk-launch cursor "
             "exited with status 1",
         {}},
        {"neither-installed", "windsurf", {},
         "failed to open " + path +
             " in editor: windsurf is not installed (not found on the search path), and the fallback gtk-launch "
             "windsurf is not installed (not found on the search path)",
         {}},
    };
    for (const Case& c : cases) {
        // A new folder for each row keeps a program installed for one case from being found in the
        // next.
        testing::TempDir bin;
        testing::FakePrograms fakes(bin.path());
        // The search path holds nothing but the fakes, so an editor really installed on the
        // machine can neither open nor hide a missing-program case.
        testing::ScopedEnv only_fakes("PATH", fakes.bin().c_str());
        for (const Program& p : c.programs) fakes.add(p.name, p.code, p.err);
        auto opened = open_path_in_editor(path, c.editor, std::nullopt);
        if (c.failure) {
            ASSERT_FALSE(opened.ok()) << c.id;
            EXPECT_EQ(opened.error().message(), *c.failure) << c.id;
        } else {
            EXPECT_TRUE(opened.ok()) << c.id << ": " << opened.error().message();
        }
        for (const auto& [program, runs] : c.runs) EXPECT_EQ(fakes.runs(program), runs) << c.id << " " << program;
    }
    // With no candidates there is no failure to quote, so the message falls back to a fixed text.
    EXPECT_EQ(run_open_candidates({}, "/p").error().message(), "failed to open /p in editor: unknown error");
}

TEST_F(PathOpener, ACustomCommandGetsThePathAsOneUnchangedArgument) {
    testing::FakePrograms fakes(dir.path());
    fakes.add("my-editor");
    // Named in full: a login shell's profile may set PATH anew.
    const std::string editor = testing::shell_quoted(fakes.bin() / "my-editor");
    // Both placeholders are replaced, each by one argument despite the awkward characters, and the
    // blanks around the command make no difference.
    ASSERT_TRUE(open_path_in_editor(path, "custom", "  " + editor + " --new-window {path} --goto {path}  ").ok());
    // A command without the placeholder runs as written; the path is not appended, so the recorded
    // arguments are just --reuse.
    ASSERT_TRUE(open_path_in_editor(path, "custom", editor + " --reuse").ok());
    EXPECT_EQ(fakes.runs("my-editor"), (Runs{{"--new-window", path, "--goto", path}, {"--reuse"}}));
    // A single quote cannot be escaped inside single quotes, so the text is closed, the quote is
    // added within double quotes, and the text is opened again.
    EXPECT_EQ(shell_quote("a'b"), R"('a'"'"'b')");

    // The editor's error output is passed on unchanged, including its final newline, whereas the
    // messages for known editors trim it.
    fakes.add("my-editor", 3, "cannot open display\n");
    EXPECT_EQ(open_path_in_editor(path, "custom", editor + " {path}").error().message(),
              "custom editor command failed: cannot open display\n");

    // Without output of its own the failure names the shell and its status.
    fakes.add("my-editor", 4);
    EXPECT_EQ(open_path_in_editor(path, "custom", editor + " {path}").error().message(),
              "custom editor command failed: /bin/sh -lc exited with status 4");

    // A shell that cannot be started is reported as a launch failure, distinct from a command that
    // ran and returned an error status.
    testing::ScopedEnv no_shell("SHELL", (dir / "missing" / "bash").c_str());
    auto unstarted = open_path_in_editor(path, "custom", editor + " {path}");
    ASSERT_FALSE(unstarted.ok());
    EXPECT_EQ(unstarted.error().message(), "failed to launch custom editor command: " + (dir / "missing" / "bash").string() +
                                               " is not installed (not found on the search path)");
}

TEST_F(PathOpener, RefusalsBeforeAnythingRuns) {
    testing::FakePrograms fakes(dir.path());
    for (const char* program : {"code", "gtk-launch", "my-editor"}) fakes.add(program);
    struct Case {
        const char* id;
        std::string path, editor;
        std::optional<std::string> command;
        std::string message;
    };
    // Editor names are matched with their case, and an unknown one is refused even when a command
    // is supplied. A command of blanks counts as missing. Requiring an absolute path also refuses
    // text such as --help, which a program could take for an option; an empty path leaves two
    // spaces in the message.
    const Case cases[] = {
        {"editor-case-differs", path, "VSCode", std::nullopt, "unsupported editor: VSCode"},
        {"unknown-editor", path, "vim", "my-editor", "unsupported editor: vim"},
        {"custom-without-command", path, "custom", std::nullopt, "custom editor command is required"},
        {"custom-blank-command", path, "custom", " \t ", "custom editor command is required"},
        {"relative-path", "rel/dir", "vscode", std::nullopt, "failed to open rel/dir in editor: path must be absolute"},
        {"option-like-path", "--help", "vscode", std::nullopt, "failed to open --help in editor: path must be absolute"},
        {"empty-path", "", "custom", "my-editor {path}", "failed to open  in editor: path must be absolute"},
        {"missing-path", path + "/gone", "vscode", std::nullopt,
         "failed to open " + path + "/gone in editor: path does not exist"},
    };
    for (const Case& c : cases) {
        auto opened = open_path_in_editor(c.path, c.editor, c.command);
        ASSERT_FALSE(opened.ok()) << c.id;
        EXPECT_EQ(opened.error().message(), c.message) << c.id;
    }
    // Revealing a folder applies the same two path checks as opening one, with its own wording.
    EXPECT_EQ(reveal_path_in_finder("rel").error().message(), "failed to reveal rel: path must be absolute");
    EXPECT_EQ(reveal_path_in_finder(path + "/gone").error().message(),
              "failed to reveal " + path + "/gone: path does not exist");
    for (const char* program : {"code", "gtk-launch", "my-editor", "xdg-open"})
        EXPECT_TRUE(fakes.runs(program).empty()) << program;
}

}  // namespace
}  // namespace quorvane::projects
