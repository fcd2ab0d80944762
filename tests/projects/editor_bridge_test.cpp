/*
 * Drives the discovery of an editor's connection file and the HTTP client that uses it, with
 * temporary configuration homes and a fake bridge on the loopback address. Discovery yields a port
 * and a token, and the client sends that token as a bearer credential to the status and resume
 * routes. Three outcomes are kept apart: a value, a success that holds nothing, and an error with
 * exact wording. The environment must be set up before discovery is called, and the token must
 * stay out of error texts and logged lines.
 */
#include "projects/editor_bridge.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/log.h"
#include "net/raw_socket.h"
#include "support/fake_editor_bridge.h"
#include "support/scoped_env.h"
#include "support/temp_store.h"

namespace quorvane::projects {
namespace {
namespace fs = std::filesystem;
using testing::connection_json;
using testing::FakeEditorBridge;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_connection_file;

// A distinctive value, so that a plain substring search of an error or log line is enough to show
// a leak.
constexpr const char* kToken = "tok-3f9a-secret";

// A temporary configuration home the discovery reads, and a log sink that keeps every line.
struct BridgeHome {
    // Must be declared before env, whose initializer takes its path; members are built in
    // declaration order and destroyed in reverse, so the variable is restored before the directory
    // goes.
    TempDir dir;
    ScopedEnv env{"XDG_CONFIG_HOME", dir.path().c_str()};
    std::vector<std::string> logged;
    BridgeHome() {
        // The sink holds a pointer to this object, so the object must stay where it is and outlive
        // the sink.
        log::set_sink([this](log::Level, std::string_view, std::string_view m) { logged.emplace_back(m); });
    }
    // The destructor body runs before the members are destroyed, so no line can reach the vector
    // after it is gone.
    ~BridgeHome() { log::set_sink(nullptr); }
    const fs::path& config() const { return dir.path(); }
};

TEST(EditorBridgeDiscovery, TheNewestUsableFileWins) {
    struct File {
        const char* editor;
        std::string content;
        // Together with millis this sets the file's modification time, the value that ranks usable
        // files.
        long mtime;
        long millis = 0;
        const char* extension = "quorvane.vscode-rozor-ovivov";
        // Owner-only by default; the cases that add a group or world write bit expect the file to
        // be passed over, however new it is.
        unsigned mode = 0600;
    };
    struct Case {
        const char* id;
        std::vector<File> files;
        std::optional<std::string> expected_editor;  // whose file is used; none: no connection
        int expected_port = 0;
    };
    const Case cases[] = {
        {"no file", {}, std::nullopt},
        {"newest wins", {{"Code", connection_json(1001, "a"), 100}, {"Code - OSS", connection_json(1002, "b"), 200}},
         "Code - OSS", 1002},
        {"equal times: the one met last", {{"Code", connection_json(1001, "a"), 100, 5}, {"Cursor", connection_json(1005, "e"), 100, 5}},
         "Cursor", 1005},
        {"the second extension id counts",
         {{"VSCodium", connection_json(1004, "d"), 50, 0, "quorvane.quorvane-vscode-rozor-ovivov"}}, "VSCodium", 1004},
        {"blank token skipped for an older valid one",
         {{"Code", connection_json(1001, "a"), 100}, {"Cursor", connection_json(1005, " \t "), 300}}, "Code", 1001},
        {"port 0 skipped", {{"Code", connection_json(1001, "a"), 100}, {"Cursor", connection_json(0, "e"), 300}}, "Code", 1001},
        {"not JSON skipped", {{"Code", connection_json(1001, "a"), 100}, {"Cursor", "{not json", 300}}, "Code", 1001},
        {"port out of range skipped", {{"Cursor", R"({"port":70000,"token":"e"})", 300}}, std::nullopt},
        {"group-writable skipped", {{"Code", connection_json(1001, "a"), 100}, {"Cursor", connection_json(1005, "e"), 300, 0,
                                    "quorvane.vscode-rozor-ovivov", 0620}}, "Code", 1001},
        {"world-writable skipped", {{"Cursor", connection_json(1005, "e"), 300, 0, "quorvane.vscode-rozor-ovivov", 0602}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        // A new home for each case keeps the files of one row from being candidates in the next.
        BridgeHome home;
        for (const auto& f : c.files) {
            // The mode is set by a separate chmod because the umask does not narrow it, so 0620
            // and 0602 take effect as written.
            auto path = write_connection_file(home.config(), f.editor, f.content, f.extension, f.mtime, f.millis);
            ::chmod(path.c_str(), f.mode);
        }
        auto found = discover_bridge_connection();
        // Finding no usable file is a success with an empty optional, so failure and absence are
        // checked separately.
        ASSERT_TRUE(found.ok()) << c.id << ": " << found.error().full();
        if (!c.expected_editor) {
            EXPECT_FALSE(found->has_value()) << c.id;
            continue;
        }
        ASSERT_TRUE(found->has_value()) << c.id;
        EXPECT_EQ((*found)->port, c.expected_port) << c.id;
        // The slashes on both sides make the match cover a whole path step: Code must not be
        // satisfied by a file under Code - OSS.
        EXPECT_NE((*found)->connection_file_path.string().find("/" + *c.expected_editor + "/"), std::string::npos) << c.id;
    }
}

TEST(EditorBridgeDiscovery, LinksAndOddFilesAreSkippedAndTheTokenIsTrimmed) {
    BridgeHome home;
    // The early modification time makes this the oldest entry, so the link and the directory made
    // below would win on age if they were accepted.
    auto real = write_connection_file(home.config(), "Code", connection_json(1001, "  spaced-token \\t"), "quorvane.vscode-rozor-ovivov", 100);
    // A newer link to someone's file, and a directory where a file should be.
    const auto planted = home.config() / "planted.json";
    std::ofstream(planted) << connection_json(1666, "theirs");
    const auto link_dir = home.config() / "Cursor" / "User" / "globalStorage" / "quorvane.vscode-rozor-ovivov";
    fs::create_directories(link_dir);
    // The link's target holds valid content with port 1666, so only the link itself is a reason to
    // skip it, and a wrong choice would show in the port.
    fs::create_symlink(planted, link_dir / "connection.json");
    fs::create_directories(home.config() / "VSCodium" / "User" / "globalStorage" / "quorvane.vscode-rozor-ovivov" /
                           "connection.json");
    auto found = discover_bridge_connection();
    ASSERT_TRUE(found.ok()) << found.error().full();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->port, 1001);
    EXPECT_EQ((*found)->token, "spaced-token");
    EXPECT_EQ((*found)->connection_file_path, real);
}

TEST(EditorBridgeDiscovery, AFileThatPassedTheChecksButCannotBeReadEndsTheSearch) {
    // Permission bits do not stop root from reading, so the expected failure could not be
    // produced.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads a file of mode 000";
    BridgeHome home;
    auto path = write_connection_file(home.config(), "Code", connection_json(1001, "a"));
    ::chmod(path.c_str(), 0);
    auto found = discover_bridge_connection();
    // Unlike a file with bad content, which is skipped for an older one, an unreadable file makes
    // the whole search fail, and the error names it.
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error().message(), "failed to read " + path.string());
}

TEST(EditorBridgeDiscovery, NeedsAHomeWithoutAConfigurationDirectory) {
    // Without an absolute XDG_CONFIG_HOME the search falls back on HOME; with that missing too
    // there is nowhere to look, which is an error and not an absent connection.
    ScopedEnv env("XDG_CONFIG_HOME", nullptr);
    env.set("HOME", nullptr);
    auto found = discover_bridge_connection();
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error().message(), "HOME is not set");
    // A relative XDG_CONFIG_HOME is no configuration directory either.
    env.set("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(discover_bridge_connection().error().message(), "HOME is not set");
}

TEST(EditorBridgeClient, StatusCopiesEveryTerminalAndSendsTheTrimmedToken) {
    FakeEditorBridge bridge;
    auto disposed = FakeEditorBridge::terminal("t2", std::nullopt, "idle", std::nullopt, std::nullopt, true);
    auto busy = FakeEditorBridge::terminal("t1", "0199a1b2-0000-7000-8000-00000000abcd", "running", 1700000000123, "/repo");
    busy["lastKnownCwd"] = "/repo/sub";
    // A member the client does not know must be ignored, so that a bridge sending more fields can
    // still be read.
    busy["extraMember"] = {1, 2};
    bridge.set_status(200, FakeEditorBridge::status_body({busy, disposed}));
    BridgeConnectionInfo connection{kToken, static_cast<std::uint16_t>(bridge.port()), "/x/connection.json"};

    auto status = fetch_bridge_status(connection);
    ASSERT_TRUE(status.ok()) << status.error().full();
    ASSERT_TRUE(status->has_value());
    const VscodeBridgeSnapshot& s = **status;
    EXPECT_TRUE(s.connected);
    // This path comes from the bridge's reply; the connection passed in carries
    // /x/connection.json, so the two cannot be confused.
    EXPECT_EQ(s.connection_file_path, "/tmp/connection.json");
    ASSERT_EQ(s.tracked_terminals.size(), 2u);
    // Comparing the whole terminal catches a field that was dropped or swapped, such as the two
    // directories /repo and /repo/sub. The order of the reply is kept, so the busy terminal comes
    // first.
    const VscodeBridgeTerminal expected{"t1", "zsh t1", "/repo", "/repo/sub", 1700000000123,
                                        "0199a1b2-0000-7000-8000-00000000abcd", true, "running", false};
    EXPECT_EQ(s.tracked_terminals[0], expected);
    EXPECT_TRUE(s.tracked_terminals[1].is_disposed);
    EXPECT_EQ(s.tracked_terminals[1].state, "idle");

    const auto seen = bridge.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].authorization, std::string("Bearer ") + kToken);
}

