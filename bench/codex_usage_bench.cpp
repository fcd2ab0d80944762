// Codex usage against the fake issuer and usage endpoint on loopback, and the dashboard's usage
// history over a large store.
//   refresh_codex_accounts_usage over 20 saved accounts (one of them the live login): once with
//   tokens that are not due (one usage request each), once with tokens due at every query (a
//   renewal, a write-back and a usage request each);
//   build_codex_usage_history_snapshot of one account with 100,000 stored samples (30 days, one
//   every 26 s) and 1,000,000 telemetry rows (30 days, a quarter of them completed responses of
//   500 sessions).
//   codex_usage_bench [RUNS]   (default 5)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "accounts/codex_accounts.h"
#include "accounts/codex_auth.h"
#include "app_state/app_state.h"
#include "app_state/codex_accounts.h"
#include "app_state/process_sampler.h"
#include "capture_bench_support.h"
#include "core/hash.h"
#include "db/codex_usage_repository.h"
#include "db/database.h"
#include "db/lifecycle_repository.h"
#include "fake_codex/fake_codex.h"
#include "models/account_records.h"
#include "table_row.h"

using namespace quorvane;
namespace fs = std::filesystem;

namespace {

// Also the divisor that turns the time of a whole refresh into a time per account.
constexpr int kAccounts = 20;
constexpr int kSamples = 100'000;
constexpr int kTelemetryRows = 1'000'000;

// Marked noreturn so that code after a failed check may use the result as valid. std::exit runs no
// destructors of local objects, so temporary directories stay behind.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(2);
}

// Three parts joined by dots, as a JWT has, but the last is the plain text sig. It suits only
// readers that decode the payload without checking a signature.
std::string jwt(const Json& payload) {
    return base64url_encode_nopad(R"({"alg":"none"})") + "." + base64url_encode_nopad(payload.dump()) + ".sig";
}

// Account number a gives the email, the account id and the refresh token, so the logins are
// distinct and can be built again at will. With due set, the access token expires at second 0 of
// the Unix epoch, long past; otherwise it lasts one more day.
Json login(int a, bool due = false) {
    const std::string email = fmt::format("bench{}@example.com", a);
    const Json claims{{"email", email},
                      {"https://api.openai.com/auth",
                       {{"chatgpt_account_id", fmt::format("acct-{}", a)}, {"chatgpt_plan_type", "plus"}}}};
    const auto exp = std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count() + 86'400;
    return Json{{"tokens",
                 {{"id_token", jwt(claims)},
                  {"access_token", jwt(Json{{"exp", due ? 0 : exp}})},
                  {"refresh_token", fmt::format("rt-{}", a)},
                  {"account_id", fmt::format("acct-{}", a)}}},
                {"last_refresh", "2026-12-01T00:00:00Z"}};
}

struct Timing {
    double best = 0, median = 0, slowest = 0;
};

// Calls run the given number of times, which must be at least one, and times everything in it, the
// caller's checks included. With 5 runs the median is index 2, the middle one; with 4 it is also
// index 2, the upper of the two middle ones.
template <typename F>
Timing timed(int runs, F&& run) {
    std::vector<double> seconds;
    for (int i = 0; i < runs; ++i) {
        const double t0 = bench::wall_seconds();
        run();
        seconds.push_back(bench::wall_seconds() - t0);
    }
    std::sort(seconds.begin(), seconds.end());
    return {seconds.front(), seconds[seconds.size() / 2], seconds.back()};
}

