// AI analysis turns end to end: the workspace a turn prepares, a fake bridge printing canned
// envelopes through the runner, and the registry that runs one turn per session.
#include <chrono>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "analysis_turns/runner.h"
#include "platform/program_search.h"
#include "app_state/analysis_runs.h"
#include "app_state/snapshots.h"
#include "core/text.h"
#include "db/session_repository.h"
#include "models/analysis.h"
#include "models/parsed_session.h"
#include "platform/child_process.h"
#include "support/codex_cli.h"
#include "support/invoke.h"
#include "support/process_probe.h"
#include "support/recording_app_handle.h"
#include "support/scoped_env.h"
#include "support/temp_store.h"
#include "support/wait.h"
#include "views/analysis.h"
#include "build_paths.h"

namespace quorvane::testing {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::SpawnOptions;

// Binary mode keeps the bytes as they are. A missing file reads as an empty string rather than an
// error, so a comparison with expected text still fails.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Only a command that cannot be run at all is reported as a failure here; a non-zero exit status
// is left for the caller to inspect, as the wrapper test does with 126. After a failure the caller
// gets an empty result and the test goes on.
platform::CapturedRun run(std::vector<std::string> argv, const fs::path& cwd = {}) {
    auto options = SpawnOptions::command(std::move(argv));
    if (!cwd.empty()) options.cwd = cwd;
    auto r = platform::run_captured(options);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().full());
    return r.ok() ? *r : platform::CapturedRun{};
}

void make_git_repo(const fs::path& repo) {
    // Accepts a directory that already exists, which lets a test turn the store's own directory
    // into a repository.
    fs::create_directories(repo);
    std::ofstream(repo / "README.md") << "hello\n";
    // The branch name is given explicitly because the tests expect "main" whatever the machine's
    // git configuration says.
    run({"git", "init", "-q", "-b", "main", repo.string()});
    run({"git", "-C", repo.string(), "add", "."});
    // The identity is passed on the command line so that the commit works where no git user is
    // configured.
    run({"git", "-C", repo.string(), "-c", "user.name=t", "-c", "user.email=t@example.com", "commit", "-q", "-m", "one"});
}

// A store holding one session whose directory is a git repository, an application directory
// whose bridge is the fake, and a state that records every page event.
struct AnalysisTurnFixture : ::testing::Test {
    // Must stay ahead of the paths below: members are initialised in declaration order, and repo,
    // app, log and pid_file are built from it, as data is from store.
    TempDir root;
    TempStore store;
    fs::path data = store.dir() / "data";
    fs::path repo = root / "repo";
    fs::path app = root / "app";
    // Holds one line for each start of the fake bridge; bridge_starts() counts them.
    fs::path log = root / "bridge-starts.jsonl";
    fs::path pid_file = root / "helper.pid";
    std::shared_ptr<RecordingAppHandle> handle = std::make_shared<RecordingAppHandle>();
    AppState state;
    ScopedEnv env;

    void SetUp() override {
        // Clears both runtime overrides so that a setting on the developer's machine cannot
        // replace the node found on PATH.
        env.set("QUORVANE_NODE_BINARY", nullptr);
        env.set("QUORVANE_BUN_BINARY", nullptr);
        if (!platform::find_program_on_path("node")) GTEST_SKIP() << "node is not on PATH: the fake bridge cannot run";
        make_git_repo(repo);
        add_session("s1", repo.string());
        fs::create_directories(app / "scripts");
        // An empty directory will do, as the fake bridge is copied in as a single script.
        fs::create_directories(app / "node_modules");
        // The fake takes the name of the real bridge script, so the runner starts it without
        // knowing the difference.
        fs::copy_file(fs::path(QUORVANE_TESTS_DIR) / "analysis_turns" / "fixtures" / "fake-analysis-bridge.mjs",
                      app / "scripts" / "analyze-session.mjs");
        scenario("full");
        state.database = store.db();
        state.app_data_dir = data;
        state.app_handle = handle;
        // Built after the script and node_modules are in place, since the next line requires the
        // runner to be available.
        state.analysis_runner = AnalysisRunner(app);
        ASSERT_TRUE(state.analysis_runner.is_available()) << state.analysis_runner.status_message();
    }

    void add_session(const std::string& id, const std::string& cwd) {
        ParsedSession s;
        s.id = id;
        s.title = "Fix the flaky test";
        s.source_path = (root / (id + ".jsonl")).string();
        // This one line is the whole conversation; the workspace tests look for the same text in
        // inputs/conversation.jsonl.
        std::ofstream(s.source_path) << "{\"type\":\"session_meta\"}\n";
        s.cwd = cwd;
        s.originator = "codex_cli_rs";
        s.cli_version = "0.177.3";
        s.source = "cli";
        // Inserts straight into the store, so a test can register a session whose directory is
        // missing or unsuitable.
        auto stored = db::sessions::upsert_session(store.db(), s);
        ASSERT_TRUE(stored.ok()) << stored.error().full();
    }

    // Chooses how the fake bridge behaves on its next start, so it has to be called before the
    // turn is executed.
    void scenario(const std::string& name) {
        OrderedJson settings{{"scenario", name}, {"log", log.string()}, {"pidFile", pid_file.string()}};
        std::ofstream(app / "scenario.json") << settings.dump();
        // Drops the process id left by an earlier scenario; otherwise helper_pid() could name a
        // process of the previous case.
        fs::remove(pid_file);
    }