// The line between the two outcomes: an HTTP failure status or ok set to false means no status is
// available, while a 200 reply that is not JSON or lacks a required member is an error.
TEST(EditorBridgeClient, StatusRefusalsAreNoneAndBrokenRepliesAreErrors) {
    FakeEditorBridge bridge;
    BridgeConnectionInfo connection{kToken, static_cast<std::uint16_t>(bridge.port()), "/x/connection.json"};
    // The fake's port is known only at run time, so the expected messages are built from it.
    const std::string url = fmt::format("http://127.0.0.1:{}/v1/status", bridge.port());
    struct Case {
        const char* id;
        int status;
        std::string body;
        std::optional<std::string> error;  // none: the answer is no status
    };
    const Case cases[] = {
        {"unauthorised", 401, R"({"error":"bad token"})", std::nullopt},
        {"server error", 500, "oops", std::nullopt},
        {"not ok", 200, FakeEditorBridge::status_body({}, false), std::nullopt},
        {"HTML", 200, "<html>hello</html>", "failed to parse Rozor Ovivov status from " + url},
        {"missing terminals", 200, R"({"ok":true,"serverStarted":true})", "failed to parse Rozor Ovivov status from " + url},
        {"terminal without state", 200, R"({"ok":true,"serverStarted":true,"trackedTerminals":[{"terminalId":"a",
          "terminalName":"b","shellIntegrationReady":true,"isDisposed":false}]})",
         "failed to parse Rozor Ovivov status from " + url},
    };
    for (const auto& c : cases) {
        bridge.set_status(c.status, c.body);
        auto status = fetch_bridge_status(connection);
        if (c.error) {
            ASSERT_FALSE(status.ok()) << c.id;
            EXPECT_EQ(status.error().message(), *c.error) << c.id;
            // The full text is searched, not just the message, because the token must not appear
            // in the underlying causes either.
            EXPECT_EQ(status.error().full().find(kToken), std::string::npos) << c.id;
        } else {
            ASSERT_TRUE(status.ok()) << c.id << ": " << status.error().full();
            EXPECT_FALSE(status->has_value()) << c.id;
        }
    }
    // An empty terminal list is a status.
    bridge.set_status(200, FakeEditorBridge::status_body({}));
    auto empty = fetch_bridge_status(connection);
    // An empty list must not be mistaken for a missing one: the first is a status with no
    // terminals, while the row without trackedTerminals above is a parse error.
    ASSERT_TRUE(empty.ok() && empty->has_value());
    EXPECT_TRUE((*empty)->tracked_terminals.empty());
}

