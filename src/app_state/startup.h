// Start-up pieces that are not the window: the store brought up to date, the release file that
// names the cloud API base URL, and the headless application handle that the harness and tests
// build the state with.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app_state/app_state.h"
#include "core/error.h"
#include "db/database.h"

namespace quorvane {

// The store file brought up to date (db::lifecycle::initialize), then the intent columns of its
// stored shell calls brought up to the current classifier, once per version of its rules.
Status initialize_store(const Database& db);

// desktop-release.json in the resource directory.
struct DesktopReleaseConfig {
    std::optional<std::string> cloud_api_base_url;

    // No resource directory, or no regular file there: an empty configuration.
    static Result<DesktopReleaseConfig> load(const AppHandle& application);
};

// The application identity the product ships with.
AppConfig quorvane_app_config();

// An application without window or tray: fixed identity, an optional data directory override,
// no resource directory unless given, events dropped.
class HeadlessAppHandle final : public AppHandle {
public:
    explicit HeadlessAppHandle(std::optional<std::filesystem::path> data_dir = std::nullopt,
                               std::optional<std::filesystem::path> resource_dir = std::nullopt,
                               AppConfig config = quorvane_app_config())
        : config_(std::move(config)), data_dir_(std::move(data_dir)), resource_dir_(std::move(resource_dir)) {}

    const AppConfig& config() const override { return config_; }
    std::optional<std::filesystem::path> resource_dir() const override { return resource_dir_; }
    Result<std::filesystem::path> app_data_dir() const override;
    void emit(std::string_view, const OrderedJson&) const override {}

private:
    AppConfig config_;
    std::optional<std::filesystem::path> data_dir_;
    std::optional<std::filesystem::path> resource_dir_;
};

}  // namespace quorvane
