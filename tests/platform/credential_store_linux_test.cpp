// The cloud sign-in against a real desktop keyring: gnome-keyring's Secret Service in a session bus
// of its own, with HOME and XDG_DATA_HOME in a temporary directory. Each command runs in a process
// of its own (quorvane-dev invoke), so every step after the sign-in is a restart.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "build_paths.h"
#include "db/database.h"
#include "db/paths.h"
#include "db/settings_repository.h"
#include "platform/child_process.h"
#include "support/fake_cloud/fake_cloud.h"
#include "support/temp_store.h"

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;

// The commands, each a process of its own, beside the keyring tests/support/keyring-session.sh starts.
constexpr const char* kFlow = R"(set -eu
step() { name=$1; shift; "$QUORVANE_DEV" invoke --data-dir "$DATA_DIR" "$@" > "$OUT/$name.json" 2>> "$OUT/log.txt" || true; }
step login login_desktop_cloud_account '{"email":"ada@example.com","password":"pw"}'
step restore restore_desktop_cloud_auth_session
step logout logout_desktop_cloud_account
step after restore_desktop_cloud_auth_session
)";

bool on_path(const char* program) {
    return run_captured(SpawnOptions::command({"/bin/sh", "-c", std::string("command -v ") + program})).value_or({}).status.success();
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Every regular file under `root` that holds `needle`.
std::vector<std::string> files_holding(const fs::path& root, const std::string& needle) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied))
        if (entry.is_regular_file() && read_all(entry.path()).find(needle) != std::string::npos)
            found.push_back(entry.path().string());
    return found;
}

struct Sandbox {
    testing::TempDir root;
    testing::FakeCloud cloud;
    fs::path home = root / "home";
    fs::path data = root / "data";
    fs::path out = root / "out";

    Sandbox() {
        fs::create_directories(home / ".local/share");
        fs::create_directories(out);
        cloud.add_account("ada@example.com", "pw");
    }

    // The environment of the application's processes: nothing of the test's own session.
    std::vector<std::string> env() const {
        const char* path = std::getenv("PATH");
        return {"PATH=" + std::string(path != nullptr ? path : "/usr/bin:/bin"),
                "HOME=" + home.string(),
                "XDG_DATA_HOME=" + (home / ".local/share").string(),
                "CODEX_HOME=" + (root / "codex").string(),
                "QUORVANE_CLOUD_API_BASE_URL=" + cloud.base_url(),
                "QUORVANE_DEV=" QUORVANE_DEV_BINARY,
                "DATA_DIR=" + data.string(),
                "OUT=" + out.string(),
                "KEYRING_PASSWORD=quorvane-keyring-test"};
    }

    Json answer(const char* step) const {
        auto parsed = parse_json(read_all(out / (std::string(step) + ".json")));
        return parsed.ok() ? *parsed : Json();
    }
};

TEST(SystemKeyring, TheSignInSurvivesARestartAndSignOutClearsIt) {
    if (!on_path("dbus-run-session") || !on_path("gnome-keyring-daemon")) GTEST_SKIP() << "dbus-run-session or gnome-keyring missing";
    Sandbox box;
    std::ofstream(box.root / "flow.sh") << kFlow;
    SpawnOptions options = SpawnOptions::command({"dbus-run-session", "--", "/bin/sh", QUORVANE_TESTS_DIR "/support/keyring-session.sh",
                                                  "/bin/sh", (box.root / "flow.sh").string()});
    options.env = box.env();
    // A keyring that came up locked (exit 75) ran nothing; a new session gets a new one.
    Result<CapturedRun> run = Error("not run");
    for (int attempt = 0; attempt < 4; ++attempt) {
        run = run_captured(options);
        if (!run.ok() || run->status.describe() != "exit status: 75") break;
    }
    ASSERT_TRUE(run.ok()) << run.error().full();
    ASSERT_TRUE(run->status.success()) << run->status.describe() << "\n" << run->err << read_all(box.out / "log.txt");

    const Json login = box.answer("login");
    ASSERT_TRUE(login["session"].is_object()) << login.dump() << read_all(box.out / "log.txt");
    const Json restore = box.answer("restore");
    EXPECT_EQ(restore["restoreDiagnostics"]["outcome"], "restored_session") << restore.dump();
    EXPECT_EQ(restore["session"]["person"]["id"], login["session"]["person"]["id"]);
    EXPECT_TRUE(box.answer("logout")["session"].is_null());
    EXPECT_EQ(box.answer("after")["restoreDiagnostics"]["outcome"], "no_refresh_token");

    // The token the login kept is the one the restart sent, and no file in the clear ever held a token.
    const auto refreshes = box.cloud.requests_to("POST", "/desktop/auth/refresh");
    const auto logouts = box.cloud.requests_to("POST", "/desktop/auth/logout");
    ASSERT_EQ(refreshes.size(), 1u);
    ASSERT_EQ(logouts.size(), 1u);
    for (const auto& sent : {refreshes[0], logouts[0]}) {
        const std::string token = sent.json()["refreshToken"];
        EXPECT_TRUE(files_holding(box.root.path(), token).empty()) << token;
    }
    EXPECT_EQ(box.cloud.active_refresh_token_count(), 0u);
}

TEST(SystemKeyring, WithoutASessionBusTheSignInIsRefusedAndNothingIsKept) {
    Sandbox box;
    SpawnOptions options = SpawnOptions::command({QUORVANE_DEV_BINARY, "invoke", "--data-dir", box.data.string(),
                                                  "login_desktop_cloud_account", R"({"email":"ada@example.com","password":"pw"})"});
    options.env = box.env();
    auto run = run_captured(options);
    ASSERT_TRUE(run.ok()) << run.error().full();
    EXPECT_EQ(run->status.describe(), "exit status: 1") << run->err;
    EXPECT_EQ(run->out, "\"No system keyring is available to keep the cloud sign-in.\"\n");
    EXPECT_TRUE(box.cloud.requests().empty()) << "the password never left";
    const Database store(database_file_path(box.data));
    EXPECT_EQ(*SettingsRepository(store).desktop_cloud_auth_person_id(), std::nullopt);
    EXPECT_EQ(box.cloud.active_refresh_token_count(), 0u);
}

}  // namespace
}  // namespace quorvane::platform
