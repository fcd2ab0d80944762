/*
 * Checks how a list of running processes becomes rows of blocking Codex processes, a yes or no on
 * switching accounts, and text fit for display. Small helpers build process entries and bridge
 * terminals by hand; the entries pass through the real sampler before blocking_processes,
 * dedupe_codex_blocking_processes and can_switch see them. Labels are tested against session files
 * and git repositories in a temporary directory, command texts as plain strings. The string
 * functions take the home as an argument, while blocking_processes is run with HOME set where a
 * "~" is expected.
 */
#include "accounts/blocking_processes.h"

#include <gtest/gtest.h>

#include "codex/process_sampling.h"
#include "runtime_processes/runtime_processes.h"
#include "support/codex_fixture.h"
#include "support/fake_editor_bridge.h"
#include "support/fake_process_table.h"
#include "support/git_repos.h"
#include "support/scoped_env.h"
#include "support/temp_store.h"

namespace quorvane::accounts {
namespace {
namespace fs = std::filesystem;
using testing::FakeProcessTable;

constexpr const char* kS = "019b7f94-51b4-7593-922e-ba12b5b73b52";
constexpr const char* kT = "11111111-2222-3333-4444-555555555555";

// Puts the program name in front as argv[0], so callers list only what follows it: cli(10,
// {"resume", kS}) runs as "codex resume <kS>".
platform::ProcessEntry cli(std::uint32_t pid, std::vector<std::string> args) {
    args.insert(args.begin(), "codex");
    return {pid, "codex", std::move(args), 1000};
}
// Has the same process name as cli(); the arguments alone tell the two apart.
platform::ProcessEntry app(std::uint32_t pid) { return {pid, "codex", {"codex", "app-server", "--listen"}, 1000}; }
platform::ProcessEntry claude(std::uint32_t pid) { return {pid, "claude", {"claude"}, 1000}; }

// What the sampler would hand the accounts snapshot for this process table.
std::vector<ProcessSnapshot> sampled(std::vector<platform::ProcessEntry> entries) {
    // The real sampler runs over the fake table, so a change in what it recognises or drops shows
    // up in these tests too.
    FakeProcessTable table;
    table.set(std::move(entries));
    return sample_codex_processes(table);
}

// The defaults describe an active terminal, running and not disposed, so a case spells out just
// the property that makes it inactive.
VscodeBridgeTerminal terminal(std::optional<std::string> session, std::string state = "running", bool disposed = false) {
    VscodeBridgeTerminal t;
    t.terminal_id = "t";
    t.terminal_name = "zsh";
    t.last_seen_codex_session_id = std::move(session);
    t.state = std::move(state);
    t.is_disposed = disposed;
    return t;
}
std::optional<VscodeBridgeSnapshot> bridge(std::vector<VscodeBridgeTerminal> terminals) {
    return VscodeBridgeSnapshot{true, std::nullopt, std::move(terminals)};
}

TEST(SwitchReadiness, FromTheRunningProcessesAndTheBridge) {
    // The row count and the answer are separate: one CLI gives one row whether or not the bridge
    // status lets the switch go ahead.
    struct Case {
        const char* id;
        std::vector<platform::ProcessEntry> processes;
        std::optional<VscodeBridgeSnapshot> status;
        std::size_t rows;
        bool can_switch;
    };
    // A session mismatch blocks only when both sides name a session: a CLI on kS is refused beside
    // a terminal that saw kT, but accepted beside one that saw none, and a CLI without an id is
    // accepted beside kT. The app blocks even when there are as many active terminals as rows.
    const Case cases[] = {
        {"nothing runs", {}, std::nullopt, 0, true},
        {"a Claude CLI alone", {claude(10)}, std::nullopt, 0, true},
        {"one CLI, no bridge", {cli(10, {"resume", kS})}, std::nullopt, 1, false},
        {"one CLI, its session tracked", {cli(10, {"resume", kS})}, bridge({terminal(kS)}), 1, true},
        {"two CLIs of one session count once", {cli(30, {"resume", kS}), cli(20, {"resume", kS})}, bridge({terminal(kS)}), 1,
         true},
        {"the only terminal idle", {cli(10, {"resume", kS})}, bridge({terminal(kS, "idle")}), 1, false},
        {"the only terminal disposed", {cli(10, {"resume", kS})}, bridge({terminal(kS, "running", true)}), 1, false},
        {"two CLIs, one active terminal", {cli(10, {"resume", kS}), cli(11, {"resume", kT})}, bridge({terminal(kS)}), 2,
         false},
        {"session S, terminal saw T", {cli(10, {"resume", kS})}, bridge({terminal(kT)}), 1, false},
        {"session S, no terminal saw any", {cli(10, {"resume", kS})}, bridge({terminal(std::nullopt)}), 1, true},
        {"a CLI without a session id", {cli(10, {"exec", "hi"})}, bridge({terminal(kT)}), 1, true},
        {"the app runs", {app(10)}, bridge({terminal(kS)}), 1, false},
        {"the app beside a tracked CLI", {cli(10, {"resume", kS}), app(11)}, bridge({terminal(kS), terminal(kS)}), 2, false},
        {"a bridge that is not connected", {cli(10, {"resume", kS})}, VscodeBridgeSnapshot{false, {}, {terminal(kS)}}, 1,
         false},
    };
    testing::TempDir dir;
    for (const auto& c : cases) {
        const auto processes = sampled(c.processes);
        const auto rows = blocking_processes(processes, dir / "codex");
        EXPECT_EQ(rows.size(), c.rows) << c.id;
        // The answer is taken from the deduplicated list. In the case with process ids 30 and 20
        // on one session, one process remains, so a single terminal is enough.
        EXPECT_EQ(can_switch(dedupe_codex_blocking_processes(processes), c.status), c.can_switch) << c.id;
    }
    // Of two processes of one session, the lower process id stands for it. Each names the
    // directory it runs in where that can be read, from the home as "~".
    testing::ScopedEnv home("HOME", "/home/tester");
    // Answers for the app alone, so one call covers both a row with a directory and a row without.
    const ProcessDirectoryLookup directory = [](std::uint32_t pid) -> std::optional<std::string> {
        if (pid == 5) return "/home/tester/.codex";
        return std::nullopt;
    };
    // Processes go in as 30, 20, 5 and rows come out as 5, 20: 30 shares its session with 20 and
    // is dropped.
    const auto rows =
        blocking_processes(sampled({cli(30, {"resume", kS}), cli(20, {"resume", kS}), app(5)}), dir / "codex", {}, directory);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].pid, 5u);
    EXPECT_EQ(rows[0].display_label, "Codex app-server");
    EXPECT_EQ(rows[0].working_directory, "~/.codex");
    EXPECT_EQ(rows[1].pid, 20u);
    EXPECT_EQ(rows[1].working_directory, std::nullopt);
}

