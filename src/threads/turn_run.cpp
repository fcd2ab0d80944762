/*
 * Drives one turn or compaction of a Codex thread through its own app-server child and reduces the
 * stream of messages to a single result. The run goes through handshake, thread start or resume,
 * the turn or compaction request, and then reads messages until an end is seen or the stream
 * fails. Meanwhile other threads can act through ActiveProjectThreadRun, which shares the request
 * counter, pending responses, active turn and approval channels with the connection under their
 * own mutexes. On the way out the active turn is cleared first and the waiting requests are failed
 * second; steer relies on that order.
 */
#include "threads/turn_run.h"

#include <chrono>
#include <limits>

#include "core/time.h"

namespace quorvane::threads {
namespace {

Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// Follows nested keys and returns null at the first one missing. The pointer leads into `value`,
// so it is valid only as long as that document lives and is not changed.
const Json* path(const Json& value, std::initializer_list<std::string_view> keys) {
    const Json* at = &value;
    for (auto key : keys) {
        at = json_member(*at, key);
        if (!at) return nullptr;
    }
    return at;
}

std::optional<std::string> text_at(const Json& value, std::initializer_list<std::string_view> keys) {
    // A missing key and a value that is not a string give the same empty result, so callers need
    // not tell malformed messages from sparse ones.
    const Json* at = path(value, keys);
    if (at && at->is_string()) return at->get<std::string>();
    return std::nullopt;
}

// Codex sends Unix seconds; the stored times are RFC 3339.
std::optional<std::string> completion_time(const Json& params) {
    const Json* at = path(params, {"turn", "completedAt"});
    if (!at || !at->is_number_integer()) return std::nullopt;
    std::int64_t seconds = 0;
    // The unsigned case is handled apart because a value above the int64 maximum would turn
    // negative in the cast and could then pass as a date.
    if (at->is_number_unsigned()) {
        const auto u = at->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        seconds = static_cast<std::int64_t>(u);
    } else {
        seconds = at->get<std::int64_t>();
    }
    // Far outside what a clock shows, and beyond what nanosecond time points hold.
    constexpr std::int64_t kLimit = 9'000'000'000LL;
    // 9,000,000,000 seconds are 9.0e18 nanoseconds, just under the int64 maximum of about 9.22e18.
    // A time given in milliseconds, such as 1,700,000,000,000, is over the limit and yields no
    // time instead of an overflow.
    if (seconds > kLimit || seconds < -kLimit) return std::nullopt;
    return format_stored_timestamp(SysTime(std::chrono::seconds(seconds)));
}

}  // namespace

// Returns nothing for a method that does not end a turn, which lets the caller pass in whatever
// notification it has.
std::optional<TurnEnd> read_turn_end(const std::string& method, const Json& params) {
    if (method == "turn/completed") {
        TurnEnd end;
        const auto status = text_at(params, {"turn", "status"});
        // An absent status compares unequal to both literals, so a missing or unknown status on
        // "turn/completed" is taken as completed.
        if (status == "failed") {
            end.status = "failed";
            end.error = text_at(params, {"turn", "error", "message"});
        } else if (status == "interrupted") {
            end.status = "interrupted";
        } else {
            end.status = "completed";
        }
        end.completed_at = completion_time(params);
        if (const Json* usage = path(params, {"turn", "usage"})) end.usage = *usage;
        return end;
    }
    if (method == "turn/failed") {
        TurnEnd end;
        end.status = "failed";
        // This form of the end carries neither time nor usage into the result; the run then falls
        // back on the last token usage it saw.
        end.error = text_at(params, {"turn", "error", "message"});
        return end;
    }
    return std::nullopt;
}

namespace {

enum class RunKind { Turn, Compaction };

// Every way out of a run: steering sees the turn end before the requests it still waits on are
// failed, so a steer registered after this point fails at once instead of waiting on.
struct ReadingEnds {
    AppServerProcess& conn;
    ~ReadingEnds() {
        {
            // The mutex is released before close_pending runs, so the two locks are not held
            // together.
            std::lock_guard lock(conn.active_turn_id->mutex);
            conn.active_turn_id->value.reset();
        }
        conn.close_pending();
    }
};

// What Codex logs when it cannot take an approval answer; it then treats the request as rejected.
constexpr std::string_view kRefusedAnswer = "invalid approval response";

// The approvals this run answered, until Codex is seen to have acted on each.
class AnsweredApprovals {
public:
    explicit AnsweredApprovals(AppServerProcess& conn) : conn_(conn) {}

