/*
 * Drives the upload and restore engine against a fake cloud, with a real database, real files and
 * a clock the test sets. A session file is written and stored, then an outbox pass scans the
 * stored sessions, records a manifest and an outbox row for a new version, uploads what is due and
 * polls until the cloud reports it projected. Restores go the other way: the archive lands in an
 * incoming folder, is inflated and digested, and is filed under the data directory. Both need a
 * signed-in person, and uploads also need sync switched on, so the usual order is sign in, enable,
 * capture, pass.
 */
#include "cloud_sync/engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "app_state/capture.h"
#include "cloud_sync/command_error.h"
#include "codex/session_parser.h"
#include "core/hash.h"
#include "db/session_repository.h"
#include "db/workspace_repository.h"
#include "models/parsed_session.h"
#include "models/workspace.h"
#include "support/cloud_fixture.h"
#include "support/codex_fixture.h"

namespace quorvane::cloud_sync {
namespace {

using namespace std::chrono_literals;

// Returns the inflated bytes, or "<bad>" when the stream is damaged or cut short: with truncated
// input inflate ends in an error instead of Z_STREAM_END.
std::string inflate_all(const std::string& gz) {
    z_stream z{};
    // 31 is 15 for the largest window plus 16 to accept gzip framing and nothing else, so a bare
    // zlib stream would be refused.
    if (inflateInit2(&z, 31) != Z_OK) return "<bad>";
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    z.avail_in = static_cast<uInt>(gz.size());
    std::string out;
    char buf[4096];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        // avail_out is what inflate left unused, so the difference is what it wrote: 5000 bytes
        // arrive as 4096 and then 904.
        out.append(buf, sizeof buf - z.avail_out);
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END ? out : "<bad>";
}

// A file that cannot be opened reads as an empty string, with no error of its own.
std::string file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Zero-padded to twelve digits, so ids sort as text in number order: id(2) comes before id(15).
// The ordered query on leftover rows relies on this.
std::string id(int n) { return fmt::format("019b0000-0000-7000-8000-{:012}", n); }

// A personal workspace signed in to the fake cloud, with an engine on its store, a Codex home to
// capture from and a clock the test moves.
struct SyncWorld {
    explicit SyncWorld(testing::FakeCloudOptions options = {}) : f(std::move(options)) {
        // The engine borrows the fixture's keyring: the deleter does nothing, since f owns the
        // keyring, and the pointer must not outlive f.
        engine = CloudSyncEngine(f.store.db(), dir / "codex", dir / "data", testing::kCloudService, std::nullopt)
                     .with_credentials(std::shared_ptr<const platform::CredentialStore>(&f.keyring, [](auto*) {}));
        // Captures this, so assigning w.clock moves the engine's time; a SyncWorld must therefore
        // stay where it was built, neither copied nor moved.
        engine.set_clock([this] { return clock; });
        // Short enough that the reply delayed by 4 s in the request tests runs into it.
        engine.set_request_timeout(2s);
        // The spaces must be gone by registration, where the device name is expected as "devbox".
        f.env.set("HOSTNAME", " devbox ");
    }

    // A failed ASSERT in here returns from this helper, not from the test, so the caller carries
    // on without a sign-in.
    void sign_in() {
        f.cloud.add_account("ada@example.com", "pw");
        ASSERT_TRUE(f.client().login("ada@example.com", "pw").ok());
    }
    // Acts on the active workspace, so a test that changes the workspace has to do so before
    // calling it.
    void enable() { ASSERT_TRUE(engine.set_sync_enabled_for_active_workspace(true, std::nullopt).ok()); }

    // Writes a session file and stores it, as a capture would (without the upload hook).
    std::filesystem::path capture(int n, int calls = 1, std::string_view day = "2026/12/15") {
        const auto path = testing::day_file(dir / "codex" / "sessions", day, id(n));
        testing::write_session_file(path, id(n), calls);
        restore_stored(path);
        return path;
    }
    // Stores the parsed session and nothing for the upload queue: manifests and outbox rows appear
    // with a pass or an explicit enqueue.
    void restore_stored(const std::filesystem::path& path) {
        auto parsed = parse_session_file(path, dir / "codex");
        ASSERT_TRUE(parsed.ok()) << parsed.error().full();
        ASSERT_TRUE(db::sessions::upsert_session(f.store.db(), *parsed).ok());
    }

    // Makes the active workspace one of this kind (the personal one keeps its own kind).
    void use_workspace_kind(const std::string& kind) {
        // The match is exact, so a spelling such as " Personal " goes on to create a second
        // workspace with that kind.
        if (kind == "personal") return;
        auto conn = f.store.connect();
        ASSERT_TRUE(conn.execute("INSERT INTO workspaces (id, name, kind, created_at, updated_at) VALUES "
                                 "('workspace-other', 'Other', ?1, 'x', 'x')",
                                 kind));
        ASSERT_TRUE(conn.exec("INSERT INTO workspace_memberships (workspace_id, person_id, role, status, joined_at) "
                              "VALUES ('workspace-other', 'person-local-default', 'owner', 'active', 'x')"));
        ASSERT_TRUE(db::workspaces::switch_active_workspace(f.store.db(), "workspace-other").ok());
    }
    // A sign-in kept for an API address where nothing listens.
    void point_at_closed_port() {
        const std::string closed = "http://127.0.0.1:9";
        f.env.set("QUORVANE_CLOUD_API_BASE_URL", closed.c_str());
        // The credential's account name is built from the API origin, so a token has to be stored
        // under the closed address for the engine to count as signed in there.
        ASSERT_TRUE(f.keyring.set(testing::kCloudService, refresh_token_account(normalized_api_origin(closed)), "refresh-x").ok());
    }

    CloudSyncRunResult pass() {
        // A failed run is recorded as a test failure and comes back as a default result, so the
        // caller's later checks still run. Tests that expect an error call run_outbox_once
        // themselves.
        auto r = engine.run_outbox_once(std::nullopt);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().full());
        return r.ok() ? *r : CloudSyncRunResult{};
    }

    std::string outbox_status(int n) {
        auto conn = f.store.connect();
        // A session can have several versions with an outbox row apiece; the highest outbox id
        // stands for the newest.
        auto st = *conn.prepare(
            "SELECT o.outbox_status FROM cloud_sync_upload_outbox o JOIN cloud_sync_session_manifests m ON "
            "m.id = o.session_manifest_id WHERE m.session_id = ?1 ORDER BY o.id DESC LIMIT 1");
        (void)st.bind_all(id(n));
        return *st.step() ? st.text(0) : "<none>";
    }

