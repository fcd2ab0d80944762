#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "support/invoke.h"

namespace quorvane {
namespace {

using testing::invoke;

TEST(Dispatcher, UnknownNamesAreNotFound) {
    AppState state;
    for (const char* name : {"get_storage_stat", "Sync_codex_capture", "capture_current_open_code_account", "", "x"}) {
        auto r = invoke(state, name, "{}");
        EXPECT_FALSE(r.ok) << name;
        EXPECT_EQ(r.error_text(), fmt::format("Command {} not found", name)) << name;
    }
}

TEST(Dispatcher, MissingArgumentIsRefusedBeforeWork) {
    AppState state;
    auto r = invoke(state, "sync_session_capture", "{}");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error_text(),
              "invalid args `sessionId` for command `sync_session_capture`: command sync_session_capture missing "
              "required key sessionId");
}

}  // namespace
}  // namespace quorvane