    fs::path workspace(const std::string& id = "s1") const { return data / "analysis-workspaces" / id; }

    // Rebuilds the state from the database on each call, so what a test sees is what was stored
    // and not what a turn still holds in memory.
    SessionAnalysisState analysis_state(const std::string& id = "s1") {
        auto s = build_session_analysis_state(store.db(), id);
        EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().full());
        return s.ok() ? *s : SessionAnalysisState{};
    }

    // A started turn runs in the background and its entry leaves the registry when it ends. The
    // lock is taken anew for each poll, so the turn can get in between to remove its entry.
    // Returns false if the registry does not empty in time.
    bool wait_until_idle() {
        return eventually([&] {
            std::lock_guard lock(state.analysis_runs->mutex);
            return state.analysis_runs->value.empty();
        });
    }

    // "lifecycle:running", "event:turn.started", ... in the order the page received them.
    std::vector<std::string> page_signals() const {
        std::vector<std::string> out;
        for (const auto& e : handle->events()) {
            // Checked for every event, so each test that reads the signals also proves that
            // nothing was sent under another name.
            EXPECT_EQ(e.name, "session-analysis-event");
            if (e.payload["signalType"] == "lifecycle")
                out.push_back("lifecycle:" + e.payload["status"].get<std::string>());
            else
                out.push_back("event:" + e.payload["appendedEvent"]["eventType"].get<std::string>());
        }
        return out;
    }

    // Returns 0 when the log does not exist, which is how a refused turn shows that no bridge was
    // started.
    std::size_t bridge_starts() const {
        std::size_t n = 0;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }

    // A value above zero means the bridge has started its helper; the tests use it both to time an
    // interrupt and to look for leftover processes.
    pid_t helper_pid() const { return read_pid_file(pid_file); }

    // Prepares the next turn of session s1 without running it. Each call adds a turn to the store,
    // so the index grows by one even when the earlier turn was never executed. A failure is
    // recorded and an empty turn returned, so the checks that follow may fail as well.
    PreparedAnalysisTurn prepare(const AnalysisPrompt& prompt = AnalysisPrompt::first_turn()) {
        auto turn = state.analysis_runner.prepare_turn(state.database, "s1", data, state.codex_home, prompt);
        EXPECT_TRUE(turn.ok()) << (turn.ok() ? "" : turn.error().full());
        return turn.ok() ? *turn : PreparedAnalysisTurn{};
    }
};

