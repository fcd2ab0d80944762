#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "observability/codex_config.h"
#include "observability/telemetry.h"
#include "support/temp_store.h"
#include "build_paths.h"

using namespace quorvane;
using namespace quorvane::observability;
using quorvane::testing::TempDir;

namespace {

namespace fs = std::filesystem;
constexpr const char* kEndpoint = "http://127.0.0.1:43189";

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

// Each fixtures/config/<case>.before.toml edited for the default collector must equal
// <case>.after.toml byte for byte (QUORVANE_UPDATE_GOLDEN=1 rewrites them; review the diff).
TEST(CodexConfig, EditKeepsEverythingElseInPlace) {
    const fs::path dir = fs::path(QUORVANE_TESTS_DIR) / "observability/fixtures/config";
    const bool update = std::getenv("QUORVANE_UPDATE_GOLDEN") != nullptr;
    int cases = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(".before.toml")) continue;
        ++cases;
        const std::string id = name.substr(0, name.size() - std::string(".before.toml").size());
        auto edited = with_collector_otel(read(entry.path()), *endpoints_from_collector_endpoint(kEndpoint));
        ASSERT_TRUE(edited.ok()) << id << ": " << edited.error().full();
        const fs::path golden = dir / (id + ".after.toml");
        if (update) write(golden, *edited);
        EXPECT_EQ(*edited, read(golden)) << id;

        TempDir home;
        write(home / "config.toml", *edited);
        EXPECT_TRUE(TelemetryManager::telemetry_config_enabled(home.path(), kEndpoint)) << id;
        // Editing an edited file changes nothing more.
        EXPECT_EQ(with_collector_otel(*edited, *endpoints_from_collector_endpoint(kEndpoint)).value_or(""), *edited) << id;
    }
    EXPECT_GE(cases, 5);
}

