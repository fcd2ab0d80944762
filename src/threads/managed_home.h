// Managed Codex homes: one Codex home per managed project and account under the application data
// directory, so hosted rollouts and each account's login stay apart from the user's own home.
// The login a thread runs with is resolved again before every child and written into its home.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "db/database.h"

namespace quorvane::threads {

inline constexpr std::string_view kCurrentLiveAuth = "current-live-auth";

struct AccountContext {
    std::string account_id;
    Json login;  // the whole auth.json document
};

// Where logins come from: the live login of the user's Codex home (none without its auth.json)
// and the saved accounts with their login documents.
struct LoginSources {
    std::function<Result<std::optional<Json>>()> live_login;
    std::function<Result<std::vector<std::pair<std::string, Json>>>()> saved_logins;
};

// No id or "current-live-auth" is the live login; any other id must name a saved account exactly.
Result<AccountContext> resolve_account_context(const std::optional<std::string>& account_id,
                                               const LoginSources& sources);

// True for an id that may become one path component: [A-Za-z0-9._-], no leading dot.
bool is_safe_path_component(std::string_view id);

// <data dir>/codex-runtime/projects/<project>/accounts/<account>/codex-home; both ids must be
// safe path components.
Result<std::filesystem::path> app_managed_codex_home(const std::filesystem::path& data_dir,
                                                     std::string_view project_id, std::string_view account_id);

// <data dir>/codex-runtime and its projects/, above every managed home: made 0700 when missing,
// and an existing one is narrowed to its owner's bits alone (0755 becomes 0700), as the homes
// below them are. A link in the place
// of either is left as it is and fails ("failed to open {}").
Status ensure_private_managed_homes_root(const std::filesystem::path& data_dir);

// The folders (each one made is private), the login file (private, replaced whole) and an empty
// session index when missing.
Status ensure_codex_home_with_auth(const std::filesystem::path& codex_home, const Json& login);

// The home's login document (auth.json), read under the login lock; null when the file is
// missing, anything but a regular file, larger than 1 MiB or no JSON.
Json read_home_login(const std::filesystem::path& codex_home);

// After a child ends: when Codex refreshed the home's copy of `source`'s login (same account, later
// last_refresh), the new tokens go back to that saved account, or to the live login file of
// `user_codex_home`. Returns whether anything was written.
Result<bool> write_back_refreshed_login(const std::filesystem::path& codex_home, const AccountContext& source,
                                        const std::filesystem::path& data_dir,
                                        const std::filesystem::path& user_codex_home);

// Stores every rollout of the home as a session. A session whose id is the Codex thread of a
// project thread is linked to that thread's project and worktree; the others to the caller's.
Result<std::vector<std::string>> sync_codex_home_to_sessions(const Database& db,
                                                             const std::filesystem::path& codex_home,
                                                             const std::string& project_id,
                                                             const std::optional<std::string>& worktree_id);

}  // namespace quorvane::threads
