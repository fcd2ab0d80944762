/*
 * Carries out the thread operations that start no turn: fork, rename, archive, listing and import.
 * Those that change a Codex conversation make one short call in the thread's managed home, with
 * its login put there beforehand and refreshed tokens taken back afterwards. Codex is changed
 * before the store, so a refused call leaves the stored thread as it was. A thread without a Codex
 * id is renamed or archived in the store alone, but cannot be forked. Import works differently: it
 * copies a conversation from the user's own Codex home into a managed one and builds a thread
 * around the copy.
 */
#include "app_state/thread_operations.h"

#include <fmt/format.h>

#include "app_state/project_threads.h"
#include "core/log.h"
#include "core/text.h"
#include "core/working_directory.h"
#include "db/project_repository.h"
#include "db/project_thread_repository.h"
#include "models/project_records.h"
#include "projects/worktree_lifecycle.h"
#include "threads/external_threads.h"
#include "threads/managed_home.h"
#include "threads/one_shot.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Turns an absent row into an error, so callers can use the summary without a check of their own.
Result<ProjectThreadSummary> read_thread(const AppState& state, const std::string& thread_id) {
    auto found = TRY(db::project_threads::get_project_thread_summary(state.database, thread_id));
    if (!found) return Error(fmt::format("project thread not found: {}", thread_id));
    return std::move(*found);
}

threads::OneShotOptions one_shot_options(const AppState& state, OneShotDeadline deadline) {
    return threads::OneShotOptions{state.app_version, deadline.value};
}

// The thread's login is resolved and written into its home before the child starts (a deleted
// account stops here), and tokens the child refreshed go back to where the login came from.
template <typename Call>
auto with_thread_login(const AppState& state, const ProjectThreadSummary& thread, Call&& call) -> decltype(call()) {
    const auto login = TRY(resolve_project_thread_account_context(state, thread.account_id));
    TRY_STATUS(threads::ensure_codex_home_with_auth(thread.codex_home_path, login.login));
    // The result is held instead of returned early on failure: a child whose call failed may still
    // have refreshed its tokens, and these have to reach the saved login. A failed write-back is
    // logged and leaves the result unchanged, since the call itself is already over.
    auto result = call();
    if (auto written = threads::write_back_refreshed_login(thread.codex_home_path, login, state.app_data_dir,
                                                           state.codex_home);
        !written)
        log::error("threads", fmt::format("login write-back from {} failed: {}", thread.codex_home_path,
                                         written.error().message()));
    return result;
}

Result<ProjectThreadSummary> set_archived(const AppState& state, const std::string& thread_id, bool archived,
                                          OneShotDeadline deadline) {
    const ProjectThreadSummary thread = TRY(read_thread(state, thread_id));
    // A thread without a Codex id has nothing for Codex to archive, so just its row changes.
    // Otherwise Codex goes first, and an error there returns before the row is touched.
    if (thread.codex_thread_id) {
        const auto options = one_shot_options(state, deadline);
        TRY_STATUS(with_thread_login(state, thread, [&]() -> Status {
            if (archived) return threads::archive_thread(thread.codex_home_path, *thread.codex_thread_id, options);
            (void)TRY(threads::unarchive_thread(thread.codex_home_path, *thread.codex_thread_id, options));
            // The value of the unarchive call is not needed; both branches have to end in a
            // Status.
            return ok_status();
        }));
    }
    return db::project_threads::set_project_thread_archived(state.database, thread_id, archived);
}

// Where a thread is to live: its project and, if one was asked for, a worktree checked to belong
// to it.
struct ProjectPlace {
    ManagedProjectSummary project;
    std::optional<ProjectWorktreeRecord> worktree;
};

// Only a live worktree of this very project: another project's folder would put the thread
// where the project's settings and sessions do not belong.
Result<ProjectPlace> project_place(const AppState& state, const std::string& project_id,
                                   const std::optional<std::string>& worktree_id) {
    auto project = TRY(db::projects::get_managed_project(state.database, project_id));
    if (!project) return Error(fmt::format("managed project not found: {}", project_id));
    ProjectPlace place{std::move(*project), std::nullopt};
    if (worktree_id) {
        place.worktree = TRY(db::projects::get_project_worktree(state.database, *worktree_id));
        // An unknown id, another project's worktree and an archived one all give the same message.
        if (!place.worktree || place.worktree->project_id != place.project.id || place.worktree->is_archived)
            return Error(fmt::format("worktree not found: {}", *worktree_id));
    }
    return place;
}