    // Members are destroyed in reverse order, so the engine goes before the directory and before
    // the fixture whose database and keyring it uses. Keep f first.
    testing::CloudFixture f;
    testing::TempDir dir;
    CloudSyncEngine engine;
    // Time stands still unless a test assigns this, so a row waiting for its retry does not fall
    // due by itself.
    SysTime clock = *parse_rfc3339_instant("2026-12-16T12:00:00Z");
};

TEST(CloudSyncPass, CommitsEachVersionOnceAsTheFileAndPollsItProjected) {
    SyncWorld w;
    w.sign_in();
    w.enable();
    // Two sessions, one with two tool calls and one with none, so a session without calls is shown
    // to upload as well.
    const auto first = w.capture(1, 2);
    w.capture(2, 0);

    const auto r = w.pass();
    EXPECT_EQ(r.scanned_manifest_count, 2);
    EXPECT_EQ(r.attempted_upload_count, 2);
    EXPECT_EQ(r.completed_upload_count, 2);
    EXPECT_EQ(r.failed_upload_count, 0);
    EXPECT_EQ(r.status.projected_upload_count, 2);
    EXPECT_EQ(r.status.sync_state, "healthy");
    EXPECT_EQ(r.status.last_error, "");
    EXPECT_TRUE(r.status.last_successful_sync_at.has_value());

    const auto registered = w.f.cloud.requests_to("POST", "/cloud-sync/devices/register");
    // One registration serves the whole pass, although two sessions were uploaded.
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0].json()["platform"], "linux");
    EXPECT_EQ(registered[0].json()["deviceName"], "devbox");
    EXPECT_EQ(registered[0].json()["clientVersion"], "0.2.3");
    EXPECT_EQ(registered[0].json()["devicePublicKey"].get<std::string>().size(), 64u);
    // rfind with position 0 can match at the start alone, so this tests for a prefix.
    EXPECT_EQ(registered[0].headers.find("Authorization")->second.rfind("Bearer access-", 0), 0u);

    const auto commits = w.f.cloud.committed();
    ASSERT_EQ(commits.size(), 2u);
    // The commits may arrive in either order, so the one for session 1 is picked by its id.
    const auto& c = commits[0].fields.at("SessionId") == id(1) ? commits[0] : commits[1];
    EXPECT_EQ(inflate_all(c.archive), file_bytes(first));
    EXPECT_EQ(c.archive_file_name, "session.jsonl.gz");
    EXPECT_EQ(c.archive_content_type, "application/gzip");
    EXPECT_TRUE(c.text_parts_plain);
    std::vector<std::string> names;
    for (const auto& [name, value] : c.fields) names.push_back(name);
    // The complete list is compared, so an added field fails here as surely as a missing one.
    EXPECT_EQ(names, (std::vector<std::string>{"ParsedStartedAtUtc", "ParsedUpdatedAtUtc", "SessionId",
                                               "SessionVersionSha256", "SourcePathFingerprint", "UncompressedBytes",
                                               "UploaderClientVersion", "WorkspaceDeviceId"}));
    // The version is the digest of the plain file, not of the gzip archive, and the size below is
    // the plain size too.
    EXPECT_EQ(c.fields.at("SessionVersionSha256"), sha256_hex(file_bytes(first)));
    EXPECT_EQ(c.fields.at("UncompressedBytes"), std::to_string(file_bytes(first).size()));
    // This field holds a hash of the full path, not the path itself.
    EXPECT_EQ(c.fields.at("SourcePathFingerprint"), sha256_hex(first.string()));
    EXPECT_EQ(c.fields.at("UploaderClientVersion"), "0.2.3");

    // Nothing is due any more: the next pass registers again but sends no upload.
    w.f.cloud.clear_requests();
    const auto idle = w.pass();
    // Both sessions are still scanned; what has gone is the upload work, down to the resolve
    // request. clear_requests empties the request log but not the commits, hence still 2 below.
    EXPECT_EQ(idle.scanned_manifest_count, 2);
    EXPECT_EQ(idle.attempted_upload_count, 0);
    EXPECT_TRUE(w.f.cloud.requests_to("POST", "/cloud-sync/upload-manifests/resolve").empty());
    EXPECT_EQ(w.f.cloud.committed().size(), 2u);
}

TEST(CloudSyncPass, AnUnchangedFileIsNotReadAgainByTheRequeue) {
    SyncWorld w;
    w.sign_in();
    w.enable();
    const auto path = w.capture(1);
    w.pass();
    // Same size and modification time, other bytes: only a read would notice.
    struct stat before {};
    // The saved times are put back after the rewrite, to the nanosecond, because size and
    // modification time are what the pass goes by when it decides whether to read a file.
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    std::string bytes = file_bytes(path);
    // Swapping in 'y' when the byte is already 'x' makes sure the content, and so the digest,
    // differs while the length stays the same.
    bytes[bytes.size() - 2] = bytes[bytes.size() - 2] == 'x' ? 'y' : 'x';
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

    w.pass();
    // Had the file been read, its new digest would have added a second manifest.
    EXPECT_EQ(testing::count_rows(w.f.store.db(), "cloud_sync_session_manifests"), 1);

    // A real change (the modification time moves) is a new version.
    const timespec later[2] = {before.st_atim, {before.st_mtim.tv_sec + 5, 0}};
    // Five seconds more in the modification time, with the size unchanged, is enough to have the
    // altered byte read and uploaded.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
    const auto r = w.pass();
    EXPECT_EQ(testing::count_rows(w.f.store.db(), "cloud_sync_session_manifests"), 2);
    EXPECT_EQ(r.completed_upload_count, 1);
}

// Codex appends to a session a line at a time; the watcher stores each change but the upload
// queue reads and hashes the file once per pass, as it is then, not once per appended line.
TEST(CloudSyncPass, AGrowingFileIsHashedOncePerPassNotOncePerChange) {
    SyncWorld w;
    AppState state;
    // The importer works from this AppState while the passes run on w.engine; the two meet in the
    // shared database.
    state.database = w.f.store.db();
    state.codex_home = w.dir / "codex";
    state.cloud_sync = w.engine;
    GrowingFileImporter importer(state);
    const auto path = testing::day_file(state.codex_home / "sessions", "2026/12/15", id(1));
    std::filesystem::create_directories(path.parent_path());
    auto append_and_import = [&](int calls, int from) {
        // Call numbers carry on across batches: (5, 0) writes calls 0 to 4 and (3, 5) writes 5 to
        // 7. The meta line goes in before call 0, once for the file, and the importer runs after
        // each call line.
        for (int c = from; c < from + calls; ++c) {
            if (c == 0) testing::append_line(path, testing::session_meta_line(id(1)));
            testing::append_line(path, testing::function_call_line(fmt::format("call-{}", c)));
            auto imported = importer.import(path, SessionIndex{});
            ASSERT_TRUE(imported) << imported.error().full();
        }
    };
    auto versions = [&] { return testing::count_rows(w.f.store.db(), "cloud_sync_session_manifests"); };
    auto newest_version = [&] {
        auto conn = w.f.store.connect();
        auto st = *conn.prepare("SELECT session_version_sha256 FROM cloud_sync_session_manifests ORDER BY id DESC");
        return *st.step() ? st.text(0) : "<none>";
    };

    append_and_import(5, 0);
    // The five calls are in the session tables straight after the imports, while no version has
    // been hashed yet.
    EXPECT_EQ(testing::count_rows(w.f.store.db(), "tool_calls"), 5);
    EXPECT_EQ(versions(), 0);
    w.pass();
    EXPECT_EQ(versions(), 1);
    EXPECT_EQ(newest_version(), sha256_hex(file_bytes(path)));
    // Once the pass has queued the session, it must no longer be waiting in this table.
    EXPECT_EQ(testing::count_rows(w.f.store.db(), "cloud_sync_unqueued_sessions"), 0);

    // Nothing changed: the next pass reads nothing and queues nothing.
    w.pass();
    EXPECT_EQ(versions(), 1);

    append_and_import(3, 5);
    EXPECT_EQ(versions(), 1);
    w.pass();
    // Three more imports make one more version, 2 in total rather than 4, with the digest of the
    // file as it stands now.
    EXPECT_EQ(versions(), 2);
    EXPECT_EQ(newest_version(), sha256_hex(file_bytes(path)));
}

