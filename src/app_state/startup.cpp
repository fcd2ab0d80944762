/*
 * Prepares what start-up needs: an up-to-date store, the optional release configuration and the
 * application's identity. An absent release file is normal and gives an empty configuration, while
 * one that is present but cannot be opened or parsed is an error naming the file.
 */
#include "app_state/startup.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <fmt/std.h>

#include "build_config.h"
#include "codex/command_intent.h"
#include "db/lifecycle_repository.h"
#include "db/paths.h"

namespace quorvane {
namespace fs = std::filesystem;

Status initialize_store(const Database& db) {
    // Initialization must come first, since the refresh below works on the rows of the store. The
    // callback replaces the two intent columns in place, and the rules version passed along is
    // what limits the refresh to once per version.
    TRY_STATUS(db::lifecycle::initialize(db));
    const auto refresh = [](db::lifecycle::StoredShellCall& call) {
        auto refreshed = refresh_stored_intent_columns(call.tool_name, call.arguments_json, {call.operation_intent, call.intent_category},
                                                       call.extracted_command, call.command_category);
        call.operation_intent = std::move(refreshed.operation_intent);
        call.intent_category = std::move(refreshed.intent_category);
    };
    return db::lifecycle::refresh_shell_call_intents(db, std::to_string(kCommandIntentRulesVersion), refresh);
}

Result<DesktopReleaseConfig> DesktopReleaseConfig::load(const AppHandle& application) {
    auto dir = application.resource_dir();
    if (!dir) return DesktopReleaseConfig{};
    fs::path file = *dir / "desktop-release.json";
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return DesktopReleaseConfig{};

    std::ifstream in(file, std::ios::binary);
    std::ostringstream buffer;
    if (in) buffer << in.rdbuf();
    if (!in || in.bad()) return Error("could not read the file").context(fmt::format("failed to read {}", file.string()));
    std::string text = buffer.str();

    auto parsed = parse_json(text);
    if (!parsed) return std::move(parsed).error().context(fmt::format("failed to parse {}", file.string()));
    const Json& root = *parsed;
    if (!root.is_object())
        return Error(fmt::format("invalid type: {}, expected struct DesktopReleaseConfig", describe_json_value(root)))
            .context(fmt::format("failed to parse {}", file.string()));
    DesktopReleaseConfig config;
    // An absent key and a null value both leave the URL unset; other non-string values are
    // refused, and other keys are ignored.
    if (auto it = root.find("cloudApiBaseUrl"); it != root.end() && !it->is_null()) {
        if (!it->is_string())
            return Error(fmt::format("invalid type: {}, expected a string", describe_json_value(*it)))
                .context(fmt::format("failed to parse {}", file.string()));
        config.cloud_api_base_url = it->get<std::string>();
    }
    return config;
}

AppConfig quorvane_app_config() {
    return AppConfig{std::string("Quorvane"), "quorvane", std::string(build_config::kVersion), "com.dravik.quorvane.desktop"};
}

Result<fs::path> HeadlessAppHandle::app_data_dir() const {
    // An override is returned as given, without a check that the directory exists.
    if (data_dir_) return *data_dir_;
    return default_app_data_dir();
}

}  // namespace quorvane