TEST(BlockingProcessLabels, NameTheSessionsProjectAndBranch) {
    testing::TempDir dir;
    const fs::path codex_home = dir / "codex";
    const fs::path shop = dir / "shop";
    testing::init_repo(shop);
    const fs::path detached = dir / "detached";
    testing::init_repo(detached);
    // A detached HEAD has no branch name, so the label has to fall back to "Codex CLI" after the
    // project.
    testing::git_in(detached, "checkout -q --detach");
    const fs::path link = dir / "shop-link";
    // Leads to the same repository as shop, so following it would give "main" as the branch and
    // fail the expected label.
    fs::create_directory_symlink(shop, link);

    const char* on_main = "aaaaaaaa-0000-4000-8000-000000000001";
    const char* on_detached = "aaaaaaaa-0000-4000-8000-000000000002";
    const char* through_link = "aaaaaaaa-0000-4000-8000-000000000003";
    // Neither this id nor from_store gets a session file; from_store can be resolved through the
    // lookup alone.
    const char* no_file = "aaaaaaaa-0000-4000-8000-000000000004";
    const char* from_store = "aaaaaaaa-0000-4000-8000-000000000005";
    auto write = [&](const char* id, const fs::path& cwd) {
        testing::append_line(testing::day_file(codex_home / "sessions", "2026/12/15", id),
                             testing::session_meta_line(id, "2026-12-15T10:00:00.000Z", cwd.string()));
    };
    write(on_main, shop);
    write(on_detached, detached);
    write(through_link, link);
    std::vector<std::string> asked;
    // Notes the id before answering, so a repeated question is caught even when the answer is
    // none.
    SessionDirectoryLookup lookup = [&](const std::string& id) -> std::optional<std::string> {
        asked.push_back(id);
        if (id == from_store) return shop.string();
        return std::nullopt;
    };

    struct Case {
        std::vector<std::string> args;
        std::string label;
    };
    const Case cases[] = {
        {{"resume", on_main}, "shop - main"},
        {{"resume", on_detached}, "detached - Codex CLI"},
        // A linked directory may not be acted on: named from its text, no git run in it.
        {{"resume", through_link}, "shop-link - Codex CLI"},
        {{"resume", no_file}, "Codex CLI - Active session"},
        {{"exec", "hello"}, "Codex CLI - Active session"},
        {{"resume", from_store}, "shop - main"},
    };
    // Process ids rise with the case index, 100 for the first and 105 for the sixth, so rows[i]
    // belongs to cases[i].
    std::uint32_t pid = 100;
    std::vector<platform::ProcessEntry> entries;
    for (const auto& c : cases) entries.push_back(cli(pid++, c.args));
    const auto rows = blocking_processes(sampled(entries), codex_home, lookup);
    ASSERT_EQ(rows.size(), std::size(cases));
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].display_label, cases[i].label) << i;
    // Each session is asked about once per call.
    std::sort(asked.begin(), asked.end());
    // adjacent_find compares neighbours only, which is why the ids are sorted first; end() means
    // no id was asked twice.
    EXPECT_EQ(std::adjacent_find(asked.begin(), asked.end()), asked.end());
}

