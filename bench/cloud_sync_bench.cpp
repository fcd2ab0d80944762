// Cloud-sync upload passes against the fake cloud on loopback: one pass that uploads 24 queued
// versions of 1 MB each (time and peak memory), then idle passes over 500 stored, unchanged
// sessions, which must not read a session file.
//   cloud_sync_bench [IDLE_SESSIONS] [VERSION_MB]   (defaults 500 and 1)
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "capture_bench_support.h"
#include "cloud_sync/engine.h"
#include "codex/session_parser.h"
#include "db/lifecycle_repository.h"
#include "db/paths.h"
#include "db/session_repository.h"
#include "fake_cloud/fake_cloud.h"
#include "models/parsed_session.h"
#include "table_row.h"

using namespace quorvane;

namespace {

// An in-memory keyring: the benchmark measures the passes, not the desktop's Secret Service.
class BenchKeyring final : public platform::CredentialStore {
public:
    Status check_available() const override { return ok_status(); }
    Result<std::optional<std::string>> get(const std::string& s, const std::string& a) const override {
        // The newline between service and account keeps pairs apart that would otherwise join to
        // the same text, such as "ab" + "c" and "a" + "bc". A missing entry is a successful result
        // holding no value, not an error.
        auto it = secrets_.find(s + "\n" + a);
        return it == secrets_.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
    }
    Status set(const std::string& s, const std::string& a, std::string_view secret) const override {
        secrets_[s + "\n" + a] = std::string(secret);
        return ok_status();
    }
    // erase returns how many entries went, so removing an absent secret succeeds with false.
    Result<bool> remove(const std::string& s, const std::string& a) const override { return secrets_.erase(s + "\n" + a) > 0; }

private:
    // mutable because the interface declares set and remove const while both change the map. There
    // is no lock around it.
    mutable std::map<std::string, std::string> secrets_;
};

double peak_rss_mb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // Linux reports ru_maxrss in KiB, so dividing by 1024 gives MiB. It is the high-water mark of
    // the whole process and never goes down.
    return u.ru_maxrss / 1024.0;
}

// The comma expression prints the error and then yields 1, so main can report and exit in a single
// return.
int fail(const Error& e) { return std::fprintf(stderr, "%s\n", e.full().c_str()), 1; }

}  // namespace

