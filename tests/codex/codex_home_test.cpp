#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "codex/codex_home.h"
#include "support/scoped_env.h"
#include "support/temp_store.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

TEST(CodexHome, DefaultHomeFromEnvironment) {
    {
        ScopedEnv c("CODEX_HOME", "/opt/codex");
        ScopedEnv h("HOME", "/home/u");
        EXPECT_EQ(default_codex_home().value(), fs::path("/opt/codex"));
    }
    {
        // An empty CODEX_HOME counts as unset rather than naming the current directory.
        ScopedEnv c("CODEX_HOME", "");
        ScopedEnv h("HOME", "/home/u");
        EXPECT_EQ(default_codex_home().value(), fs::path("/home/u/.codex"));
    }
    {
        ScopedEnv c("CODEX_HOME", nullptr);
        ScopedEnv h("HOME", nullptr);
        auto r = default_codex_home();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), "HOME is not set");
    }
}

TEST(CodexHome, ListsJsonlFilesSessionsBeforeArchived) {
    TempDir home;
    write_file(home / "archived_sessions/old.jsonl", "");
    write_file(home / "sessions/2026/01/02/deep.jsonl", "");
    write_file(home / "sessions/upper.JSONL", "");
    write_file(home / "sessions/backup.jsonl.bak", "");
    write_file(home / "sessions/.jsonl", "");
    write_file(home / "sessions/cold.jsonl.zst", "");
    fs::create_symlink(home / "sessions/2026/01/02/deep.jsonl", home / "sessions/link.jsonl");
    auto files = list_session_files(home.path());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], home / "sessions/2026/01/02/deep.jsonl");
    EXPECT_EQ(files[1], home / "archived_sessions/old.jsonl");

    TempDir empty;
    EXPECT_TRUE(list_session_files(empty.path()).empty());
    write_file(empty / "sessions/a.jsonl", "");
    EXPECT_EQ(list_session_files(empty.path()).size(), 1u);  // no archived_sessions: fine
}

TEST(CodexHome, SessionIndexLastLineWins) {
    TempDir home;
    write_file(home / "session_index.jsonl",
               "{\"id\":\"s1\",\"thread_name\":\"A\"}\n"
               "{\"id\":\"s1\",\"thread_name\":\"B\",\"updated_at\":\"x\"}\r\n"
               "{\"id\":\"s2\"}\n"
               "{\"id\":\"s3\",\"thread_name\":null}\n"
               "{\"id\":\"s4\",\"thread_name\":\"\"}\n"
               "{\"id\":\"s5\",\"thread_name\":\"x\",\"thread_name\":\"y\"}\n"
               "not json\n"
               "{\"id\":7,\"thread_name\":\"n\"}\n"
               "  {\"id\":\"s6\",\"thread_name\":\"last\"}  ");
    SessionIndex index = load_session_index(home.path());
    EXPECT_EQ(index.size(), 3u);
    EXPECT_EQ(index["s1"], "B");
    EXPECT_EQ(index.count("s2") + index.count("s3") + index.count("s5"), 0u);
    EXPECT_EQ(index.at("s4"), "");
    EXPECT_EQ(index.at("s6"), "last");

    TempDir missing;
    EXPECT_TRUE(load_session_index(missing.path()).empty());
}

TEST(CodexHome, MemoryArtifacts) {
    TempDir root;
    fs::path home = root / "codex", work = root / "work";
    fs::create_directories(home);
    write_file(work / "AGENTS.md", "a\r\nb");
    auto only_workspace = collect_memory_artifacts(home, work.string(), "s");
    ASSERT_EQ(only_workspace.size(), 1u);
    EXPECT_EQ(only_workspace[0].scope, "workspace");
    EXPECT_EQ(only_workspace[0].session_id, "s");
    EXPECT_EQ(only_workspace[0].byte_count, 4);
    EXPECT_EQ(only_workspace[0].line_count, 2);
    EXPECT_EQ(only_workspace[0].path, fs::canonical(work / "AGENTS.md").string());

    // The workspace file is a link to the global one: taken once, as global.
    write_file(home / "AGENTS.md", "a\nb\n");
    fs::remove(work / "AGENTS.md");
    fs::create_symlink(home / "AGENTS.md", work / "AGENTS.md");
    write_file(work / ".codex/AGENTS.md", "");
    auto linked = collect_memory_artifacts(home, work.string(), "s");
    ASSERT_EQ(linked.size(), 2u);
    EXPECT_EQ(linked[0].scope, "global");
    EXPECT_EQ(linked[0].line_count, 2);
    EXPECT_EQ(linked[0].byte_count, 4);
    EXPECT_EQ(linked[1].scope, "workspace");
    EXPECT_EQ(linked[1].line_count, 0);

    EXPECT_TRUE(collect_memory_artifacts(home, "", "s").empty());
}

TEST(CodexHome, InstructionFilesMustBeSmallRegularFiles) {
    TempDir root;
    fs::path home = root / "codex", work = root / "work";
    write_file(home / "AGENTS.md", std::string(1024 * 1024 + 1, 'x'));
    fs::create_directories(work / "AGENTS.md");  // a directory of that name
    write_file(work / ".codex/AGENTS.md", std::string(1024 * 1024, 'y'));
    auto artifacts = collect_memory_artifacts(home, work.string(), "s");
    ASSERT_EQ(artifacts.size(), 1u);
    EXPECT_EQ(artifacts[0].byte_count, 1024 * 1024);
}

}  // namespace
}  // namespace quorvane