// The first line of a prompt, at most 100 characters with the ellipsis.
std::optional<std::string> title_from_prompt(const std::optional<std::string>& prompt) {
    if (!prompt) return std::nullopt;
    // Without a line feed, find() gives npos and the whole prompt is taken. "Fix login\nIt fails"
    // gives "Fix login"; a prompt whose first line is blank gives no title, even if text follows.
    const std::string_view line = trim(std::string_view(*prompt).substr(0, prompt->find('\n')));
    if (line.empty()) return std::nullopt;
    // The limit of 99 leaves room for the ellipsis as the hundredth character.
    return preview_with_ellipsis(line, 99);
}

}  // namespace

// Codex forks the conversation first; then the new row, the copied history and a marker event are
// stored, and the fork's Codex id is entered last. The first failure ends the operation.
Result<ProjectThreadSummary> fork_project_thread(const AppState& state, const std::string& thread_id,
                                                 const std::optional<std::string>& title, OneShotDeadline deadline) {
    const ProjectThreadSummary source = TRY(read_thread(state, thread_id));
    // A turn that is starting has its registry entry before its stored status says so.
    if (source.status == "running" || project_thread_has_live_run(state, thread_id))
        return Error("project thread cannot be forked while a turn is running");
    if (!source.codex_thread_id) return Error("project thread cannot be forked before its first Codex turn");
    const ProjectThreadDefaults defaults = TRY(db::project_threads::get_project_thread_defaults(
        state.database, source.project_id));

    threads::ForkThreadRequest request;
    request.codex_thread_id = *source.codex_thread_id;
    request.cwd = source.cwd;
    request.title = title;
    // The project's default model fills in for Codex when the source names none; the stored row
    // below keeps the field unset, as in the source.
    request.model = source.model ? source.model : defaults.model;
    request.approval_policy = source.approval_policy;
    request.sandbox_mode = source.sandbox_mode;
    request.developer_instructions = defaults.instructions_text;
    const auto options = one_shot_options(state, deadline);
    // Runs in the source's home, because the conversation to fork is kept there. The fork is
    // created in that home too, which is why the new row takes over the same home path.
    const Json forked = TRY(with_thread_login(
        state, source, [&] { return threads::fork_thread(source.codex_home_path, request, options); }));

    const Json* thread = json_member(forked, "thread");
    if (!thread) return Error("thread/fork response did not include the new thread");
    const auto fork_id = json_string(*thread, "id");
    // Without an id the fork could not be continued later, so this returns before a row is stored.
    if (!fork_id) return Error("thread/fork response did not include the new thread id");
    // A title asked for wins, then the name Codex returned, then the source's title. With none
    // asked for, a returned name "Fix login" is used even if the source is titled "Login".
    std::string fork_title = "Forked thread";
    if (title)
        fork_title = *title;
    else if (auto name = json_string(*thread, "name"))
        fork_title = *name;
    else if (source.title)
        fork_title = *source.title;

    NewProjectThread row;
    row.project_id = source.project_id;
    row.worktree_id = source.worktree_id;
    row.account_id = source.account_id;
    row.title = fork_title;
    row.repo_target_mode = source.repo_target_mode;
    row.cwd = source.cwd;
    row.codex_home_path = source.codex_home_path;
    row.model = source.model;
    row.approval_policy = source.approval_policy;
    row.sandbox_mode = source.sandbox_mode;
    row.web_search_mode = source.web_search_mode;
    row.reasoning_effort = source.reasoning_effort;
    row.source_kind = "hosted";
    row.preview = source.preview;
    const ProjectThreadSummary created = TRY(db::project_threads::create_project_thread(state.database, row));

    TRY_STATUS(db::project_threads::copy_project_thread_history(state.database, source.id, created.id));
    // Read after the history is copied, so that the event is numbered behind whatever events the
    // copy brought.
    const std::int64_t sequence = TRY(db::project_threads::next_project_thread_sequence(state.database, created.id));
    (void)TRY(db::project_threads::insert_project_thread_runtime_event(state.database,
        created.id, std::nullopt, sequence, "thread.forked",
        Json{{"sourceThreadId", source.id},
             {"sourceCodexThreadId", *source.codex_thread_id},
             {"forkedCodexThreadId", *fork_id}}));
    // The row was created without a Codex id; this enters the fork's id and marks the thread idle.
    // Preview and turn times are the source's, since the fork has had no turn of its own.
    TRY_STATUS(db::project_threads::update_project_thread_state(state.database,
        created.id, {"idle", *fork_id, fork_title, json_string(forked, "modelProvider"), source.preview,
                     source.last_turn_started_at, source.last_turn_completed_at, std::nullopt}));
    // `created` was read before the state update, so the summary is fetched afresh.
    auto after = TRY(db::project_threads::get_project_thread_summary(state.database, created.id));
    if (!after) return Error("forked project thread missing after creation");
    return std::move(*after);
}

