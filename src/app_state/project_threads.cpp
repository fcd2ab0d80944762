#include "app_state/project_threads.h"

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include "accounts/codex_accounts.h"
#include "app_state/thread_run_events.h"
#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "db/project_repository.h"
#include "db/project_thread_repository.h"
#include "models/event_names.h"
#include "models/project_records.h"

namespace quorvane {
namespace {

std::atomic<std::uint64_t> g_next_run_owner{1};

using RunRegistry = Guarded<std::map<std::string, ActiveProjectThreadRun>>;

threads::LoginSources login_sources(const AppState& state) {
    return {[codex_home = state.codex_home]() -> Result<std::optional<Json>> {
                auto live = TRY(accounts::current_auth_context(codex_home));
                if (!live) return std::optional<Json>();
                return std::optional<Json>(std::move(live->auth_json));
            },
            [data_dir = state.app_data_dir]() -> Result<std::vector<std::pair<std::string, Json>>> {
                std::vector<std::pair<std::string, Json>> logins;
                for (auto& [id, context] : TRY(accounts::saved_account_contexts(data_dir)))
                    logins.emplace_back(std::move(id), std::move(context.auth_json));
                return logins;
            }};
}

void emit(const AppState& state, const ProjectThreadRuntimeEventEnvelope& e) { emit_project_thread_event(state, e); }

ProjectThreadRuntimeEventEnvelope envelope(const std::string& thread_id, std::int64_t turn_index,
                                           std::string event_type) {
    return project_thread_envelope(thread_id, turn_index, std::move(event_type));
}

bool owns_entry(const AppState& state, const std::string& thread_id, std::uint64_t owner) {
    std::lock_guard lock(state.project_thread_runs->mutex);
    auto it = state.project_thread_runs->value.find(thread_id);
    return it != state.project_thread_runs->value.end() && it->second.owner == owner;
}

// Removes the thread's entry (and its approvals) only while it is the one this send made.
void release_run(const AppState& state, const std::string& thread_id, std::uint64_t owner) {
    {
        std::lock_guard lock(state.project_thread_runs->mutex);
        auto& runs = state.project_thread_runs->value;
        auto it = runs.find(thread_id);
        if (it == runs.end() || it->second.owner != owner) return;
        runs.erase(it);
    }
    std::lock_guard lock(state.pending_approvals->mutex);
    state.pending_approvals->value.erase(thread_id);
}

// A store write of the worker that fails is logged and tried once more: one that stays failed
// would leave a turn or thread "running" with nothing left to settle it.
Status settle_write(std::string_view what, const std::string& thread_id, const std::function<Status()>& write) {
    auto written = write();
    if (written) return written;
    log::error("threads", fmt::format("{} of {} failed, trying again: {}", what, thread_id, written.error().message()));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    written = write();
    if (!written)
        log::error("threads", fmt::format("{} of {} failed: {}", what, thread_id, written.error().message()));
    return written;
}

// A turn that cannot go on ends failed, turn and thread, so no row is left "running". A
// compaction leaves the preview as it was (no message).
Status mark_failed(const Database& db, const std::string& thread_id, std::int64_t turn_index,
                   const std::optional<std::string>& message, const std::string& error) {
    const std::string now = now_stored_timestamp();
    auto turn = settle_write("storing the failed turn", thread_id, [&] {
        return db::project_threads::update_project_thread_turn(db, thread_id, turn_index,
                                                               {std::nullopt, "failed", now, std::nullopt, error});
    });
    auto thread = settle_write("storing the failed thread", thread_id, [&] {
        return db::project_threads::update_project_thread_state(db,
            thread_id, {"failed", std::nullopt, std::nullopt, std::nullopt, message, std::nullopt, now, error});
    });
    return thread ? turn : thread;
}

enum class RunKind { Message, Compaction };

struct TurnJob {
    AppState state;
    RunKind kind = RunKind::Message;
    std::string thread_id;
    std::int64_t turn_index = 0;
    std::uint64_t owner = 0;
    std::shared_ptr<threads::RunControl> control;
    // The preview the thread keeps: the message of a turn; none for a compaction.
    std::optional<std::string> message;
    std::optional<std::string> account_id;
    std::string project_id;
    std::optional<std::string> worktree_id;
    threads::RunProjectThreadTurnInput input;
};

// Stores each notification (bounded as thread_run_events.h says) and emits what was stored.
Status on_notification(const TurnJob& job, RunEventRecorder& recorder, const std::string& method, const Json& params) {
    TRY_STATUS(recorder.record(method, params));
    if (method == "turn/started") {
        const Json* turn = json_member(params, "turn");
        auto turn_id = turn ? json_string(*turn, "id") : std::nullopt;
        if (auto updated = db::project_threads::update_project_thread_turn(job.state.database,
                job.thread_id, job.turn_index, {turn_id, "running", std::nullopt, std::nullopt, std::nullopt});
            !updated)
            log::error("threads", fmt::format("turn id of turn {} of {} not stored: {}", job.turn_index, job.thread_id,
                                             updated.error().message()));
    }
    return ok_status();
}

// Whether the run's child still runs (a child that ended is reaped here).
bool child_running(const std::shared_ptr<threads::SharedChild>& child) {
    if (!child) return true;
    std::lock_guard lock(child->mutex);
    if (!child->process) return false;
    auto state = child->process->wait_for(std::chrono::milliseconds(0));
    return state && !state->has_value();
}

// Records the request, shows it to the page and waits for the user's decision (or the decline of
// an interruption); the decision's sender is in place before the page can see the request.
Result<Json> on_approval(const TurnJob& job, RunEventRecorder& recorder, const std::optional<ActiveProjectThreadRun>& live,
                         const std::string& method, const Json& params) {
    // A request still in the pipe of a killed child: the page must not see it after the interrupt.
    if (job.control && job.control->interrupted) return Error("Interrupted by user.");
    auto record = TRY(threads::build_project_thread_approval_request(job.thread_id, job.turn_index, method, params,
                                                                      now_stored_timestamp()));
    {
        std::lock_guard lock(job.state.pending_approvals->mutex);
        job.state.pending_approvals->value[job.thread_id][record.id] = record;
    }
    auto channel = std::make_shared<threads::DecisionChannel>();
    const auto senders = live ? live->approval_senders : nullptr;
    if (senders) {
        std::lock_guard lock(senders->mutex);
        senders->value[record.id] = channel;
    }
    auto drop_sender = [&] {
        channel->close();
        if (!senders) return;
        std::lock_guard lock(senders->mutex);
        if (auto it = senders->value.find(record.id); it != senders->value.end() && it->second == channel)
            senders->value.erase(it);
    };
    auto arrival = recorder.store_event(method, params);
    if (!arrival) {
        drop_sender();
        return std::move(arrival).error();
    }
    auto asked = envelope(job.thread_id, job.turn_index, method);
    asked.row = std::move(arrival).value();
    asked.approval_request = record;
    asked.status = "awaiting_approval";
    emit(job.state, asked);

    // A child that died meanwhile will never read the reply: the run ends instead of waiting on.
    const auto child = live ? live->child : nullptr;
    auto decision = channel->wait([&child] { return child_running(child); });
    if (!decision) {
        drop_sender();
        return Error("approval response channel closed before a decision was provided");
    }
    Json reply = TRY(threads::project_thread_approval_response_payload(method, params, decision->decision,
                                                                         decision->scope));
    {
        std::lock_guard lock(job.state.pending_approvals->mutex);
        if (auto it = job.state.pending_approvals->value.find(job.thread_id);
            it != job.state.pending_approvals->value.end())
            it->second.erase(record.id);
    }
    auto resolution = TRY(recorder.store_event("thread.approval.resolved",
                                               Json{{"approvalId", record.id},
                                                    {"decision", decision->decision},
                                                    {"scope", decision->scope ? Json(*decision->scope) : Json(nullptr)}}));
    auto resolved = envelope(job.thread_id, job.turn_index, "thread.approval.resolved");
    resolved.row = std::move(resolution);
    resolved.resolved_approval_id = record.id;
    // After an interruption the thread is "interrupted"; a late resolution must not say otherwise.
    if (!(job.control && job.control->interrupted)) resolved.status = "running";
    emit(job.state, resolved);
    return reply;
}

void run_turn_worker(TurnJob job) {
    const Database& db = job.state.database;
    RunEventRecorder recorder(db, job.thread_id, job.turn_index,
                              [&job](const std::string& event_type, ProjectThreadTimelineRow row) {
                                  auto e = envelope(job.thread_id, job.turn_index, event_type);
                                  e.row = std::move(row);
                                  emit(job.state, e);
                              });
    std::optional<ActiveProjectThreadRun> live;
    const threads::Handlers handlers{
        [&](const std::string& method, const Json& params) { return on_notification(job, recorder, method, params); },
        [&](const std::string& method, const Json& params) { return on_approval(job, recorder, live, method, params); }};
    // The conversation Codex started is the thread's from this moment, whatever becomes of the turn.
    auto thread_known = [&job](const std::string& codex_thread_id) {
        if (job.input.codex_thread_id == codex_thread_id) return;
        (void)settle_write("storing the Codex thread", job.thread_id, [&] {
            return db::project_threads::set_project_thread_codex_thread_id(job.state.database, job.thread_id,
                                                                           codex_thread_id);
        });
    };
    auto register_run = [&](const ActiveProjectThreadRun& run) {
        live = run;
        live->owner = job.owner;
        live->control = job.control;
        bool cancelled = false;
        {
            std::lock_guard lock(job.state.project_thread_runs->mutex);
            // Read under the registry's lock, where an interrupt sets it: either the interrupt
            // finds this child or this child finds the interrupt.
            cancelled = job.control && job.control->interrupted;
            job.state.project_thread_runs->value[job.thread_id] = *live;
        }
        if (cancelled && run.child) run.child->kill_group();
    };
    const bool compaction = job.kind == RunKind::Compaction;

    // The login is resolved again before every child: a deleted account stops here.
    Result<threads::RunProjectThreadTurnResult> outcome = Error("turn not started");
    auto login = resolve_project_thread_account_context(job.state, job.account_id);
    bool child_ran = false;
    if (job.control && job.control->interrupted) {
        outcome = Error("Interrupted by user.");
    } else if (!login) {
        outcome = std::move(login).error();
    } else if (auto prepared = threads::ensure_codex_home_with_auth(job.input.codex_home, login->login); !prepared) {
        outcome = std::move(prepared).error();
    } else {
        outcome = compaction ? threads::run_project_thread_compaction(job.input, job.turn_index, register_run, handlers)
                             : threads::run_project_thread_turn(job.input, job.turn_index, register_run, handlers,
                                                                thread_known);
        child_ran = true;
    }
    recorder.finish();

    // What follows every child: tokens Codex refreshed in the copy go back to the account they came
    // from (which must not keep a refresh token the refresh has spent), and the home's rollouts
    // are captured.
    auto after_child = [&] {
        if (child_ran)
            if (auto written = threads::write_back_refreshed_login(job.input.codex_home, *login, job.state.app_data_dir,
                                                                   job.state.codex_home);
                !written)
                log::error("threads", fmt::format("login write-back from {} failed: {}", job.input.codex_home,
                                                 written.error().message()));
        if (auto synced = threads::sync_codex_home_to_sessions(db, job.input.codex_home, job.project_id, job.worktree_id);
            !synced)
            log::error("threads", fmt::format("rollout capture of {} failed: {}", job.input.codex_home,
                                             synced.error().message()));
    };

    // Decided under the registry's lock, where an interrupt looks: either it settled this run
    // already, or it finds the run settling and leaves it be.
    bool interrupted = false;
    {
        std::lock_guard lock(job.state.project_thread_runs->mutex);
        interrupted = job.control && job.control->interrupted;
        if (job.control && !interrupted) job.control->settling = true;
    }
    // Only this run's own writes, storing "running" while the interrupt wrote "interrupted", leave
    // the turn or the thread running: the turn's start is put back, and so is the thread, unless a
    // new run has taken the thread over since. No notification is read any more from here on.
    if (interrupted) {
        (void)settle_write("storing the interrupted turn", job.thread_id, [&] {
            return db::project_threads::interrupt_running_project_thread_turn(db, job.thread_id, job.turn_index,
                                                                              "Interrupted by user.");
        });
        if (auto now = db::project_threads::get_project_thread_summary(db, job.thread_id);
            now && *now && (*now)->status == "running" && owns_entry(job.state, job.thread_id, job.owner))
            (void)settle_write("storing the interrupted thread", job.thread_id,
                               [&] { return write_interrupted_state(db, job.thread_id, job.turn_index); });
        after_child();
        release_run(job.state, job.thread_id, job.owner);
        return;
    }
    after_child();

    auto final_event = envelope(job.thread_id, job.turn_index, "thread.failed");
    // What could not be stored of an ended run turns into its failure, where that can be written.
    std::optional<std::string> unsettled;
    if (outcome) {
        const auto& r = *outcome;
        auto turn = settle_write("storing the turn's end", job.thread_id, [&] {
            return db::project_threads::update_project_thread_turn(
                db, job.thread_id, job.turn_index, {r.turn_id, r.status, r.completed_at, r.usage, r.error});
        });
        const std::string status = r.status == "completed" ? "idle" : r.status;
        if (compaction) {
            const std::int64_t at = db::project_threads::next_project_thread_sequence(db, job.thread_id).value_or(0);
            (void)settle_write("storing the compaction's end", job.thread_id, [&]() -> Status {
                (void)TRY(db::project_threads::insert_project_thread_runtime_event(db,
                    job.thread_id, job.turn_index, at, "thread.compacted",
                    Json{{"status", r.status}, {"turnId", r.turn_id ? Json(*r.turn_id) : Json(nullptr)}}));
                return ok_status();
            });
        }
        auto thread = settle_write("storing the thread's state", job.thread_id, [&] {
            return db::project_threads::update_project_thread_state(
                db, job.thread_id,
                {status, r.codex_thread_id, r.thread_name, r.model_provider, job.message, std::nullopt, r.completed_at, r.error});
        });
        final_event.event_type = compaction ? "thread.compacted" : "thread." + status;
        final_event.status = status;
        final_event.error = r.error;
        if (!turn || !thread)
            unsettled = fmt::format("the end of the turn could not be stored: {}",
                                    (!turn ? turn : thread).error().message());
    } else {
        unsettled = outcome.error().message();
        log::error("threads", fmt::format("turn {} of {} failed: {}", job.turn_index, job.thread_id, *unsettled));
    }
    if (unsettled) {
        (void)mark_failed(db, job.thread_id, job.turn_index, job.message, *unsettled);
        final_event.event_type = "thread.failed";
        final_event.status = "failed";
        final_event.error = *unsettled;
    }
    // Out of the registry before the page hears of the end, so its next message is not refused.
    release_run(job.state, job.thread_id, job.owner);
    final_event.emitted_at = now_stored_timestamp();
    emit(job.state, final_event);
}

}  // namespace

Result<threads::AccountContext> resolve_project_thread_account_context(const AppState& state,
                                                                       const std::optional<std::string>& account_id) {
    return threads::resolve_account_context(account_id, login_sources(state));
}

namespace {

struct RunStart {
    RunKind kind;
    std::string text;                    // the turn's input text
    std::optional<std::string> preview;  // what the thread's preview becomes
    std::string_view busy;               // the refusal while another run holds the thread
    std::string_view missing;            // the thread vanished after the start
};

// Reserves the thread, writes the running turn and thread, and hands the run to its worker.
Result<ProjectThreadSummary> start_thread_run(AppState& state, const ProjectThreadSummary& thread,
                                              const RunStart& start) {
    const std::string& thread_id = thread.id;
    // Reserved under one lock hold: a second start before the child runs finds it taken.
    const std::uint64_t owner = g_next_run_owner.fetch_add(1);
    auto control = std::make_shared<threads::RunControl>();
    {
        std::lock_guard lock(state.project_thread_runs->mutex);
        auto& runs = state.project_thread_runs->value;
        // An interrupted run is over (its child is killed) though its worker may still be capturing
        // the home: the thread is the user's again, and this run takes its entry.
        if (auto it = runs.find(thread_id); it != runs.end() && !(it->second.control && it->second.control->interrupted))
            return Error(std::string(start.busy));
        ActiveProjectThreadRun reservation;
        reservation.owner = owner;
        reservation.control = control;
        reservation.turn_index = -1;  // no turn row yet
        runs.insert_or_assign(thread_id, std::move(reservation));
    }

    std::optional<std::int64_t> turn_index;
    auto fail = [&](Error error) -> Error {
        if (turn_index) (void)mark_failed(state.database, thread_id, *turn_index, start.preview, error.message());
        release_run(state, thread_id, owner);
        return error;
    };

    auto defaults = db::project_threads::get_project_thread_defaults(state.database, thread.project_id);
    if (!defaults) return fail(std::move(defaults).error());
    auto index = db::project_threads::next_project_thread_turn_index(state.database, thread_id);
    if (!index) return fail(std::move(index).error());
    if (auto inserted = db::project_threads::insert_project_thread_turn(state.database, thread_id, *index, start.text,
                                                                        "running"); !inserted)
        return fail(std::move(inserted).error());
    turn_index = *index;
    // The reservation learns its turn, so a lookup while the child starts sees which one runs.
    {
        std::lock_guard lock(state.project_thread_runs->mutex);
        if (auto it = state.project_thread_runs->value.find(thread_id);
            it != state.project_thread_runs->value.end() && it->second.owner == owner)
            it->second.turn_index = *index;
    }
    if (auto updated = db::project_threads::update_project_thread_state(state.database,
            thread_id, {"running", thread.codex_thread_id, thread.title, thread.model_provider, start.preview,
                        now_stored_timestamp(), std::nullopt, std::nullopt});
        !updated)
        return fail(std::move(updated).error());

    TurnJob job;
    job.state = state.clone();
    job.kind = start.kind;
    job.thread_id = thread_id;
    job.turn_index = *index;
    job.owner = owner;
    job.control = control;
    job.message = start.preview;
    job.account_id = thread.account_id;
    job.project_id = thread.project_id;
    job.worktree_id = thread.worktree_id;
    auto& in = job.input;
    in.codex_home = thread.codex_home_path;
    in.cwd = thread.cwd;
    in.text = start.text;
    in.codex_thread_id = thread.codex_thread_id;
    in.model = thread.model ? thread.model : defaults->model;
    in.approval_policy = thread.approval_policy.value_or(defaults->approval_policy);
    in.sandbox_mode = thread.sandbox_mode.value_or(defaults->sandbox_mode);
    in.web_search_mode = thread.web_search_mode.value_or(defaults->web_search_mode);
    in.reasoning_effort = thread.reasoning_effort ? thread.reasoning_effort : defaults->reasoning_effort;
    if (start.kind == RunKind::Message) in.developer_instructions = defaults->instructions_text;
    in.app_version = state.app_version;
    try {
        std::thread(run_turn_worker, std::move(job)).detach();
    } catch (const std::system_error& e) {
        return fail(Error(e.what()).context("failed to start the turn worker"));
    }

    auto after = TRY(db::project_threads::get_project_thread_summary(state.database, thread_id));
    if (!after) return Error(std::string(start.missing));
    return std::move(*after);
}

}  // namespace

bool project_thread_has_live_run(const AppState& state, const std::string& thread_id) {
    std::lock_guard lock(state.project_thread_runs->mutex);
    auto it = state.project_thread_runs->value.find(thread_id);
    return it != state.project_thread_runs->value.end() && !(it->second.control && it->second.control->interrupted);
}

Result<ProjectThreadSummary> send_project_thread_message(AppState& state, const std::string& thread_id,
                                                         const std::string& message) {
    auto found = TRY(db::project_threads::get_project_thread_summary(state.database, thread_id));
    if (!found) return Error(fmt::format("project thread not found: {}", thread_id));
    return start_thread_run(state, *found,
                            {RunKind::Message, message, message, "project thread already has a running turn",
                             "project thread missing after send"});
}

Result<ProjectThreadSummary> compact_project_thread(AppState& state, const std::string& thread_id) {
    auto found = TRY(db::project_threads::get_project_thread_summary(state.database, thread_id));
    if (!found) return Error(fmt::format("project thread not found: {}", thread_id));
    constexpr std::string_view kBusy = "project thread cannot be compacted while another turn is running";
    if (found->status == "running") return Error(std::string(kBusy));
    if (!found->codex_thread_id) return Error("project thread cannot be compacted before its first Codex turn");
    // The preview is written back as it is: a compaction is no message of the user's.
    return start_thread_run(state, *found,
                            {RunKind::Compaction, "Compact thread history", found->preview, kBusy,
                             "project thread missing after compaction start"});
}

Status write_interrupted_state(const Database& db, const std::string& thread_id, std::int64_t turn_index) {
    const std::string now = now_stored_timestamp();
    if (turn_index >= 0)
        TRY_STATUS(db::project_threads::update_project_thread_turn(
            db, thread_id, turn_index, {std::nullopt, "interrupted", now, std::nullopt, "Interrupted by user."}));
    return db::project_threads::update_project_thread_state(
        db, thread_id,
        {"interrupted", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, now, "Interrupted by user."});
}

void emit_project_thread_event(const AppState& state, const ProjectThreadRuntimeEventEnvelope& envelope) {
    if (state.app_handle) state.app_handle->emit(events::kProjectThreadRuntimeEvent, OrderedJson(envelope));
}

ProjectThreadRuntimeEventEnvelope project_thread_envelope(const std::string& thread_id,
                                                          std::optional<std::int64_t> turn_index,
                                                          std::string event_type) {
    ProjectThreadRuntimeEventEnvelope e;
    e.thread_id = thread_id;
    e.turn_index = turn_index;
    e.event_type = std::move(event_type);
    e.emitted_at = now_stored_timestamp();
    return e;
}

Result<ProjectThreadSummary> create_project_thread(AppState& state, const ProjectThreadCreation& input) {
    auto project = TRY(db::projects::get_managed_project(state.database, input.project_id));
    if (!project) return Error(fmt::format("managed project not found: {}", input.project_id));
    std::optional<ProjectWorktreeRecord> worktree;
    if (input.worktree_id) {
        worktree = TRY(db::projects::get_project_worktree(state.database, *input.worktree_id));
        // Only a live worktree of this very project: another project's folder would run the
        // thread where the project's settings and sessions do not belong.
        if (!worktree || worktree->project_id != project->id || worktree->is_archived)
            return Error(fmt::format("worktree not found: {}", *input.worktree_id));
    }
    const ProjectThreadDefaults defaults = TRY(db::project_threads::get_project_thread_defaults(
        state.database, project->id));
    const auto account = TRY(resolve_project_thread_account_context(
        state, input.account_id ? input.account_id : defaults.account_id));
    const auto home = TRY(threads::app_managed_codex_home(state.app_data_dir, project->id, account.account_id));
    TRY_STATUS(threads::ensure_codex_home_with_auth(home, account.login));

    NewProjectThread row;
    row.project_id = project->id;
    row.worktree_id = input.worktree_id;
    row.account_id = account.account_id;
    row.title = input.title;
    row.repo_target_mode = input.repo_target_mode.value_or(defaults.repo_target_mode);
    row.cwd = worktree ? worktree->path : project->canonical_repo_root;
    row.codex_home_path = home.string();
    row.model = input.model ? input.model : defaults.model;
    row.approval_policy = input.approval_policy.value_or(defaults.approval_policy);
    row.sandbox_mode = input.sandbox_mode.value_or(defaults.sandbox_mode);
    row.web_search_mode = input.web_search_mode.value_or(defaults.web_search_mode);
    row.reasoning_effort = input.reasoning_effort ? input.reasoning_effort : defaults.reasoning_effort;
    row.source_kind = "hosted";
    row.preview = input.initial_prompt;
    ProjectThreadSummary created = TRY(db::project_threads::create_project_thread(state.database, row));

    if (input.initial_prompt && !trim(*input.initial_prompt).empty())
        (void)TRY(send_project_thread_message(state, created.id, *input.initial_prompt));
    return created;
}

Result<ProjectThreadDetail> get_project_thread_detail(const AppState& state, const std::string& thread_id) {
    ProjectThreadDetail detail = TRY(db::project_threads::get_project_thread_detail(state.database, thread_id));
    std::lock_guard lock(state.pending_approvals->mutex);
    if (auto it = state.pending_approvals->value.find(thread_id); it != state.pending_approvals->value.end())
        for (const auto& [id, request] : it->second) detail.pending_approvals.emplace_back(request);
    return detail;
}

}  // namespace quorvane