TEST(BlockingProcessCommand, TokensAndPreviews) {
    const std::string home = "/home/alice";
    struct Case {
        std::string token;
        std::string shortened;
    };
    // Home is replaced only at a path boundary, so /home/alicex stays. A path of five parts keeps
    // the first two and last two: /a/b/c/d/e becomes /a/b/.../d/e, while the four parts of
    // /opt/homebrew/bin/codex stay whole. A leading "~" is not counted as a part.
    const Case cases[] = {
        {"/home/alice/dev/acme/app/src/main.rs", "~/dev/acme/.../src/main.rs"},
        {"/home/alice", "~"},
        {"/home/alice/", "~"},
        {"\"/home/alice/a/b\"", "\"~/a/b\""},
        {"/home/alicex/a", "/home/alicex/a"},
        {"/opt/homebrew/bin/codex", "/opt/homebrew/bin/codex"},
        {"/a/b/c/d/e", "/a/b/.../d/e"},
        {"a/b/c/d/e", "a/b/.../d/e"},
        {"~/one/two/three/four/five", "~/one/two/.../four/five"},
        {"\"", "\""},
        {"--flag", "--flag"},
    };
    for (const auto& c : cases) EXPECT_EQ(shorten_command_token(c.token, home), c.shortened) << c.token;

    std::string long_line;
    while (long_line.size() < 200) long_line += "word ";
    long_line.resize(200);
    const std::string preview = shorten_command_preview(long_line, home);
    // The limit is 140 characters with the ellipsis included, so 139 of the original remain.
    EXPECT_EQ(preview, long_line.substr(0, 139) + "\u2026");
    // 135 characters plus the 5 of "words" make 140, the longest text that is kept uncut.
    const std::string exactly_140 = long_line.substr(0, 135) + "words";
    EXPECT_EQ(shorten_command_preview(exactly_140, home), exactly_140);
    // A run of whitespace becomes one space, and the tab and the no-break space count as
    // whitespace.
    EXPECT_EQ(shorten_command_preview("codex  \t resume\u00a0 x", home), "codex resume x");
}

TEST(BlockingProcessCommand, ThePageSeesNoSecretAndNoHomeDirectory) {
    const std::string home = "/home/alice";
    struct Case {
        std::string raw;
        std::string shown;
    };
    // Only the value is replaced, and the flag, variable or header name stays readable. "Bearer
    // abc.def" goes as one value and the closing quote survives; in the URL the user and password
    // go but the "@" stays. Each invalid byte becomes one U+FFFD.
    const Case cases[] = {
        {"codex --api-key sk-live-123 exec", "codex --api-key {api_key} exec"},
        {"codex --token=abc resume", "codex --token={token} resume"},
        {"OPENAI_API_KEY=sk-1 codex", "OPENAI_API_KEY={secret} codex"},
        {"codex -c 'header=Authorization: Bearer abc.def'", "codex -c 'header=Authorization: {token}'"},
        {"codex --url https://me:pw@proxy.test/", "codex --url https://{secret}@proxy.test/"},
        {"/home/alice/.local/bin/codex --cd /home/alice/repo resume " + std::string(kS),
         "~/.local/bin/codex --cd ~/repo resume " + std::string(kS)},
        {"codex review HEAD~1 /home/alicex", "codex review HEAD~1 /home/alicex"},
        {"codex \xff\xfe", "codex \uFFFD\uFFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(displayed_command(c.raw, home), c.shown) << c.raw;

    // The rows carry that form, and the preview is made from it.
    testing::ScopedEnv env("HOME", home.c_str());
    testing::TempDir dir;
    const auto rows = blocking_processes(
        sampled({cli(7, {"--api-key", "sk-live-123", "--cd", "/home/alice/w/x/y/z/q", "exec"})}), dir / "codex");
    ASSERT_EQ(rows.size(), 1u);
    // The command keeps the full path ~/w/x/y/z/q; its five parts are shortened to ~/w/x/.../z/q
    // in the preview alone.
    EXPECT_EQ(rows[0].command, "codex --api-key {api_key} --cd ~/w/x/y/z/q exec");
    EXPECT_EQ(rows[0].command_preview, "codex --api-key {api_key} --cd ~/w/x/.../z/q exec");
    EXPECT_EQ(rows[0].runtime_type, "codex_cli");
}

TEST(BridgeRecord, CarriesEveryTerminalOrNothing) {
    EXPECT_EQ(bridge_snapshot(std::nullopt), VscodeBridgeSnapshot{});
    // One idle, one disposed and one running terminal without a session: only the last is active,
    // so no session is tracked although the other two carry ids.
    auto status = bridge({terminal(kS, "idle"), terminal(kT, "running", true), terminal(std::nullopt)});
    EXPECT_EQ(bridge_snapshot(status), *status);
    EXPECT_EQ(active_terminals(*status).size(), 1u);
    EXPECT_TRUE(tracked_session_ids(*status).empty());
}

}  // namespace
}  // namespace quorvane::accounts
