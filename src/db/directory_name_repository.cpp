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
    if (!TRY(st.step())) return std::optional<std::string>();
    return std::optional<std::string>(st.text(0));
}

Result<std::vector<std::string>> unnamed_directories(db::Connection& conn) {
    auto st = TRY(conn.prepare(
        "SELECT DISTINCT s.cwd FROM sessions s WHERE NOT EXISTS "
        "(SELECT 1 FROM directory_project_names d WHERE d.cwd = s.cwd) ORDER BY s.cwd"));
    std::vector<std::string> out;
    while (TRY(st.step())) out.push_back(st.text(0));
    return out;
}

Result<bool> has_kept_name(db::Connection& conn, const std::string& directory) {
    auto st = TRY(db::kept_statement(conn, "SELECT 1 FROM directory_project_names WHERE cwd = ?1"));
    TRY_STATUS(st->bind_all(directory));
    return TRY(st->step());
}

Status keep_project_names(db::Connection& conn, const std::vector<std::pair<std::string, std::string>>& names) {
    if (names.empty()) return ok_status();
    return conn.transaction([&]() -> Status {
        for (const auto& [directory, name] : names)
            TRY_STATUS(db::execute_kept(conn, 
                "INSERT INTO directory_project_names (cwd, project_name) VALUES (?1, ?2) "
                "ON CONFLICT(cwd) DO UPDATE SET project_name = excluded.project_name",
                directory, name));
        return ok_status();
    });
}

}  // namespace quorvane::db::directory_names
