/*
 * Makes a saved account the live Codex login, either directly or while a Codex terminal is
 * running. With no blocking process switch_account just writes the login; otherwise it asks the VS
 * Code bridge for its terminals, has choose_target_session pick the session to resume, and puts
 * the old login back if a later step fails. add_oauth_account saves a finished sign-in and
 * switches to it when there was no live login file. On both paths the current live login is kept
 * in the store before it is replaced, and last-used times are changed on a store loaded under its
 * lock.
 */
#include "accounts/codex_switch.h"

#include <sys/stat.h>

#include <algorithm>
#include <tuple>

#include <fmt/format.h>

#include "codex/codex_home.h"
#include "codex/session_parser.h"
#include "core/text.h"
#include "core/time.h"
#include "runtime_processes/runtime_processes.h"

namespace quorvane::accounts {
namespace fs = std::filesystem;

namespace {

constexpr const char* kBridgeNotFound =
    "Rozor Ovivov was not found. Install the Rozor Ovivov VS Code extension to switch accounts automatically while "
    "a Codex terminal is running.";
constexpr const char* kBridgeNotConnected =
    "Rozor Ovivov is not connected. Open VS Code with the Rozor Ovivov extension active before switching accounts.";
constexpr const char* kResumeFailed = "failed to resume the running Codex terminal through VS Code Bridge";

// False for a missing path and also for one that stat cannot reach, such as below a directory
// without search permission.
bool can_inspect(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Lets "/work/app/" and "/work/app" compare equal; a lone "/" becomes empty.
std::string strip_trailing_separators(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
    return std::string(path);
}

// "codex" has to be the whole originator, while "cli" and "codex_cli" may stand anywhere in their
// field; an originator "codex_vscode" alone does not qualify.
bool is_cli_session(const ParsedSession& session) {
    const std::string source = to_lower(session.source);
    const std::string originator = to_lower(session.originator);
    return contains(source, "cli") || contains(originator, "codex_cli") || originator == "codex";
}

// Sets the saved account's last-used time to `value` on the store as it is now.
Status record_last_used(const fs::path& data_dir, std::string_view account_id, const std::optional<std::string>& value) {
    // Taken before the load, so that load and save form one step and no change by another lock
    // holder in between is overwritten. An empty `value` clears the time, which a rollback needs
    // for an account that had none.
    auto held = lock_store(data_dir);
    auto store = TRY(load_store(data_dir));
    auto it = std::find_if(store.accounts.begin(), store.accounts.end(), [&](const auto& a) { return a.id == account_id; });
    if (it == store.accounts.end()) return account_not_found(account_id);
    it->last_used_at = value;
    return save_store(data_dir, store);
}

// Reads without the lock, so the result is a copy that may be outdated by the time it is used;
// whoever writes the store has to load it again under the lock.
Result<SavedCodexAccount> find_saved_account(const fs::path& data_dir, std::string_view account_id) {
    auto store = TRY(load_store(data_dir));
    auto it = std::find_if(store.accounts.begin(), store.accounts.end(), [&](const auto& a) { return a.id == account_id; });
    if (it == store.accounts.end()) return account_not_found(account_id);
    return std::move(*it);
}

}  // namespace

// Session files that do not parse are passed over, and the first one with the id decides.
std::optional<std::string> resolve_session_workspace_folder(const fs::path& codex_home, std::string_view session_id) {
    const SessionIndex index = load_session_index(codex_home);
    for (const auto& file : list_session_files(codex_home)) {
        auto parsed = parse_session_file(file, codex_home, index);
        if (parsed && parsed->id == session_id) return parsed->cwd;
    }
    return std::nullopt;
}

// Tries three sources, from surest to weakest: a running CLI process that names its session, the
// newest CLI session file in an active terminal's folder, and the session a terminal last
// reported. The two weaker ones are used only if some CLI process shows no session id.
std::optional<std::string> choose_target_session(const std::vector<ProcessSnapshot>& processes,
                                                 const VscodeBridgeSnapshot& status, const fs::path& codex_home) {
    const auto active = active_terminals(status);
    if (active.empty()) return std::nullopt;
    const auto tracked = tracked_session_ids(status);

    using ProcessCandidate = std::tuple<std::string, std::uint32_t, std::string>;
    // Tuples compare member by member: the latest captured_at wins, then the higher pid, then the
    // greater id. With equal times, pid 410 beats pid 87.
    std::optional<ProcessCandidate> best_process;
    bool cli_without_session = false;
    for (const auto& p : dedupe_codex_blocking_processes(processes)) {
        if (p.runtime_type != "codex_cli") continue;
        auto id = extract_session_id_from_command(p.command);
        if (!id) {
            cli_without_session = true;
            continue;
        }
        // When the bridge tracks sessions, a process running another one is not its to resume;
        // with nothing tracked, the filter is off.
        if (!tracked.empty() && !tracked.count(*id)) continue;
        ProcessCandidate candidate{p.captured_at, p.pid, *id};
        if (!best_process || candidate > *best_process) best_process = std::move(candidate);
    }
    if (best_process) return std::get<2>(*best_process);
    // Here there was no CLI process, or each one named a session the bridge does not track.
    // Guessing from files could resume an unrelated session, so there is no target.
    if (!cli_without_session) return std::nullopt;

    std::vector<std::string> folders;
    for (const auto* t : active) {
        // The workspace folder goes before the last known directory. If no terminal has either,
        // `folders` stays empty and sessions from any directory qualify below.
        const auto& folder = t->workspace_folder ? t->workspace_folder : t->last_known_cwd;
        if (folder) folders.push_back(strip_trailing_separators(*folder));
    }
    using SessionCandidate = std::tuple<std::int64_t, std::string>;
    std::optional<SessionCandidate> best_session;
    const SessionIndex index = load_session_index(codex_home);
    for (const auto& file : list_session_files(codex_home)) {
        auto parsed = parse_session_file(file, codex_home, index);
        if (!parsed || !is_cli_session(*parsed)) continue;
        const std::string cwd = strip_trailing_separators(parsed->cwd);
        if (!folders.empty() && std::find(folders.begin(), folders.end(), cwd) == folders.end()) continue;
        // A missing or unreadable time counts as 0, so the session loses to one dated after 1970
        // but can still be chosen when nothing better exists. Equal times fall to the greater id.
        std::int64_t updated = 0;
        if (parsed->updated_at)
            if (auto instant = parse_rfc3339_instant(*parsed->updated_at))
                updated = std::chrono::duration_cast<std::chrono::milliseconds>(instant->time_since_epoch()).count();
        SessionCandidate candidate{updated, parsed->id};
        if (!best_session || candidate > *best_session) best_session = std::move(candidate);
    }
    if (best_session) return std::get<1>(*best_session);

    using TerminalCandidate = std::tuple<std::int64_t, std::string, std::string>;
    std::optional<TerminalCandidate> best_terminal;
    for (const auto* t : active) {
        if (!t->last_seen_codex_session_id) continue;
        // A terminal without a command time counts as 0; equal times are settled by the greater
        // terminal id.
        TerminalCandidate candidate{t->last_seen_codex_command_at.value_or(0), t->terminal_id,
                                    *t->last_seen_codex_session_id};
        if (!best_terminal || candidate > *best_terminal) best_terminal = std::move(candidate);
    }
    if (best_terminal) return std::get<2>(*best_terminal);
    return std::nullopt;
}

Result<CodexAccountsSnapshot> switch_account(const CodexAccountsScope& scope, std::string_view account_id) {
    const auto blocking = dedupe_codex_blocking_processes(scope.processes);
    if (blocking.empty()) {
        // Checked before keep_live_login, so an unknown id fails without having changed the store.
        TRY(find_saved_account(scope.data_dir, account_id));
        TRY(keep_live_login(scope));
        {
            auto held = lock_store(scope.data_dir);
            // Loaded anew because keep_live_login may have added an account or given this one the
            // tokens from the live file.
            auto store = TRY(load_store(scope.data_dir));
            auto it = std::find_if(store.accounts.begin(), store.accounts.end(),
                                   [&](const auto& a) { return a.id == account_id; });
            if (it == store.accounts.end()) return account_not_found(account_id);
            // Written before the last-used time, so a failed write leaves the store as it was.
            TRY_STATUS(write_live_auth_json(scope.codex_home, it->auth_json));
            it->last_used_at = now_stored_timestamp();
            TRY_STATUS(save_store(scope.data_dir, store));
        }
        // Runs after the block has released the lock, and reads the store for itself.
        return build_snapshot(scope);
    }

    auto connection = TRY(projects::discover_bridge_connection());
    if (!connection) return Error(kBridgeNotFound);
    auto status = TRY(projects::fetch_bridge_status(*connection, scope.bridge_timeout));
    if (!status) return Error(kBridgeNotConnected);
    const auto target = choose_target_session(scope.processes, *status, scope.codex_home);
    // The count is of deduplicated processes: 1 gives "1 running Codex process", 3 gives "3
    // running Codex processes".
    if (!target)
        return Error(fmt::format("Close {} running Codex process{} before switching accounts.", blocking.size(),
                                 blocking.size() == 1 ? "" : "es"));

    // What the rollback restores, so it is read before any write; none means there was no live
    // file. A failed read ends the switch here with nothing replaced.
    const auto previous = TRY(read_auth_json_if_exists(live_auth_path(scope.codex_home)));
    TRY(find_saved_account(scope.data_dir, account_id));
    // Kept before anything is replaced; a rollback puts the same login back, so it stays kept.
    TRY(keep_live_login(scope));
    // Read after keep_live_login: if the live login is this very account, its saved copy may just
    // have taken renewed tokens, and an earlier copy would write the old ones back.
    const SavedCodexAccount target_account = TRY(find_saved_account(scope.data_dir, account_id));
    const Json& document = target_account.auth_json;
    const std::optional<std::string> previous_last_used = target_account.last_used_at;
    const auto folder = resolve_session_workspace_folder(scope.codex_home, *target);

    // A lambda, so that each TRY inside returns to this function and not to the caller, and every
    // failure reaches the rollback, including one from build_snapshot after the session was
    // resumed.
    auto attempt = [&]() -> Result<CodexAccountsSnapshot> {
        // The login has to be in place before the bridge resumes the session that is to run under
        // it.
        TRY_STATUS(write_live_auth_json(scope.codex_home, document));
        TRY_STATUS(record_last_used(scope.data_dir, account_id, now_stored_timestamp()));
        if (auto resumed = projects::resume_codex_session(*connection, *target, folder, kAccountSwitchReason,
                                                          scope.bridge_timeout);
            !resumed)
            return std::move(resumed).error().context(kResumeFailed);
        return build_snapshot(scope);
    };
    auto result = attempt();
    if (result) return result;

    Error failure = std::move(result).error();
    // Put back what the attempt may have changed: the live file first, the store only once that held.
    auto rollback = [&]() -> Status {
        TRY_STATUS(restore_live_auth_state(scope.codex_home, previous));
        return record_last_used(scope.data_dir, account_id, previous_last_used);
    };
    // Both messages are joined, because the live login or the last-used time may then still be the
    // attempt's; after a clean rollback only the first failure is returned.
    if (auto rolled = rollback(); !rolled)
        return Error(fmt::format("{}; rollback failed: {}", failure.message(), rolled.error().message()));
    return failure;
}

Result<CodexAccountsSnapshot> add_oauth_account(const CodexAccountsScope& scope, std::string_view name,
                                                const Json& document) {
    const fs::path live = live_auth_path(scope.codex_home);
    // Noted before saving, because it decides at the end whether to switch.
    const bool had_live = can_inspect(live);
    // Only the success of the read matters: an existing live file that cannot be read stops the
    // call before the account is saved.
    if (had_live) (void)TRY(read_auth_json(live));
    TRY_STATUS(save_account_from_auth_json(scope.data_dir, name, document, now_stored_timestamp()));

    auto parsed = TRY(parse_auth_document(document));
    auto store = TRY(load_store(scope.data_dir));
    std::optional<std::string> saved_id;
    // Saving returns no id, so the new account is found again by its identity; stored documents
    // that do not parse are skipped.
    for (const auto& account : store.accounts) {
        auto stored = parse_auth_document(account.auth_json);
        if (stored && same_identity(stored->identity, parsed.identity)) {
            saved_id = account.id;
            break;
        }
    }
    if (!saved_id) return Error("Saved Codex account missing after OAuth completion");
    // An existing live login is left in place. Without one the new account becomes live, and if
    // that switch fails, for example because a Codex process is running, the error is returned but
    // the account stays saved.
    if (!had_live) return switch_account(scope, *saved_id);
    return build_snapshot(scope);
}

}  // namespace quorvane::accounts
