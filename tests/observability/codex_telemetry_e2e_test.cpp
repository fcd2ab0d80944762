// The real Codex CLI, offline, wired to the collector by the configuration edit: one `codex exec`
// must leave telemetry rows carrying its own session id.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "observability/telemetry.h"
#include "support/codex_cli.h"
#include "support/temp_store.h"
#include "support/wait.h"

namespace quorvane::testing {
namespace {

using observability::TelemetryManager;

std::int64_t count(const TempStore& store, const std::string& query, const std::string& arg) {
    auto conn = store.connect();
    auto st = conn.prepare(query);
    if (!st.ok() || !st->bind_all(arg).ok() || !st->step().value_or(false)) return -1;
    return st->int64(0);
}

TEST(CodexTelemetryEndToEnd, AnExecRunExportsRowsOfItsSession) {
    auto codex = OfflineCodex::start();
    if (!codex) GTEST_SKIP() << "the offline Codex CLI is not available: " << codex.error().full();
    TempStore store;
    auto manager = TelemetryManager::start_with_candidates(store.db(), {"127.0.0.1:0"});
    ASSERT_TRUE(manager.ok()) << manager.error().message();
    eventually([&] { return manager->state().status == "listening"; });
    const std::string endpoint = manager->state().endpoint;
    ASSERT_TRUE(TelemetryManager::enable_codex_otel((*codex)->codex_home(), endpoint).ok());
    ASSERT_TRUE(TelemetryManager::telemetry_config_enabled((*codex)->codex_home(), endpoint));

    TempDir cwd;
    auto run = (*codex)->exec("Say hello.", cwd.path());
    ASSERT_TRUE(run.ok()) << run.error().full();
    ASSERT_TRUE(run->status.success()) << run->status.describe() << "\n" << run->err;
    std::string thread_id;
    for (const auto& event : run->events)
        if (event.value("type", "") == "thread.started") thread_id = event.value("thread_id", "");
    ASSERT_FALSE(thread_id.empty());

    // Codex flushes its exporters as it exits; the last export may still be in projection.
    const std::string session_rows = "SELECT count(*) FROM otel_decoded_events WHERE session_id = ?1";
    eventually([&] { return count(store, session_rows, thread_id) > 0; });
    EXPECT_GT(count(store, session_rows, thread_id), 0);
    EXPECT_GT(count(store, "SELECT count(*) FROM otel_decoded_events WHERE session_id = ?1 AND event_name = "
                           "'codex.sse_event' AND event_kind = 'response.completed' AND input_token_count > 0",
                    thread_id),
              0);
    EXPECT_EQ(count(store, "SELECT count(*) FROM otel_exports WHERE projection_status != 'success' AND ?1 != ''",
                    thread_id),
              0);
    EXPECT_EQ(manager->state().last_error, std::nullopt);
}

}  // namespace
}  // namespace quorvane::testing
