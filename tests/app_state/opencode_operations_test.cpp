/*
 * Drives the account and bridge operations through an AppState backed by a temporary store and
 * directory, with the bridge listening on a real loopback port. Accounts are loaded from the data
 * directory, while the enabled and port settings are read from the database, and the tests compare
 * these stored values with what the bridge does. The bridge is expected to run when it is enabled
 * and an account is saved, so a change to either side starts or stops it. A held port supplies the
 * failure case.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app_state/app_state.h"
#include "app_state/opencode_operations.h"
#include "app_state/startup.h"
#include "core/log.h"
#include "db/lifecycle_repository.h"
#include "db/opencode_repository.h"
#include "net/raw_socket.h"
#include "opencode/accounts.h"
#include "opencode/bridge_test_support.h"
#include "support/scoped_env.h"
#include "support/temp_store.h"

using namespace quorvane;
using quorvane::testing::free_loopback_port;
using quorvane::testing::TempDir;
using quorvane::testing::TempStore;

namespace {

namespace fs = std::filesystem;

// A listener that holds a port for as long as it lives.
struct HeldPort {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::uint16_t port = 0;
    // Zero lets the kernel choose a port, so the bound address is read back to learn which one was
    // given. The socket also listens, because on Linux a listening socket makes a second bind fail
    // even when both set SO_REUSEADDR.
    explicit HeldPort(std::uint16_t wanted = 0) {
        sockaddr_in a = quorvane::testing::loopback_address(wanted);
        socklen_t size = sizeof a;
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd, 1);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
        port = ntohs(a.sin_port);
    }
    ~HeldPort() { close(fd); }
};

struct OpenCodeState {
    TempStore store;
    TempDir dir;
    AppState state;

    OpenCodeState() {
        state.app_data_dir = dir / "data";
        state.opencode_home = dir / ".opencode";
        state.database = store.db();
        state.opencode_bridge->value = opencode::BridgeController(free_loopback_port());
    }
    bool running() const {
        std::lock_guard lock(state.opencode_bridge->mutex);
        return state.opencode_bridge->value.running();
    }
    std::uint16_t port() const {
        std::lock_guard lock(state.opencode_bridge->mutex);
        return state.opencode_bridge->value.port();
    }
    // Takes the new id from the end of the list, where an added account is placed. A failed add
    // marks the test as failed and returns an empty id instead of stopping it.
    std::string add(const std::string& name, const std::string& key) {
        auto snapshot = add_opencode_account(state, name, key);
        EXPECT_TRUE(snapshot.ok()) << snapshot.error().message();
        return snapshot.ok() ? snapshot->accounts.back().id : std::string();
    }
    std::string setting(const std::string& key) const { return db::opencode::get_bridge_setting(
        store.db(), key).value().value_or("<none>"); }
};

}  // namespace

TEST(OpenCodeOperations, TheBridgeRunsWhileEnabledWithAnAccountSaved) {
    OpenCodeState s;
    ASSERT_TRUE(set_opencode_bridge_enabled(s.state, true).ok());
    EXPECT_FALSE(s.running());  // enabled, but nothing to serve

    ASSERT_TRUE(set_opencode_bridge_enabled(s.state, false).ok());
    const std::string a = s.add("A", "sk-a");
    EXPECT_FALSE(s.running());  // disabled: adding leaves it stopped
    ASSERT_TRUE(set_opencode_bridge_enabled(s.state, true).ok());
    EXPECT_TRUE(s.running());
    ASSERT_TRUE(set_opencode_bridge_enabled(s.state, false).ok());
    EXPECT_FALSE(s.running());
    EXPECT_EQ(s.setting("enabled"), "false");

    ASSERT_TRUE(set_opencode_bridge_enabled(s.state, true).ok());
    ASSERT_TRUE(delete_opencode_account(s.state, a).ok());
    EXPECT_FALSE(s.running());  // the last account went

    // Enabled is still stored as true from before the delete, so adding an account is enough to
    // start the bridge again.
    const std::string b = s.add("B", "sk-b");
    EXPECT_TRUE(s.running());
    const std::string c = s.add("C", "sk-c");
    ASSERT_TRUE(delete_opencode_account(s.state, b).ok());
    EXPECT_TRUE(s.running());  // one is left
    ASSERT_TRUE(set_opencode_bridge_enabled(s.state, false).ok());
    ASSERT_TRUE(switch_opencode_account(s.state, c).ok());
    EXPECT_FALSE(s.running());
    ASSERT_TRUE(set_opencode_bridge_enabled(s.state, true).ok());
    // Stopping the controller directly leaves the setting at true with nothing running. Switching
    // accounts has to notice the difference and start the bridge, although c was already switched
    // to above.
    s.state.opencode_bridge->value.stop();
    ASSERT_TRUE(switch_opencode_account(s.state, c).ok());
    EXPECT_TRUE(s.running());

    // Enabling has to start it: a taken port is the call's failure, the setting stays stored.
    ASSERT_TRUE(set_opencode_bridge_enabled(s.state, false).ok());
    // The stopped bridge still reports its port but no longer holds it, so this can bind it;
    // before the disable, the port would still be in use.
    HeldPort held(s.port());
    const auto refused = set_opencode_bridge_enabled(s.state, true);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), fmt::format("Port {} is already in use", s.port()));
    EXPECT_EQ(s.setting("enabled"), "true");
    EXPECT_FALSE(s.running());
}

TEST(OpenCodeOperations, APortChangeMovesARunningBridgeAndLeavesAStoppedOneStopped) {
    OpenCodeState s;
    // Nothing has stored an enabled value yet and the bridge still starts, so a missing setting
    // counts as enabled.
    s.add("A", "sk-a");
    ASSERT_TRUE(s.running());
    const std::uint16_t old_port = s.port();

    const std::uint16_t moved = free_loopback_port();
    EXPECT_EQ(set_opencode_bridge_port(s.state, moved).value(), fmt::format("http://127.0.0.1:{}/opencode/usage", moved));
    EXPECT_TRUE(s.running());
    EXPECT_EQ(s.port(), moved);
    EXPECT_EQ(s.setting("port"), std::to_string(moved));
    EXPECT_TRUE(quorvane::testing::RawConnection(moved).connected());
    EXPECT_FALSE(quorvane::testing::RawConnection(old_port).connected());

    // Its own port is where it already is.
    EXPECT_TRUE(set_opencode_bridge_port(s.state, moved).ok());
    EXPECT_TRUE(s.running());

    HeldPort held;
    const auto taken = set_opencode_bridge_port(s.state, held.port);
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(taken.error().message(), fmt::format("Port {} is already in use", held.port));
    // A refused move changes nothing: the stored port, the reported port and the listener all stay
    // as they were.
    EXPECT_EQ(s.setting("port"), std::to_string(moved));
    EXPECT_EQ(s.port(), moved);
    EXPECT_TRUE(s.running());

    EXPECT_EQ(set_opencode_bridge_port(s.state, 0).error().message(), "Port 0 is not a valid bridge port");

    ASSERT_TRUE(set_opencode_bridge_enabled(s.state, false).ok());
    const std::uint16_t idle = free_loopback_port();
    ASSERT_TRUE(set_opencode_bridge_port(s.state, idle).ok());
    EXPECT_FALSE(s.running());
    EXPECT_EQ(s.port(), idle);
}

TEST(OpenCodeOperations, StatusAndSnapshotReadWhatWasPushed) {
    OpenCodeState s;
    const std::string a = s.add("A", "sk-a");
    s.add("B", "sk-b");  // now live
    // The request is made before the push and is still pending after it, so neither a push nor a
    // status read withdraws it.
    ASSERT_TRUE(request_opencode_extension_refresh(s.state).ok());

    httplib::Client client("127.0.0.1", s.port());
    // The push names its account by a key derived from the API key and carries only a weekly
    // figure. Its 25 percent comes back below as the secondary percentage of A, which is not the
    // live account.
    const std::string body = R"({"source":"x","capturedAt":"2026-12-16T10:00:00Z","accountKey":")" +
                             opencode::derive_account_key("sk-a") +
                             R"(","weeklyUsage":{"status":"ok","resetInSec":60,"usagePercent":25}})";
    const auto pushed = client.Post("/opencode/usage", body, "application/json");
    ASSERT_TRUE(pushed);
    EXPECT_EQ(pushed->status, 200);

    const auto status = get_opencode_bridge_status(s.state);
    ASSERT_TRUE(status.ok());
    EXPECT_TRUE(status->enabled);
    EXPECT_EQ(status->endpoint, fmt::format("http://127.0.0.1:{}/opencode/usage", s.port()));
    EXPECT_TRUE(status->extension_connected);
    EXPECT_TRUE(status->last_push_at);
    EXPECT_TRUE(status->refresh_requested);
    EXPECT_TRUE(get_opencode_bridge_status(s.state)->refresh_requested);  // reading it clears nothing

    const auto snapshot = opencode_accounts_snapshot(s.state);
    ASSERT_TRUE(snapshot.ok()) << snapshot.error().message();
    ASSERT_EQ(snapshot->accounts.size(), 2u);
    ASSERT_TRUE(snapshot->accounts[0].latest_usage);
    EXPECT_EQ(snapshot->accounts[0].latest_usage->secondary_used_percent, 25);
    // The live key has no reading of its own: A's push is never shown as B's.
    ASSERT_TRUE(snapshot->current_auth->latest_usage);
    // B still gets a usage record, marked unavailable, under its own key and without a percentage.
    // Code that shows usage must look at the status, since the record's presence says nothing
    // about a reading.
    EXPECT_EQ(snapshot->current_auth->latest_usage->account_key, opencode::derive_account_key("sk-b"));
    EXPECT_EQ(snapshot->current_auth->latest_usage->status, "unavailable");
    EXPECT_EQ(snapshot->current_auth->latest_usage->secondary_used_percent, std::nullopt);
    ASSERT_TRUE(snapshot->accounts[1].latest_usage);
    EXPECT_EQ(snapshot->accounts[1].latest_usage->status, "unavailable");

    auto renamed = rename_opencode_account(s.state, a, "Renamed");
    ASSERT_TRUE(renamed.ok());
    EXPECT_EQ(renamed->accounts[0].display_name, "Renamed");
    EXPECT_TRUE(renamed->accounts[0].latest_usage);
}

TEST(OpenCodeOperations, ConcurrentChangesLeaveTheBridgeAsTheLastStateSays) {
    OpenCodeState s;
    for (int round = 0; round < 3; ++round) {
        std::vector<std::thread> callers;
        for (int i = 0; i < 4; ++i) {
            // i is captured by value because the loop moves on while the threads run; round can be
            // a reference since it changes only after the joins.
            callers.emplace_back([&, i] {
                const std::string key = fmt::format("sk-{}-{}", round, i);
                (void)add_opencode_account(s.state, "N", key);
                (void)set_opencode_bridge_enabled(s.state, i % 2 == 0);
                // The accounts share one name, and the snapshot returned by the add may end with
                // another thread's account, so each caller finds its own by its unique key.
                const auto store = opencode::load_store(s.state.app_data_dir);
                if (store.ok())
                    for (const auto& a : store->accounts)
                        if (a.api_key == key) (void)delete_opencode_account(s.state, a.id);
            });
            callers.emplace_back([&] { (void)get_opencode_bridge_status(s.state); });
        }
        for (auto& t : callers) t.join();
        const bool enabled = s.setting("enabled") == "true";
        const bool accounts = !opencode::load_store(s.state.app_data_dir).value().accounts.empty();
        // Calls may interleave in any order, so the expected state is worked out from what is
        // stored after the joins. Enabling and disabling race, but when all the calls succeed no
        // account is left and the bridge must be stopped either way.
        EXPECT_EQ(s.running(), enabled && accounts) << "round " << round;
    }
}

TEST(OpenCodeOperations, StartUpBringsTheBridgeBackWhenAnAccountIsSaved) {
    TempDir dir;
    const fs::path data = dir / "data";
    quorvane::testing::ScopedEnv env;
    env.set("HOME", (dir / "home").c_str());
    env.set("CODEX_HOME", (dir / "codex").c_str());
    const auto home = dir / "home" / ".opencode";
    const std::uint16_t port = free_loopback_port();
    {
        // Prepares what an earlier run leaves behind: a port and an account, but no enabled value.
        // The scope closes this handle before start-up opens the same database.
        Database db(data / "quorvane.sqlite");
        fs::create_directories(data);
        ASSERT_TRUE(db::lifecycle::initialize(db).ok());
        ASSERT_TRUE(db::opencode::set_bridge_setting(db, "port", std::to_string(port)).ok());
        ASSERT_TRUE(opencode::add_account(data, home, "A", "sk-a").ok());
    }
    const auto start = [&] { return AppState::initialize(std::make_shared<HeadlessAppHandle>(data, dir / "res")); };
    {
        // This scope ends the first application state, and with it the bridge, before the held
        // listener takes the same port.
        auto state = start();
        ASSERT_TRUE(state.ok()) << state.error().full();
        const auto status = get_opencode_bridge_status(*state);
        ASSERT_TRUE(status.ok());
        EXPECT_TRUE(status->enabled);
        EXPECT_EQ(status->endpoint, fmt::format("http://127.0.0.1:{}/opencode/usage", port));
    }
    // A failed start is logged and leaves the bridge stopped; start-up goes on.
    HeldPort held(port);
    std::vector<std::string> logged;
    log::set_sink([&](log::Level, std::string_view, std::string_view m) { logged.emplace_back(m); });
    auto state = start();
    // The sink refers to the local vector, so it is removed before an assertion can leave the
    // test.
    log::set_sink(nullptr);
    ASSERT_TRUE(state.ok()) << state.error().full();
    EXPECT_FALSE(get_opencode_bridge_status(*state)->enabled);
    EXPECT_NE(std::find(logged.begin(), logged.end(),
                        fmt::format("Failed to auto-start OpenCode bridge server: Port {} is already in use", port)),
              logged.end());
}
