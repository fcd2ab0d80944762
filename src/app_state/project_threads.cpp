#include "app_state/project_threads.h"

#include <atomic>
#include <system_error>
#include <thread>

#include "accounts/codex_accounts.h"
#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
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

void emit(const AppState& state, const ProjectThreadRuntimeEventEnvelope& envelope) {
    if (state.app_handle) state.app_handle->emit(kProjectThreadRuntimeEvent, OrderedJson(envelope));
}

ProjectThreadRuntimeEventEnvelope envelope(const std::string& thread_id, std::int64_t turn_index,
                                           std::string event_type) {
    ProjectThreadRuntimeEventEnvelope e;
    e.thread_id = thread_id;
    e.turn_index = turn_index;
    e.event_type = std::move(event_type);
    e.emitted_at = now_stored_timestamp();
    return e;
}

// Removes the thread's entry only while it is the one this send made.
void release_run(const AppState& state, const std::string& thread_id, std::uint64_t owner) {
    {
        std::lock_guard lock(state.project_thread_runs->mutex);
        auto& runs = state.project_thread_runs->value;
        if (auto it = runs.find(thread_id); it != runs.end() && it->second.owner == owner) runs.erase(it);
    }
    std::lock_guard lock(state.pending_approvals->mutex);
    state.pending_approvals->value.erase(thread_id);
}

// A turn that cannot go on ends failed, turn and thread, so no row is left "running".
void mark_failed(const Database& db, const std::string& thread_id, std::int64_t turn_index,
                 const std::string& message, const std::string& error) {
    const std::string now = now_stored_timestamp();
    (void)db.update_project_thread_turn(thread_id, turn_index, {std::nullopt, "failed", now, std::nullopt, error});
    (void)db.update_project_thread_state(thread_id, {"failed", std::nullopt, std::nullopt, std::nullopt, message,
                                                     std::nullopt, now, error});
}

struct TurnJob {
    AppState state;
    std::string thread_id;
    std::int64_t turn_index = 0;
    std::uint64_t owner = 0;
    std::string message;
    std::optional<std::string> account_id;
    std::string project_id;
    std::optional<std::string> worktree_id;
    threads::RunProjectThreadTurnInput input;
};

// Stores each notification as a runtime event (and its item), then emits it. One notification
// takes one sequence number, or two when it carries an item.
Status on_notification(const TurnJob& job, std::optional<db::Connection>& writer, std::int64_t& sequence,
                       const std::string& method, const Json& params) {
    const Database& db = job.state.database;
    auto row = TRY(writer ? Database::insert_project_thread_runtime_event(*writer, job.thread_id, job.turn_index,
                                                                          sequence, method, params)
                          : db.insert_project_thread_runtime_event(job.thread_id, job.turn_index, sequence, method,
                                                                   params));
    ++sequence;
    if (method == "turn/started") {
        const Json* turn = json_member(params, "turn");
        auto turn_id = turn ? json_string(*turn, "id") : std::nullopt;
        (void)db.update_project_thread_turn(job.thread_id, job.turn_index,
                                            {turn_id, "running", std::nullopt, std::nullopt, std::nullopt});
    }
    if (const Json* item = json_member(params, "item"); item && item->is_object()) {
        const auto kind = json_string(*item, "type").value_or("item");
        const auto item_id = json_string(*item, "id");
        (void)(writer ? Database::insert_project_thread_item(*writer, job.thread_id, job.turn_index, sequence, kind,
                                                             item_id, *item, std::nullopt)
                      : db.insert_project_thread_item(job.thread_id, job.turn_index, sequence, kind, item_id, *item,
                                                      std::nullopt));
        ++sequence;
    }
    auto e = envelope(job.thread_id, job.turn_index, method);
    e.row = std::move(row);
    emit(job.state, e);
    return ok_status();
}