Result<ProjectThreadSummary> rename_project_thread(const AppState& state, const std::string& thread_id,
                                                   const std::string& title, OneShotDeadline deadline) {
    const ProjectThreadSummary thread = TRY(read_thread(state, thread_id));
    // Codex is renamed first, so a failure there leaves the stored title unchanged. Without a
    // Codex id there is no conversation to rename, and the store alone is updated.
    if (thread.codex_thread_id) {
        const auto options = one_shot_options(state, deadline);
        TRY_STATUS(with_thread_login(state, thread, [&] {
            return threads::set_thread_name(thread.codex_home_path, *thread.codex_thread_id, title, options);
        }));
    }
    TRY_STATUS(db::project_threads::rename_project_thread(state.database, thread_id, title));
    return read_thread(state, thread_id);
}

Result<ProjectThreadSummary> archive_project_thread(const AppState& state, const std::string& thread_id,
                                                    OneShotDeadline deadline) {
    return set_archived(state, thread_id, true, deadline);
}

Result<ProjectThreadSummary> unarchive_project_thread(const AppState& state, const std::string& thread_id,
                                                      OneShotDeadline deadline) {
    return set_archived(state, thread_id, false, deadline);
}

// Searches the user's own Codex home, not the managed ones, for conversations that belong to the
// repository root or one of the project's live worktrees. These are the candidates for
// import_project_thread().
Result<std::vector<ExternalCodexThreadSummary>> list_external_project_threads(const AppState& state,
                                                                              const std::string& project_id) {
    auto project = TRY(db::projects::get_managed_project(state.database, project_id));
    if (!project) return Error(fmt::format("managed project not found: {}", project_id));
    // An archived worktree's row points at its snapshot folder, where no conversation ran.
    std::vector<std::string> roots{project->canonical_repo_root};
    for (const auto& worktree : TRY(db::projects::list_project_worktrees_for_project(state.database, project->id)))
        if (!worktree.is_archived) roots.push_back(worktree.path);
    return threads::list_external_threads(state.codex_home, roots);
}

