// What a cloud account test stands on: the fake cloud on loopback, named by the environment as the
// API base URL and as Google's authorization origin, a store in a temporary directory and an
// in-memory keyring, with readers for what an operation left behind.
#pragma once

#include <optional>
#include <string>

#include "cloud_sync/auth_client.h"
#include "db/settings_repository.h"
#include "net/http_client.h"
#include "support/fake_cloud/fake_cloud.h"
#include "support/memory_credential_store.h"
#include "support/scoped_env.h"
#include "support/temp_store.h"

namespace quorvane::testing {

inline constexpr const char* kCloudService = "com.dravik.quorvane.desktop.cloud-auth";

// What a browser does with an authorization URL: asks the provider (here the fake cloud), follows
// its redirect to the loopback callback and shows the page it gets there.
struct BrowserVisit {
    int provider_status = 0;
    std::string location;
    int callback_status = 0;
    std::string page;
};

inline BrowserVisit play_browser(const std::string& auth_url) {
    BrowserVisit visit;
    const net::HttpClient browser;
    auto provider = browser.send({"GET", auth_url, {}, {}});
    if (!provider.ok()) return visit;
    visit.provider_status = provider->status;
    visit.location = std::string(provider->headers.find("Location").value_or(""));
    if (visit.location.empty()) return visit;
    auto callback = browser.send({"GET", visit.location, {}, {}});
    if (!callback.ok()) return visit;
    visit.callback_status = callback->status;
    visit.page = callback->body;
    return visit;
}

struct CloudFixture {
    FakeCloud cloud;
    ScopedEnv env;
    TempStore store;
    MemoryCredentialStore keyring;

    explicit CloudFixture(FakeCloudOptions options = {}) : cloud(std::move(options)) {
        env.set("QUORVANE_CLOUD_API_BASE_URL", cloud.base_url().c_str());
        env.set("QUORVANE_API_BASE_URL", nullptr);
        env.set("QUORVANE_GOOGLE_OAUTH_AUTHORIZE_URL", cloud.base_url().c_str());
    }

    cloud_sync::DesktopCloudAuthClient client(std::optional<std::string> release = std::nullopt,
                                              cloud_sync::DesktopCloudAuthClientOptions options = {}) const {
        auto built = cloud_sync::DesktopCloudAuthClient::from_database(store.db(), keyring, kCloudService,
                                                                       std::move(release), options);
        if (!built.ok()) throw std::runtime_error(built.error().full());
        return std::move(*built);
    }

    std::optional<std::string> token() const {
        return keyring.secret(kCloudService, cloud_sync::refresh_token_account(cloud_sync::normalized_api_origin(cloud.base_url())));
    }
    std::optional<std::string> person_id() const { return *SettingsRepository(store.db()).desktop_cloud_auth_person_id(); }
    std::optional<std::string> stored_base_url() const {
        return *SettingsRepository(store.db()).desktop_cloud_auth_api_base_url();
    }
};

}  // namespace quorvane::testing