TEST(CloudSyncPass, ProjectionThatLagsOrAPassCutShortIsSettledLaterWithoutASecondCommit) {
    testing::FakeCloudOptions options;
    // The cloud needs two polls before it reports the version projected, and the first pass ends
    // before that.
    options.polls_until_projected = 2;
    SyncWorld w(options);
    w.sign_in();
    w.enable();
    w.capture(1);

    auto r = w.pass();
    EXPECT_EQ(r.completed_upload_count, 0);
    // Committed but not yet projected is neither a failure nor a completion: the row waits as
    // pending and the state reads syncing.
    EXPECT_EQ(w.outbox_status(1), "pending");
    EXPECT_EQ(r.status.sync_state, "syncing");

    // A process killed after its commit and before it recorded the reply leaves the row taken up
    // and the manifest without its cloud id.
    {
        auto conn = w.f.store.connect();
        ASSERT_TRUE(conn.exec("UPDATE cloud_sync_upload_outbox SET outbox_status = 'uploading'"));
        ASSERT_TRUE(conn.exec("UPDATE cloud_sync_session_manifests SET cloud_manifest_id = NULL"));
    }
    r = w.pass();
    EXPECT_EQ(r.attempted_upload_count, 1);
    EXPECT_EQ(r.completed_upload_count, 1);
    EXPECT_EQ(w.outbox_status(1), "projected");
    // The second pass completes the row without another commit: the cloud's versions and the
    // request log both stay at one over the two passes.
    EXPECT_EQ(w.f.cloud.committed().size(), 1u);
    EXPECT_EQ(w.f.cloud.requests_to("POST", "/cloud-sync/upload-manifests/commit").size(), 1u);
}

TEST(CloudSyncPass, FailedRowsBackOffOnTheEngineClock) {
    SyncWorld w;
    w.sign_in();
    w.enable();
    w.capture(1);
    // The empty body leaves the stored message ending at the colon, with no trailing space.
    testing::ScriptedReply broken(500, "", "text/plain");
    // With -1 the script keeps answering, so the three attempts below meet the same 500.
    broken.times = -1;
    w.f.cloud.script("POST", "/cloud-sync/upload-manifests/resolve", broken);

    auto retry_state = [&] {
        auto conn = w.f.store.connect();
        auto st = *conn.prepare("SELECT retry_count, next_retry_at, last_error FROM cloud_sync_upload_outbox");
        EXPECT_TRUE(*st.step());
        return std::make_tuple(st.int64(0), st.text(1), st.text(2));
    };
    const SysTime start = w.clock;
    // (seconds after the start of the pass, attempted, retry count after, delay of the last failure)
    const struct {
        int at;
        int attempted;
        int retries;
        int delay;
    } steps[] = {{0, 1, 1, 20}, {19, 0, 1, 20}, {20, 1, 2, 40}, {59, 0, 2, 40}, {60, 1, 3, 80}};
    // Worked through: the failure at 0 waits 20 s, so 19 is too early and 20 is due; that failure
    // waits 40 s, until 60, so 59 is too early; the one at 60 waits 80 s. The delay doubles, and a
    // pass at the exact due second counts as due.
    int last_failure_at = 0;
    for (const auto& s : steps) {
        w.clock = start + std::chrono::seconds(s.at);
        const auto r = w.pass();
        EXPECT_EQ(r.attempted_upload_count, s.attempted) << s.at;
        // A pass that skipped the row must leave its retry time alone, so the expected time stays
        // tied to the last attempt.
        if (s.attempted) last_failure_at = s.at;
        const auto [retries, next, error] = retry_state();
        EXPECT_EQ(retries, s.retries) << s.at;
        EXPECT_EQ(next, format_fixed_timestamp(start + std::chrono::seconds(last_failure_at + s.delay))) << s.at;
        EXPECT_EQ(error, "Manifest resolve failed with 500:");
        if (s.attempted) {
            EXPECT_EQ(r.failed_upload_count, 1);
            EXPECT_EQ(r.status.last_error, kUploadsFailedMessage);
            EXPECT_EQ(r.status.sync_state, "degraded");
        }
    }
}

// The outbox says what one account's history holds: another person signing in on this device gets
// the device's sessions queued for them, and coming back to the first account commits nothing twice.
TEST(CloudSyncPass, ASecondAccountOnThisDeviceGetsTheDevicesSessions) {
    SyncWorld w;
    w.sign_in();
    w.enable();
    w.capture(1);
    w.capture(2);
    const auto first = w.pass();
    ASSERT_EQ(first.completed_upload_count, 2);
    EXPECT_EQ(first.status.projected_upload_count, 2);

    const std::string bea = w.f.cloud.add_account("bea@example.com", "pw2", true, "Bea", "Baker");
    // Logs out first, then in, on the same device, store and engine, so what changes in the counts
    // comes from the change of person.
    auto switch_to = [&](const char* email, const char* password) {
        ASSERT_TRUE(w.f.client().logout().ok());
        ASSERT_TRUE(w.f.client().login(email, password).ok());
    };
    switch_to("bea@example.com", "pw2");
    // The outbox is read for the person signed in: the two sessions Ada completed show as 2
    // pending and 0 projected for Bea, with no last success.
    const auto before = *w.engine.status_snapshot_with_hint(std::nullopt);
    EXPECT_EQ(before.projected_upload_count, 0);
    EXPECT_EQ(before.pending_upload_count, 2);
    EXPECT_EQ(before.last_successful_sync_at, std::nullopt);
    // Ada's switch does not speak for Bea, so she has to decide for herself before a pass uploads
    // anything.
    ASSERT_TRUE(w.engine.confirm_local_sync_onboarding_decision_for_active_workspace(true).ok());
    const auto second = w.pass();
    EXPECT_EQ(second.completed_upload_count, 2);
    EXPECT_EQ(second.status.projected_upload_count, 2);
    // The cloud still holds the commits of both people, so they are counted by person: two for Bea
    // and two for Ada.
    std::map<std::string, int> per_person;
    for (const auto& v : w.f.cloud.committed()) ++per_person[v.person_id];
    EXPECT_EQ(per_person[bea], 2);
    EXPECT_EQ(per_person.size(), 2u);
    ASSERT_EQ(w.engine.list_cloud_sessions(std::nullopt, std::nullopt)->sessions.size(), 2u);

    switch_to("ada@example.com", "pw");
    const auto third = w.pass();
    // Completed counts 2 again, yet the cloud still holds 4 versions: Ada's rows were settled
    // against what was there, without new commits.
    EXPECT_EQ(third.completed_upload_count, 2);
    EXPECT_EQ(w.f.cloud.committed().size(), 4u) << "Ada's history held them already";
}