TEST_F(AnalysisTurnFixture, FirstTurnBuildsTheIsolatedWorkspace) {
    // Set before the turn is prepared so that the check on the command's env shows that variables
    // of the application do not leak into it.
    env.set("QUORVANE_TEST_SECRET", "do-not-pass-on");
    fs::create_directories(workspace() / "out");
    // A leftover under this name would look like an interrupt of the new turn 0, so preparing has
    // to remove it.
    std::ofstream(workspace() / "out" / "turn-0.cancel") << "stale";  // left by an earlier install
    const auto turn = prepare();
    const fs::path w = workspace();

    EXPECT_EQ(turn.turn_index, 0);
    // A provisional id made of "pending-" and the session id, in use until the agent reports its
    // own.
    EXPECT_EQ(turn.thread_id, "pending-s1");
    EXPECT_EQ(turn.command_file_path, w / "inputs" / "turn-0.command.json");
    EXPECT_FALSE(fs::exists(turn.cancel_file_path));
    EXPECT_EQ(read_text(w / "repo" / "README.md"), "hello\n");
    EXPECT_TRUE(fs::exists(w / "repo" / ".git"));
    EXPECT_EQ(read_text(w / "inputs" / "conversation.jsonl"), "{\"type\":\"session_meta\"}\n");
    EXPECT_EQ(read_text(w / "out" / "summary.md"),
              "# Summary\n\n# Current Waste Sources\n\n# Evidence\n\n# Actionable Fixes\n\n"
              "# Next Investigation Steps\n\n# Resolved Or Already Mitigated Findings\n\n");
    const std::string agents = read_text(w / "instructions" / "AGENTS.md");
    // Pins the length of the instructions: adding or removing a line there means changing this
    // number too. The text has no newline after its last line, so 54 newlines make 55 lines.
    EXPECT_EQ(std::count(agents.begin(), agents.end(), '\n'), 54);
    EXPECT_TRUE(ends_with(agents, "\n- 🚫 **Never:** Write outside `out/summary.md`.")) << agents;

    auto git = parse_json(read_text(w / "inputs" / "git-context.json"));
    ASSERT_TRUE(git.ok());
    EXPECT_EQ((*git)["branchName"], "main");
    // Forty characters is a full SHA-1 in hexadecimal, so an abbreviated commit id would fail
    // here.
    EXPECT_EQ((*git)["headCommitSha"].get<std::string>().size(), 40u);
    auto summary = parse_json(read_text(w / "inputs" / "session-summary.json"));
    ASSERT_TRUE(summary.ok());
    EXPECT_EQ((*summary)["title"], "Fix the flaky test");
    EXPECT_EQ((*summary)["summaryFilePath"], (w / "out" / "summary.md").string());

    struct stat st {};
    ASSERT_EQ(::stat(turn.command_file_path.c_str(), &st), 0);
    // Only the owner may read or write the command file, which carries the prompt and the
    // environment.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto command = parse_json(read_text(turn.command_file_path));
    ASSERT_TRUE(command.ok());
    // The provisional id stays inside the application. The bridge gets null, as there is no thread
    // to continue yet.
    EXPECT_TRUE((*command)["threadId"].is_null());
    EXPECT_EQ((*command)["workingDirectory"], (w / "repo").string());
    // PATH holds just the workspace's bin directory, so commands looked up by name resolve to what
    // is placed there.
    EXPECT_EQ((*command)["env"]["PATH"], (w / "bin").string());
    EXPECT_FALSE((*command)["env"].contains("QUORVANE_TEST_SECRET"));
    // The sandbox may write only in out, where the summary and the cancel file live.
    EXPECT_EQ((*command)["config"]["sandbox_workspace_write"]["writable_roots"], Json::array({(w / "out").string()}));
    EXPECT_EQ((*command)["cancelFilePath"], turn.cancel_file_path.string());
    const std::string prompt = (*command)["prompt"];
    // The first line is 49 characters and a newline, hence 50.
    EXPECT_EQ(prompt.substr(0, 50), "You are analyzing one Codex session for Quorvane.\n");
    EXPECT_NE(prompt.find("\nBranch: main\n"), std::string::npos);

    // Preparing alone already stores the turn and marks the analysis as running; execute_turn has
    // not been called in this test.
    const auto stored = analysis_state();
    EXPECT_EQ(stored.status, "running");
    ASSERT_EQ(stored.turns.size(), 1u);
    EXPECT_EQ(stored.turns[0].prompt_text, prompt);

    // A later turn keeps the agent's summary and the copy, and carries the user's text unchanged.
    std::ofstream(w / "out" / "summary.md") << "# Summary\nkept\n";
    // A file the source repository lacks: it survives only if the second turn does not copy the
    // repository again.
    std::ofstream(w / "repo" / "scratch.txt") << "agent edit\n";
    const auto follow = prepare(AnalysisPrompt::follow_up("  why the retries?  "));
    EXPECT_EQ(follow.turn_index, 1);
    EXPECT_EQ(read_text(w / "out" / "summary.md"), "# Summary\nkept\n");
    EXPECT_TRUE(fs::exists(w / "repo" / "scratch.txt"));
    auto second = parse_json(read_text(follow.command_file_path));
    ASSERT_TRUE(second.ok());
    const std::string follow_prompt = (*second)["prompt"];
    // The leading and trailing spaces of the message must survive, so it is neither trimmed nor
    // reformatted.
    EXPECT_TRUE(ends_with(follow_prompt, "change.\n\n  why the retries?  ")) << follow_prompt;

    // A workspace deleted by hand is set up again from scratch, whatever the prompt.
    fs::remove_all(w);
    const auto again = prepare(AnalysisPrompt::refresh());
    // The index goes on from 2 although the workspace with its earlier command files is gone, so
    // it does not depend on those files.
    EXPECT_EQ(again.turn_index, 2);
    EXPECT_EQ(read_text(w / "repo" / "README.md"), "hello\n");
    EXPECT_TRUE(starts_with(read_text(w / "out" / "summary.md"), "# Summary\n\n# Current Waste Sources"));
    // Counts the headings of the fresh skeleton, which has six sections with no content.
    EXPECT_EQ(analysis_state().summary_sections.size(), 6u);
}

