/*
 * Keeps two tables keyed by the text of a working directory: one for its project name, one for its
 * repository identity. Naming runs as a cycle: unnamed_directories lists session directories
 * without a row, keep_project_names stores a row for each name it is given, and the next listing
 * leaves those out. Functions taking the store open their own connection for a single read, while
 * those taking a connection work on the caller's and so see what it has written but not yet
 * committed.
 */
#include "db/directory_name_repository.h"

#include "db/kept_statement.h"

namespace quorvane::db::directory_names {

Result<std::unordered_map<std::string, std::string>> kept_project_names(const Database& store) {
    auto conn = TRY(store.connect());
    auto st = TRY(conn.prepare("SELECT cwd, project_name FROM directory_project_names"));
    std::unordered_map<std::string, std::string> names;
    while (TRY(st.step())) names.emplace(st.text(0), st.text(1));
    return names;
}

Result<std::optional<std::string>> kept_project_name(const Database& store, const std::string& directory) {
    auto conn = TRY(store.connect());
    auto st = TRY(conn.prepare("SELECT project_name FROM directory_project_names WHERE cwd = ?1"));
    TRY_STATUS(st.bind_all(directory));
    // A directory without a row gives an empty optional; an error is returned only when the query
    // itself fails.
    if (!TRY(st.step())) return std::optional<std::string>();
    return std::optional<std::string>(st.text(0));
}

Result<std::vector<std::string>> unnamed_directories(db::Connection& conn) {
    // DISTINCT folds sessions sharing a directory: ten sessions in one directory give one entry. A
    // row in directory_project_names is enough to leave a directory out, whatever name it holds.
    auto st = TRY(conn.prepare(
        "SELECT DISTINCT s.cwd FROM sessions s WHERE NOT EXISTS "
        "(SELECT 1 FROM directory_project_names d WHERE d.cwd = s.cwd) ORDER BY s.cwd"));
    std::vector<std::string> out;
    while (TRY(st.step())) out.push_back(st.text(0));
    return out;
}

Result<bool> has_kept_name(db::Connection& conn, const std::string& directory) {
    // The prepared statement stays with the connection for the next call. Its holder resets it and
    // marks it free on destruction, so st has to outlive the step.
    auto st = TRY(db::kept_statement(conn, "SELECT 1 FROM directory_project_names WHERE cwd = ?1"));
    TRY_STATUS(st->bind_all(directory));
    return TRY(st->step());
}

Status keep_project_names(db::Connection& conn, const std::vector<std::pair<std::string, std::string>>& names) {
    if (names.empty()) return ok_status();
    return conn.transaction([&]() -> Status {
        // Names are written in list order, so when a directory appears twice the later name
        // replaces the earlier.
        for (const auto& [directory, name] : names)
            TRY_STATUS(db::execute_kept(conn, 
                "INSERT INTO directory_project_names (cwd, project_name) VALUES (?1, ?2) "
                "ON CONFLICT(cwd) DO UPDATE SET project_name = excluded.project_name",
                directory, name));
        return ok_status();
    });
}

Result<std::vector<KeptRepositoryIdentity>> kept_repository_identities(const Database& store) {
    auto conn = TRY(store.connect());
    auto st = TRY(conn.prepare(
        "SELECT cwd, canonical_repo_root, canonical_git_common_dir, display_name FROM directory_repository_identities"));
    std::vector<KeptRepositoryIdentity> out;
    while (TRY(st.step())) {
        KeptRepositoryIdentity row{st.text(0), false, {}, {}, {}};
        // A repository needs all three columns: a row with any of them NULL is still returned, but
        // with in_repository false and the three texts empty.
        if (auto root = st.opt_text(1), common = st.opt_text(2), name = st.opt_text(3); root && common && name) {
            row.in_repository = true;
            row.canonical_repo_root = std::move(*root);
            row.canonical_git_common_dir = std::move(*common);
            row.display_name = std::move(*name);
        }
        out.push_back(std::move(row));
    }
    return out;
}

Status keep_repository_identities(db::Connection& conn, const std::vector<KeptRepositoryIdentity>& identities) {
    if (identities.empty()) return ok_status();
    return conn.transaction([&]() -> Status {
        for (const auto& row : identities) {
            // Outside a repository all three columns are bound as NULL, whatever the strings hold,
            // which is how kept_repository_identities recognises such a row. Since the upsert
            // overwrites all three, a directory that has left its repository also loses the old
            // root.
            const auto text = [&](const std::string& value) {
                return row.in_repository ? std::optional<std::string>(value) : std::nullopt;
            };
            TRY_STATUS(db::execute_kept(conn,
                "INSERT INTO directory_repository_identities "
                "(cwd, canonical_repo_root, canonical_git_common_dir, display_name) VALUES (?1, ?2, ?3, ?4) "
                "ON CONFLICT(cwd) DO UPDATE SET canonical_repo_root = excluded.canonical_repo_root, "
                "canonical_git_common_dir = excluded.canonical_git_common_dir, display_name = excluded.display_name",
                row.directory, text(row.canonical_repo_root), text(row.canonical_git_common_dir),
                text(row.display_name)));
        }
        return ok_status();
    });
}

}  // namespace quorvane::db::directory_names
