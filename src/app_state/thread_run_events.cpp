/*
 * Turns a run's notifications into numbered timeline rows and hands the event rows made from them
 * to a callback. A streamed piece joins the open fold; any other notification first closes that
 * fold, then is written at once, with its item as a second row. Payloads are fitted to the row
 * bound before the insert helpers write them, and those helpers advance the shared sequence number
 * and the row and byte totals. The budget is tested by their callers, so store_event and the
 * closing count in finish are written even when it is used up. finish must come last, to store a
 * fold that nothing else closed.
 */
#include "app_state/thread_run_events.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "db/project_thread_repository.h"

namespace quorvane {
namespace {

// Walks arrays and objects recursively and shortens string values only; member names, numbers and
// nesting stay. The note goes on after the cut, so a shortened text ends up longer than max_text
// and the caller has to measure the result.
void cut_in_place(Json& value, std::size_t max_text) {
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        if (text.size() <= max_text) return;
        // On a character boundary, so the stored text stays valid UTF-8.
        const std::size_t keep = prefix_within_bytes(text, max_text).size();
        // Taken before the resize, while the full size is still known: 100 ASCII bytes cut to 40
        // give a note of 60.
        const std::size_t left_out = text.size() - keep;
        text.resize(keep);
        text += fmt::format("\n… [{} more bytes not stored]", left_out);
        return;
    }
    if (value.is_array() || value.is_object())
        for (auto& v : value) cut_in_place(v, max_text);
}

// The bytes a text takes in a stored payload, quotes left out.
std::size_t stored_text_size(const std::string& text) { return canonical_json(Json(text)).size() - 2; }

}  // namespace

StoredPayload fit_payload(const Json& payload, std::size_t max_row) {
    std::string text = canonical_json(payload);
    if (text.size() <= max_row) return {payload, text.size()};
    // The largest length every text is cut to that brings the whole row within the bound: many
    // texts under the bound each can still add up to far more than it.
    std::optional<StoredPayload> best;
    // Binary search over the cut length. With max_row 65536 the first try is 32768; if that fits,
    // the next is 49152.
    std::size_t low = 0, high = max_row;
    while (low <= high) {
        const std::size_t cap = low + (high - low) / 2;
        // Every try starts from the whole payload, since a text already cut could not grow back
        // for a larger cap.
        Json cut = payload;
        cut_in_place(cut, cap);
        const std::size_t size = canonical_json(cut).size();
        if (size <= max_row) {
            best = StoredPayload{std::move(cut), size};
            low = cap + 1;
        } else {
            // cap is unsigned, so 0 - 1 would wrap to a huge value and the search would go on.
            if (cap == 0) break;
            high = cap - 1;
        }
    }
    if (best) return std::move(*best);
    // Its shape alone is over the bound (members or elements by the thousand): a note of its size.
    Json note = Json{{"notStored", fmt::format("a payload of {} bytes, more than the {} a stored row holds",
                                               text.size(), max_row)}};
    const std::size_t size = canonical_json(note).size();
    return {std::move(note), size};
}

// record takes the delta as a string without checking again, so it relies on the string test here.
bool is_streamed_delta(std::string_view method, const Json& params) {
    if (!method.starts_with("item/") || !(method.ends_with("/delta") || method.ends_with("Delta"))) return false;
    const Json* delta = json_member(params, "delta");
    return delta && delta->is_string();
}

// The database is held by reference and must outlive the recorder.
RunEventRecorder::RunEventRecorder(const Database& db, std::string thread_id, std::int64_t turn_index, Emit emit)
    : db_(db), thread_id_(std::move(thread_id)), turn_index_(turn_index), emit_(std::move(emit)) {
    // A failed read starts the numbering at 0: the rows still come in the order they arrived.
    sequence_ = db::project_threads::next_project_thread_sequence(db_, thread_id_).value_or(0);
    if (auto conn = db::project_threads::connect_project_thread_writer(db_)) writer_.emplace(std::move(conn).value());
}

Result<ProjectThreadTimelineRow> RunEventRecorder::insert_event(const std::string& event_type,
                                                                const StoredPayload& stored) {
    auto row = TRY(writer_ ? db::project_threads::insert_project_thread_runtime_event(*writer_, thread_id_, turn_index_,
                                                                                      sequence_, event_type, stored.json)
                           : db::project_threads::insert_project_thread_runtime_event(db_, thread_id_, turn_index_,
                                                                                      sequence_, event_type, stored.json));
    // Reached only after a successful write, so a failed event leaves its number to the next row,
    // unlike insert_item.
    ++sequence_;
    account(row);
    return row;
}

Result<ProjectThreadTimelineRow> RunEventRecorder::insert_item(const std::string& kind,
                                                               const std::optional<std::string>& item_id,
                                                               const StoredPayload& stored) {
    // The number is taken whether or not the write succeeds: the rows after it keep their order.
    const std::int64_t at = sequence_++;
    auto row = TRY(writer_ ? db::project_threads::insert_project_thread_item(*writer_, thread_id_, turn_index_, at, kind,
                                                                             item_id, stored.json, std::nullopt)
                           : db::project_threads::insert_project_thread_item(db_, thread_id_, turn_index_, at, kind,
                                                                             item_id, stored.json, std::nullopt));
    account(row);
    return row;
}

