// The application as the shell hands it to the rooms below: its identity, its directories,
// event delivery to the page and the menu-bar title. The window shell implements it; start-up
// without a window uses the headless one (app_state/startup.h).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

namespace quorvane {

struct AppConfig {
    std::optional<std::string> product_name;
    std::string package_name;
    std::string version;     // major.minor.patch with any pre-release and build parts
    std::string identifier;  // bundle identifier
};

class AppHandle {
public:
    virtual ~AppHandle() = default;
    virtual const AppConfig& config() const = 0;
    // The directory of the application's resources; nullopt when the shell cannot say.
    virtual std::optional<std::filesystem::path> resource_dir() const = 0;
    // The per-user application data directory (not created here).
    virtual Result<std::filesystem::path> app_data_dir() const = 0;
    // Sends an event to the page; without a window this goes nowhere.
    virtual void emit(std::string_view event, const OrderedJson& payload) const = 0;
    // Sets the menu-bar item's title from any thread, returning once it is set; without an item
    // (headless, or no tray host) it succeeds without effect.
    virtual Status set_tray_title(std::string_view title) const { return ok_status(); }
};

}  // namespace quorvane