// What the cloud heard of uploads since the requests were last cleared.
std::size_t upload_requests(const testing::FakeCloud& cloud) {
    // Registration counts too, so zero means that a pass stopped before it even announced the
    // device.
    return cloud.requests_to("POST", "/cloud-sync/devices/register").size() +
           cloud.requests_to("POST", "/cloud-sync/upload-manifests/resolve").size() +
           cloud.requests_to("POST", "/cloud-sync/upload-manifests/commit").size();
}

TEST(CloudSyncPass, ASecondAccountGetsNothingUntilItChoosesOnHere) {
    const std::string ws = "workspace-personal-default";
    enum class Answer { none, off_in_dialog, on_in_dialog, off_in_settings, on_in_settings };
    const struct {
        Answer answer;
        std::size_t commits_to_bea;
    } cases[] = {
        {Answer::none, 0}, {Answer::off_in_dialog, 0}, {Answer::on_in_dialog, 3},
        {Answer::off_in_settings, 0}, {Answer::on_in_settings, 3},
    };
    // A fresh world for each answer, since a decision stays in the store. The 3 commits expected
    // for a yes are sessions 1 and 2 from Ada's time plus session 3, captured while Bea had not
    // answered.
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        SyncWorld w;
        w.sign_in();
        w.enable();
        w.capture(1);
        w.capture(2);
        ASSERT_EQ(w.pass().completed_upload_count, 2);

        const std::string bea = w.f.cloud.add_account("bea@example.com", "pw2", true, "Bea", "Baker");
        ASSERT_TRUE(w.f.client().logout().ok());
        ASSERT_TRUE(w.f.client().login("bea@example.com", "pw2").ok());
        // Ada's own uploads are in the log up to here; without the reset the zero checks below
        // would count them.
        w.f.cloud.clear_requests();
        // Ada left the workspace's switch on; for Bea it reads off until she says otherwise.
        const auto waiting = *w.engine.status_snapshot_with_hint(std::nullopt);
        EXPECT_FALSE(waiting.sync_enabled);
        EXPECT_FALSE(waiting.can_upload);
        EXPECT_FALSE(waiting.has_local_sync_decision);
        ASSERT_FALSE(waiting.workspace_preferences.empty());
        EXPECT_FALSE(waiting.workspace_preferences[0].sync_enabled);
        // One pass over the old sessions and one after a new capture: neither may contact the
        // cloud about uploads.
        w.pass();
        w.capture(3);
        w.pass();
        EXPECT_EQ(upload_requests(w.f.cloud), 0u) << "before Bea answered";

        switch (c.answer) {
        case Answer::none: break;
        case Answer::off_in_dialog:
        case Answer::on_in_dialog:
            // The dialog names the workspace along with the answer, while the settings switch
            // below acts on the active workspace. Both are given Bea's person id.
            ASSERT_TRUE(w.engine.confirm_local_sync_onboarding_decisions({{ws, c.answer == Answer::on_in_dialog}},
                                                                         bea).ok());
            break;
        case Answer::off_in_settings:
        case Answer::on_in_settings:
            ASSERT_TRUE(w.engine.set_sync_enabled_for_active_workspace(c.answer == Answer::on_in_settings, bea).ok());
            break;
        }
        w.pass();
        std::size_t to_bea = 0;
        // The commits of Ada's pass are still in the list, so they are filtered by person; the
        // comparison adds 0 or 1.
        for (const auto& v : w.f.cloud.committed()) to_bea += v.person_id == bea;
        // Every session of the device once she chose on, the two Ada had before her among them.
        EXPECT_EQ(to_bea, c.commits_to_bea);
        if (c.commits_to_bea == 0) {
            EXPECT_EQ(upload_requests(w.f.cloud), 0u);
        }
    }
}

TEST(CloudSyncPass, AnotherAccountsSwitchDoesNotOverrideAnOffChoice) {
    SyncWorld w;
    w.f.cloud.add_account("bea@example.com", "pw2", true, "Bea", "Baker");
    ASSERT_TRUE(w.f.client().login("bea@example.com", "pw2").ok());
    // Bea's refusal is stored first, so Ada's later yes would override it here if the two accounts
    // shared one decision.
    ASSERT_TRUE(w.engine.confirm_local_sync_onboarding_decisions({{"workspace-personal-default", false}},
                                                                 std::nullopt).ok());
    ASSERT_TRUE(w.f.client().logout().ok());
    w.sign_in();  // Ada turns the workspace's sync on
    w.enable();
    w.capture(1);
    ASSERT_EQ(w.pass().completed_upload_count, 1);

    ASSERT_TRUE(w.f.client().logout().ok());
    ASSERT_TRUE(w.f.client().login("bea@example.com", "pw2").ok());
    w.f.cloud.clear_requests();
    const auto bea = w.pass();
    EXPECT_EQ(bea.attempted_upload_count, 0);
    // The switch Ada left on is not enough: the decision stored for Bea wins, and her pass sends
    // no registration either.
    EXPECT_EQ(bea.status.sync_state, "disabled");
    EXPECT_EQ(bea.status.local_sync_decision, "disabled");
    EXPECT_EQ(upload_requests(w.f.cloud), 0u);
}

TEST(CloudSyncPass, TakesTheTwentyFourNewestDueRows) {
    SyncWorld w;
    w.sign_in();
    w.enable();
    {
        auto conn = w.f.store.connect();
        // Dates run over 15 days, so n and n + 15 share one: 0 and 15 fall on 1 December, 14 and
        // 29 on the 15th. Twenty-four rows cover the 12 newest days, the 4th to the 15th, and
        // leave the 1st to the 3rd: 0, 1, 2, 15, 16 and 17.
        for (int n = 0; n < 30; ++n) {
            ASSERT_TRUE(conn.execute(
                "INSERT INTO cloud_sync_session_manifests (workspace_id, session_id, session_version_sha256, "
                "source_path, parsed_updated_at, created_at, updated_at) VALUES ('workspace-personal-default', ?1, "
                "?2, '/nowhere', ?3, 'x', 'x')",
                id(n), sha256_hex(id(n)), fmt::format("2026-12-{:02}T00:00:00Z", 1 + n % 15)));
            // last_insert_rowid() refers to the manifest just inserted on this connection, so no
            // other insert may come between the two statements.
            ASSERT_TRUE(conn.execute(
                "INSERT INTO cloud_sync_upload_outbox (workspace_id, session_manifest_id, outbox_status, created_at, "
                "updated_at) VALUES ('workspace-personal-default', last_insert_rowid(), 'queued', 'x', 'x')"));
        }
    }
    const auto r = w.pass();
    EXPECT_EQ(r.attempted_upload_count, 24);
    EXPECT_EQ(r.failed_upload_count, 24);  // "/nowhere" is no file
    // Left for the next pass: the oldest update times, among equal ones the lower row ids.
    auto conn = w.f.store.connect();
    auto st = *conn.prepare(
        "SELECT m.session_id FROM cloud_sync_upload_outbox o JOIN cloud_sync_session_manifests m ON "
        "m.id = o.session_manifest_id WHERE o.outbox_status = 'queued' ORDER BY m.session_id");
    std::vector<std::string> left;
    while (*st.step()) left.push_back(st.text(0));
    EXPECT_EQ(left, (std::vector<std::string>{id(0), id(1), id(2), id(15), id(16), id(17)}));
}

