#include <gtest/gtest.h>

#include "codex/process_sampling.h"
#include "core/time.h"
#include "support/fake_process_table.h"

namespace quorvane {
namespace {

TEST(ClassifyAgentProcess, Cases) {
    struct Case {
        const char* id;
        const char* name;
        const char* args;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"claude-no-args", "claude", "", "claude_cli"},
        {"claude-code-package", "node", "node /usr/lib/node_modules/@anthropic-ai/claude-code/cli.js", "claude_cli"},
        {"claude-word", "node", "node claude --resume", "claude_cli"},
        {"claude-before-codex", "claude", "claude /opt/@openai/codex/bin", "claude_cli"},
        {"codex-name-no-args", "codex", "", "codex_cli"},
        {"codex-native-binary", "codex", "/usr/lib/node_modules/@openai/codex/vendor/codex/codex resume", "codex_cli"},
        {"node-package-script", "node", "node /usr/lib/node_modules/@openai/codex/bin/codex.js", "codex_cli"},
        {"node-package-app-server", "node", "node /usr/lib/node_modules/@openai/codex/bin/codex.js app-server --listen",
         "codex_app"},
        {"app-bundle-mixed-case", "Codex", "/Applications/Codex.app/Contents/MacOS/Codex", "codex_app"},
        {"bun-bin-codex", "bun", "bun /home/u/.bun/bin/codex exec", "codex_cli"},
        {"node-bin-codex-at-end", "node", "node /usr/local/bin/codex", std::nullopt},
        {"node-other-script", "node", "node /srv/app/server.js", std::nullopt},
        {"python-bin-codex", "python3", "python3 /usr/local/bin/codex run", std::nullopt},
        {"unrelated", "bash", "bash -l", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_agent_process(c.name, c.args), c.expected) << c.id;
}

TEST(SampleCodexProcesses, KeepsAgentsInTableOrderWithOneCaptureTime) {
    testing::FakeProcessTable table;
    table.set({
        {10, "bash", {"bash"}, 1},
        {20, "codex", {"codex", "exec", "hi"}, 2048},
        {30, "claude", {}, 4096},
        {40, "node", {"node", "/x/@openai/codex/bin/codex.js", "app-server", "--x"}, 8192},
    });
    auto sample = sample_codex_processes(table);
    ASSERT_EQ(sample.size(), 3u);
    EXPECT_EQ(sample[0].pid, 20u);
    EXPECT_EQ(sample[0].command, "codex exec hi");
    EXPECT_EQ(sample[0].runtime_type, "codex_cli");
    EXPECT_EQ(sample[0].memory_bytes, 2048u);
    EXPECT_EQ(sample[1].command, "");
    EXPECT_EQ(sample[1].runtime_type, "claude_cli");
    EXPECT_EQ(sample[2].runtime_type, "codex_app");
    for (const auto& s : sample) EXPECT_EQ(s.captured_at, sample[0].captured_at);
    EXPECT_TRUE(parse_rfc3339(sample[0].captured_at).has_value());
    EXPECT_NE(sample[0].captured_at.find("+00:00"), std::string::npos);

    OrderedJson j = sample[0];
    EXPECT_EQ(compact_json(j), R"({"pid":20,"command":"codex exec hi","runtimeType":"codex_cli","memoryBytes":2048,)"
                               R"("capturedAt":")" + sample[0].captured_at + "\"}");
}

}  // namespace
}  // namespace quorvane
