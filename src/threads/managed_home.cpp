/*
 * Picks the login a Codex child runs with, prepares the private home that login is written into,
 * and afterwards takes refreshed tokens and rollouts back out. The account id of a resolved
 * AccountContext names the home's folder, its login fills auth.json, and the same context is
 * needed again after the child ends, because the home's copy is compared with it. The functions
 * that touch the home's auth.json share one lock helper; only reading the login goes on without
 * the lock. Failures come back as errors naming the path or id concerned, except in
 * read_home_login, which reduces them to null.
 */
#include "threads/managed_home.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "accounts/codex_account_store.h"
#include "accounts/codex_accounts.h"
#include "codex/codex_home.h"
#include "codex/session_parser.h"
#include "core/file_read.h"
#include "core/unique_fd.h"
#include "db/project_repository.h"
#include "db/project_thread_repository.h"
#include "db/session_repository.h"
#include "models/parsed_session.h"
#include "models/project_records.h"
#include "models/project_thread_records.h"
#include "platform/directory_walk.h"
#include "platform/open_file.h"
#include "platform/replace_file.h"

namespace quorvane::threads {
namespace {

constexpr std::chrono::milliseconds kLoginLockTimeout{5000};
constexpr std::size_t kMaxLoginBytes = 1 << 20;

// The home's auth.json is read and replaced only under the sidecar lock Codex itself takes for it,
// so a child refreshing the file never interleaves with this program.
struct LoginFileLock {
    // Members are destroyed in reverse order, so the lock between processes is released before the
    // one inside this process. The next thread let in here therefore does not find the file lock
    // still held by its predecessor.
    std::unique_lock<std::mutex> in_process;
    platform::FileLock across_processes;
};

// Takes the lock inside the process first, then waits up to kLoginLockTimeout for the one between
// processes. When that wait fails, the first lock is released on return. `verb` only words the
// error, as in "failed to read ...".
Result<LoginFileLock> lock_login_file(const std::filesystem::path& file, std::string_view verb) {
    auto in_process = platform::lock_file_in_process(file);
    auto lock = platform::FileLock::acquire(platform::sidecar_lock_path(file), kLoginLockTimeout);
    if (!lock) return std::move(lock).error().context(fmt::format("failed to {} {}", verb, file.string()));
    return LoginFileLock{std::move(in_process), std::move(lock).value()};
}

Status replace_login_file(const std::filesystem::path& file, const Json& login) {
    auto held = TRY(lock_login_file(file, "write"));
    return platform::replace_file(file, accounts::serialize_login_document(login));
}

// `dir` with every missing folder above it made private; the folders that exist keep their modes.
Status create_private_dirs(const std::filesystem::path& dir) {
    // Collected from the deepest folder upwards: with /d present and /d/a/b wanted, the list is
    // /d/a/b, /d/a. The walk ends at the first path that exists or whose lstat fails for a reason
    // other than ENOENT.
    std::vector<std::filesystem::path> missing;
    struct stat st {};
    for (auto at = dir; !at.empty() && ::lstat(at.c_str(), &st) != 0 && errno == ENOENT; at = at.parent_path()) {
        missing.push_back(at);
        // The root is its own parent, so without this check the walk could repeat it forever.
        if (at == at.parent_path()) break;
    }
    // Parents have to exist before their children, hence the reverse order. EEXIST is accepted
    // because another process may make the same folder after the walk above found it missing.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
            return os_error("mkdir", errno).context(fmt::format("failed to create {}", dir.string()));
    ::chmod(dir.c_str(), 0700);
    return ok_status();
}

}  // namespace

Result<AccountContext> resolve_account_context(const std::optional<std::string>& account_id,
                                               const LoginSources& sources) {
    // A missing id and the explicit constant become the same value here, so both return the same
    // account_id and lead to the same managed home.
    const std::string id = account_id.value_or(std::string(kCurrentLiveAuth));
    if (id == kCurrentLiveAuth) {
        auto live = TRY(sources.live_login());
        if (!live) return Error("no current Codex auth is available");
        return AccountContext{id, std::move(*live)};
    }
    // A saved id must match exactly and also be usable as a folder name, since
    // app_managed_codex_home builds a path from it. An id that matches but is not usable gets the
    // same "not found" error as an unknown one.
    auto saved = TRY(sources.saved_logins());
    for (auto& [saved_id, login] : saved)
        if (saved_id == id && is_safe_path_component(id)) return AccountContext{id, std::move(login)};
    return Error(fmt::format("saved Codex account not found: {}", id));
}

bool is_safe_path_component(std::string_view id) {
    // Refusing a leading dot covers "." and hidden names, and ".." is refused anywhere: "team.a-1"
    // passes, while ".x", "a..b" and the empty id fail.
    if (id.empty() || id.front() == '.' || id.find("..") != std::string_view::npos) return false;
    for (char c : id) {
        // Spelled out as ASCII ranges so that the result does not depend on the locale; a slash, a
        // space or a byte of a multibyte character fails.
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

Result<std::filesystem::path> app_managed_codex_home(const std::filesystem::path& data_dir,
                                                     std::string_view project_id, std::string_view account_id) {
    // Both ids are checked before any joining: path's operator/ drops the left side when the right
    // side is absolute, and ".." would climb out of the data directory.
    for (auto id : {project_id, account_id})
        if (!is_safe_path_component(id)) return Error(fmt::format("invalid id for a path: {}", id));
    return data_dir / "codex-runtime" / "projects" / std::string(project_id) / "accounts" / std::string(account_id) /
           "codex-home";
}

Status ensure_private_managed_homes_root(const std::filesystem::path& data_dir) {
    // The data directory itself must already exist; only the two levels below it are made. Each
    // level is then created and opened relative to the descriptor of its parent, so the path is
    // not resolved again from the top.
    auto opened = platform::open_file(data_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!opened) return std::move(opened).error().context(fmt::format("failed to open {}", data_dir.string()));
    UniqueFd at = std::move(opened).value();
    std::filesystem::path shown = data_dir;
    for (const char* step : {"codex-runtime", "projects"}) {
        shown /= step;
        if (::mkdirat(at.get(), step, 0700) != 0 && errno != EEXIST)
            return os_error("mkdirat", errno).context(fmt::format("failed to create {}", shown.string()));
        // Never through a link: what it points at is not this application's to narrow.
        auto next = platform::open_directory_at(at.get(), step);
        if (!next) return std::move(next).error().context(fmt::format("failed to open {}", shown.string()));
        at = std::move(next).value();
        struct stat st {};
        if (::fstat(at.get(), &st) != 0) return os_error("fstat", errno).context(fmt::format("failed to read {}", shown.string()));
        // The mask covers group, other, setuid, setgid and sticky bits. 0755 has some of them and
        // becomes 0700, whereas 0500 has none and is left alone, so owner bits are never added.
        if ((st.st_mode & 07077) != 0 && ::fchmod(at.get(), st.st_mode & 0700) != 0)
            return os_error("fchmod", errno).context(fmt::format("failed to make {} private", shown.string()));
    }
    return ok_status();
}

Status ensure_codex_home_with_auth(const std::filesystem::path& codex_home, const Json& login) {
    // Folders holding one account's login are the owner's alone.
    TRY_STATUS(create_private_dirs(codex_home));
    // The home itself comes first because auth.json and the session index are created directly in
    // it.
    TRY_STATUS(create_private_dirs(codex_home / "sessions"));
    TRY_STATUS(create_private_dirs(codex_home / "archived_sessions"));
    const auto auth = codex_home / "auth.json";
    TRY_STATUS(replace_login_file(auth, login));
    const auto index = codex_home / "session_index.jsonl";
    struct stat st {};
    // lstat also counts a dangling link as present, so nothing is created through one. Without
    // O_TRUNC, an index that another process creates between this check and the open keeps its
    // content.
    if (::lstat(index.c_str(), &st) != 0) {
        auto created = platform::open_file(index, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (!created) return std::move(created).error().context(fmt::format("failed to write {}", index.string()));
    }
    return ok_status();
}

Json read_home_login(const std::filesystem::path& codex_home) {
    const auto file = codex_home / "auth.json";
    // A lock another holder keeps past its time still leaves the file to read: a replacement is
    // a rename, never a half-written file, and the secrets found here are what a child's output
    // is cleaned of.
    auto held = lock_login_file(file, "read");
    // `held` is deliberately not checked, but it has to stay alive until the read is done. A null
    // result does not tell the caller which step failed.
    const auto text = read_regular_file(file, kMaxLoginBytes);
    if (!text) return nullptr;
    auto parsed = parse_json(*text);
    return parsed ? *parsed : Json(nullptr);
}

Result<bool> write_back_refreshed_login(const std::filesystem::path& codex_home, const AccountContext& source,
                                        const std::filesystem::path& data_dir,
                                        const std::filesystem::path& user_codex_home) {
    const auto file = codex_home / "auth.json";
    std::optional<Json> copy;
    {
        // The lock covers only the read and ends with this block; the comparison and the write to
        // the other login run without it.
        auto held = TRY(lock_login_file(file, "read"));
        copy = TRY(accounts::read_auth_json_if_exists(file));
    }
    // `source` must be the context the child was started with: its login is the baseline that
    // decides whether the home's copy is newer. A missing auth.json counts as nothing to write
    // back.
    if (!copy || !accounts::is_later_refresh_of(*copy, source.login)) return false;
    return accounts::write_back_refreshed_login(data_dir, user_codex_home, source.account_id, *copy);
}

Result<std::vector<std::string>> sync_codex_home_to_sessions(const Database& db,
                                                             const std::filesystem::path& codex_home,
                                                             const std::string& project_id,
                                                             const std::optional<std::string>& worktree_id) {
    // Which thread owns which Codex thread, so a shared home links each rollout to its own thread.
    std::map<std::string, std::pair<std::string, std::optional<std::string>>> owners;
    for (const auto& thread : TRY(db::project_threads::list_project_threads(db, std::nullopt, true)))
        if (thread.codex_thread_id) owners.emplace(*thread.codex_thread_id, std::make_pair(thread.project_id, thread.worktree_id));

    // The index is loaded once and serves all rollouts of this pass. A rollout that does not parse
    // is skipped, while a database error ends the pass with that error.
    const SessionIndex index = load_session_index(codex_home);
    std::vector<std::string> stored;
    for (const auto& file : list_session_files(codex_home)) {
        auto parsed = parse_session_file(file, codex_home, index);
        if (!parsed) continue;
        (void)TRY(db::sessions::upsert_session(db, *parsed));
        SessionProjectLink link{parsed->id, project_id, worktree_id};
        // The owning thread replaces the caller's project and worktree together, so an owner
        // without a worktree clears the caller's worktree instead of mixing the two.
        if (auto it = owners.find(parsed->id); it != owners.end()) {
            link.project_id = it->second.first;
            link.worktree_id = it->second.second;
        }
        TRY_STATUS(db::projects::relink_session_project(db, link));
        stored.push_back(parsed->id);
    }
    return stored;
}

}  // namespace quorvane::threads
