// The self-update: asks the configured release feed whether a newer version exists, downloads its
// archive with progress, checks the archive's signature against the build's public key before
// anything is unpacked, and installs it beside the running version (install.h). The shell's
// updater facility drives it from worker threads; the restart is the shell's.
// Every refusal leaves the running version and `current` as they were.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "net/http_client.h"
#include "update/feed.h"
#include "update/install.h"

namespace quorvane::update {

inline constexpr std::string_view kNoEndpoints = "Updater does not have any endpoints set.";
// Begins the failure of a check that got no feed, followed by what each endpoint did instead
// ("{url} could not be reached (...)", "{url} answered 404 Not Found", "{url} sent no valid
// release feed"), joined with "; ", and a full stop.
inline constexpr std::string_view kCheckFailedPrefix = "Could not check for updates: ";

struct UpdaterSettings {
    std::vector<std::string> endpoints;  // tried in order
    std::string pubkey;                  // the Base64 of the minisign public-key file
    std::string current_version;
    std::string target = platform_target();
    std::size_t max_feed_bytes = 1024 * 1024;
    std::size_t max_download_bytes = 512u * 1024 * 1024;
    // Tests: trust this certificate instead of the system's store.
    std::filesystem::path ca_file;
};

// One step of a download as the page's progress handler takes it: the start (with the length
// when the server announced one), each piece received, the end of the download.
struct DownloadProgress {
    enum class Event { Started, Progress, Finished };
    Event event = Event::Started;
    std::optional<std::uint64_t> content_length;
    std::uint64_t chunk_length = 0;
};
using ProgressHandler = std::function<void(const DownloadProgress&)>;

class Updater {
public:
    explicit Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}

    // Nothing when the feed answers 204 or offers no newer version.
    Result<std::optional<Offer>> check() const;

    // Refuses a prefix this user cannot write before downloading; answers the new version's
    // executable, which a restart should run.
    Result<std::filesystem::path> download_and_install(const Offer& offer, const InstallLayout& layout,
                                                       const ProgressHandler& progress) const;

private:
    UpdaterSettings settings_;
};

// An endpoint with the placeholders {{current_version}}, {{target}}, {{arch}} and {{bundle_type}}
// filled in.
std::string expand_endpoint(std::string_view endpoint, std::string_view current_version, std::string_view target);

}  // namespace quorvane::update
