// The session restore the page runs at every start, end to end: a client built from the store,
// the refresh token read from the real desktop keyring, the refresh sent to the fake cloud on
// loopback, the rotated token written back and the settings stored. Runs itself again inside a
// session bus of its own with gnome-keyring's Secret Service unlocked (HOME in a temporary directory).
//   cloud_restore_bench [RUNS]   (default 200)
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app_state/app_state.h"
#include "app_state/cloud_account.h"
#include "build_paths.h"
#include "capture_bench_support.h"
#include "db/lifecycle_repository.h"
#include "fake_cloud/fake_cloud.h"
#include "table_row.h"

using namespace quorvane;

namespace {

constexpr const char* kInside = "QUORVANE_RESTORE_BENCH_INSIDE";

// Runs this program again beside a real Secret Service; a keyring that came up locked gets a new
// session (see tests/support/keyring-session.sh).
int run_inside_a_keyring_session(const char* self, int runs) {
    const auto home = bench::make_temp_dir("cloud-restore-home");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    setenv(kInside, "1", 1);
    unsetenv("DISPLAY");
    const std::string command = std::string("dbus-run-session -- /bin/sh '") + QUORVANE_SOURCE_DIR +
                                "/tests/support/keyring-session.sh' '" + self + "' " + std::to_string(runs);
    int status = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        status = std::system(command.c_str());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 75) break;
    }
    std::filesystem::remove_all(home);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    if (std::getenv(kInside) == nullptr) return run_inside_a_keyring_session(argv[0], runs);

    testing::FakeCloud cloud;
    cloud.add_account("bench@example.com", "pw");
    setenv("QUORVANE_CLOUD_API_BASE_URL", cloud.base_url().c_str(), 1);
    const auto root = bench::make_temp_dir("cloud-restore");
    AppState state;
    state.cloud_auth_service = "com.dravik.quorvane.desktop.cloud-auth";
    state.database = Database(root / "quorvane.sqlite");
    if (auto st = db::lifecycle::initialize(
        state.database); !st) return std::fprintf(stderr, "%s\n", st.error().message().c_str()), 1;
    if (auto in = login_desktop_cloud_account(state, "bench@example.com", "pw"); !in)
        return std::fprintf(stderr, "sign-in failed: %s\n", in.error().full().c_str()), 1;

    std::vector<double> ms;
    for (int i = 0; i < runs + 5; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        auto restored = restore_desktop_cloud_auth_session(state);
        const auto t1 = std::chrono::steady_clock::now();
        if (!restored || !restored->session)
            return std::fprintf(stderr, "restore failed: %s\n", restored ? "signed out" : restored.error().full().c_str()), 1;
        if (i >= 5) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    const double p95 = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    std::filesystem::remove_all(root);
    std::printf("cloud session restore (real keyring, fake cloud on loopback), %d runs: median %.2f ms, p95 %.2f ms, max %.2f ms\n",
                runs, median, p95, ms.back());
    bench::table_row("Cloud session restore at page start",
                     fmt::format("{:.1f} ms median, p95 {:.1f} ms", median, p95));
    return 0;
}