// The agent may write in inputs/ and out/: whatever it leaves there under the names the
// application writes (links to files elsewhere, a hard link to one) is replaced, never written
// through, and what the application reads there is read only as a file of the workspace.
TEST_F(AnalysisTurnFixture, LinksLeftInTheWorkspaceAreReplacedNeverFollowed) {
    (void)prepare();
    const fs::path w = workspace();
    const fs::path outside = root / "outside";
    fs::create_directories(outside);
    // Pairs a name inside the workspace with a file outside it that the name will lead to.
    struct Planted {
        fs::path entry;
        std::string target;  // a file outside, 0640
        enum Kind { Link, HardLink } kind;
    };
    // The names belong to turns still to come: turn 0 is prepared, the follow-up will be turn 1
    // and the refresh turn 2. The cancel entry must stay last, because planted.back() plants it a
    // second time further down.
    const std::vector<Planted> planted = {
        {w / "inputs" / "conversation.jsonl", "profile", Planted::Link},
        {w / "inputs" / "session-summary.json", "summary", Planted::Link},
        {w / "inputs" / "git-context.json", "git-context", Planted::HardLink},
        {w / "inputs" / "noisy-tool-calls.json", "noisy", Planted::Link},
        {w / "inputs" / "turn-1.command.json", "command", Planted::Link},
        {w / "out" / "turn-2.cancel", "cancel", Planted::Link},
    };
    auto plant = [&](const Planted& p) {
        const fs::path target = outside / p.target;
        // The text contains a shell substitution that would create the file "ran", so a command
        // line that expanded the content would leave a visible trace.
        std::ofstream(target) << "outside " << p.target << " $(touch " << (outside / "ran").string() << ")\n";
        // A mode unlike the 0600 of the command file, so a permission change made through a link
        // would show up.
        fs::permissions(target, fs::perms(0640));
        // The entry written by turn 0 has to go first, since neither kind of link can be created
        // over an existing name.
        fs::remove(p.entry);
        if (p.kind == Planted::Link) fs::create_symlink(target, p.entry);
        else fs::create_hard_link(target, p.entry);
    };
    // Compares content, mode and the marker file, so it notices a write, a permission change and
    // an execution alike. The text in when tells which step was the cause.
    auto outside_untouched = [&](const std::string& when) {
        for (const auto& p : planted) {
            const fs::path target = outside / p.target;
            EXPECT_EQ(read_text(target), "outside " + p.target + " $(touch " + (outside / "ran").string() + ")\n")
                << when << ": " << p.target;
            EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0640)) << when << ": " << p.target;
        }
        EXPECT_FALSE(fs::exists(outside / "ran")) << when;
    };
    for (const auto& p : planted) plant(p);

    // A follow-up turn writes its inputs and command file over the planted entries.
    const auto follow = prepare(AnalysisPrompt::follow_up("again"));
    ASSERT_EQ(follow.turn_index, 1);
    outside_untouched("follow-up");
    for (const auto& p : planted) {
        // The cancel link is named for turn 2, so turn 1 has no reason to replace it.
        if (p.entry.parent_path().filename() == "out") continue;
        // symlink_status looks at the entry itself; is_regular_file on the path would follow a
        // link and accept its target.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p.entry))) << p.entry;
        // A count of one shows that a new file took the name. Writing into the old one would leave
        // the count at two and change the outside file as well.
        EXPECT_EQ(fs::hard_link_count(p.entry), 1u) << p.entry;
    }
    EXPECT_EQ(read_text(w / "inputs" / "conversation.jsonl"), "{\"type\":\"session_meta\"}\n");
    EXPECT_EQ(fs::status(follow.command_file_path).permissions() & fs::perms::all, fs::perms(0600));

    // A stale cancel link of the next turn goes as itself; an interrupt replaces one planted after.
    const auto next = prepare(AnalysisPrompt::refresh());
    ASSERT_EQ(next.turn_index, 2);
    EXPECT_FALSE(fs::exists(fs::symlink_status(next.cancel_file_path)));
    plant(planted.back());
    // Registers the turn by hand, so the interrupt finds an active run and its cancel path without
    // a bridge being started. No background turn exists to take the entry out again, so the test
    // clears the map itself.
    state.analysis_runs->value["s1"] = ActiveAnalysisRun{next.cancel_file_path};
    ASSERT_TRUE(interrupt_session_analysis(state, "s1").ok());
    state.analysis_runs->value.clear();
    outside_untouched("interrupt");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(next.cancel_file_path)));
    EXPECT_EQ(read_text(next.cancel_file_path), "interrupted");

    // A summary that is a link (or has a second name) is not read into the store.
    std::ofstream(outside / "secret") << "# Summary\nsecret key\n";
    // The first pass plants a symbolic link and the second a hard link; both have to give the same
    // error.
    for (const bool hard : {false, true}) {
        fs::remove(w / "out" / "summary.md");
        if (hard) fs::create_hard_link(outside / "secret", w / "out" / "summary.md");
        else fs::create_symlink(outside / "secret", w / "out" / "summary.md");
        scenario("silent-exit");
        // A refresh in an existing workspace leaves summary.md alone, so the planted link is still
        // there when the turn runs and reads its summary.
        const auto turn = prepare(AnalysisPrompt::refresh());
        auto result = state.analysis_runner.execute_turn(state.database, *handle, turn, BridgeLimits{});
        ASSERT_FALSE(result.ok()) << hard;
        EXPECT_EQ(result.error().message(),
                  "failed to read session analysis summary at " + (w / "out" / "summary.md").string());
        // Counts the rows of all sessions, so the outside text cannot have been stored under
        // another id either.
        EXPECT_EQ(count_rows(store.db(), "analyses"), 0) << hard;
    }
    EXPECT_EQ(read_text(outside / "secret"), "# Summary\nsecret key\n");
}

// The repository copy keeps the links that stay inside it and none that lead out.
TEST_F(AnalysisTurnFixture, TheRepositoryCopyCarriesNoLinkLeavingIt) {
    const fs::path outside = root / "outside-secret";
    std::ofstream(outside) << "secret\n";
    fs::create_directories(repo / "docs");
    fs::create_symlink("README.md", repo / "readme-link");
    // Kept because a relative target is resolved from the link's own directory: docs/../README.md
    // is still inside the repository.
    fs::create_symlink("../README.md", repo / "docs" / "up-one");
    fs::create_symlink(outside, repo / "absolute-out");
    fs::create_symlink("../outside-secret", repo / "relative-out");
    // Resolves to the parent of the repository: docs/.. is the repository itself and the second ..
    // leaves it.
    fs::create_symlink("docs/../..", repo / "climbing");
    fs::create_symlink(".", repo / "self");
    // Shows why the text of a target is not enough. Shortened as text, self/../outside-secret
    // becomes outside-secret inside the repository; but self leads to the repository itself, so
    // the .. after it steps out to the real file.
    fs::create_symlink("self/../outside-secret", repo / "through-self");
    (void)prepare();
    const fs::path copy = workspace() / "repo";
    for (const char* kept : {"readme-link", "docs/up-one", "self"})
        EXPECT_TRUE(fs::is_symlink(copy / kept)) << kept;
    EXPECT_EQ(read_text(copy / "docs" / "up-one"), "hello\n");
    for (const char* gone : {"absolute-out", "relative-out", "climbing", "through-self"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(copy / gone))) << gone;
    // Asks for a link in the copy that was skipped, to show that the copy did not alter the
    // original.
    EXPECT_TRUE(fs::is_symlink(repo / "absolute-out"));  // the source is left as it was
}

