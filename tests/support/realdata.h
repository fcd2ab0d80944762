// Session files written by the real Codex CLI. Those this project recorded are committed under
// tests/fixtures/realdata (same layout as the shared data set); the third-party ones under
// codex-sessions/public/ stay in the neighbouring shared data set, which a fresh clone lacks, so
// tests that read them skip with a stated reason when it is absent.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include <gtest/gtest.h>
#include "build_paths.h"

namespace quorvane::testing {

// Both roots hold codex-sessions/<group>/...; a path relative to codex-sessions is looked up in
// the committed copy first.
inline const std::filesystem::path kFixtureSessions = QUORVANE_TESTS_DIR "/fixtures/realdata/codex-sessions";
// QUORVANE_REALDATA_DIR in the environment points a run at another copy of the shared data set.
inline std::filesystem::path shared_realdata_root() {
    const char* dir = std::getenv("QUORVANE_REALDATA_DIR");
    return std::filesystem::path(dir && *dir ? dir : QUORVANE_REALDATA_DIR);
}
inline const std::filesystem::path kSharedSessions = shared_realdata_root() / "codex-sessions";

inline std::filesystem::path real_session_path(std::string_view relative) {
    std::error_code ec;
    const auto committed = kFixtureSessions / relative;
    return std::filesystem::exists(committed, ec) ? committed : kSharedSessions / relative;
}

inline bool public_realdata_present() {
    std::error_code ec;
    return std::filesystem::is_directory(kSharedSessions / "public", ec);
}

}  // namespace quorvane::testing

// The third-party files are not committed here; CI places the shared data set beside the clone.
#define QV_SKIP_WITHOUT_PUBLIC_REALDATA()                                                             \
    do {                                                                                              \
        if (!::quorvane::testing::public_realdata_present())                                          \
            GTEST_SKIP() << "third-party session files not present: "                                \
                         << ::quorvane::testing::kSharedSessions.string()                             \
                         << "/public (point QUORVANE_REALDATA_DIR at the shared data set to run this)"; \
    } while (0)