void refresh_all(const char* what, int runs, const AppState& state, const testing::FakeCodex& fake) {
    // Both addresses must be set before the first refresh. They overwrite what an earlier call
    // set, so each pass talks to its own fake server.
    const std::string origin = fake.base_url();
    ::setenv("QUORVANE_CODEX_OAUTH_ISSUER_URL", origin.c_str(), 1);
    ::setenv("QUORVANE_CHATGPT_BACKEND_URL", origin.c_str(), 1);
    const auto t = timed(runs, [&] {
        auto snapshot = refresh_codex_accounts_usage(state);
        if (!snapshot) fail(snapshot.error().message());
        // An account without an available reading ends the bench, so a refresh that failed early
        // can't pass for a fast one.
        for (const auto& account : snapshot->accounts)
            if (!account.latest_usage || account.latest_usage->status != "available")
                fail(fmt::format("{}: no reading for {}", what, account.display_name));
    });
    // These cover all the runs of the pass, as main makes a new fake for each: 20 accounts over 5
    // runs with one usage request each come to 100.
    const auto usage = fake.requests(testing::kUsagePath).size();
    const auto renewals = fake.requests(testing::kTokenPath).size();
    std::printf("refresh_codex_accounts_usage, %d accounts, %s: per account best %.2f ms, median %.2f ms, slowest "
                "%.2f ms over %d runs (%zu usage requests, %zu renewals)\n",
                kAccounts, what, t.best * 1e3 / kAccounts, t.median * 1e3 / kAccounts, t.slowest * 1e3 / kAccounts,
                runs, usage, renewals);
    bench::table_row(fmt::format("refresh_codex_accounts_usage of {} accounts, {}", kAccounts, what),
                     fmt::format("{:.1f} ms median per account", t.median * 1e3 / kAccounts));
}

// The live login is account 0.
void save_accounts(const AppState& state, bool due) {
    // Clears the accounts of the pass before, whose tokens may be in the other state, so both
    // passes start with the same 20 accounts.
    fs::remove_all(state.app_data_dir);
    fs::create_directories(state.codex_home);
    std::ofstream(state.codex_home / "auth.json", std::ios::binary | std::ios::trunc) << login(0, due).dump();
    for (int a = 0; a < kAccounts; ++a)
        if (auto st = accounts::save_account_from_auth_json(state.app_data_dir, fmt::format("Account {}", a),
                                                             login(a, due), std::nullopt);
            !st)
            fail(st.error().message());
}