void RunEventRecorder::account(const ProjectThreadTimelineRow& row) {
    ++rows_;
    bytes_ += row.payload.text().size();
}

// Whether `rows` more rows of `bytes` in all keep the run within both of its bounds.
bool RunEventRecorder::within_budget(std::size_t rows, std::size_t bytes) const {
    // store_event can push bytes_ past the limit; the min then leaves 0 bytes instead of letting
    // the unsigned subtraction wrap.
    return rows_ + rows <= kMaxRunRows && bytes <= kMaxRunBytes - std::min(bytes_, kMaxRunBytes);
}

Status RunEventRecorder::flush_fold() {
    if (!fold_) return ok_status();
    Fold fold = std::move(*fold_);
    // Cleared before the write, so a fold that fails to store is not tried again and the next
    // piece opens a new one.
    fold_.reset();
    Json payload = std::move(fold.params);
    // Replaces the first piece's own delta; the other members stay as that first piece had them.
    payload["delta"] = std::move(fold.text);
    payload["deltaCount"] = fold.count;
    // A single piece can exceed the row bound by itself, so the fold is still fitted here.
    const StoredPayload stored = fit_payload(payload);
    if (!within_budget(1, stored.bytes)) {
        // Counts notifications, not rows: a dropped fold of 12 pieces adds 12.
        omitted_ += fold.count;
        return ok_status();
    }
    auto row = TRY(insert_event(fold.method, stored));
    emit_(fold.method, std::move(row));
    return ok_status();
}

Status RunEventRecorder::record(const std::string& method, const Json& params) {
    if (is_streamed_delta(method, params)) {
        const std::string& piece = json_member(params, "delta")->get_ref<const std::string&>();
        const auto item_id = json_string(params, "itemId");
        const std::size_t piece_bytes = stored_text_size(piece);
        const bool same = fold_ && fold_->method == method && fold_->item_id == item_id;
        // A row at 65000 bytes and a piece of 600 would make 65600, over 65536, so the fold is
        // stored and the piece opens the next one.
        if (!same || fold_->row_bytes + piece_bytes > kMaxStoredText) TRY_STATUS(flush_fold());
        if (!fold_) {
            // The row the fold becomes without its text, its count at its widest.
            Json shell = params;
            shell["delta"] = "";
            shell["deltaCount"] = std::numeric_limits<std::int64_t>::max();
            fold_ = Fold{method, item_id, params, {}, 0, canonical_json(shell).size()};
        }
        fold_->text += piece;
        fold_->row_bytes += piece_bytes;
        ++fold_->count;
        return ok_status();
    }
    TRY_STATUS(flush_fold());

    const Json* item = json_member(params, "item");
    const bool with_item = item && item->is_object();
    const StoredPayload event = fit_payload(params);
    std::optional<StoredPayload> item_row;
    if (with_item) item_row = fit_payload(*item);
    // Event and item are admitted together or not at all. The item's bytes count twice, as it is
    // also part of the event's params.
    if (!within_budget(with_item ? 2 : 1, event.bytes + (item_row ? item_row->bytes : 0))) {
        ++omitted_;
        return ok_status();
    }
    auto row = TRY(insert_event(method, event));
    if (with_item) {
        const auto kind = json_string(*item, "type").value_or("item");
        if (auto stored = insert_item(kind, json_string(*item, "id"), *item_row); !stored)
            log::error("threads", fmt::format("item of {} in {} not stored: {}", method, thread_id_,
                                             stored.error().message()));
    }
    // Only the event row is passed on, and only once it is stored; the item row is not emitted.
    emit_(method, std::move(row));
    return ok_status();
}

// Does not call emit_ for its own row. The row still counts towards the totals, leaving less room
// for later notifications.
Result<ProjectThreadTimelineRow> RunEventRecorder::store_event(const std::string& event_type, const Json& payload) {
    TRY_STATUS(flush_fold());
    return insert_event(event_type, fit_payload(payload));
}

void RunEventRecorder::finish() {
    if (auto flushed = flush_fold(); !flushed)
        log::error("threads", fmt::format("streamed text of {} not stored: {}", thread_id_, flushed.error().message()));
    // Read after the flush, which may itself add to the count.
    if (omitted_ == 0) return;
    auto row = insert_event("thread.events.omitted",
                            fit_payload(Json{{"omittedEvents", omitted_},
                                             {"reason", fmt::format("a run stores at most {} rows and {} MiB of events",
                                                                    kMaxRunRows, kMaxRunBytes >> 20)}}));
    if (!row) {
        log::error("threads", fmt::format("count of omitted events of {} not stored: {}", thread_id_,
                                         row.error().message()));
        return;
    }
    emit_("thread.events.omitted", std::move(*row));
    // Reset only after the row is stored, so a second call writes no duplicate, while a failed
    // write keeps the count.
    omitted_ = 0;
}

}  // namespace quorvane