    // Before the reply is written: what the child logged until now is not about this answer.
    void answering(const std::string& method, const Json& params) {
        // The mark is the position in the child's stderr at this moment; settled looks only at
        // lines after it, so an older refusal is not blamed on this answer.
        answers_.push_back({json_string(params, "itemId"), method, conn_.stderr_mark()});
    }
    // When the item an answer was for has ended, or the turn has: a refusal the child logged
    // since that answer becomes the run's error.
    void settled(const std::optional<std::string>& item_id) {
        // With an id, only the answers for that item are checked and removed; with none, all that
        // remain are. An answer that came without an item id matches no item and so waits for that
        // final call.
        for (auto it = answers_.begin(); it != answers_.end();) {
            if (item_id && it->item_id != item_id) {
                ++it;
                continue;
            }
            // Only the first refusal found is kept. Later ones do not replace it, but their
            // answers are still removed from the list.
            for (const auto& line : conn_.stderr_since(it->mark))
                if (!refusal_ && line.find(kRefusedAnswer) != std::string::npos)
                    refusal_ = fmt::format("Codex refused the answer to the approval of {}: {}",
                                           it->item_id.value_or(it->method), kRefusedAnswer);
            it = answers_.erase(it);
        }
    }
    const std::optional<std::string>& refusal() const { return refusal_; }

private:
    struct Answer {
        std::optional<std::string> item_id;
        std::string method;
        std::uint64_t mark;
    };
    AppServerProcess& conn_;
    std::vector<Answer> answers_;
    std::optional<std::string> refusal_;
};

Result<RunProjectThreadTurnResult> run_on_app_server(const RunProjectThreadTurnInput& input, std::int64_t turn_index,
                                                     const RegisterRun& register_run, const Handlers& handlers,
                                                     RunKind kind, const CodexThreadKnown& thread_known) {
    // Checked before a child is started; the code below dereferences the id for a compaction
    // without testing it again.
    if (kind == RunKind::Compaction && !input.codex_thread_id)
        return Error("thread compaction requires an existing Codex thread id");
    AppServerProcess conn = TRY(AppServerProcess::start(input.codex_home));
    // The run shares these objects with the connection rather than copying their values, so
    // steering from another thread uses the same request ids and response slots as the reader.
    ActiveProjectThreadRun run{conn.child, conn.stdin_writer, conn.request_counter, conn.pending, conn.active_turn_id};
    run.approval_senders = std::make_shared<ApprovalSenders>();
    run.codex_thread_id = std::make_shared<Guarded<std::optional<std::string>>>();
    run.turn_index = turn_index;
    // Registered before the handshake, so the caller already holds the run while the child starts.
    // The Codex thread id is still empty then and is filled in later through the shared pointer.
    if (register_run) register_run(run);
    // Declared after `conn`, so it is destroyed before it and can still use the connection. It
    // also covers the early returns through TRY below.
    ReadingEnds reading_ends{conn};

    RunProjectThreadTurnResult result;
    std::optional<std::string> turn_id;
    std::optional<TurnEnd> end;
    std::optional<Json> last_usage;
    // Only once the turn (or compaction) was asked for does an end notification end it.
    bool armed = false;

    AnsweredApprovals answered(conn);

    auto set_active = [&](const std::optional<std::string>& id) {
        std::lock_guard lock(conn.active_turn_id->mutex);
        conn.active_turn_id->value = id;
    };
    // The caller's handler sees every notification first; the run then reads what it needs.
    Handlers watched{
        [&](const std::string& method, const Json& params) -> Status {
            // An error from the caller's handler returns at once, before the run has taken
            // anything from the notification.
            TRY_STATUS(handlers.on_notification(method, params));
            if (method == "turn/started") {
                // A start without an id keeps the turn id known so far instead of erasing it.
                if (auto id = text_at(params, {"turn", "id"})) turn_id = id;
                set_active(turn_id);
            } else if (method == "thread/tokenUsage/updated") {
                const auto for_turn = text_at(params, {"turnId"});
                // Usage that names another turn is ignored. While either id is unknown the usage
                // is accepted, since nothing shows that it belongs elsewhere.
                if (const Json* usage = json_member(params, "tokenUsage"); usage && (!turn_id || !for_turn || *for_turn == *turn_id))
                    last_usage = *usage;
            } else if (method == "item/completed") {
                if (auto id = text_at(params, {"item", "id"})) answered.settled(id);
            } else if (armed && !end) {
                // The first end wins, so a second end notification cannot change the status
                // already recorded.
                end = read_turn_end(method, params);
            }
            return ok_status();
        },
        [&](const std::string& method, const Json& params) -> Result<Json> {
            // The handler may take long to decide, so the mark is taken only after it returns;
            // what the child logs during the wait falls before the mark. An answer that failed is
            // not recorded.
            Json reply = TRY(handlers.on_approval(method, params));
            answered.answering(method, params);
            return reply;
        }};

    // A function rather than a fixed time, so the thread request's limit counts from when it is
    // sent and not from the start of the run.
    const auto deadline = [] { return std::chrono::steady_clock::now() + kAppServerRequestDeadline; };
    TRY_STATUS(conn.handshake(watched, input.app_version));

    Json thread_response;
    if (!input.codex_thread_id) {
        thread_response = TRY(conn.request("thread/start",
                                           Json{{"cwd", input.cwd},
                                                {"approvalPolicy", opt(input.approval_policy)},
                                                {"sandbox", opt(input.sandbox_mode)},
                                                {"model", opt(input.model)},
                                                {"developerInstructions", opt(input.developer_instructions)}},
                                           watched, deadline()));
    } else {
        thread_response = TRY(conn.request("thread/resume",
                                           Json{{"threadId", *input.codex_thread_id},
                                                {"cwd", input.cwd},
                                                {"approvalPolicy", opt(input.approval_policy)},
                                                {"sandbox", opt(input.sandbox_mode)},
                                                {"model", opt(input.model)}},
                                           watched, deadline()));
    }
    const Json* thread = json_member(thread_response, "thread");
    if (!thread) return Error("app-server thread response did not include thread");
    if (kind == RunKind::Compaction) {
        // A compaction keeps the id it was called with and does not depend on the reply repeating
        // it.
        result.codex_thread_id = *input.codex_thread_id;
    } else {
        auto codex_thread_id = json_string(*thread, "id");
        if (!codex_thread_id) return Error("app-server thread response did not include thread id");
        result.codex_thread_id = *codex_thread_id;
    }
    {
        std::lock_guard lock(run.codex_thread_id->mutex);
        // Locked because copies of the run held by other threads read this same value.
        run.codex_thread_id->value = result.codex_thread_id;
    }
    if (thread_known) thread_known(result.codex_thread_id);
    result.thread_name = json_string(*thread, "name");
    result.model_provider = json_string(thread_response, "modelProvider");
    result.input_text = input.text;

    // Set before the request is sent, because notifications are handled while its response is
    // awaited, and a very short turn can end within that wait.
    armed = true;
    // No deadline: a turn runs as long as the model works; interruption ends a stuck one.
    if (kind == RunKind::Compaction) {
        (void)TRY(conn.request("thread/compact/start", Json{{"threadId", result.codex_thread_id}}, watched));
    } else {
        Json turn_response = TRY(conn.request(
            "turn/start",
            Json{{"threadId", result.codex_thread_id},
                 {"cwd", input.cwd},
                 {"approvalPolicy", opt(input.approval_policy)},
                 {"model", opt(input.model)},
                 {"effort", opt(input.reasoning_effort)},
                 {"input", Json::array({Json{{"type", "text"}, {"text", input.text}}})}},
            watched));
        // The id from "turn/started" takes precedence over the one in the response. When the end
        // has already arrived, the finished turn is not marked active again here.
        if (auto id = text_at(turn_response, {"turn", "id"})) {
            if (!turn_id) turn_id = id;
            if (!end) set_active(turn_id);
        }
    }

    // An end that arrived before the request's response already ended the turn.
    while (!end) {
        auto message = conn.read_message();
        if (!message) {
            // A line too long or not JSON leaves the stream open: the reason is the read's own.
            const std::string why = conn.output_ended()
                                        ? std::string("Codex app-server stream closed unexpectedly.")
                                        : fmt::format("The turn was stopped: {}.", message.error().message());
            // A broken stream becomes a failed result rather than an error of the call, so the
            // caller still receives the thread id, the turn id and the usage seen so far.
            end = TurnEnd{"failed", std::nullopt, why, std::nullopt};
            break;
        }
        (void)TRY(conn.dispatch(std::move(message).value(), watched));
    }
    // The turn is over, so answers whose items never reported completion are checked now, before
    // the final status is chosen.
    answered.settled(std::nullopt);

    result.turn_id = turn_id;
    result.status = end->status;
    result.completed_at = end->completed_at;
    result.error = end->error;
    // Usage reported with the end is preferred; the last update seen during the run stands in when
    // there is none.
    result.usage = end->usage ? end->usage : last_usage;
    // A refused answer turns a completed or interrupted turn into a failed one. A turn that failed
    // by itself keeps its own error.
    if (answered.refusal() && end->status != "failed") {
        result.status = "failed";
        result.error = answered.refusal();
    }
    return result;
}

}  // namespace

Result<RunProjectThreadTurnResult> run_project_thread_turn(const RunProjectThreadTurnInput& input,
                                                           std::int64_t turn_index, const RegisterRun& register_run,
                                                           const Handlers& handlers,
                                                           const CodexThreadKnown& thread_known) {
    return run_on_app_server(input, turn_index, register_run, handlers, RunKind::Turn, thread_known);
}

Result<RunProjectThreadTurnResult> run_project_thread_compaction(const RunProjectThreadTurnInput& input,
                                                                 std::int64_t turn_index,
                                                                 const RegisterRun& register_run,
                                                                 const Handlers& handlers) {
    // The empty callback is skipped by the run; a compaction's thread id comes from the caller, so
    // there is nothing new to announce.
    return run_on_app_server(input, turn_index, register_run, handlers, RunKind::Compaction, {});
}

Result<Json> ActiveProjectThreadRun::steer(const std::string& codex_thread_id, const std::string& expected_turn_id,
                                           const std::string& message) const {
    if (!request_counter || !pending || !stdin_writer || !active_turn_id)
        return Error("thread does not have an active steerable turn");
    std::string id;
    {
        std::lock_guard lock(request_counter->mutex);
        // Reading and incrementing happen under one lock, so concurrent requests get different
        // ids: with the counter at 7, this one becomes "7" and the next "8".
        id = std::to_string(request_counter->value++);
    }
    auto slot = std::make_shared<ResponseSlot>();
    auto response = slot->get_future();
    {
        std::lock_guard lock(pending->mutex);
        // The slot is registered before the request is written; otherwise a fast response could
        // arrive with nobody waiting for it.
        pending->value[id] = slot;
    }
    // True means the slot was still registered and this call removed it. False means that someone
    // else has already taken it.
    auto drop_slot = [&] {
        std::lock_guard lock(pending->mutex);
        return pending->value.erase(id) > 0;
    };
    const Json request{{"id", id},
                       {"method", "turn/steer"},
                       {"params",
                        {{"threadId", codex_thread_id},
                         {"expectedTurnId", expected_turn_id},
                         {"input", Json::array({Json{{"type", "text"}, {"text", message}}})}}}};
    if (auto written = write_message_to(*stdin_writer, request); !written) {
        (void)drop_slot();
        return std::move(written).error();
    }
    // The reader clears the active turn before it fails the requests left waiting: a turn already
    // over here means nobody will route this response.
    bool over = false;
    {
        std::lock_guard lock(active_turn_id->mutex);
        over = !active_turn_id->value;
    }
    // If the slot is already gone, the reader has taken it to answer or fail it, so the wait below
    // ends. If it is still there, it was perhaps registered after the reader had failed the
    // others, and waiting could last forever.
    if (over && drop_slot()) return Error("app-server request channel closed before a response was received");
    // Blocks without a time limit until the reader delivers a response or closes the pending
    // requests.
    return response.get();
}

Status ActiveProjectThreadRun::resolve_approval(const std::string& approval_id, ApprovalResponse response) const {
    std::shared_ptr<DecisionChannel> channel;
    if (approval_senders) {
        // The channel is taken out and erased under one lock, so of two answers to the same
        // approval only one finds it and the other gets "not found". Sending happens after the
        // lock is released.
        std::lock_guard lock(approval_senders->mutex);
        if (auto it = approval_senders->value.find(approval_id); it != approval_senders->value.end()) {
            channel = std::move(it->second);
            approval_senders->value.erase(it);
        }
    }
    if (!channel) return Error(fmt::format("project thread approval not found: {}", approval_id));
    // A failed send means the waiting side is gone. The entry has been removed by then, so a retry
    // with the same id reports "not found".
    if (!channel->send(std::move(response)))
        return Error("approval request channel closed before the response could be delivered");
    return ok_status();
}

}  // namespace quorvane::threads
