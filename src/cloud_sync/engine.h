// The cloud-sync engine held by the application state: copies of the store handle, the Codex home,
// the data directory, the credential-store service and the release's API base URL. Its sync
// operations join with the cloud-sync work.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "db/database.h"

namespace quorvane::cloud_sync {

class CloudSyncEngine {
public:
    CloudSyncEngine() = default;
    CloudSyncEngine(Database database, std::filesystem::path codex_home, std::filesystem::path app_data_dir,
                    std::string credential_service, std::optional<std::string> api_base_url_override)
        : database_(std::move(database)),
          codex_home_(std::move(codex_home)),
          app_data_dir_(std::move(app_data_dir)),
          credential_service_(std::move(credential_service)),
          api_base_url_override_(std::move(api_base_url_override)) {}

    const Database& database() const { return database_; }
    const std::filesystem::path& codex_home() const { return codex_home_; }
    const std::filesystem::path& app_data_dir() const { return app_data_dir_; }
    const std::string& credential_service() const { return credential_service_; }
    const std::optional<std::string>& api_base_url_override() const { return api_base_url_override_; }

private:
    Database database_;
    std::filesystem::path codex_home_;
    std::filesystem::path app_data_dir_;
    std::string credential_service_;
    std::optional<std::string> api_base_url_override_;
};

}  // namespace quorvane::cloud_sync