TEST(CloudSyncPass, GatesBlockOnlyForAWorkspaceThatIsNotPersonal) {
    const struct {
        // An off switch or a missing sign-in leaves the row queued with no error, ready for later;
        // a workspace of the wrong kind, here or in the cloud, blocks it and stores the reason.
        const char* label;
        bool signed_in;
        bool enabled;
        const char* local_kind;
        const char* cloud_kind;
        const char* status;
        const char* error;
    } cases[] = {
        {"sync off", true, false, "personal", "personal", "queued", nullptr},
        {"signed out", false, true, "personal", "personal", "queued", nullptr},
        {"team workspace here", true, true, "team", "personal", "blocked", "Raw sync is personal-workspace only in v1."},
        {"team workspace in the cloud", true, true, "personal", "team", "blocked",
         "Connected cloud workspace is not personal."},
        {"personal in any spelling", true, true, " Personal ", "PERSONAL ", "projected", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testing::FakeCloudOptions options;
        options.workspace_kind = c.cloud_kind;
        SyncWorld w(options);
        // Sign in, choose the workspace, then enable: the switch is set on whichever workspace is
        // active at that moment.
        if (c.signed_in) w.sign_in();
        w.use_workspace_kind(c.local_kind);
        if (c.enabled) w.enable();
        w.capture(1);
        const auto r = w.pass();
        // The scan queues the session even when no upload may follow, which is why there is a row
        // to look at in all five cases.
        EXPECT_EQ(r.scanned_manifest_count, 1);
        EXPECT_EQ(w.outbox_status(1), c.status);
        auto conn = w.f.store.connect();
        auto st = *conn.prepare("SELECT last_error FROM cloud_sync_upload_outbox");
        ASSERT_TRUE(*st.step());
        // opt_text tells a NULL column from text, so nullptr in the table means that no error was
        // written.
        EXPECT_EQ(st.opt_text(0), c.error ? std::optional<std::string>(c.error) : std::nullopt);
        if (std::string(c.status) == "blocked") {
            EXPECT_EQ(r.status.blocked_upload_count, 1);
        }
    }
}

TEST(CloudSyncPass, SessionFilesThatAreNotPlainFilesOrChangeAreHandledSafely) {
    SyncWorld w;
    w.sign_in();
    w.enable();
    // Vanished before the pass, and a FIFO where a session file was: both skipped, neither opened.
    const auto gone = w.capture(1);
    std::filesystem::remove(gone);
    const auto fifo = w.capture(2);
    std::filesystem::remove(fifo);
    // Opening a FIFO for reading normally blocks until a writer appears, so a pass that opened
    // this one could hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Grows after it was queued: the bytes read go up under their own digest.
    const auto growing = w.capture(3);
    // Queues the short version now, which creates its manifest before the file grows.
    ASSERT_TRUE(w.engine.enqueue_local_session_version(id(3), growing.string(), std::nullopt, std::nullopt).ok());
    const std::string queued_digest = sha256_hex(file_bytes(growing));
    testing::append_line(growing, testing::function_call_line("call-late"));
    // Keep the recorded stamp so the re-queue of the pass does not notice the growth first.
    {
        auto conn = w.f.store.connect();
        struct stat st {};
        ASSERT_EQ(::stat(growing.c_str(), &st), 0);
        // No WHERE is needed, as session 3 has the one manifest so far. The time is in whole
        // nanoseconds: 2 s and 5 ns become 2,000,000,005. The seconds are cast before the
        // multiplication so that the product is 64-bit.
        ASSERT_TRUE(conn.execute("UPDATE cloud_sync_session_manifests SET source_file_size = ?1, "
                                 "source_file_modified_ns = ?2",
                                 static_cast<std::int64_t>(st.st_size),
                                 static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec));
    }

    // Past the archive cap (a sparse file, nothing read): left out of the pass, the others still go up.
    const auto too_large = w.capture(4);
    // One byte over 1 GiB, 1,073,741,825 in all.
    std::filesystem::resize_file(too_large, (std::uintmax_t{1} << 30) + 1);

    const auto r = w.pass();
    // Of four sessions one is attempted: the vanished file, the FIFO and the oversized file make
    // neither a manifest nor an attempt.
    EXPECT_EQ(r.attempted_upload_count, 1);
    EXPECT_EQ(r.completed_upload_count, 1);
    // Both belong to session 3: the version queued first and the one its grown bytes turned out to
    // be.
    EXPECT_EQ(testing::count_rows(w.f.store.db(), "cloud_sync_session_manifests"), 2);
    const auto commits = w.f.cloud.committed();
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_EQ(inflate_all(commits[0].archive), file_bytes(growing));
    EXPECT_EQ(commits[0].fields.at("SessionVersionSha256"), sha256_hex(file_bytes(growing)));
    EXPECT_EQ(commits[0].fields.at("UncompressedBytes"), std::to_string(file_bytes(growing).size()));
    // The outbox row of the first digest is retired as superseded, while its manifest is kept, as
    // the next check shows.
    EXPECT_EQ(testing::count_rows(w.f.store.db(), "cloud_sync_upload_outbox", "outbox_status = 'superseded'"), 1);
    EXPECT_EQ(testing::count_rows(w.f.store.db(), "cloud_sync_session_manifests",
                                  fmt::format("session_version_sha256 = '{}'", queued_digest)),
              1);
    std::filesystem::remove(fifo);
}

TEST(CloudSyncRequests, FailuresBecomeTheRowsErrorsAndStructuredCommandErrors) {
    SyncWorld w;
    w.sign_in();
    w.enable();
    w.capture(1);
    // A body of blanks counts as empty in the message, which ends at the colon.
    w.f.cloud.script("POST", "/cloud-sync/upload-manifests/commit", testing::ScriptedReply(500, "  ", "text/plain"));
    w.pass();
    auto conn = w.f.store.connect();
    auto st = *conn.prepare("SELECT last_error FROM cloud_sync_upload_outbox");
    ASSERT_TRUE(*st.step());
    EXPECT_EQ(st.text(0), "Manifest commit failed with 500:");

    // The gateway's statuses and a cloud that does not answer in time are retryable.
    for (int status : {502, 503, 504}) {
        w.f.cloud.script("GET", "/cloud-sync/sessions", testing::ScriptedReply(status, "<html>bad gateway</html>", "text/html"));
        auto listed = w.engine.list_cloud_sessions(std::nullopt, std::nullopt);
        ASSERT_FALSE(listed.ok());
        EXPECT_EQ(listed.error().message(), fmt::format("Cloud session list failed with {}: <html>bad gateway</html>", status));
        // The three statuses share one code, and the number itself is kept beside it, so a caller
        // need not read it out of the message.
        const auto mapped = map_command_error(listed.error());
        EXPECT_EQ(mapped.code, "cloud_sync_unavailable");
        EXPECT_EQ(mapped.status_code, status);
    }
    testing::ScriptedReply slow(200, "{}");
    // Twice the engine's 2 s request timeout, so the request gives up before the reply comes.
    slow.delay = 4s;
    w.f.cloud.script("GET", "/cloud-sync/sessions/manifests/m-1", slow);
    auto timed_out = w.engine.get_cloud_session_detail("m-1");
    ASSERT_FALSE(timed_out.ok());
    EXPECT_EQ(map_command_error(timed_out.error()).code, "cloud_sync_unavailable");

    // A quoted reply carries no credential.
    w.f.cloud.script("GET", "/cloud-sync/sessions", testing::ScriptedReply(400, R"({"accessToken":"access-echoed"})"));
    auto echoed = w.engine.list_cloud_sessions(std::nullopt, std::nullopt);
    ASSERT_FALSE(echoed.ok());
    EXPECT_EQ(echoed.error().message().find("access-echoed"), std::string::npos) << echoed.error().message();
}

TEST(CloudSyncRequests, ARefusedConnectionIsUnavailable) {
    SyncWorld w;
    w.sign_in();
    w.enable();
    w.capture(1);
    // The address changes only now, because signing in needs the fake cloud to answer.
    w.point_at_closed_port();
    // Called directly, as pass() would record the expected error as a test failure.
    auto r = w.engine.run_outbox_once(std::nullopt);
    ASSERT_FALSE(r.ok());
    const auto mapped = map_command_error(r.error());
    EXPECT_EQ(mapped.code, "cloud_sync_unavailable") << r.error().full();
    // Nothing answered, so there is no HTTP status to report, unlike the gateway cases that carry
    // 502, 503 or 504.
    EXPECT_FALSE(mapped.status_code.has_value());
}

TEST(CloudSessions, ListClampsItsPageAndAnswersEmptyWithoutACloudToAsk) {
    SyncWorld w;
    // Signed out, the list succeeds with nothing in it and without a request; detail and restore
    // have no such empty answer and fail.
    auto empty = w.engine.list_cloud_sessions(std::nullopt, std::nullopt);
    ASSERT_TRUE(empty.ok()) << empty.error().full();
    EXPECT_EQ(empty->total_count, 0);
    // The vocabulary is filled in locally here, since the cloud was not asked.
    EXPECT_EQ(empty->vocabulary.outbox_statuses.size(), 9u);
    EXPECT_TRUE(w.f.cloud.requests_to("GET", "/cloud-sync/sessions").empty());
    EXPECT_EQ(w.engine.get_cloud_session_detail("m-1").error().message(),
              "Cloud session detail requires signed-in cloud mode");
    EXPECT_EQ(w.engine.restore_manifest_from_cloud("m-1").error().message(), "Restore requires a signed-in cloud account");

    w.sign_in();
    const struct {
        // Limits are held between 1 and 500 with 100 as the default, and a negative offset becomes
        // 0: (0, -5) is sent as 1 and 0, (900, 7) as 500 and 7.
        std::optional<std::int64_t> limit, offset;
        const char* query;
    } cases[] = {{std::nullopt, std::nullopt, "limit=100&offset=0"},
                 {0, -5, "limit=1&offset=0"},
                 {900, 7, "limit=500&offset=7"}};
    for (const auto& c : cases) {
        w.f.cloud.clear_requests();
        ASSERT_TRUE(w.engine.list_cloud_sessions(c.limit, c.offset).ok());
        const auto sent = w.f.cloud.requests_to("GET", "/cloud-sync/sessions");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].query, c.query);
    }
    // An id of blanks counts as no id, even with a sign-in in place.
    EXPECT_EQ(w.engine.get_cloud_session_detail("  ").error().message(), "cloud manifest id is required");

    // A reply the records refuse is refused whole.
    w.f.cloud.script("GET", "/cloud-sync/sessions",
                     testing::ScriptedReply(200, R"({"sessions":[{"cloudManifestId":"m"}],"totalCount":1,"vocabulary":{}})"));
    // One incomplete session fails the whole call, rather than giving a list with that entry left
    // out.
    auto bad = w.engine.list_cloud_sessions(std::nullopt, std::nullopt);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "failed to parse cloud session list response");
}

