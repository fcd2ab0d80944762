/*
 * Checks how a session id is found in a command line and how process snapshots are counted and
 * merged by that id. The processes are made up by a helper, so no running process affects the
 * results. Several codex_cli processes with one id count as one session, and one without an id
 * stands for itself.
 */
#include <gtest/gtest.h>

#include "runtime_processes/runtime_processes.h"

namespace quorvane {
namespace {

constexpr const char* kId = "019b7f94-51b4-7593-922e-ba12b5b73b52";

// The command is split at white space, the no-break space included, and quotes, commas and
// semicolons are stripped from the ends of each word. The rest must be an id as a whole, hex
// digits in groups of 8-4-4-4-12, so one digit more or a "--session=" in front gives none.
TEST(ExtractSessionId, Cases) {
    struct Case {
        const char* id;
        std::string command;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"plain", std::string("codex resume ") + kId, kId},
        {"quoted-comma", std::string("codex resume \"") + kId + "\", --yolo", kId},
        {"mixed-strip", std::string("x ';") + kId + ";,'", kId},
        {"upper-case-kept", "codex 019B7F94-51B4-7593-922E-BA12B5B73B52", "019B7F94-51B4-7593-922E-BA12B5B73B52"},
        {"first-of-two", std::string("a ") + kId + " 11111111-2222-3333-4444-555555555555", kId},
        {"tab-and-nbsp-separate", std::string("codex\t") + kId + "\xC2\xA0" + "x", kId},
        {"dash-misplaced", "019b7f9-451b4-7593-922e-ba12b5b73b52", std::nullopt},
        {"letter-beyond-f", "019b7f94-51b4-7593-922e-ba12b5b73b5g", std::nullopt},
        {"too-long", std::string(kId) + "0", std::nullopt},
        {"glued-to-flag", std::string("--session=") + kId, std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_session_id_from_command(c.command), c.expected) << c.id;
}

// The last two fields are fixed, so snapshots differ only in pid, type and command.
ProcessSnapshot snap(std::uint32_t pid, std::string type, std::string command) {
    return ProcessSnapshot{pid, std::move(command), std::move(type), 100, "2026-12-15T10:00:00+00:00"};
}

TEST(CountCodexCliRunningSessions, SameSessionCountsOnceOthersIgnored) {
    const std::string with_id = std::string("codex resume ") + kId;
    std::vector<ProcessSnapshot> processes = {
        snap(900, "codex_cli", with_id), snap(400, "codex_cli", with_id), snap(500, "codex_cli", "codex"),
        snap(600, "codex_app", with_id), snap(700, "claude_cli", "claude"),
    };
    // Pids 900 and 400 share a session and 500 has no id, which makes 2. The codex_app process is
    // not counted although its command holds the id.
    EXPECT_EQ(count_codex_cli_running_sessions(processes), 2u);
    EXPECT_EQ(count_codex_cli_running_sessions({}), 0u);
}

TEST(DedupeCodexBlockingProcesses, SmallestPidRepresentsSessionAndResultSortedByPid) {
    const std::string with_id = std::string("codex resume ") + kId;
    std::vector<ProcessSnapshot> processes = {
        snap(900, "codex_cli", with_id), snap(400, "codex_cli", with_id), snap(950, "codex_app", "Codex.app"),
        snap(100, "claude_cli", "claude"), snap(300, "codex_cli", "codex"),
    };
    auto out = dedupe_codex_blocking_processes(processes);
    // Of 900 and 400 the smaller stays, 300 and the app at 950 pass unchanged, and claude_cli
    // drops out.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].pid, 300u);
    EXPECT_EQ(out[1].pid, 400u);
    EXPECT_EQ(out[2].pid, 950u);
    EXPECT_EQ(out[2], processes[2]);  // whole copies
    EXPECT_TRUE(dedupe_codex_blocking_processes({}).empty());
}

TEST(DedupeCodexBlockingProcesses, EqualPidsKeepTheFirst) {
    const std::string with_id = std::string("codex resume ") + kId;
    auto first = snap(400, "codex_cli", with_id + " first");
    auto second = snap(400, "codex_cli", with_id + " second");
    // Neither pid is smaller, so the earlier entry has to stay; replacing on equal pids would
    // return the second command.
    auto out = dedupe_codex_blocking_processes({first, second});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].command, first.command);
}

}  // namespace
}  // namespace quorvane
