// Project-thread timings: the detail of one thread with 2,000 turns and 50,000 timeline rows
// (median of several reads), a turn streaming 10,000 `item/agentMessage/delta` notifications from
// the scripted fake app-server, which must lie beside this executable (a test build): the deltas
// are folded into one stored row, and the figure is the time from the first delta written to that
// row's emission to the page; and the fork of that long thread through the same fake.
//
//   project_threads_bench [--runs N]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app_state/project_threads.h"
#include "app_state/startup.h"
#include "app_state/thread_operations.h"
#include "core/time.h"
#include "db/database.h"
#include "db/lifecycle_repository.h"
#include "db/project_repository.h"
#include "db/project_thread_repository.h"
#include "models/project_records.h"
#include "table_row.h"

using namespace quorvane;
namespace fs = std::filesystem;

namespace {

// Builds a throwaway store with one long thread and times three things on it: reading its detail,
// a streamed turn on a fresh thread, and forks of the long one. The handle given to the
// application state receives the events; it works out the delta lag under a mutex while the main
// thread polls it for the end of the turn. The long history is inserted straight into the tables
// before the first read, and the forks later copy that same thread. Without the fake server beside
// the program, the streamed turn and the forks are both skipped.
constexpr int kTurns = 2'000;
// 50,000 rows over 2,000 turns gives 25 rows to each turn.
constexpr int kRows = 50'000;
constexpr int kDeltas = 10'000;

// Takes the page's place as the receiver of events and leaves configuration and data directory to
// the headless handle. The recorded members are mutable because emit is const, and they are public
// so that main can read them; whoever touches them while a turn may be running must hold the
// mutex.
class LagHandle final : public AppHandle {
public:
    const AppConfig& config() const override { return inner_.config(); }
    std::optional<fs::path> resource_dir() const override { return std::nullopt; }
    Result<fs::path> app_data_dir() const override { return inner_.app_data_dir(); }
    void emit(std::string_view, const OrderedJson& payload) const override {
        // Read before the lock is taken, so waiting for the polling main thread is not counted as
        // lag.
        const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
        std::lock_guard lock(mutex_);
        const auto& row = payload["row"];
        // The folded row keeps the first delta's members: its stamp is when the stream began.
        if (row.is_object() && row["payload"].contains("sentAtNs")) {
            // The stamp is in nanoseconds and must come from the same monotonic clock as now,
            // which on Linux is shared by all processes of the machine. A stamp of 1,000,000,000
            // and a now of 1,012,500,000 give 12.5 ms. Each emission of a stamped row adds one
            // entry, so the size of the list shows how many such rows reached the page.
            lags_ms.push_back(static_cast<double>(now - row["payload"]["sentAtNs"].get<std::int64_t>()) / 1e6);
            folded = row["payload"].value("deltaCount", 0);
        }
        last_emit_ = now;
        // The first payload with a status that is not null ends the wait in main. Nothing sets
        // this back to false, so one handle can time one turn only.
        if (!payload["status"].is_null()) done = true;
    }
    mutable std::mutex mutex_;
    mutable std::vector<double> lags_ms;
    mutable bool done = false;
    mutable std::int64_t last_emit_ = 0;
    mutable int folded = 0;

private:
    HeadlessAppHandle inner_;
};

// Writes 2,000 turns and 50,000 rows in a single transaction, so there is one commit instead of
// 52,000. The first insert that fails ends the lambda with its status, which the caller gets back.
Status generate_history(const Database& db, const std::string& thread_id, const std::string& project_id) {
    auto conn = TRY(db.connect());
    return conn.transaction([&]() -> Status {
        // One stamp serves every row, so the timestamps cannot order this history; the turn index
        // and the sequence do.
        const std::string now = now_stored_timestamp();
        for (int t = 0; t < kTurns; ++t)
            TRY_STATUS(conn.execute(
                "INSERT INTO project_thread_turns (thread_id, workspace_id, project_id, turn_id, turn_index, input_text, "
                "status, started_at, completed_at, usage_json, error_text, created_at, updated_at) VALUES (?1, "
                "'workspace-personal-default', ?2, ?3, ?4, 'Please do the next step of the work.', 'completed', ?5, ?5, "
                "'{\"total\":{\"totalTokens\":5120}}', NULL, ?5, ?5)",
                thread_id, project_id, fmt::format("turn-{}", t), std::int64_t(t), now));
        for (int i = 0; i < kRows; ++i) {
            // Spreads the rows evenly and in order: rows 0 to 24 give turn 0, row 25 gives 50,000
            // / 50,000 = 1, and row 49,999 gives turn 1,999. The largest product is 99,998,000,
            // which fits an int.
            const std::int64_t turn = i * kTurns / kRows;
            // Even rows become items and odd rows runtime events, 25,000 of each. Both tables
            // share the one sequence, so the timeline has to merge them alternately.
            if (i % 2 == 0)
                TRY_STATUS(conn.execute(
                    "INSERT INTO project_thread_items (thread_id, workspace_id, project_id, turn_index, sequence, item_kind, "
                    "item_id, payload_json, summary_text, created_at) VALUES (?1, 'workspace-personal-default', ?2, ?3, ?4, "
                    "'agentMessage', ?5, ?6, NULL, ?7)",
                    thread_id, project_id, turn, std::int64_t(i), fmt::format("msg-{}", i),
                    fmt::format(R"({{"id":"msg-{}","text":"A reply of a few words, number {}.","type":"agentMessage"}})", i, i),
                    now));
            else
                TRY_STATUS(conn.execute(
                    "INSERT INTO project_thread_runtime_events (thread_id, workspace_id, project_id, turn_index, sequence, "
                    "event_type, payload_json, payload_bytes, created_at) VALUES (?1, 'workspace-personal-default', ?2, ?3, "
                    "?4, 'item/agentMessage/delta', '{\"delta\":\"word \",\"itemId\":\"msg\"}', 32, ?5)",
                    thread_id, project_id, turn, std::int64_t(i), now));
        }
        return ok_status();
    });
}

// Works on a copy, so the caller's list keeps its order. Seven values at 0.5 give index 3, the
// middle one; at 1.0 the index would be one past the end and is clamped to the largest. An empty
// list gives 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 7;
    // A count that is zero, negative or not a number becomes one run, so there is always a time to
    // report.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    // The resolved path of the running program, so the fake server is found beside the real file
    // even when the program is started through a link.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path dir = fs::temp_directory_path() / fmt::format("qv-threads-bench-{}", ::getpid());
    fs::create_directories(dir / "user-codex");
    std::ofstream(dir / "user-codex" / "auth.json") << R"({"OPENAI_API_KEY":"sk-bench"})";