int main(int argc, char** argv) {
    const std::size_t idle_sessions = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 500;
    const std::size_t version_mb = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1;
    const auto root = bench::make_temp_dir("cloud-sync");
    testing::FakeCloud cloud;
    cloud.add_account("bench@example.com", "pw");
    // Set before the client and the engine exist, so whenever they look the address up they find
    // the fake cloud.
    setenv("QUORVANE_CLOUD_API_BASE_URL", cloud.base_url().c_str(), 1);
    Database db(database_file_path(root / "data"));
    std::filesystem::create_directories(root / "data");
    if (auto st = db::lifecycle::initialize(db); !st) return fail(st.error());
    BenchKeyring keyring;
    const std::string service = "com.dravik.quorvane.desktop.cloud-auth";
    auto client = cloud_sync::DesktopCloudAuthClient::from_database(db, keyring, service, std::nullopt);
    if (!client) return fail(client.error());
    if (auto in = client->login("bench@example.com", "pw"); !in) return fail(in.error());
    // The engine gets the same keyring and service name as the client that signs in above, so both
    // work on one set of stored credentials. The shared_ptr has a deleter that does nothing
    // because keyring lives on the stack; it is declared before the engine and therefore outlives
    // it.
    const cloud_sync::CloudSyncEngine engine =
        cloud_sync::CloudSyncEngine(db, root / "codex", root / "data", service, std::nullopt)
            .with_credentials(std::shared_ptr<const platform::CredentialStore>(&keyring, [](auto*) {}));
    if (auto on = engine.set_sync_enabled_for_active_workspace(true, std::nullopt); !on) return fail(on.error());

    // Writes one session file, parses it and stores the result, leaving the upload to a later
    // outbox pass. Its text size is about calls * output_bytes: with version_mb at 1, the upload
    // setup asks for 16 calls of 64 KiB, which makes 1 MiB. Errors from parsing or storing are
    // returned to the caller.
    auto store = [&](std::size_t i, std::size_t output_bytes, std::size_t calls) -> Status {
        auto dir = root / "codex" / "sessions" / "2026" / "12" / "15";
        std::filesystem::create_directories(dir);
        const auto path = dir / fmt::format("rollout-{}.jsonl", bench::session_id(i));
        {
            // The inner block closes the stream, so everything is flushed to disk before
            // parse_session_file reads the path.
            std::ofstream out(path);
            // The index becomes minutes and seconds, so session 125 starts at 10:02:05. The times
            // repeat after 3,600 sessions, while the ids stay distinct.
            out << bench::meta_line(bench::session_id(i), fmt::format("2026-12-15T10:{:02}:{:02}.000Z", i / 60 % 60, i % 60))
                << '\n';
            for (std::size_t c = 0; c < calls; ++c)
                out << bench::tool_call_lines(fmt::format("call_{}_{}", i, c), "2026-12-15T10:00:01.000Z", output_bytes) << '\n';
        }
        auto parsed = parse_session_file(path, root / "codex");
        if (!parsed) return std::move(parsed).error();
        TRY(db::sessions::upsert_session(db, *parsed));
        return ok_status();
    };

    // 24 versions of about VERSION_MB each.
    for (std::size_t i = 0; i < 24; ++i)
        if (auto st = store(i, 64 * 1024, version_mb * 16); !st) return fail(st.error());
    // Taken after the 24 sessions are written and parsed, because that work raises the peak too. A
    // higher figure after the pass is growth beyond it.
    const double rss_before = peak_rss_mb();
    double t0 = bench::wall_seconds();
    auto pass = engine.run_outbox_once(std::nullopt);
    double took = bench::wall_seconds() - t0;
    if (!pass) return fail(pass.error());
    std::printf("upload pass: %lld of %lld versions (~%zu MB each) committed and projected in %.3f s; peak RSS %.0f MB "
                "(%.0f MB before the pass)\n",
                static_cast<long long>(pass->completed_upload_count), static_cast<long long>(pass->attempted_upload_count),
                version_mb, took, peak_rss_mb(), rss_before);
    bench::table_row(fmt::format("Cloud upload pass of {} versions of {} MB", pass->attempted_upload_count, version_mb),
                     fmt::format("{:.2f} s, peak RSS {:.0f} MB", took, peak_rss_mb()));

    // Idle passes: every session stored and uploaded, nothing changed since.
    for (std::size_t i = 24; i < idle_sessions; ++i)
        if (auto st = store(i, 200, 1); !st) return fail(st.error());
    // Runs passes until one attempts nothing, however many that takes, so the timed passes below
    // start with no upload left to try.
    while (true) {
        auto drain = engine.run_outbox_once(std::nullopt);
        if (!drain) return fail(drain.error());
        if (drain->attempted_upload_count == 0) break;
    }
    std::vector<double> idle;
    for (int run = 0; run < 7; ++run) {
        t0 = bench::wall_seconds();
        auto r = engine.run_outbox_once(std::nullopt);
        // The time is recorded before the result is checked, which keeps the checks out of the
        // figure.
        idle.push_back(bench::wall_seconds() - t0);
        if (!r) return fail(r.error());
        // A pass that attempted an upload was not idle, so its time would spoil the median and the
        // benchmark stops.
        if (r->attempted_upload_count != 0) return std::fprintf(stderr, "an idle pass uploaded\n"), 1;
    }
    std::sort(idle.begin(), idle.end());
    std::printf("idle pass over %zu unchanged sessions: median %.1f ms (min %.1f, max %.1f); %zu versions stored\n",
                idle_sessions, idle[3] * 1000, idle.front() * 1000, idle.back() * 1000, cloud.committed().size());
    bench::table_row(fmt::format("Idle upload pass over {} unchanged sessions", idle_sessions),
                     fmt::format("{:.1f} ms median of 7", idle[3] * 1000));
    // Where an idle pass spends its time.
    auto median_ms = [](auto&& step) {
        std::vector<double> t;
        for (int run = 0; run < 7; ++run) {
            const double s0 = bench::wall_seconds();
            step();
            t.push_back(bench::wall_seconds() - s0);
        }
        std::sort(t.begin(), t.end());
        // Index 3 is the middle of seven sorted times; it has to follow the run count if that
        // changes.
        return t[3] * 1000;
    };
    // The results of the timed steps are discarded, so an error in one of these calls would not
    // show in the output.
    const double status_ms = median_ms([&] { (void)engine.status_snapshot_with_hint(std::nullopt); });
    const double restore_ms = median_ms([&] { (void)engine.cloud_auth_client()->restore_session(); });
    // Opening the connection and preparing the query count towards this time. The query stays open
    // while each row is queued again on the same connection, and the loop ends when step yields
    // false.
    const double requeue_ms = median_ms([&] {
        auto conn = db.connect();
        auto st = conn->prepare("SELECT id, source_path FROM sessions");
        while (*st->step()) (void)engine.enqueue_local_session_version(*conn, st->text(0), st->text(1), std::nullopt, std::nullopt);
    });
    std::printf("of which: status %.1f ms (read twice), session restore %.1f ms, re-queue of the sessions %.1f ms\n",
                status_ms, restore_ms, requeue_ms);
    std::filesystem::remove_all(root);
    return 0;
}