// Fills both tables backwards from at, which becomes the time of the newest row in each. The inner
// blocks end the life of each prepared statement before the commit.
void fill_history(const Database& db, const std::string& key, SysTime at) {
    auto conn = db.connect();
    if (!conn) fail(conn.error().message());
    // One transaction for all 1,100,000 rows; without it every insert would be a commit of its own
    // and the set-up would take far longer.
    if (auto st = conn->execute("BEGIN"); !st) fail(st.error().message());
    {
        auto st = conn->prepare(
            "INSERT INTO codex_usage_samples (account_key, fetched_at, auth_mode, plan_type, primary_used_percent, "
            "primary_window_minutes, secondary_used_percent, secondary_window_minutes) "
            "VALUES (?1, ?2, 'chat_gpt', 'plus', ?3, 300, ?4, 10080)");
        if (!st) fail(st.error().message());
        for (int i = 0; i < kSamples; ++i) {
            const SysTime t = at - std::chrono::seconds(26LL * i);
            // The percentages cycle through fixed values: row 75 gets 75.0 for the primary window
            // and (75 % 50) * 2 = 50.0 for the secondary.
            if (auto s = st->bind_all(key, format_fixed_timestamp(t), (i % 100) * 1.0, (i % 50) * 2.0); !s) fail(s.error().message());
            if (auto s = st->run(); !s) fail(s.error().message());
            if (auto s = st->reset(); !s) fail(s.error().message());
        }
    }
    {
        auto st = conn->prepare(
            "INSERT INTO otel_decoded_events (export_id, session_id, signal_type, occurred_at, event_name, event_kind, "
            "input_token_count, output_token_count, cached_token_count, reasoning_token_count, correlation_source, "
            "attributes_json) VALUES (?1, ?2, 'logs', ?3, ?4, ?5, ?6, ?7, ?8, ?9, 'conversation_id', '{}')");
        if (!st) fail(st.error().message());
        // 30 days back, one row every 2.6 s.
        for (int i = 0; i < kTelemetryRows; ++i) {
            // The long long constant matters: the last row lies 2,592 * 999,999 = 2,591,997,408 ms
            // back, which a 32-bit int can't hold.
            const SysTime t = at - std::chrono::milliseconds(2'592LL * i);
            // Rows with tokens are every fourth one. As 4 also divides 500, they fall in the
            // sessions whose number is a multiple of 4, which are 125 of the 500.
            const bool completed = i % 4 == 0;
            const std::string occurred = format_stored_timestamp(std::chrono::floor<std::chrono::milliseconds>(t));
            // A hundred rows share an export id, and ids start at 1. Row 250 gets export 3,
            // session-250 and, with 250 % 4 = 2, a tool result without tokens.
            if (auto s = st->bind_all(i / 100 + 1, fmt::format("session-{}", i % 500), occurred,
                                      completed ? "codex.sse_event" : (i % 4 == 1 ? "codex.sse_event" : "codex.tool_result"),
                                      completed ? "response.completed" : "response.created", completed ? 1200 : 0,
                                      completed ? 300 : 0, completed ? 800 : 0, completed ? 50 : 0);
                !s)
                fail(s.error().message());
            if (auto s = st->run(); !s) fail(s.error().message());
            if (auto s = st->reset(); !s) fail(s.error().message());
        }
    }
    if (auto st = conn->execute("COMMIT"); !st) fail(st.error().message());
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const auto dir = bench::make_temp_dir("usage");
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);

    AppState state;
    state.app_data_dir = dir / "data";
    state.codex_home = dir / "codex";
    state.database = Database(dir / "usage.sqlite");
    if (auto st = db::lifecycle::initialize(state.database); !st) fail(st.error().message());
    // Must come before the first refresh, which needs the saved accounts and auth.json in place.
    save_accounts(state, false);
    // Nothing running: the snapshot each refresh answers reads no process table.
    replace_process_cache(state, {ProcessSnapshot{1, "bash", "shell", 1, "2026-12-16T00:00:00+00:00"}});

    {
        // The braces stop this fake before the next one starts, so requests and counts of the two
        // passes never mix.
        testing::FakeCodex fake;
        refresh_all("tokens not due", runs, state, fake);
    }
    {
        // Every token the issuer hands out is due within the minute, so each query renews first.
        testing::FakeCodex fake(testing::FakeCodexOptions{.access_ttl = std::chrono::seconds(30)});
        // These tokens are already expired, which makes the first query renew as well; the later
        // ones meet the short-lived tokens of the issuer.
        save_accounts(state, true);
        refresh_all("tokens due (renewed and written back)", runs, state, fake);
    }

    // Two checks in one: the call itself can fail, and it can succeed without finding a login. The
    // key found here is used both to store the samples and to query them.
    const auto key = accounts::current_auth_context(state.codex_home);
    if (!key || !*key) fail("no live login");
    // A store of its own, so the history holds only the generated rows.
    Database big(dir / "history.sqlite");
    if (auto st = db::lifecycle::initialize(big); !st) fail(st.error().message());
    // Taken once and passed to both the fill and the query, so the time spent filling doesn't move
    // the newest sample away from the end of the queried period.
    const SysTime at = now();
    const double t0 = bench::wall_seconds();
    fill_history(big, (*key)->account_key, at);
    std::fprintf(stderr, "%d samples and %d telemetry rows stored in %.1f s\n", kSamples, kTelemetryRows,
                 bench::wall_seconds() - t0);
    std::int64_t tokens = 0, samples = 0;
    // At least seven runs whatever was asked for, as the target below is judged by the median.
    const auto t = timed(std::max(runs, 7), [&] {
        auto history = db::codex_usage::build_codex_usage_history_snapshot(big, (*key)->account_key, at);
        if (!history) fail(history.error().message());
        // Set back to zero on each run; otherwise the printed totals would grow with the number of
        // runs.
        tokens = samples = 0;
        for (const auto& p : history->points) {
            tokens += p.total_tokens;
            samples += p.sample_count;
        }
    });
    std::printf("usage history, %d samples and %d telemetry rows: best %.1f ms, median %.1f ms, slowest %.1f ms "
                "(%lld samples, %lld tokens in the day); target < 50 ms: %s\n",
                kSamples, kTelemetryRows, t.best * 1e3, t.median * 1e3, t.slowest * 1e3, static_cast<long long>(samples),
                static_cast<long long>(tokens), t.median < 0.05 ? "met" : "not met");
    bench::table_row(fmt::format("Usage history of one account, {} samples and {} telemetry rows", kSamples,
                                 kTelemetryRows),
                     fmt::format("{:.1f} ms median", t.median * 1e3));
    fs::remove_all(dir);
    return 0;
}