TEST_F(AnalysisTurnFixture, UnsafeIdsAndCopySourcesAreRefusedBeforeAnythingIsWritten) {
    const fs::path home = root / "home";
    // Home is made a real repository so that the refusal comes from its being the home directory
    // and not from a lack of git.
    make_git_repo(home);
    const fs::path plain = root / "plain";
    fs::create_directories(plain);
    env.set("HOME", home.c_str());
    add_session("at-home", home.string());
    add_session("not-git", plain.string());
    add_session("gone", (root / "missing").string());
    add_session("holds-data", store.dir().string());
    // Done for the same reason as for home: with a repository in place, what remains to refuse is
    // that the directory holds the application's data.
    make_git_repo(store.dir());
    // A directory named by a session restored from elsewhere: a link to a repository, or a path
    // that climbs, is not this machine's working directory.
    const fs::path repo = root / "repo-elsewhere";
    make_git_repo(repo);
    fs::create_symlink(repo, root / "linked");
    add_session("linked", (root / "linked").string());
    // Names an existing repository, but through a path with .. in it, which is refused as written.
    add_session("climbing", (root / "plain" / ".." / "repo-elsewhere").string());

    const struct {
        std::string id;
        std::string message;
    } cases[] = {
        {"../s1", "invalid analysis session id: ../s1"},
        {"a/b", "invalid analysis session id: a/b"},
        {".hidden", "invalid analysis session id: .hidden"},
        {"", "invalid analysis session id: "},
        {"at-home", "refusing to copy " + fs::weakly_canonical(home).string() + " into an analysis workspace"},
        {"holds-data",
         "refusing to copy " + fs::weakly_canonical(store.dir()).string() + " into an analysis workspace"},
        {"not-git", "session workspace is not inside a git repository: " + plain.string()},
        {"gone", "session workspace path does not exist: " + (root / "missing").string()},
        {"linked", "the session's working directory is not available on this machine: " + (root / "linked").string()},
        {"climbing", "the session's working directory is not available on this machine: " +
                         (root / "plain" / ".." / "repo-elsewhere").string()},
    };
    for (const auto& c : cases) {
        auto turn = state.analysis_runner.prepare_turn(state.database, c.id, data, state.codex_home,
                                                       AnalysisPrompt::first_turn());
        ASSERT_FALSE(turn.ok()) << c.id;
        EXPECT_EQ(turn.error().message(), c.message);
        // The same id goes through the public entry point as well, which has to refuse it before
        // it announces a run or starts a bridge.
        auto refused = start_session_analysis(state, c.id);
        EXPECT_FALSE(refused.ok()) << c.id;
    }
    // Checked after all the cases, so one refusal that created the directory too early fails the
    // test.
    EXPECT_FALSE(fs::exists(data / "analysis-workspaces")) << "nothing may be created for a refused turn";
    EXPECT_FALSE(fs::exists(root / "s1"));
    EXPECT_TRUE(handle->events().empty());
    EXPECT_EQ(bridge_starts(), 0u);
}