// The order matters: checks, settings and login, managed home, copy of the conversation, then the
// rows that refer to the copy. Each step uses ids or paths from the ones before it, and the first
// failure ends the import.
Result<ProjectThreadSummary> import_project_thread(const AppState& state, const ProjectThreadImport& input) {
    const ProjectPlace place = TRY(project_place(state, input.project_id, input.worktree_id));
    // Checked before anything is prepared: the id becomes the copy's file name.
    if (!threads::is_safe_path_component(input.external_thread_id))
        return Error(fmt::format("external Codex thread was not found: {}", input.external_thread_id));
    const ProjectThreadDefaults defaults = TRY(db::project_threads::get_project_thread_defaults(
        state.database, place.project.id));
    // An account named in the request comes before the project's default; with neither, the thread
    // runs with the live login.
    const auto account = TRY(resolve_project_thread_account_context(
        state, input.account_id ? input.account_id : defaults.account_id));
    // The home is chosen by project and account. The login, the copied conversation and the row's
    // home path must all refer to this one directory, or later turns would not find the
    // conversation.
    const auto home = TRY(threads::app_managed_codex_home(state.app_data_dir, place.project.id, account.account_id));
    TRY_STATUS(threads::ensure_codex_home_with_auth(home, account.login));

    // Copies from the user's home into the managed one. What comes back also supplies the
    // directory, name and preview used below.
    const auto imported = TRY(threads::import_external_thread(state.codex_home, home, input.external_thread_id, input.title));

    // The conversation goes on where it ran: without a worktree chosen for it, in the live worktree
    // that holds its directory, chosen as a rescan links its session (the first live worktree in
    // the project's order, so a later rescan keeps the same link), and in that directory itself
    // when it is a plain directory of this user inside the thread's place.
    std::optional<std::string> worktree_id = input.worktree_id;
    // The starting value, kept when the checks below find nothing closer: the chosen worktree's
    // folder, else the repository root.
    std::string cwd = place.worktree ? place.worktree->path : place.project.canonical_repo_root;
    const fs::path ran_in(imported.session.cwd);
    // Matched by its text, as a rescan links sessions, so only a path without "." or ".." steps.
    if (ran_in.is_absolute() && ran_in.lexically_normal() == ran_in) {
        // A worktree chosen by the caller is kept, even if the conversation ran in another one.
        if (!place.worktree) {
            std::optional<ProjectWorktreeRecord> holder;
            for (auto& worktree : TRY(db::projects::list_project_worktrees_for_project(state.database, place.project.id)))
                if (!worktree.is_archived && projects::lies_within(ran_in, worktree.path)) {
                    holder = std::move(worktree);
                    break;
                }
            if (holder) {
                // Say the repository is /r, a live worktree is /w/a and the conversation ran in
                // /w/a/src. The thread is linked to that worktree with /w/a as its directory, and
                // the check below can then narrow it to /w/a/src.
                worktree_id = holder->id;
                cwd = holder->path;
            }
        }
        // Tested against `cwd` as chosen so far. If the caller picked worktree /w/b, a
        // conversation from /w/a/src lies outside it and the thread starts in /w/b.
        if (is_trusted_working_directory(imported.session.cwd) && projects::lies_within(ran_in, cwd))
            cwd = imported.session.cwd;
    }

    NewProjectThread row;
    row.project_id = place.project.id;
    row.worktree_id = worktree_id;
    row.account_id = account.account_id;
    // Listed as the user knows the conversation: by the name their Codex gave it, else by the
    // first thing they asked in it (Codex lists an unnamed thread by that too).
    row.title = imported.name ? imported.name : title_from_prompt(imported.preview);
    row.preview = imported.preview;
    // Settings for further turns come from the project's defaults; the imported conversation
    // supplies title and preview, and the directory where the checks above allowed it.
    row.repo_target_mode = defaults.repo_target_mode;
    row.cwd = cwd;
    row.codex_home_path = home.string();
    row.model = defaults.model;
    row.approval_policy = defaults.approval_policy;
    row.sandbox_mode = defaults.sandbox_mode;
    row.web_search_mode = defaults.web_search_mode;
    row.reasoning_effort = defaults.reasoning_effort;
    row.source_kind = "imported";
    // The row comes first because the state, history and import records that follow refer to its
    // id.
    const ProjectThreadSummary created = TRY(db::project_threads::create_project_thread(state.database, row));
    // The external id becomes the thread's Codex id, so a later turn can continue the copied
    // conversation in the managed home.
    TRY_STATUS(db::project_threads::update_project_thread_state(state.database,
        created.id, {"idle", input.external_thread_id, row.title, std::nullopt, std::nullopt, std::nullopt,
                     std::nullopt, std::nullopt}));
    TRY_STATUS(threads::store_imported_history(state.database, created.id, imported.session));
    // From here the copy owns the session: captures of the user's home leave its rows alone.
    TRY_STATUS(db::project_threads::upsert_project_thread_import(state.database, created.id, place.project.id,
                                                                 state.codex_home.string(), input.external_thread_id,
                                                                 imported.copy.string()));
    (void)TRY(threads::sync_codex_home_to_sessions(state.database, home, place.project.id, worktree_id));
    // Read again because `created` dates from before the state, history and session updates.
    auto after = TRY(db::project_threads::get_project_thread_summary(state.database, created.id));
    if (!after) return Error("project thread missing after import");
    return std::move(*after);
}

}  // namespace quorvane