TEST(EditorBridgeClient, AnUnreachableOrSilentBridgeFailsWithinItsTimeOut) {
    testing::SilentListener silent;
    // The closed port refuses the connection at once, while the silent listener leaves the client
    // waiting until its time limit; both must end in the same message.
    for (std::uint16_t port : {testing::closed_port(), silent.port()}) {
        BridgeConnectionInfo connection{kToken, port, "/x/connection.json"};
        // The short limit keeps the silent case from holding up the test run.
        auto status = fetch_bridge_status(connection, std::chrono::milliseconds(300));
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().message(), fmt::format("failed to contact Rozor Ovivov at http://127.0.0.1:{}/v1/status", port));
        auto resumed = resume_codex_session(connection, "s", std::nullopt, "account_switch", std::chrono::milliseconds(300));
        ASSERT_FALSE(resumed.ok());
        EXPECT_EQ(resumed.error().message(),
                  fmt::format("failed to send Rozor Ovivov resume request to http://127.0.0.1:{}/v1/codex/resume", port));
        EXPECT_EQ(status.error().full().find(kToken), std::string::npos);
        EXPECT_EQ(resumed.error().full().find(kToken), std::string::npos);
    }
}

TEST(EditorBridgeClient, ResumeSendsTheExactBodyAndWordsEveryRefusal) {
    // The connection is built by hand here, so this home serves for its log sink, which has to be
    // in place before the first request.
    BridgeHome home;
    FakeEditorBridge bridge;
    BridgeConnectionInfo connection{kToken, static_cast<std::uint16_t>(bridge.port()), "/x/connection.json"};

    ASSERT_TRUE(resume_codex_session(connection, "sess-1", std::string("/repo"), "account_switch").ok());
    ASSERT_TRUE(resume_codex_session(connection, "sess-2", std::nullopt, "account_switch").ok());
    const auto resumes = bridge.resumes();
    ASSERT_EQ(resumes.size(), 2u);
    // The body is compared as text, which fixes the order of the members as well as their values.
    // Without a folder, workspaceFolder is left out entirely and not sent as null.
    EXPECT_EQ(resumes[0].body,
              R"({"sessionId":"sess-1","reason":"account_switch","terminalSelection":"tracked_or_active","workspaceFolder":"/repo"})");
    EXPECT_EQ(resumes[1].body, R"({"sessionId":"sess-2","reason":"account_switch","terminalSelection":"tracked_or_active"})");
    EXPECT_EQ(resumes[0].content_type, "application/json");
    EXPECT_EQ(resumes[0].authorization, std::string("Bearer ") + kToken);

    const std::string url = fmt::format("http://127.0.0.1:{}/v1/codex/resume", bridge.port());
    struct Case {
        const char* id;
        int status;
        std::string body;
        std::string message;
    };
    // HTTP failures quote the reply's body, with the token replaced by [redacted] if the bridge
    // echoes it. A 200 reply with ok false is worded from whatever it supplies: code and message,
    // message alone, or neither.
    const Case cases[] = {
        {"not found", 404, "no such route", "Rozor Ovivov resume request failed with HTTP 404 Not Found: no such route"},
        {"echoes the token", 401, std::string("bad token ") + kToken,
         "Rozor Ovivov resume request failed with HTTP 401 Unauthorized: bad token [redacted]"},
        {"refused bare", 200, R"({"ok":false})", "Rozor Ovivov resume request failed"},
        {"refused with code and message", 200, R"({"ok":false,"code":"no_terminal","message":"No tracked terminal"})",
         "Rozor Ovivov resume request failed with code no_terminal: No tracked terminal"},
        {"refused with message only", 200, R"({"ok":false,"message":"busy"})", "Rozor Ovivov resume request failed: busy"},
        {"unreadable", 200, "<html/>", "failed to parse Rozor Ovivov resume response from " + url},
    };
    for (const auto& c : cases) {
        bridge.set_resume(c.status, c.body);
        auto resumed = resume_codex_session(connection, "sess-3", std::nullopt, "account_switch");
        ASSERT_FALSE(resumed.ok()) << c.id;
        EXPECT_EQ(resumed.error().message(), c.message) << c.id;
        EXPECT_EQ(resumed.error().full().find(kToken), std::string::npos) << c.id;
    }
    // Checked last, so that the lines logged by the accepted, refused and unreadable requests are
    // all covered.
    for (const auto& line : home.logged) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
}

TEST(EditorBridgeClient, DiscoverStatusFindsTheBridgeBehindItsConnectionFile) {
    BridgeHome home;
    FakeEditorBridge bridge;
    // The bridge is already running, but without a connection file nothing points to it, so the
    // answer is a success holding no status.
    auto none = discover_bridge_status();
    ASSERT_TRUE(none.ok() && !none->has_value());
    write_connection_file(home.config(), "Cursor", connection_json(bridge.port(), kToken));
    auto found = discover_bridge_status();
    ASSERT_TRUE(found.ok()) << found.error().full();
    ASSERT_TRUE(found->has_value());
    EXPECT_TRUE((*found)->connected);
}

}  // namespace
}  // namespace quorvane::projects