TEST_F(AnalysisTurnFixture, WrappersRunOnlyApprovedCommandsWithQuotedPaths) {
    // A directory whose name needs quoting holds the real `cat`.
    const fs::path odd = root / "it's $HOME";
    fs::create_directories(odd);
    fs::copy_file("/bin/cat", odd / "cat");
    // The odd directory comes first, so the lookup finds its cat before the system's.
    const std::string path = odd.string() + ":" + std::getenv("PATH");
    env.set("PATH", path.c_str());
    const fs::path bin = root / "bin";
    fs::create_directories(bin);
    ASSERT_TRUE(write_command_wrappers(bin).ok());

    EXPECT_EQ(read_text(bin / "cat").substr(0, 10), "#!/bin/sh\n");
    EXPECT_EQ(fs::status(bin / "git").permissions() & fs::perms::all, static_cast<fs::perms>(0755));
    std::ofstream(root / "note.txt") << "note\n";
    // The output can only appear if the wrapper reached the program through the awkward path.
    EXPECT_EQ(run({(bin / "cat").string(), (root / "note.txt").string()}).out, "note\n");

    // A refusal exits with 126 and names the word that caused it on standard error. For "diff
    // --output=/tmp/x" the subcommand passes and the option is named; for "push" it is the
    // subcommand.
    const struct {
        std::vector<std::string> args;
        int code;
        std::string err;
    } git_cases[] = {
        {{"log", "--oneline"}, 0, ""},
        {{"rev-parse", "HEAD"}, 0, ""},
        {{}, 126, "QUORVANE_ANALYSIS_COMMAND_NOT_APPROVED: git\n"},
        {{"push"}, 126, "QUORVANE_ANALYSIS_COMMAND_NOT_APPROVED: git push\n"},
        {{"-C", "/"}, 126, "QUORVANE_ANALYSIS_COMMAND_NOT_APPROVED: git -C\n"},
        {{"diff", "--output=/tmp/x"}, 126, "QUORVANE_ANALYSIS_COMMAND_NOT_APPROVED: git --output=/tmp/x\n"},
        {{"log", "-c", "x"}, 126, "QUORVANE_ANALYSIS_COMMAND_NOT_APPROVED: git -c\n"},
        {{"show", "--exec-path"}, 126, "QUORVANE_ANALYSIS_COMMAND_NOT_APPROVED: git --exec-path\n"},
    };
    for (const auto& c : git_cases) {
        std::vector<std::string> argv = {(bin / "git").string()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // Runs inside the fixture's repository, because log and rev-parse need a commit to
        // succeed.
        const auto r = run(argv, repo);
        EXPECT_EQ(r.status.describe(), fmt::format("exit status: {}", c.code)) << argv.back();
        // For the approved commands only the exit status matters, so whatever git prints on
        // standard error is left unchecked.
        if (c.code != 0) {
            EXPECT_EQ(r.err, c.err);
        }
    }

    // A program that is not on PATH gets a wrapper that refuses.
    env.set("PATH", odd.c_str());
    // Writes into the same bin directory again, which shows that existing wrappers are replaced to
    // match the new PATH.
    ASSERT_TRUE(write_command_wrappers(bin).ok());
    const auto refused = run({(bin / "jq").string(), "."});
    EXPECT_EQ(refused.status.code, 126);
    EXPECT_EQ(refused.err, "QUORVANE_ANALYSIS_COMMAND_NOT_APPROVED: jq\n");
}

TEST_F(AnalysisTurnFixture, AFullTurnStoresTheSummaryAndTellsThePageInOrder) {
    // Goes through the command the page calls, so argument parsing and the JSON reply are covered
    // along with the turn.
    auto started = invoke(state, "start_session_analysis", R"({"sessionId":"s1"})");
    ASSERT_TRUE(started.ok) << started.json;
    EXPECT_EQ(started.value()["sessionId"], "s1");
    ASSERT_TRUE(wait_until_idle());

    EXPECT_EQ(page_signals(), (std::vector<std::string>{"lifecycle:running", "event:thread.started",
                                                        "event:turn.started", "event:item.completed",
                                                        "event:item.completed", "event:turn.completed",
                                                        "lifecycle:completed"}));
    const auto events = handle->events();
    EXPECT_EQ(events[0].payload["turnIndex"], 0);
    EXPECT_TRUE(events[0].payload["appendedEvent"].is_null());
    EXPECT_EQ(events[1].payload["status"], "event");
    // Position 1 in the page's list but sequence 0, because the lifecycle signal before it is not
    // a stored event.
    EXPECT_EQ(events[1].payload["appendedEvent"]["sequence"], 0);

    const auto s = analysis_state();
    EXPECT_EQ(s.thread_id, "thread-real-1");  // the provisional id was replaced
    EXPECT_EQ(s.status, "completed");
    ASSERT_EQ(s.turns.size(), 1u);
    EXPECT_EQ(s.turns[0].status, "completed");
    EXPECT_EQ(s.turns[0].input_tokens, 1200);
    EXPECT_EQ(s.turns[0].cached_input_tokens, std::nullopt);  // 2.5 is not a count
    EXPECT_EQ(s.turns[0].output_tokens, 80);
    ASSERT_EQ(s.events.size(), 5u);  // item.started and the file change are not kept
    // Sequence numbers have no gaps, so events that are not kept do not use one up.
    for (std::size_t i = 0; i < s.events.size(); ++i) EXPECT_EQ(s.events[i].sequence, static_cast<std::int64_t>(i));
    EXPECT_EQ(s.events[2].item_type, "agent_message");
    // Long text is cut to its first 1400 characters and the marker is added after them.
    EXPECT_EQ(s.events[2].payload["item"]["text"], std::string(1400, 'x') + "...[truncated]");
    ASSERT_EQ(s.summary_sections.size(), 6u);
    EXPECT_EQ(s.summary_sections[0].heading, "Summary");
    EXPECT_EQ(s.summary_sections[0].content, "The session retried one failing command.");

    auto analyses = count_rows(store.db(), "analyses", "session_id = 's1'");
    EXPECT_EQ(analyses, 1);

    // A follow-up continues the agent's thread under its real id.
    handle = std::make_shared<RecordingAppHandle>();
    state.app_handle = handle;
    auto follow = invoke(state, "send_session_analysis_message", R"({"sessionId":"s1","message":"and the loop?"})");
    ASSERT_TRUE(follow.ok) << follow.json;
    ASSERT_TRUE(wait_until_idle());
    auto command = parse_json(read_text(workspace() / "inputs" / "turn-1.command.json"));
    ASSERT_TRUE(command.ok());
    EXPECT_EQ((*command)["threadId"], "thread-real-1");
    EXPECT_EQ(page_signals().back(), "lifecycle:completed");

    auto agents = invoke(state, "get_session_analysis_agents_file", R"({"sessionId":"s1"})");
    ASSERT_TRUE(agents.ok);
    EXPECT_TRUE(agents.value().is_string());
    // The instructions begin with a front matter line of three dashes.
    EXPECT_EQ(agents.value().get<std::string>().substr(0, 4), "---\n");
}

// Every way a bridge can go wrong ends the turn failed, with nothing of it left running.
TEST_F(AnalysisTurnFixture, ABrokenBridgeFailsTheTurnAndLeavesNoProcessBehind) {
    // The message is expected both in the result and in the stored last_error. The flag says
    // whether the scenario starts a helper process whose end has to be checked.
    const struct {
        std::string scenario;
        std::string message;
        bool helper;
    } cases[] = {
        {"non-json", "invalid analysis event: this is not an envelope", true},
        {"early-exit", "the bridge could not load its packages", true},
        {"silent", "analysis bridge stopped responding", true},
        {"endless-line", "analysis bridge wrote a line longer than 4 MiB", true},
        {"error-envelope", "the SDK could not start Codex", false},
        {"turn-failed", "model refused", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        // Only the silent bridge waits out the idle limit; its clock stands still until the
        // helper runs, so a slow start of the bridge is not taken for its silence. The others end
        // on their own long before the default limit (a turn that waited it out would fail with
        // the silent bridge's message).
        BridgeLimits limits;
        if (c.scenario == "silent") {
            limits.idle = 1500ms;
            limits.clock = [this] {
                return helper_pid() > 0 ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
            };
        }
        scenario(c.scenario);
        handle = std::make_shared<RecordingAppHandle>();
        // Each case adds a turn to the same session, which is why the checks look at turns.back().
        const auto turn = prepare();
        auto result = state.analysis_runner.execute_turn(state.database, *handle, turn, limits);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message(), c.message);

        const auto s = analysis_state();
        EXPECT_EQ(s.status, "failed");
        EXPECT_EQ(s.last_error, c.message);
        EXPECT_EQ(s.turns.back().status, "failed");
        const auto signals = page_signals();
        ASSERT_FALSE(signals.empty());
        EXPECT_EQ(signals.back(), "lifecycle:failed");
        // A failure may be noticed in more than one place, but the page must hear of it exactly
        // once.
        EXPECT_EQ(std::count(signals.begin(), signals.end(), "lifecycle:failed"), 1);
        // The workspace holds a summary skeleton throughout, so this shows that a failed turn does
        // not store it.
        EXPECT_EQ(count_rows(store.db(), "analyses", "session_id = 's1'"), 0);
        if (c.helper) {
            const pid_t helper = helper_pid();
            ASSERT_GT(helper, 0);
            // The helper is a child of the bridge, so ending the bridge alone could leave it
            // running.
            EXPECT_TRUE(gone_within(helper)) << "the bridge's helper " << helper << " outlived the turn";
        }
    }
}

TEST_F(AnalysisTurnFixture, ExitWithoutCompletionEventCompletesAndStoresTheSkeleton) {
    scenario("silent-exit");
    const auto turn = prepare();
    auto result = state.analysis_runner.execute_turn(state.database, *handle, turn);
    ASSERT_TRUE(result.ok()) << result.error().full();
    // The result carries a value when an analysis was stored and is empty, though still
    // successful, when none was.
    ASSERT_TRUE(result->has_value());
    const auto s = analysis_state();
    EXPECT_EQ(s.status, "completed");
    EXPECT_EQ(s.turns.back().status, "completed");
    // There is no "lifecycle:running" here, since execute_turn is called directly and not through
    // start_session_analysis.
    EXPECT_EQ(page_signals(), (std::vector<std::string>{"lifecycle:completed"}));

    // An emptied summary is not stored.
    std::ofstream(turn.summary_file_path, std::ios::trunc) << "  \n";
    // The new turn keeps the emptied file because the workspace exists; only a workspace set up
    // from scratch gets the skeleton again.
    auto again = state.analysis_runner.execute_turn(state.database, *handle, prepare());
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(again->has_value());
    // The one row is from the first run: the second neither adds to it nor removes it.
    EXPECT_EQ(count_rows(store.db(), "analyses", "session_id = 's1'"), 1);
}

TEST_F(AnalysisTurnFixture, InterruptStopsTheTurnAndItsWholeProcessGroup) {
    // Nothing runs: the state comes back, nothing is written, the page hears nothing.
    auto idle = interrupt_session_analysis(state, "s1");
    ASSERT_TRUE(idle.ok());
    EXPECT_TRUE(handle->events().empty());

    scenario("wait-cancel");
    ASSERT_TRUE(start_session_analysis(state, "s1").ok());
    const pid_t helper = helper_pid();
    ASSERT_GT(helper, 0);

    // While the turn runs a second start starts nothing and a follow-up is refused.
    auto again = start_session_analysis(state, "s1");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->status, "running");
    auto follow = send_session_analysis_message(state, "s1", "more");
    ASSERT_FALSE(follow.ok());
    EXPECT_EQ(follow.error().message(),
              "The analysis of this session is still running; send the follow-up when it has finished.");

    // The interrupt goes in once the bridge has started its turn.
    ASSERT_TRUE(eventually([&] { return page_signals().size() >= 2; }));
    auto interrupted = invoke(state, "interrupt_session_analysis", R"({"sessionId":"s1"})");
    ASSERT_TRUE(interrupted.ok) << interrupted.json;
    ASSERT_TRUE(wait_until_idle());
    EXPECT_EQ(read_text(workspace() / "out" / "turn-0.cancel"), "interrupted");
    EXPECT_EQ(bridge_starts(), 1u);
    const auto signals = page_signals();
    EXPECT_EQ(signals.front(), "lifecycle:running");
    // Only the last two signals are compared, as the number of bridge events before the interrupt
    // may vary. The wait above guarantees that there are at least two.
    EXPECT_EQ(std::vector<std::string>(signals.end() - 2, signals.end()),
              (std::vector<std::string>{"lifecycle:interrupting", "lifecycle:interrupted"}));
    const auto events = handle->events();
    for (const auto& e : events)
        if (e.payload["status"] == "interrupting") {
            // The interrupting signal concerns the session's run as a whole and so carries no turn
            // index.
            EXPECT_TRUE(e.payload["turnIndex"].is_null());
        }
    EXPECT_EQ(analysis_state().status, "interrupted");
    EXPECT_EQ(analysis_state().turns.back().status, "interrupted");
    EXPECT_TRUE(gone_within(helper));

    // A bridge that ignores the cancel file is stopped with its group after the grace time.
    scenario("ignore-cancel");
    // Prepared by hand and not started through the registry, so that the test can pass its own
    // limits.
    const auto turn = prepare();
    BridgeLimits limits;
    // Short, so the test does not have to wait out the default before the bridge is stopped.
    limits.cancel_grace = 300ms;
    // The cancel file is written once the bridge runs its helper, so both are there to be stopped.
    std::thread writer([&] {
        if (helper_pid() > 0) std::ofstream(turn.cancel_file_path) << "interrupted";
    });
    auto result = state.analysis_runner.execute_turn(state.database, *handle, turn, limits);
    // Joined before the first fatal check: an ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the whole process.
    writer.join();
    ASSERT_TRUE(result.ok());
    // An interrupt is not an error: the result is successful but holds no analysis.
    EXPECT_FALSE(result->has_value());
    EXPECT_EQ(analysis_state().status, "interrupted");
    const pid_t stubborn = helper_pid();
    ASSERT_GT(stubborn, 0);
    EXPECT_TRUE(gone_within(stubborn));
}

