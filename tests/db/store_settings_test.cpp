/*
 * Checks the key-value settings, with their limits and defaults, and the workspace scope built on
 * top of them. The active workspace is itself a setting, so tests can write an id that the
 * switching function would refuse and watch how the readers cope. Names of the local person and of
 * the personal workspace come from environment variables, which the tests pin through ScopedEnv
 * before reading them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "core/local_user.h"
#include "db/settings_repository.h"
#include "db/workspace_repository.h"
#include "models/workspace.h"
#include "support/scoped_env.h"
#include "support/temp_store.h"

namespace quorvane {
namespace {

using testing::count_rows;
using testing::ScopedEnv;
using testing::TempStore;

TEST(SettingsStore, StoredLimitTextsReadWithParseAndClampRules) {
    struct Case {
        const char* stored;  // nullptr: no row
        std::int64_t cap;
    };
    // Parsing comes first, then clamping to 1024 through 64000. Text that does not parse as a
    // whole gives the default 8000: spaces, a trailing "x", a lone "+", or a number too large for
    // 64 bits, which is not clamped to the maximum. "+2048" parses, while "0" and "-5" parse and
    // are raised to 1024.
    const Case cases[] = {
        {nullptr, 8000}, {"2048", 2048},  {"+2048", 2048}, {" 2048", 8000}, {"2048 ", 8000},
        {"0", 1024},     {"-5", 1024},    {"", 8000},      {"+", 8000},     {"99999999999999999999", 8000},
        {"100000", 64000}, {"20x", 8000},
    };
    TempStore store;
    auto conn = store.connect();
    for (const auto& c : cases) {
        if (c.stored) {
            ASSERT_TRUE(set_app_setting(conn, "conversation_output_char_cap", c.stored).ok());
        } else {
            ASSERT_TRUE(clear_app_setting(conn, "conversation_output_char_cap").ok());
        }
        auto cap = db::settings::conversation_output_char_cap(store.db());
        ASSERT_TRUE(cap.ok());
        EXPECT_EQ(*cap, c.cap) << "stored " << (c.stored ? c.stored : "(none)");
    }
    // The event budget has its own upper bound: 9000 is read as 8192 even though the row holds the
    // larger number.
    ASSERT_TRUE(set_app_setting(conn, "analysis_event_budget_mb", "9000").ok());
    EXPECT_EQ(*db::settings::analysis_event_budget_mb(store.db()), 8192);
}

TEST(SettingsStore, WritingALimitStoresTheClampedValue) {
    TempStore store;
    // The setter returns the value it stored, not the one it was given, so a caller can show the
    // effective limit.
    EXPECT_EQ(*db::settings::set_conversation_output_char_cap(store.db(), 500), 1024);
    EXPECT_EQ(*db::settings::conversation_output_char_cap(store.db()), 1024);
    EXPECT_EQ(*db::settings::set_conversation_output_char_cap(store.db(), 100000), 64000);
    EXPECT_EQ(*db::settings::set_conversation_output_char_cap(store.db(), -3), 1024);
    EXPECT_EQ(*db::settings::set_analysis_event_budget_mb(store.db(), 50), 128);
    EXPECT_EQ(*db::settings::set_analysis_event_budget_mb(store.db(), 2048), 2048);
    auto conn = store.connect();
    EXPECT_EQ(**app_setting_value(conn, "analysis_event_budget_mb"), "2048");
    // Three writes leave a single row, and its text is the "1024" that came from -3, the last of
    // them. The raw row is read because the getter clamps too and would hide an unclamped value.
    EXPECT_EQ(count_rows(store.db(), "app_settings", "key = 'conversation_output_char_cap'"), 1);
    EXPECT_EQ(**app_setting_value(conn, "conversation_output_char_cap"), "1024");
}

TEST(SettingsStore, PrimitivesUpsertAndClear) {
    TempStore store;
    auto conn = store.connect();
    // Clearing a missing key succeeds, so callers need not look first.
    EXPECT_TRUE(clear_app_setting(conn, "never-written").ok());
    // A missing key is a successful read with an empty optional, distinct from a failed query;
    // hence the double dereference where a value is expected.
    EXPECT_FALSE(app_setting_value(conn, "k")->has_value());
    ASSERT_TRUE(set_app_setting(conn, "k", "one").ok());
    ASSERT_TRUE(set_app_setting(conn, "k", "two").ok());
    EXPECT_EQ(**app_setting_value(conn, "k"), "two");
    EXPECT_EQ(count_rows(store.db(), "app_settings", "key = 'k'"), 1);
    SettingsRepository repo(store.db());
    ASSERT_TRUE(repo.set_desktop_cloud_auth_person_id("p-1").ok());
    ASSERT_TRUE(repo.set_desktop_cloud_auth_api_base_url("https://api.example").ok());
    // The repository's named setters write to the same table, so the plain key reads back what
    // they stored.
    EXPECT_EQ(**app_setting_value(conn, "desktop_cloud_auth_person_id"), "p-1");
    ASSERT_TRUE(repo.clear_desktop_cloud_auth_person_id().ok());
    EXPECT_FALSE(app_setting_value(conn, "desktop_cloud_auth_person_id")->has_value());
}

TEST(WorkspaceScope, DisplayNameComesFromTheFirstSetVariable) {
    struct Case {
        const char* person;
        const char* user;
        const char* username;
        const char* expected;
    };
    // The first variable that is set decides, even when it is blank: three spaces give "Local
    // developer" and not "alice". Surrounding spaces are trimmed, so " Dana " becomes "Dana".
    const Case cases[] = {
        {nullptr, "alice", "bob", "alice"},
        {"   ", "alice", nullptr, "Local developer"},
        {" Dana ", "alice", nullptr, "Dana"},
        {nullptr, nullptr, "bob", "bob"},
        {nullptr, nullptr, nullptr, "Local developer"},
    };
    for (const auto& c : cases) {
        ScopedEnv env;
        // All three are given in each case, so nothing from the shell running the tests can decide
        // the result.
        env.set("QUORVANE_PERSON_NAME", c.person);
        env.set("USER", c.user);
        env.set("USERNAME", c.username);
        EXPECT_EQ(local_person_display_name(), c.expected) << (c.person ? c.person : "-") << "/" << (c.user ? c.user : "-");
    }
}

TEST(WorkspaceScope, FreshStoreListsThePersonalWorkspaceNamedAfterTheUser) {
    ScopedEnv env;
    env.set("QUORVANE_PERSON_NAME", nullptr);
    env.set("USER", "alice");
    TempStore store;
    auto list = db::workspaces::list_local_workspaces(store.db());
    ASSERT_TRUE(list.ok()) << list.error().full();
    ASSERT_EQ(list->size(), 1u);
    const auto& w = list->front();
    EXPECT_EQ(w.id, "workspace-personal-default");
    EXPECT_EQ(w.name, "alice Personal Workspace");
    EXPECT_EQ(w.kind, "personal");
    EXPECT_EQ(w.membership_role, "owner");
    EXPECT_TRUE(w.is_active);
    OrderedJson j = w;
    // Compared as text, so key order and the camelCase names are fixed as well; renaming or
    // reordering a field breaks this check.
    EXPECT_EQ(j.dump(), R"({"id":"workspace-personal-default","name":"alice Personal Workspace","kind":"personal",)"
                        R"("membershipRole":"owner","isActive":true})");

    // The name follows the environment at every workspace operation.
    env.set("USER", "carol");
    auto summary = db::workspaces::active_workspace_summary(store.db());
    ASSERT_TRUE(summary.ok());
    EXPECT_EQ(summary->name, "carol Personal Workspace");
    // The new name updates the existing person. A second row here would mean that a changed
    // environment creates another person or membership.
    EXPECT_EQ(count_rows(store.db(), "people"), 1);
    EXPECT_EQ(count_rows(store.db(), "workspace_memberships"), 1);
}

TEST(WorkspaceScope, SwitchingRequiresAnExactActiveMembership) {
    TempStore store;
    // The id with a trailing space shows that input is not trimmed, and the empty one that it does
    // not fall back to the default workspace.
    for (const char* id : {"workspace-unknown", "workspace-personal-default ", ""}) {
        auto st = db::workspaces::switch_active_workspace(store.db(), id);
        ASSERT_FALSE(st.ok()) << "'" << id << "'";
        EXPECT_EQ(st.error().message(), "workspace not found for active local membership");
    }
    auto conn = store.connect();
    // The refused switches must leave the setting untouched.
    EXPECT_EQ(*active_workspace_id(conn), "workspace-personal-default");
    EXPECT_TRUE(db::workspaces::switch_active_workspace(store.db(), "workspace-personal-default").ok());

    // A stored id without a membership: the summary fails, the lists show no active entry.
    ASSERT_TRUE(set_app_setting(conn, "active_workspace_id", "workspace-elsewhere").ok());
    auto summary = db::workspaces::active_workspace_summary(store.db());
    ASSERT_FALSE(summary.ok());
    EXPECT_EQ(summary.error().message(), "failed to resolve active workspace summary");
    // message() is the outer description, while root() exposes the underlying database error.
    EXPECT_EQ(summary.error().root(), "Query returned no rows");
    // The list still succeeds, unlike the summary; its entry is merely not active.
    EXPECT_FALSE(db::workspaces::list_local_workspaces(store.db())->front().is_active);
    // Reading does not repair the setting: the unmatched id stays stored.
    EXPECT_EQ(*active_workspace_id(conn), "workspace-elsewhere");
}

}  // namespace
}  // namespace quorvane
