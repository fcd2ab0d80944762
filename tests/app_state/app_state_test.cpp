/*
 * Runs the application's start-up against temporary directories and checks the resulting state or
 * the error that stopped it. A fixture supplies the paths, wraps them with a configuration in a
 * headless handle and passes that to AppState::initialize. The tests then look at the state's
 * fields, the log messages and what is on disk, including folder modes. One test skips start-up
 * and works on a default-constructed state to show what clones share.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <vector>

#include <fmt/format.h>

#include "app_state/app_state.h"
#include "app_state/startup.h"
#include "core/log.h"
#include "support/temp_store.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Initialises a state over a temporary Codex home and data directory.
struct StartupFixture {
    // Declared first because the paths below are built from it, and members are initialised in
    // declaration order.
    TempDir dir;
    fs::path codex_home = dir / "codex";
    fs::path data_dir = dir / "data";
    fs::path resources = dir / "resources";

    // The environment belongs to the whole process, so the fixture constructed last decides the
    // Codex home; the final 1 replaces the value an earlier fixture left.
    StartupFixture() { setenv("CODEX_HOME", codex_home.c_str(), 1); }

    // The paths are read at the time of the call, so a test can change data_dir or fill the
    // resources directory between constructing the fixture and starting.
    Result<AppState> start(AppConfig config = quorvane_app_config()) {
        auto handle = std::make_shared<HeadlessAppHandle>(data_dir, resources, std::move(config));
        return AppState::initialize(handle);
    }
};

TEST(AppState, InitializeBuildsTheStateInOrder) {
    StartupFixture f;
    std::vector<std::string> logged;
    // Installed before the start because the messages of interest are logged during
    // initialisation.
    log::set_sink([&](log::Level, std::string_view, std::string_view m) { logged.emplace_back(m); });
    auto state = f.start();
    // The sink refers to the local vector, so it is removed before the first ASSERT, which may
    // return from the test early.
    log::set_sink(nullptr);
    ASSERT_TRUE(state) << state.error().full();
    EXPECT_EQ(state->app_name, "Quorvane");
    EXPECT_EQ(state->app_version, "0.2.3");
    EXPECT_EQ(state->cloud_auth_service, "com.dravik.quorvane.desktop.cloud-auth");
    EXPECT_FALSE(state->cloud_api_base_url_override);
    EXPECT_EQ(state->app_data_dir, f.data_dir);
    EXPECT_EQ(state->codex_home, f.codex_home);
    EXPECT_EQ(state->database.path(), f.data_dir / "quorvane.sqlite");
    EXPECT_TRUE(fs::exists(f.data_dir / "quorvane.sqlite"));
    EXPECT_EQ(state->opencode_home.filename(), ".opencode");
    EXPECT_EQ(state->cloud_sync.app_data_dir(), f.data_dir);
    EXPECT_FALSE(state->opencode_bridge->value.running());
    // Default bridge settings are enabled with automatic start; without saved accounts it stays off.
    EXPECT_NE(std::find(logged.begin(), logged.end(), "OpenCode bridge server not started (no active accounts)"),
              logged.end());
}

TEST(AppState, IdentityFromConfiguration) {
    StartupFixture f;
    AppConfig config = quorvane_app_config();
    config.product_name.reset();
    // The blanks and the tab around the identifier must not reach the service name, which is the
    // trimmed identifier plus ".cloud-auth".
    config.identifier = "  com.dravik.quorvane.desktop \t";
    auto state = f.start(config);
    ASSERT_TRUE(state) << state.error().full();
    EXPECT_EQ(state->app_name, "quorvane");  // the package name when no product name is set
    EXPECT_EQ(state->cloud_auth_service, "com.dravik.quorvane.desktop.cloud-auth");
}

TEST(AppState, ClonesShareRegistriesAndCopyTexts) {
    AppState state;
    AppState clone = state.clone();
    {
        // This lock lives in its own block because the clone and the original share one mutex:
        // taking it again below through the original, with this one still held, would lock a
        // std::mutex twice on the same thread.
        std::lock_guard lock(clone.analysis_runs->mutex);
        clone.analysis_runs->value["s1"] = ActiveAnalysisRun{"/tmp/cancel"};
    }
    AppState second = clone.clone();
    std::lock_guard lock(state.analysis_runs->mutex);
    EXPECT_EQ(state.analysis_runs->value.count("s1"), 1u);
    EXPECT_EQ(second.analysis_runs.get(), state.analysis_runs.get());
    EXPECT_EQ(second.opencode_bridge.get(), state.opencode_bridge.get());
    clone.app_name = "changed";
    EXPECT_NE(state.app_name, "changed");
}

TEST(AppState, ReleaseFileCases) {
    struct Case {
        const char* id;
        const char* content;  // nullptr: no file; "<dir>": a directory in its place
        std::optional<std::string> url;
        const char* error_prefix;  // outermost message prefix when start-up fails
    };
    // An absent, null or missing member gives no override, whereas an empty text is an override
    // that happens to be empty. Texts are not trimmed, and a duplicate member is an error, not a
    // case of the last one winning.
    const Case cases[] = {
        {"absent", nullptr, std::nullopt, nullptr},
        {"directory counts as absent", "<dir>", std::nullopt, nullptr},
        {"empty object", "{}", std::nullopt, nullptr},
        {"null member", R"({"cloudApiBaseUrl":null})", std::nullopt, nullptr},
        {"text kept as is with extra members", R"({"cloudApiBaseUrl":" https://x.test ","other":[1]})",
         std::string(" https://x.test "), nullptr},
        {"empty text kept", R"({"cloudApiBaseUrl":""})", std::string(""), nullptr},
        {"invalid json", "{", std::nullopt, "failed to parse "},
        {"wrong type", R"({"cloudApiBaseUrl":5})", std::nullopt, "failed to parse "},
        {"duplicate member", R"({"cloudApiBaseUrl":"a","cloudApiBaseUrl":"b"})", std::nullopt, "failed to parse "},
    };
    for (const auto& c : cases) {
        StartupFixture f;
        fs::path file = f.resources / "desktop-release.json";
        fs::create_directories(f.resources);
        // The null check comes first because constructing a std::string from a null pointer is
        // undefined.
        if (c.content && std::string(c.content) == "<dir>") fs::create_directories(file);
        else if (c.content) write_file(file, c.content);
        auto state = f.start();
        if (c.error_prefix) {
            ASSERT_FALSE(state) << c.id;
            EXPECT_EQ(state.error().message(), c.error_prefix + file.string()) << c.id;
            EXPECT_FALSE(fs::exists(f.data_dir)) << c.id << ": nothing is created before the release file is read";
            continue;
        }
        ASSERT_TRUE(state) << c.id << ": " << state.error().full();
        EXPECT_EQ(state->cloud_api_base_url_override, c.url) << c.id;
        // The override has to arrive in two places, the state itself and its cloud sync.
        EXPECT_EQ(state->cloud_sync.api_base_url_override(), c.url) << c.id;
    }
}

TEST(AppState, UncreatableDataDirectoryStopsBeforeTheDatabase) {
    StartupFixture f;
    write_file(f.dir / "blocker", "a file, not a directory");
    // The parent of this path is a regular file, so no directory can be created below it.
    f.data_dir = f.dir / "blocker" / "data";
    auto state = f.start();
    ASSERT_FALSE(state);
    // The directory asked for, not the parent that could not be made.
    EXPECT_EQ(state.error().message(), "failed to create " + f.data_dir.string()) << state.error().full();
}

TEST(AppState, TheManagedHomesFoldersAreTheOwnersAlone) {
    // In octal, "none" when nothing is there.
    const auto mode_of = [](const fs::path& path) {
        // lstat reports on a link itself instead of its target, and the mask drops the file type
        // bits, leaving the permission bits to print, such as "700".
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? fmt::format("{:o}", st.st_mode & 07777) : std::string("none");
    };
    struct Case {
        const char* id;
        mode_t runtime_mode, projects_mode;  // 0: missing before the start
        const char* runtime_after;
        const char* projects_after;
    };
    const Case cases[] = {
        {"a-fresh-start-makes-both-private", 0, 0, "700", "700"},
        {"wider-ones-are-narrowed", 0755, 0755, "700", "700"},
        {"projects-made-under-an-existing-one", 0750, 0, "700", "700"},
    };
    for (const Case& c : cases) {
        StartupFixture f;
        const fs::path runtime = f.data_dir / "codex-runtime", projects = runtime / "projects";
        // Creating projects also creates runtime as its parent, which then gets its own mode in
        // the second round. The explicit chmod is needed because the mode of a newly created
        // directory depends on the umask.
        for (const auto& [folder, mode] : {std::pair{projects, c.projects_mode}, std::pair{runtime, c.runtime_mode}}) {
            if (mode == 0) continue;
            fs::create_directories(folder);
            ASSERT_EQ(::chmod(folder.c_str(), mode), 0) << c.id;
        }
        auto state = f.start();
        ASSERT_TRUE(state) << c.id << ": " << state.error().full();
        EXPECT_EQ(mode_of(runtime), c.runtime_after) << c.id;
        EXPECT_EQ(mode_of(projects), c.projects_after) << c.id;
    }

    // A link in its place is not followed: what it points at keeps its mode, and start-up goes on.
    StartupFixture f;
    // The target has a projects folder of its own, so a start-up that followed the link would show
    // up in either mode.
    const fs::path elsewhere = f.dir / "elsewhere";
    fs::create_directories(elsewhere / "projects");
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0755), 0);
    ASSERT_EQ(::chmod((elsewhere / "projects").c_str(), 0755), 0);
    // The data directory must exist before the start here, since the link is placed inside it.
    fs::create_directories(f.data_dir);
    fs::create_directory_symlink(elsewhere, f.data_dir / "codex-runtime");
    auto state = f.start();
    ASSERT_TRUE(state) << state.error().full();
    EXPECT_EQ(mode_of(elsewhere), "755");
    EXPECT_EQ(mode_of(elsewhere / "projects"), "755");
}

}  // namespace
}  // namespace quorvane