TEST_F(AnalysisTurnFixture, InstructionsNeedAWorkspace) {
    // The session exists in the store, but no turn has been prepared, so there is no file to
    // return.
    auto none = invoke(state, "get_session_analysis_agents_file", R"({"sessionId":"s1"})");
    ASSERT_FALSE(none.ok);
    EXPECT_EQ(none.error_text(), "analysis workspace has not been created yet");
}

TEST_F(AnalysisTurnFixture, WithoutARuntimeTheStartUpRecordSaysAnalysisIsUnavailable) {
    const fs::path bin = root / "empty-bin";
    fs::create_directories(bin);
    // The directory is empty, so neither node nor bun can be found by name.
    env.set("PATH", bin.c_str());
    // Set together with PATH, so that a runtime installed elsewhere on the machine cannot make the
    // runner available.
    env.set("QUORVANE_DISABLE_FALLBACK_RUNTIMES", "1");
    // The runner from SetUp was built while node could be found, so it is replaced once the
    // environment has changed.
    state.analysis_runner = AnalysisRunner(app);
    auto boot = bootstrap_state(state);
    ASSERT_TRUE(boot.ok()) << boot.error().full();
    EXPECT_FALSE(boot->can_analyze);
    EXPECT_EQ(boot->analysis_status, "Unable to find a Node.js or Bun runtime for the Codex SDK bridge.");

    auto refused = invoke(state, "start_session_analysis", R"({"sessionId":"s1"})");
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.error_text(), "Unable to find a Node.js or Bun runtime for the Codex SDK bridge.");
    // The missing runtime is reported before any workspace is set up, so the refusal leaves no
    // files behind.
    EXPECT_FALSE(fs::exists(workspace()));
}