void run_turn_worker(TurnJob job) {
    const Database& db = job.state.database;
    std::int64_t sequence = db.next_project_thread_sequence(job.thread_id).value_or(0);
    // Without its own connection the run still stores, one connection per write.
    std::optional<db::Connection> writer;
    if (auto conn = db.connect_project_thread_writer()) writer.emplace(std::move(conn).value());
    const threads::Handlers handlers{
        [&](const std::string& method, const Json& params) {
            return on_notification(job, writer, sequence, method, params);
        },
        // Approvals reach the page once it can answer them; until then every request is declined.
        [](const std::string& method, const Json&) -> Result<Json> {
            if (method == "item/permissions/requestApproval") return Json{{"permissions", Json::object()}, {"scope", "turn"}};
            return Json{{"decision", "decline"}};
        }};
    auto register_run = [&](const ActiveProjectThreadRun& run) {
        std::lock_guard lock(job.state.project_thread_runs->mutex);
        ActiveProjectThreadRun entry = run;
        entry.owner = job.owner;
        job.state.project_thread_runs->value[job.thread_id] = std::move(entry);
    };

    // The login is resolved again before every child: a deleted account stops here.
    Result<threads::RunProjectThreadTurnResult> outcome = Error("turn not started");
    auto login = resolve_project_thread_account_context(job.state, job.account_id);
    if (!login) {
        outcome = std::move(login).error();
    } else if (auto prepared = threads::ensure_codex_home_with_auth(job.input.codex_home, login->login); !prepared) {
        outcome = std::move(prepared).error();
    } else {
        outcome = threads::run_project_thread_turn(job.input, job.turn_index, register_run, handlers);
        // Codex may have refreshed the copy's tokens; the account it came from must not keep a
        // refresh token the refresh has spent.
        if (auto written = threads::write_back_refreshed_login(job.input.codex_home, *login, job.state.app_data_dir,
                                                               job.state.codex_home);
            !written)
            log::error("threads", fmt::format("login write-back from {} failed: {}", job.input.codex_home,
                                             written.error().message()));
    }

    if (auto synced = threads::sync_codex_home_to_sessions(db, job.input.codex_home, job.project_id, job.worktree_id);
        !synced)
        log::error("threads", fmt::format("rollout capture of {} failed: {}", job.input.codex_home,
                                         synced.error().message()));

    auto final_event = envelope(job.thread_id, job.turn_index, "thread.failed");
    if (outcome) {
        const auto& r = *outcome;
        (void)db.update_project_thread_turn(job.thread_id, job.turn_index,
                                            {r.turn_id, r.status, r.completed_at, r.usage, r.error});
        const std::string status = r.status == "completed" ? "idle" : r.status;
        (void)db.update_project_thread_state(job.thread_id, {status, r.codex_thread_id, r.thread_name, r.model_provider,
                                                             job.message, std::nullopt, r.completed_at, r.error});
        final_event.event_type = "thread." + status;
        final_event.status = status;
        final_event.error = r.error;
    } else {
        const std::string message = outcome.error().message();
        log::error("threads", fmt::format("turn {} of {} failed: {}", job.turn_index, job.thread_id, message));
        mark_failed(db, job.thread_id, job.turn_index, job.message, message);
        final_event.status = "failed";
        final_event.error = message;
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

Result<ProjectThreadSummary> send_project_thread_message(AppState& state, const std::string& thread_id,
                                                         const std::string& message) {
    auto found = TRY(state.database.get_project_thread_summary(thread_id));
    if (!found) return Error(fmt::format("project thread not found: {}", thread_id));
    const ProjectThreadSummary thread = std::move(*found);

    // Reserved under one lock hold: a second send before the child starts finds it taken.
    const std::uint64_t owner = g_next_run_owner.fetch_add(1);
    {
        std::lock_guard lock(state.project_thread_runs->mutex);
        auto& runs = state.project_thread_runs->value;
        if (runs.count(thread_id)) return Error("project thread already has a running turn");
        ActiveProjectThreadRun reservation;
        reservation.owner = owner;
        runs.emplace(thread_id, std::move(reservation));
    }

    std::optional<std::int64_t> turn_index;
    auto fail = [&](Error error) -> Error {
        if (turn_index) mark_failed(state.database, thread_id, *turn_index, message, error.message());
        release_run(state, thread_id, owner);
        return error;
    };

    auto defaults = state.database.get_project_thread_defaults(thread.project_id);
    if (!defaults) return fail(std::move(defaults).error());
    auto index = state.database.next_project_thread_turn_index(thread_id);
    if (!index) return fail(std::move(index).error());
    if (auto inserted = state.database.insert_project_thread_turn(thread_id, *index, message, "running"); !inserted)
        return fail(std::move(inserted).error());
    turn_index = *index;
    // The reservation learns its turn, so a lookup while the child starts sees which one runs.
    {
        std::lock_guard lock(state.project_thread_runs->mutex);
        if (auto it = state.project_thread_runs->value.find(thread_id);
            it != state.project_thread_runs->value.end() && it->second.owner == owner)
            it->second.turn_index = *index;
    }
    if (auto updated = state.database.update_project_thread_state(
            thread_id, {"running", thread.codex_thread_id, thread.title, thread.model_provider, message,
                        now_stored_timestamp(), std::nullopt, std::nullopt});
        !updated)
        return fail(std::move(updated).error());

    TurnJob job;
    job.state = state.clone();
    job.thread_id = thread_id;
    job.turn_index = *index;
    job.owner = owner;
    job.message = message;
    job.account_id = thread.account_id;
    job.project_id = thread.project_id;
    job.worktree_id = thread.worktree_id;
    auto& in = job.input;
    in.codex_home = thread.codex_home_path;
    in.cwd = thread.cwd;
    in.text = message;
    in.codex_thread_id = thread.codex_thread_id;
    in.model = thread.model ? thread.model : defaults->model;
    in.approval_policy = thread.approval_policy.value_or(defaults->approval_policy);
    in.sandbox_mode = thread.sandbox_mode.value_or(defaults->sandbox_mode);
    in.web_search_mode = thread.web_search_mode.value_or(defaults->web_search_mode);
    in.reasoning_effort = thread.reasoning_effort ? thread.reasoning_effort : defaults->reasoning_effort;
    in.developer_instructions = defaults->instructions_text;
    in.app_version = state.app_version;
    try {
        std::thread(run_turn_worker, std::move(job)).detach();
    } catch (const std::system_error& e) {
        return fail(Error(e.what()).context("failed to start the turn worker"));
    }

    auto after = TRY(state.database.get_project_thread_summary(thread_id));
    if (!after) return Error("project thread missing after send");
    return std::move(*after);
}

Result<ProjectThreadSummary> create_project_thread(AppState& state, const ProjectThreadCreation& input) {
    auto project = TRY(state.database.get_managed_project(input.project_id));
    if (!project) return Error(fmt::format("managed project not found: {}", input.project_id));
    std::optional<ProjectWorktreeRecord> worktree;
    if (input.worktree_id) {
        worktree = TRY(state.database.get_project_worktree(*input.worktree_id));
        // Only a live worktree of this very project: another project's folder would run the
        // thread where the project's settings and sessions do not belong.
        if (!worktree || worktree->project_id != project->id || worktree->is_archived)
            return Error(fmt::format("worktree not found: {}", *input.worktree_id));
    }
    const ProjectThreadDefaults defaults = TRY(state.database.get_project_thread_defaults(project->id));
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
    ProjectThreadSummary created = TRY(state.database.create_project_thread(row));

    if (input.initial_prompt && !trim(*input.initial_prompt).empty())
        (void)TRY(send_project_thread_message(state, created.id, *input.initial_prompt));
    return created;
}

Result<ProjectThreadDetail> get_project_thread_detail(const AppState& state, const std::string& thread_id) {
    // Pending approvals join the detail once turns can wait for them.
    return state.database.get_project_thread_detail(thread_id);
}

}  // namespace quorvane