TEST(CodexConfig, EnablingWritesTheFileAndKeepsItsMode) {
    TempDir dir;
    const fs::path home = dir / "nested/codex";
    ASSERT_TRUE(TelemetryManager::enable_codex_otel(home, kEndpoint).ok());
    EXPECT_TRUE(TelemetryManager::telemetry_config_enabled(home, kEndpoint));
    EXPECT_FALSE(TelemetryManager::telemetry_config_enabled(home, "http://127.0.0.1:4318"));

    write(home / "config.toml", "model = \"m\"\n");
    ASSERT_EQ(::chmod((home / "config.toml").c_str(), 0600), 0);
    ASSERT_TRUE(TelemetryManager::enable_codex_otel(home, "http://127.0.0.1:4318").ok());
    struct stat info {};
    ASSERT_EQ(::stat((home / "config.toml").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_TRUE(read(home / "config.toml").starts_with("model = \"m\"\n"));
    EXPECT_TRUE(TelemetryManager::telemetry_config_enabled(home, "http://127.0.0.1:4318"));
    std::size_t leftovers = 0;
    for (const auto& entry : fs::directory_iterator(home)) leftovers += entry.path().filename() != "config.toml";
    EXPECT_EQ(leftovers, 0u);
}

TEST(CodexConfig, FailuresLeaveTheFileUntouched) {
    TempDir home;
    const std::string broken = "[otel\nmodel = 1\n";
    write(home / "config.toml", broken);
    auto parsed = TelemetryManager::enable_codex_otel(home.path(), kEndpoint);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().message(), "failed to parse " + (home / "config.toml").string());
    EXPECT_EQ(read(home / "config.toml"), broken);
    EXPECT_FALSE(TelemetryManager::telemetry_config_enabled(home.path(), kEndpoint));

    write(home / "config.toml", "model = 1\n");
    auto invalid = TelemetryManager::enable_codex_otel(home.path(), "http://example.com:43189");
    ASSERT_FALSE(invalid.ok());
    EXPECT_EQ(invalid.error().message(), "invalid telemetry collector endpoint: http://example.com:43189");
    EXPECT_EQ(read(home / "config.toml"), "model = 1\n");
}

TEST(CodexConfig, WhetherTheFileExportsToTheCollector) {
    const struct {
        const char* id;
        std::string text;
        bool enabled;
    } cases[] = {
        {"standard tables", "[otel.exporter.otlp-http]\nendpoint = \"http://127.0.0.1:43189/v1/logs\"\n"
                            "[otel.metrics_exporter.otlp-http]\nendpoint = \"http://127.0.0.1:43189/v1/metrics\"\n", true},
        {"inline tables", "otel = { exporter = { otlp-http = { endpoint = \"http://127.0.0.1:43189/v1/logs\" } }, "
                          "metrics_exporter = { otlp-http = { endpoint = \"http://127.0.0.1:43189/v1/metrics\" } } }\n", true},
        {"localhost", "[otel.exporter.otlp-http]\nendpoint = \"http://localhost:43189/v1/logs\"\n"
                      "[otel.metrics_exporter.otlp-http]\nendpoint = \"http://localhost:43189/v1/metrics\"\n", false},
        {"trace exporter on", "[otel]\ntrace_exporter = \"otlp-http\"\n[otel.exporter.otlp-http]\n"
                              "endpoint = \"http://127.0.0.1:43189/v1/logs\"\n[otel.metrics_exporter.otlp-http]\n"
                              "endpoint = \"http://127.0.0.1:43189/v1/metrics\"\n", false},
        {"metrics missing", "[otel.exporter.otlp-http]\nendpoint = \"http://127.0.0.1:43189/v1/logs\"\n", false},
    };
    for (const auto& c : cases) {
        TempDir home;
        write(home / "config.toml", c.text);
        EXPECT_EQ(TelemetryManager::telemetry_config_enabled(home.path(), kEndpoint), c.enabled) << c.id;
    }
}

TEST(CodexConfig, CollectorCandidatesFollowTheConfiguredExporters) {
    const auto exporters = [](const std::string& logs, const std::string& metrics) {
        return "[otel.exporter.otlp-http]\nendpoint = \"" + logs + "\"\n[otel.metrics_exporter.otlp-http]\nendpoint = \"" +
               metrics + "\"\n";
    };
    using List = std::vector<std::string>;
    const struct {
        const char* id;
        std::string text;
        List expected;
    } cases[] = {
        {"localhost 4318", exporters("http://localhost:4318/v1/logs", "http://localhost:4318/v1/metrics"),
         {"127.0.0.1:4318", "127.0.0.1:43189", "127.0.0.1:0"}},
        {"different bases", exporters("http://127.0.0.1:4318/v1/logs", "http://127.0.0.1:4319/v1/metrics"),
         {"127.0.0.1:43189", "127.0.0.1:0"}},
        {"trailing slash", exporters("http://127.0.0.1:4318/v1/logs/", "http://127.0.0.1:4318/v1/metrics"),
         {"127.0.0.1:43189", "127.0.0.1:0"}},
        {"the default itself", exporters("http://127.0.0.1:43189/v1/logs", "http://127.0.0.1:43189/v1/metrics"),
         {"127.0.0.1:43189", "127.0.0.1:0"}},
        {"not TOML", "[otel", {"127.0.0.1:43189", "127.0.0.1:0"}},
    };
    for (const auto& c : cases) {
        TempDir home;
        write(home / "config.toml", c.text);
        EXPECT_EQ(collector_candidates(home.path()), c.expected) << c.id;
    }

    const struct {
        const char* text;
        std::optional<std::uint16_t> port;
    } ports[] = {{"http://localhost:4318", 4318}, {"http://127.0.0.1:+0", 0}, {"http://127.0.0.1:", std::nullopt},
                 {"http://127.0.0.1:4318/", std::nullopt}, {"http://127.0.0.1:65536", std::nullopt},
                 {"https://127.0.0.1:4318", std::nullopt}};
    for (const auto& p : ports) EXPECT_EQ(parse_loopback_port(p.text), p.port) << p.text;
}