// The bridge script of the checkout with the real SDK and Codex CLI, offline against the mock model.
TEST_F(AnalysisTurnFixture, TheRealBridgeRunsATurnThroughTheCodexSdk) {
    // The tests directory lies directly in the checkout, whose real script and node_modules take
    // the place of the fixture's application directory.
    const fs::path checkout = fs::path(QUORVANE_TESTS_DIR).parent_path();
    ASSERT_TRUE(fs::exists(checkout / "node_modules" / "@openai" / "codex-sdk"))
        << "the bridge's packages are missing: run scripts/setup.sh";
    // Held until the end of the test, because the mock model behind it has to answer while the
    // turn runs and is asked for its requests afterwards.
    auto codex = OfflineCodex::start();
    ASSERT_TRUE(codex.ok()) << codex.error().full();
    // Applied before the runner is built and the turn prepared, so that both see the offline
    // settings.
    for (const auto& [name, value] : (*codex)->env()) env.set(name.c_str(), value.c_str());
    state.analysis_runner = AnalysisRunner(checkout);
    ASSERT_TRUE(state.analysis_runner.is_available()) << state.analysis_runner.status_message();

    const auto turn = prepare();
    BridgeLimits limits;
    // Far longer than in the fake cases, as the real SDK and CLI have to start before anything is
    // reported.
    limits.idle = 90s;
    auto result = state.analysis_runner.execute_turn(state.database, *handle, turn, limits);
    ASSERT_TRUE(result.ok()) << result.error().full();
    ASSERT_TRUE(result->has_value()) << "the summary skeleton is stored";

    const auto s = analysis_state();
    // Fatal because the next line dereferences the optional id.
    ASSERT_TRUE(s.thread_id);
    EXPECT_FALSE(starts_with(*s.thread_id, "pending-")) << "the agent's own thread id replaces the provisional one";
    EXPECT_EQ(s.status, "completed");
    ASSERT_EQ(s.turns.size(), 1u);
    EXPECT_EQ(s.turns[0].status, "completed");
    // A missing count is read as 0 and fails, so the usage must really have been reported.
    EXPECT_GT(s.turns[0].input_tokens.value_or(0), 0);
    const auto requests = (*codex)->model().requests();
    ASSERT_FALSE(requests.empty());
    bool answered = false;
    // Each agent message overwrites the flag, so the last one decides. The mock numbers its
    // replies, so after three requests the final text has to be "Done (reply 3).".
    for (const auto& e : s.events)
        if (e.item_type == "agent_message")
            answered = e.payload["item"]["text"] == fmt::format("Done (reply {}).", requests.size());
    EXPECT_TRUE(answered) << "the mock's final reply is stored as the agent message";
    EXPECT_EQ(page_signals().back(), "lifecycle:completed");
}

}  // namespace
}  // namespace quorvane::testing
