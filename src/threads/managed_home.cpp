#include "threads/managed_home.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "codex/codex_home.h"
#include "codex/session_parser.h"
#include "db/session_repository.h"
#include "core/hash.h"
#include "models/parsed_session.h"
#include "models/project_records.h"
#include "models/project_thread_records.h"

namespace quorvane::threads {
namespace {

// Pretty JSON with two-space indentation, members sorted at every level, no final newline.
std::string login_text(const Json& login) { return login.dump(2); }

Status fsync_directory(const std::filesystem::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return os_error("open", errno);
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0) return os_error("fsync", err);
    return ok_status();
}

// The login is replaced whole: a private temporary beside it, flushed, renamed over it, under the
// sidecar lock Codex itself takes for its auth.json, so Codex never reads half a file.
Status replace_login_file(const std::filesystem::path& file, std::string_view bytes) {
    const auto dir = file.parent_path();
    const std::string lock_path = file.string() + ".lock";
    const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return os_error("open", errno);
    bool locked = false;
    for (int i = 0; i < 500 && !locked; ++i) {
        locked = ::flock(lock_fd, LOCK_EX | LOCK_NB) == 0;
        if (!locked) ::usleep(10'000);
    }
    auto unlock = [&] { ::close(lock_fd); };
    if (!locked) {
        unlock();
        return Error(fmt::format("timed out waiting for {}", lock_path));
    }
    const std::string temp = fmt::format("{}.{}.tmp", file.string(), random_hex(8));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        const int err = errno;
        unlock();
        return os_error("open", err);
    }
    std::string_view rest = bytes;
    bool ok = true;
    while (!rest.empty() && ok) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) rest.remove_prefix(static_cast<std::size_t>(n));
    }
    const int err = errno;
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temp.c_str(), file.c_str()) != 0) {
        const int rename_err = ok ? errno : err;
        ::unlink(temp.c_str());
        unlock();
        return os_error("write", rename_err);
    }
    auto synced = fsync_directory(dir);
    unlock();
    return synced;
}

Status create_private_dirs(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return Error(ec.message()).context(fmt::format("failed to create {}", dir.string()));
    ::chmod(dir.c_str(), 0700);
    return ok_status();
}

}  // namespace

Result<AccountContext> resolve_account_context(const std::optional<std::string>& account_id,
                                               const LoginSources& sources) {
    const std::string id = account_id.value_or(std::string(kCurrentLiveAuth));
    if (id == kCurrentLiveAuth) {
        auto live = TRY(sources.live_login());
        if (!live) return Error("no current Codex auth is available");
        return AccountContext{id, std::move(*live)};
    }
    auto saved = TRY(sources.saved_logins());
    for (auto& [saved_id, login] : saved)
        if (saved_id == id && is_safe_path_component(id)) return AccountContext{id, std::move(login)};
    return Error(fmt::format("saved Codex account not found: {}", id));
}

bool is_safe_path_component(std::string_view id) {
    if (id.empty() || id.front() == '.' || id.find("..") != std::string_view::npos) return false;
    for (char c : id) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

Result<std::filesystem::path> app_managed_codex_home(const std::filesystem::path& data_dir,
                                                     std::string_view project_id, std::string_view account_id) {
    for (auto id : {project_id, account_id})
        if (!is_safe_path_component(id)) return Error(fmt::format("invalid id for a path: {}", id));
    return data_dir / "codex-runtime" / "projects" / std::string(project_id) / "accounts" / std::string(account_id) /
           "codex-home";
}

Status ensure_codex_home_with_auth(const std::filesystem::path& codex_home, const Json& login) {
    // Folders holding one account's login are the owner's alone.
    TRY_STATUS(create_private_dirs(codex_home));
    TRY_STATUS(create_private_dirs(codex_home / "sessions"));
    TRY_STATUS(create_private_dirs(codex_home / "archived_sessions"));
    const auto auth = codex_home / "auth.json";
    if (auto st = replace_login_file(auth, login_text(login)); !st)
        return std::move(st).error().context(fmt::format("failed to write {}", auth.string()));
    const auto index = codex_home / "session_index.jsonl";
    struct stat st {};
    if (::lstat(index.c_str(), &st) != 0) {
        const int fd = ::open(index.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return os_error("open", errno).context(fmt::format("failed to write {}", index.string()));
        ::close(fd);
    }
    return ok_status();
}

Result<std::vector<std::string>> sync_codex_home_to_sessions(const Database& db,
                                                             const std::filesystem::path& codex_home,
                                                             const std::string& project_id,
                                                             const std::optional<std::string>& worktree_id) {
    // Which thread owns which Codex thread, so a shared home links each rollout to its own thread.
    std::map<std::string, std::pair<std::string, std::optional<std::string>>> owners;
    for (const auto& thread : TRY(db.list_project_threads(std::nullopt, true)))
        if (thread.codex_thread_id) owners.emplace(*thread.codex_thread_id, std::make_pair(thread.project_id, thread.worktree_id));

    const SessionIndex index = load_session_index(codex_home);
    std::vector<std::string> stored;
    for (const auto& file : list_session_files(codex_home)) {
        auto parsed = parse_session_file(file, codex_home, index);
        if (!parsed) continue;
        (void)TRY(db.upsert_session(*parsed));
        SessionProjectLink link{parsed->id, project_id, worktree_id};
        if (auto it = owners.find(parsed->id); it != owners.end()) {
            link.project_id = it->second.first;
            link.worktree_id = it->second.second;
        }
        TRY_STATUS(db.relink_session_project(link));
        stored.push_back(parsed->id);
    }
    return stored;
}

}  // namespace quorvane::threads
