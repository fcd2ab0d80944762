// What a running turn or compaction stores of the app-server's notifications, and how much. Each
// notification is one runtime event (and its item one timeline item) in arrival order, with three
// bounds: the streamed deltas of one item are folded into one event (their texts joined) instead
// of one row each, a row's stored payload is at most kMaxStoredText bytes (its texts cut where it
// is stored), and one run stores at most kMaxRunRows rows and kMaxRunBytes payload bytes, the row
// about to be stored counted; what the budget leaves out is counted in one closing
// "thread.events.omitted" event. The rollout of the managed home keeps
// the conversation whole; these rows are what the thread's timeline shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/json.h"
#include "db/connection.h"
#include "db/database.h"
#include "models/project_thread_records.h"

namespace quorvane {

inline constexpr std::size_t kMaxStoredText = 64 * 1024;
inline constexpr std::size_t kMaxRunRows = 10'000;
inline constexpr std::size_t kMaxRunBytes = 32u << 20;

// A payload as a row stores it, and the bytes of its stored text.
struct StoredPayload {
    Json json;
    std::size_t bytes = 0;
};
// The payload whole when its stored text is at most `max_row` bytes; else with its texts cut, all
// to the same greatest length that brings the row within the bound; else (its members alone are
// over it) a note of its size in its place.
StoredPayload fit_payload(const Json& payload, std::size_t max_row = kMaxStoredText);

// Whether the notification streams a piece of an item's text ("item/agentMessage/delta",
// "item/commandExecution/outputDelta", ...).
bool is_streamed_delta(std::string_view method, const Json& params);

class RunEventRecorder {
public:
    // Called with every stored row the page is to see, in order.
    using Emit = std::function<void(const std::string& event_type, ProjectThreadTimelineRow row)>;

    RunEventRecorder(const Database& db, std::string thread_id, std::int64_t turn_index, Emit emit);

    // One notification: its event (or its part of a fold) and its item. A failed event write is
    // the run's error; a failed item write is logged and leaves a gap in the numbering.
    Status record(const std::string& method, const Json& params);
    // An event the run must keep whatever the budget (an approval asked or answered); returns
    // the stored row. A pending fold is stored first, so the order stays the order of arrival.
    Result<ProjectThreadTimelineRow> store_event(const std::string& event_type, const Json& payload);
    // The fold still open and the count of what was left out, when the run is over.
    void finish();

private:
    struct Fold {
        std::string method;
        std::optional<std::string> item_id;
        Json params;
        std::string text;
        std::int64_t count = 0;
        std::size_t row_bytes = 0;  // the stored size of the row it becomes
    };

    // The payload as fit_payload made it.
    Result<ProjectThreadTimelineRow> insert_event(const std::string& event_type, const StoredPayload& stored);
    Result<ProjectThreadTimelineRow> insert_item(const std::string& kind, const std::optional<std::string>& item_id,
                                                 const StoredPayload& stored);
    bool within_budget(std::size_t rows, std::size_t bytes) const;
    void account(const ProjectThreadTimelineRow& row);
    Status flush_fold();

    const Database& db_;
    std::string thread_id_;
    std::int64_t turn_index_;
    Emit emit_;
    std::int64_t sequence_ = 0;
    // Without its own connection the run still stores, one connection per write.
    std::optional<db::Connection> writer_;
    std::optional<Fold> fold_;
    std::size_t rows_ = 0;
    std::size_t bytes_ = 0;
    std::int64_t omitted_ = 0;
};

}  // namespace quorvane
