// The updater facility's records on the page's wire: what `updater.check` answers (the offer with
// the handle `rid` the install names back, or the answer of a build with no update source), and
// the steps of a download, each one "updater-download-progress" event told apart by its `event`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "models/record_fields.h"

namespace quorvane {

struct UpdaterOffer {
    std::int64_t rid = 0;
    std::string version;
    std::string current_version;
    std::optional<std::string> body;  // the release notes
    std::optional<std::string> date;  // the release's publication time
    Json raw_json;                    // the feed as read

    static constexpr std::string_view record_name = "UpdaterOffer";
    static constexpr auto record_fields() {
        using T = UpdaterOffer;
        using records::field;
        return std::make_tuple(field("rid", &T::rid), field("version", &T::version),
                               field("currentVersion", &T::current_version), field("body", &T::body),
                               field("date", &T::date), field("rawJson", &T::raw_json));
    }
};

// A check's answer when the build has no endpoints or no public key: apart from the null of a
// check that found nothing, so the page does not report it as "up to date".
struct UpdaterNoSource {
    bool configured = false;

    static constexpr std::string_view record_name = "UpdaterNoSource";
    static constexpr auto record_fields() {
        return std::make_tuple(records::field("configured", &UpdaterNoSource::configured));
    }
};

struct UpdaterDownloadStarted {
    records::Tag<"started"> event{};
    std::optional<std::uint64_t> content_length;  // when the server announced one

    static constexpr std::string_view record_name = "UpdaterDownloadStarted";
    static constexpr auto record_fields() {
        using T = UpdaterDownloadStarted;
        using records::field;
        return std::make_tuple(field("event", &T::event), field("contentLength", &T::content_length));
    }
};

struct UpdaterDownloadProgress {
    records::Tag<"progress"> event{};
    std::uint64_t chunk_length = 0;  // the bytes of this piece

    static constexpr std::string_view record_name = "UpdaterDownloadProgress";
    static constexpr auto record_fields() {
        using T = UpdaterDownloadProgress;
        using records::field;
        return std::make_tuple(field("event", &T::event), field("chunkLength", &T::chunk_length));
    }
};

struct UpdaterDownloadFinished {
    records::Tag<"finished"> event;

    static constexpr std::string_view record_name = "UpdaterDownloadFinished";
    static constexpr auto record_fields() {
        return std::make_tuple(records::field("event", &UpdaterDownloadFinished::event));
    }
};

}  // namespace quorvane