    Database db(dir / "quorvane.sqlite");
    if (auto st = db::lifecycle::initialize(
        db); !st) return std::fprintf(stderr, "%s\n", st.error().message().c_str()), 1;
    auto project = db::projects::upsert_managed_project(db, "bench", (dir / "repo").string(),
                                                        (dir / "repo/.git").string(), std::nullopt);
    auto handle = std::make_shared<LagHandle>();
    AppState state;
    state.database = db;
    // The state and main share this object: events go in through the state, and main reads the
    // results from its own pointer.
    state.app_handle = handle;
    state.app_data_dir = dir / "data";
    state.codex_home = dir / "user-codex";
    auto thread = create_project_thread(state, ProjectThreadCreation{project->id});
    if (!thread) return std::fprintf(stderr, "%s\n", thread.error().message().c_str()), 1;
    if (auto st = generate_history(db, thread->id, project->id); !st)
        return std::fprintf(stderr, "%s\n", st.error().message().c_str()), 1;

    std::vector<double> times, reads;
    std::size_t rows = 0;
    for (int r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        auto detail = get_project_thread_detail(state, thread->id);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        // Holds the read alone, while the entry in times grows below by the serialisation. A read
        // of 80 ms with 30 ms of JSON leaves 80 here and 110 there.
        reads.push_back(times.back());
        if (!detail) return std::fprintf(stderr, "%s\n", detail.error().message().c_str()), 1;
        rows = detail->timeline.size();
        // The page receives it as JSON; the serialisation is part of the answer.
        const auto start_json = std::chrono::steady_clock::now();
        (void)project_thread_detail_json(*detail);
        times.back() += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_json).count();
    }
    std::printf("thread detail, %d turns and %zu timeline rows: read median %.1f ms, read and serialised %.1f ms\n",
                kTurns, rows, percentile(reads, 0.5), percentile(times, 0.5));
    bench::table_row(fmt::format("Project-thread detail, {} turns and {} timeline rows", kTurns, rows),
                     fmt::format("{:.1f} ms, {:.1f} ms with its JSON", percentile(reads, 0.5), percentile(times, 0.5)));

    const fs::path fake = self.parent_path() / "fake_app_server";
    if (!fs::exists(fake)) {
        std::printf("delta lag: skipped (no fake_app_server beside this program)\n");
    } else {
        // The steps follow the exchange in order: handshake, a request answered with the thread's
        // id, a request answered with the turn's id, then the deltas. The completion is sent after
        // the last delta, so the whole stream belongs to the turn, and the fake then waits until
        // its input closes.
        const Json script = Json::array(
            {{{"handshake", true}}, {{"read", 1}}, {{"reply", {{"thread", {{"id", "bench-thread"}}}}}}, {{"read", 1}},
             {{"reply", {{"turn", {{"id", "bench-turn"}}}}}}, {{"deltas", kDeltas}},
             {{"send", {{"method", "turn/completed"}, {"params", {{"turn", {{"status", "completed"}}}}}}}},
             {{"wait_eof", true}}});
        // The script and both environment variables must be in place before the message is sent,
        // because a child process gets its environment when it is started.
        std::ofstream(dir / "script.json") << script.dump();
        ::setenv("CODEX_BIN", fake.c_str(), 1);
        ::setenv("FAKE_APP_SERVER_SCRIPT", (dir / "script.json").c_str(), 1);
        auto fresh = create_project_thread(state, ProjectThreadCreation{project->id});
        if (!fresh || !send_project_thread_message(state, fresh->id, "go"))
            return std::fprintf(stderr, "the delta run did not start\n"), 1;
        // Waits at most 6,000 times 10 ms, about a minute, and then reports whatever has arrived.
        // The lock is held only for the check, so emit is not blocked during the sleep.
        for (int i = 0; i < 6000; ++i) {
            {
                std::lock_guard lock(handle->mutex_);
                if (handle->done) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        {
            std::lock_guard lock(handle->mutex_);
            // The thread is fresh, so its next sequence number serves as the count of rows the
            // turn stored; -1 is printed when the query fails.
            const auto stored = db::project_threads::next_project_thread_sequence(db, fresh->id);
            std::printf("%d deltas folded into %zu stored row(s) (%lld rows for the whole turn): first delta to the "
                        "folded row's emission %.1f ms\n",
                        handle->folded, handle->lags_ms.size(), static_cast<long long>(stored.value_or(-1)),
                        percentile(handle->lags_ms, 1.0));
            bench::table_row(fmt::format("A turn streaming {} message deltas", kDeltas),
                             fmt::format("{} stored row(s), first delta stored in {:.0f} ms", handle->lags_ms.size(),
                                         percentile(handle->lags_ms, 1.0)));
        }

        // The fork of the long thread: the child's answer, then the whole history copied.
        const Json fork_script = Json::array({{{"handshake", true}}, {{"read", 1}},
                                              {{"reply", {{"thread", {{"id", "bench-fork"}}}}}}, {{"wait_eof", true}}});
        // Overwrites the same path, which the environment variable still names, so a child started
        // from here on plays the fork script.
        std::ofstream(dir / "script.json") << fork_script.dump();
        // The long thread was filled by direct inserts and never ran a turn, so its state is
        // written by hand before it is forked.
        if (auto st = db::project_threads::update_project_thread_state(
            db, thread->id,
            {"idle", "bench-source", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
            !st)
            return std::fprintf(stderr, "%s\n", st.error().message().c_str()), 1;
        std::vector<double> forks;
        std::int64_t copied_turns = 0;
        // Each run writes one more full copy of the history, so the count is capped: --runs 7
        // still forks three times, --runs 1 once.
        for (int r = 0; r < std::min(runs, 3); ++r) {
            const auto start = std::chrono::steady_clock::now();
            auto fork = fork_project_thread(state, thread->id, std::nullopt);
            forks.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            if (!fork) return std::fprintf(stderr, "%s\n", fork.error().message().c_str()), 1;
            copied_turns = fork->turn_count;
        }
        std::printf("fork, %lld turns and %d timeline rows copied: median %.1f ms, max %.1f ms\n",
                    static_cast<long long>(copied_turns), kRows, percentile(forks, 0.5), percentile(forks, 1.0));
        bench::table_row(fmt::format("Fork of that thread, {} timeline rows", kRows),
                         fmt::format("{:.0f} ms median", percentile(forks, 0.5)));
    }
    std::error_code ec;
    // With an error code a failed removal does not throw, so figures already printed are not
    // followed by a crash.
    fs::remove_all(dir, ec);
    return 0;
}