TEST(CloudSessions, RestoreWritesTheVersionUnderTheDataDirectoryAndStoresIt) {
    SyncWorld w;
    w.sign_in();
    w.enable();
    const auto path = w.capture(1, 3);
    w.pass();
    const auto listed = *w.engine.list_cloud_sessions(std::nullopt, std::nullopt);
    ASSERT_EQ(listed.sessions.size(), 1u);
    const std::string manifest = listed.sessions[0].cloud_manifest_id;
    const auto detail = w.engine.get_cloud_session_detail(manifest);
    ASSERT_TRUE(detail.ok()) << detail.error().full();
    EXPECT_EQ(detail->session_id, id(1));

    // A fresh data directory on another store: the restore brings the session back.
    testing::TempStore other;
    testing::TempDir other_dir;
    // Shares the first world's keyring, which is what makes this engine signed in as the same
    // person; its database and folders are its own.
    CloudSyncEngine fresh =
        CloudSyncEngine(other.db(), other_dir / "codex", other_dir / "data", testing::kCloudService, std::nullopt)
            .with_credentials(std::shared_ptr<const platform::CredentialStore>(&w.f.keyring, [](auto*) {}));
    // The spaces around the id are trimmed: the result below carries the bare one.
    auto restored = fresh.restore_manifest_from_cloud(" " + manifest + " ");
    ASSERT_TRUE(restored.ok()) << restored.error().full();
    const std::string digest = sha256_hex(file_bytes(path));
    // The folder is named by session id and digest, so two versions of one session do not
    // overwrite each other.
    const auto file = other_dir / "data" / "cloud-sync" / "restored" / id(1) / digest / "session.jsonl";
    EXPECT_EQ(restored->local_source_path, file.string());
    EXPECT_EQ(restored->cloud_manifest_id, manifest);
    EXPECT_EQ(restored->session_id, id(1));
    EXPECT_EQ(restored->session_version_sha256, digest);
    EXPECT_EQ(file_bytes(file), file_bytes(path));
    EXPECT_EQ(testing::count_rows(other.db(), "sessions", fmt::format("id = '{}'", id(1))), 1);
    // The restored version is entered as already projected, which leaves a later pass no upload to
    // make for it.
    EXPECT_EQ(testing::count_rows(other.db(), "cloud_sync_upload_outbox", "outbox_status = 'projected'"), 1);

    // Again: the same rows, the first request time kept.
    auto requested = [&] {
        auto conn = other.connect();
        auto st = *conn.prepare("SELECT requested_at, completed_at FROM cloud_sync_restore_requests");
        EXPECT_TRUE(*st.step());
        return std::make_pair(st.text(0), st.text(1));
    };
    const auto first = requested();
    // A repeated restore reuses the rows: the three counts below stay at 1.
    ASSERT_TRUE(fresh.restore_manifest_from_cloud(manifest).ok());
    EXPECT_EQ(testing::count_rows(other.db(), "cloud_sync_session_manifests"), 1);
    EXPECT_EQ(testing::count_rows(other.db(), "cloud_sync_upload_outbox"), 1);
    EXPECT_EQ(testing::count_rows(other.db(), "cloud_sync_restore_requests"), 1);
    EXPECT_EQ(requested().first, first.first);
    // A restored version is never uploaded from here.
    ASSERT_TRUE(fresh.set_sync_enabled_for_active_workspace(true, std::nullopt).ok());
    // Sync was switched on just before, so the zero attempts below are not the effect of an off
    // switch.
    auto r = fresh.run_outbox_once(std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(r->attempted_upload_count, 0);
}

TEST(CloudSessions, RestoreRefusesABadArchiveAndNamesItsFolderSafely) {
    SyncWorld w;
    w.sign_in();
    // One meta line is enough for a session that can be parsed and stored.
    const std::string session = testing::session_meta_line(id(7)) + "\n";
    const std::string archive = *gzip_bytes(session);
    const std::string digest = sha256_hex(session);
    const struct {
        // The cases run in order on one store, and the refused ones come first: they expect no
        // restore request row, which a successful restore leaves behind. A new failing case
        // belongs above the successes.
        const char* label;
        testing::ScriptedReply reply;
        const char* error;       // null: restored
        const char* directory;   // the session folder when restored
    } cases[] = {
        {"not gzip", testing::ScriptedReply(200, session, "application/gzip"), "failed to decompress gzip archive", nullptr},
        {"digest mismatch",
         testing::ScriptedReply(200, archive, "application/gzip").header("x-cloud-session-version-sha256", std::string(64, 'a')),
         "archive digest mismatch", nullptr},
        {"unauthorized", testing::ScriptedReply(401, "{}"), "Restore failed: unauthorized", nullptr},
        {"server error", testing::ScriptedReply(500, ""), "Restore download failed with 500: ", nullptr},
        {"header with a path", testing::ScriptedReply(200, archive, "application/gzip").header("x-cloud-session-id", "../a b/c"),
         nullptr, ".._a_b_c"},
        {"header of dots", testing::ScriptedReply(200, archive, "application/gzip").header("x-cloud-session-id", ".."), nullptr,
         "session"},
        {"no header", testing::ScriptedReply(200, archive, "application/gzip"), nullptr, "session"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears the files of the previous case, so a folder found below was made by this one.
        std::filesystem::remove_all(w.dir / "data");
        w.f.cloud.script("GET", "/cloud-sync/sessions/manifests/m-1/archive", c.reply);
        auto restored = w.engine.restore_manifest_from_cloud("m-1");
        if (c.error) {
            ASSERT_FALSE(restored.ok());
            EXPECT_EQ(restored.error().message().rfind(c.error, 0), 0u) << restored.error().message();
            EXPECT_FALSE(std::filesystem::exists(w.dir / "data" / "cloud-sync" / "restored"));
            // is_empty reports an error for a missing path, so the incoming folder must exist and
            // hold no leftover of the download.
            EXPECT_TRUE(std::filesystem::is_empty(w.dir / "data" / "cloud-sync" / "incoming"));
            EXPECT_EQ(testing::count_rows(w.f.store.db(), "cloud_sync_restore_requests"), 0);
        } else {
            ASSERT_TRUE(restored.ok()) << restored.error().full();
            // A slash or space in the header's id becomes an underscore while dots stay, so "../a
            // b/c" gives ".._a_b_c", a single folder name. A bare ".." would point to the parent
            // folder, so it falls back to "session", as a missing header does.
            EXPECT_EQ(restored->local_source_path,
                      (w.dir / "data" / "cloud-sync" / "restored" / c.directory / digest / "session.jsonl").string());
        }
    }
}

// Large sessions are the ones most worth restoring: one whose archive is past any reply cap of a
// plain request goes up and comes back byte for byte, streamed to disk on the way in.
TEST(CloudSessions, ALargeSessionRestoresByteForByte) {
    SyncWorld w;
    w.engine.set_request_timeout(120s);  // a safety net for 18 MB on a loaded machine, not a measure
    w.sign_in();
    w.enable();
    const auto path = testing::day_file(w.dir / "codex" / "sessions", "2026/12/15", id(9));
    testing::append_line(path, testing::session_meta_line(id(9)));
    // Text that compresses poorly, as tool output of binary-ish data does: 24 MB in ~18 MB of gzip.
    std::string noise;
    // 48,000 random bytes make 64,000 base64 characters, so with the JSON around them about 375
    // lines pass 24 million bytes. A base64 character holds 6 bits in 8, which leaves gzip about a
    // quarter to save: some 18 MB remain.
    for (int line = 0; noise.size() < 24'000'000; ++line) {
        const std::string text = base64_encode(random_bytes(48'000).value());
        // The modulo keeps the minute in the timestamp between 00 and 59 over those lines.
        noise += fmt::format(R"({{"timestamp":"2026-12-15T10:{:02}:00.000Z","type":"response_item","payload":{{"type":)"
                             R"("message","role":"assistant","content":[{{"type":"output_text","text":"{}"}}]}}}})",
                             line % 60, text);
        noise += '\n';
    }
    { std::ofstream(path, std::ios::app | std::ios::binary) << noise; }
    // The block above has closed its stream, so the parser sees the complete file.
    w.restore_stored(path);
    const auto r = w.pass();
    ASSERT_EQ(r.completed_upload_count, 1);
    ASSERT_EQ(w.f.cloud.committed().size(), 1u);
    // Guards the test's own premise: had the text compressed well, a small archive would come back
    // and the large case would go untried.
    EXPECT_GT(w.f.cloud.committed()[0].archive.size(), 17'000'000u);

    const auto listed = *w.engine.list_cloud_sessions(std::nullopt, std::nullopt);
    const std::string manifest = listed.sessions[0].cloud_manifest_id;
    testing::TempStore other;
    testing::TempDir other_dir;
    CloudSyncEngine fresh =
        CloudSyncEngine(other.db(), other_dir / "codex", other_dir / "data", testing::kCloudService, std::nullopt)
            .with_credentials(std::shared_ptr<const platform::CredentialStore>(&w.f.keyring, [](auto*) {}));
    auto restored = fresh.restore_manifest_from_cloud(manifest);
    ASSERT_TRUE(restored.ok()) << restored.error().full();
    // Compared inside EXPECT_TRUE, so a mismatch does not print two 24 MB strings.
    EXPECT_TRUE(file_bytes(restored->local_source_path) == file_bytes(path));
    EXPECT_EQ(restored->session_version_sha256, sha256_hex(file_bytes(path)));
    EXPECT_TRUE(std::filesystem::is_empty(other_dir / "data" / "cloud-sync" / "incoming"));
    auto conn = other.connect();
    auto st = *conn.prepare("SELECT uncompressed_bytes, compressed_bytes FROM cloud_sync_session_manifests");
    ASSERT_TRUE(*st.step());
    // The sizes kept by the restoring store must match the original file and the archive as the
    // cloud received it.
    EXPECT_EQ(st.int64(0), static_cast<std::int64_t>(std::filesystem::file_size(path)));
    EXPECT_EQ(st.int64(1), static_cast<std::int64_t>(w.f.cloud.committed()[0].archive.size()));
}

// A limit a restore hits is named with its size, and nothing of the download is left behind.
TEST(CloudSessions, ARestorePastALimitSaysWhichAndLeavesNothing) {
    SyncWorld w;
    w.sign_in();
    // The 5000 blanks push the session past the 4096 bytes of the second case, while the archive
    // stays small because they compress well.
    const std::string session = testing::session_meta_line(id(8)) + "\n" + std::string(5000, ' ') + "\n";
    const std::string archive = *gzip_bytes(session);
    const struct {
        const char* label;
        // The caps are inclusive: an archive and a session of exactly their cap are accepted,
        // while a cap one byte below the archive refuses it.
        std::size_t archive_cap, inflated_cap;
        const char* error;
    } cases[] = {
        {"the archive is larger than the download cap", archive.size() - 1, 1u << 20,
         "This session's cloud archive is larger than"},
        {"it inflates past the session cap", 1u << 20, 4096, "This session would restore to more than 4096 bytes"},
        {"both within their caps", archive.size(), session.size(), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(w.dir / "data");
        // The limits stay on the engine until set again, so both are set for each case.
        w.engine.set_restore_limits(c.archive_cap, c.inflated_cap);
        w.f.cloud.script("GET", "/cloud-sync/sessions/manifests/m-2/archive", testing::ScriptedReply(200, archive, "application/gzip"));
        auto restored = w.engine.restore_manifest_from_cloud("m-2");
        if (!c.error) {
            ASSERT_TRUE(restored.ok()) << restored.error().full();
            continue;
        }
        ASSERT_FALSE(restored.ok());
        EXPECT_TRUE(restored.error().message().starts_with(c.error)) << restored.error().message();
        EXPECT_FALSE(std::filesystem::exists(w.dir / "data" / "cloud-sync" / "restored"));
        EXPECT_TRUE(std::filesystem::is_empty(w.dir / "data" / "cloud-sync" / "incoming"));
        // Not cloud_sync_unavailable, the code for a cloud that does not answer: asking again
        // would meet the same limit.
        EXPECT_EQ(cloud_sync::map_command_error(restored.error()).code, "cloud_sync_failed");
    }
}

TEST(CloudSyncStatus, StateWordFollowsSignInSwitchKindAndCounts) {
    const struct {
        // Sign-in, switch and kind count before the rows: failed rows do not show while signed out
        // or switched off. Past those, one failed row outweighs a queued one, a row awaiting
        // projection means syncing, and projected, blocked and superseded rows leave the state
        // healthy.
        bool signed_in, enabled;
        const char* kind;
        std::vector<const char*> rows;
        const char* state;
        bool can_upload;
    } cases[] = {
        {false, true, "personal", {"failed", "failed", "failed"}, "signed_out", false},
        {true, false, "personal", {"failed"}, "disabled", false},
        {true, true, "team", {}, "blocked_workspace_kind", false},
        {true, true, "personal", {"failed", "queued"}, "degraded", true},
        {true, true, "Personal ", {"awaiting_projection"}, "syncing", true},
        {true, true, "personal", {"projected", "blocked", "superseded"}, "healthy", true},
    };
    for (const auto& c : cases) {
        SyncWorld w;
        // Comes before enable, which sets the switch of the active workspace.
        w.use_workspace_kind(c.kind);
        if (c.signed_in) w.sign_in();
        if (c.enabled) w.enable();
        auto conn = w.f.store.connect();
        const std::string ws = db::workspaces::active_workspace_summary(w.f.store.db())->id;
        int n = 0;
        // Rows go straight into the outbox with made-up manifest ids 1, 2, 3. No manifest exists
        // for them, so the state word has to come from the outbox alone.
        for (const char* status : c.rows)
            ASSERT_TRUE(conn.execute(
                "INSERT INTO cloud_sync_upload_outbox (workspace_id, session_manifest_id, outbox_status, created_at, "
                "updated_at) VALUES (?1, ?2, ?3, 'x', 'x')",
                ws, ++n, status));
        const auto s = w.engine.status_snapshot_with_hint(std::nullopt);
        ASSERT_TRUE(s.ok()) << s.error().full();
        EXPECT_EQ(s->sync_state, c.state);
        // A degraded state does not stop uploads: can_upload goes by sign-in, switch and kind, not
        // by failed rows.
        EXPECT_EQ(s->can_upload, c.can_upload) << c.state;
    }
}

TEST(CloudSyncStatus, OnboardingDecisionsAreKeptForTheSignedInPersonOnly) {
    SyncWorld w;
    // Nobody signed in: no person, and a page's hint is not taken on trust.
    auto s = w.engine.status_snapshot_with_hint(std::string("person-from-page"));
    ASSERT_TRUE(s.ok()) << s.error().full();
    EXPECT_FALSE(s->debug_identity.resolved_person_id.has_value());
    EXPECT_FALSE(s->debug_identity.decision_key.has_value());
    // A decision is stored under a person, so without one there is nothing to file it under and
    // the call fails.
    EXPECT_EQ(w.engine.confirm_local_sync_onboarding_decisions({}, std::nullopt).error().message(),
              "Missing desktop cloud person id for local sync onboarding decision.");

    w.sign_in();
    const std::string person = *w.f.person_id();
    // With someone signed in, a hint that names another person is passed over as well.
    s = w.engine.status_snapshot_with_hint(std::string("someone-else"));
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->debug_identity.resolved_person_id, person);
    EXPECT_EQ(w.f.person_id(), person);

    s = w.engine.confirm_local_sync_onboarding_decisions({{"workspace-personal-default", true}}, person);
    ASSERT_TRUE(s.ok()) << s.error().full();
    EXPECT_TRUE(s->sync_enabled);
    EXPECT_EQ(s->local_sync_decision, "enabled");
    EXPECT_TRUE(s->debug_identity.has_decision_for_resolved_key);
    // The key joins person and workspace, which keeps the decisions of two accounts on one device
    // apart.
    EXPECT_EQ(s->debug_identity.decision_key, "cloud_sync_onboarding_decision:" + person + ":workspace-personal-default");

    // An id that matches no workspace is refused and named in the error.
    EXPECT_EQ(w.engine.confirm_local_sync_onboarding_decisions({{"workspace-nope", false}}, std::nullopt).error().message(),
              "Unknown workspace id for local sync onboarding decision: workspace-nope");
    // An empty list turns sync off without recording an answer, so the earlier decision remains.
    s = w.engine.confirm_local_sync_onboarding_decisions({}, std::nullopt);
    ASSERT_TRUE(s.ok());
    EXPECT_FALSE(s->sync_enabled);
    EXPECT_EQ(s->local_sync_decision, "enabled") << "switching off keeps the decision";

    // An explicit no for the active workspace, unlike the empty list, does replace the stored
    // decision.
    s = w.engine.confirm_local_sync_onboarding_decision_for_active_workspace(false);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->local_sync_decision, "disabled");
}

}  // namespace
}  // namespace quorvane::cloud_sync
