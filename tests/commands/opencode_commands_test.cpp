/*
 * Calls the account and bridge commands by name against a temporary store, and posts usage to the
 * bridge over loopback HTTP as an outside client would. The first test takes two accounts through
 * their whole life: added, switched, renamed, given usage, read back and deleted, with each step
 * resting on the state the last one left. The second sends arguments that must be refused, then
 * reads the bridge settings straight from the store. Each test builds its own Fixture, so they
 * share no state.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app_state/app_state.h"
#include "db/opencode_repository.h"
#include "opencode/accounts.h"
#include "opencode/bridge_test_support.h"
#include "support/invoke.h"
#include "support/temp_store.h"

using namespace quorvane;
using quorvane::testing::invoke;

namespace {

// The state is declared last and so destroyed first, while the store and the directory its paths
// lie in still exist.
struct Fixture {
    quorvane::testing::TempStore store;
    quorvane::testing::TempDir dir;
    AppState state;
    Fixture() {
        state.app_data_dir = dir / "data";
        state.opencode_home = dir / ".opencode";
        state.database = store.db();
        // The port held here is separate from the stored "port" setting, which the second test
        // reads as 43123. Taking a free one keeps the listener from clashing with another process.
        state.opencode_bridge->value = opencode::BridgeController(quorvane::testing::free_loopback_port());
    }
};

}  // namespace

TEST(OpenCodeCommands, AccountsAndUsageRoundTripThroughTheBridge) {
    Fixture f;
    auto added = invoke(f.state, "add_open_code_account", R"({"displayName":"Work","apiKey":"sk-work-4242"})");
    ASSERT_TRUE(added.ok) << added.json;
    const std::string id = added.value()["accounts"][0]["id"];
    ASSERT_TRUE(invoke(f.state, "add_open_code_account", R"({"displayName":"Home","apiKey":"sk-home"})").ok);
    // The usage posted below names no account and is expected on accounts[0] alone, so that
    // account is made the active one first.
    ASSERT_TRUE(invoke(f.state, "switch_open_code_account", fmt::format(R"({{"accountId":"{}"}})", id)).ok);
    ASSERT_TRUE(invoke(f.state, "rename_open_code_account", fmt::format(R"({{"accountId":"{}","displayName":" Job "}})", id)).ok);

    const auto status = invoke(f.state, "get_opencode_bridge_status").value();
    EXPECT_EQ(status["enabled"], true);
    httplib::Client client("127.0.0.1", f.state.opencode_bridge->value.port());
    const auto pushed = client.Post(
        "/opencode/usage",
        R"({"source":"x","capturedAt":"2026-12-16T10:00:00Z","rollingUsage":{"status":"ok","resetInSec":10,"usagePercent":55}})",
        "application/json");
    ASSERT_TRUE(pushed);
    EXPECT_EQ(pushed->status, 200);

    const auto snapshot = invoke(f.state, "get_open_code_accounts_snapshot").value();
    EXPECT_EQ(snapshot["accounts"][0]["displayName"], "Job");
    EXPECT_EQ(snapshot["accounts"][0]["isActive"], true);
    EXPECT_EQ(snapshot["accounts"][0]["latestUsage"]["primaryUsedPercent"], 55.0);
    EXPECT_EQ(snapshot["accounts"][1]["latestUsage"], nullptr);
    EXPECT_EQ(snapshot["currentAuth"]["latestUsage"]["status"], "available");
    EXPECT_EQ(invoke(f.state, "refresh_open_code_usage").value()["primaryUsedPercent"], 55.0);
    EXPECT_EQ(invoke(f.state, "refresh_open_code_accounts_usage").value(), snapshot);
    // Searching for the start of the key instead of the whole also catches a shortened form that
    // keeps its first characters.
    EXPECT_EQ(snapshot.dump().find("sk-work"), std::string::npos);

    ASSERT_TRUE(invoke(f.state, "request_opencode_extension_refresh").ok);
    EXPECT_EQ(invoke(f.state, "get_opencode_bridge_status").value()["refreshRequested"], true);

    for (const auto& account : snapshot["accounts"])
        ASSERT_TRUE(invoke(f.state, "delete_open_code_account",
                           fmt::format(R"({{"accountId":"{}"}})", account["id"].get<std::string>()))
                        .ok);
    // The status said enabled while accounts existed; with both deleted it must say false, without
    // any call to the enable command.
    EXPECT_EQ(invoke(f.state, "get_opencode_bridge_status").value()["enabled"], false);
}

TEST(OpenCodeCommands, ArgumentsThatDoNotDecodeChangeNothing) {
    Fixture f;
    const std::pair<const char*, const char*> cases[] = {
        {"set_opencode_bridge_enabled", R"({"enabled":"true"})"},
        {"set_opencode_bridge_enabled", R"({"enabled":1})"},
        {"set_opencode_bridge_port", R"({"port":70000})"},
        {"set_opencode_bridge_port", R"({"port":-1})"},
        {"set_opencode_bridge_port", R"({"port":43123.5})"},
        {"set_opencode_bridge_port", R"({"port":"43124"})"},
        {"switch_open_code_account", "{}"},
        {"add_open_code_account", R"({"displayName":"x"})"},
    };
    for (const auto& [command, args] : cases) {
        const auto r = invoke(f.state, command, args);
        EXPECT_FALSE(r.ok) << command << " " << args;
        EXPECT_NE(r.error_text().find("invalid args"), std::string::npos) << command << " " << args << ": " << r.error_text();
    }
    EXPECT_EQ(db::opencode::get_bridge_setting(f.store.db(), "enabled").value(), "true");
    EXPECT_EQ(db::opencode::get_bridge_setting(f.store.db(), "port").value(), "43123");
    // Zero decodes as a port number, so it passes the argument check that stops 70000 and -1, and
    // the command itself refuses it with its own text.
    EXPECT_EQ(invoke(f.state, "set_opencode_bridge_port", R"({"port":0})").error_text(), "Port 0 is not a valid bridge port");
}
