// process_snapshots: a short history of sampled agent processes, the newest 100 rows per
// workspace. The runtime type is not stored.
#include "db/process_snapshot_repository.h"
#include "db/workspace_repository.h"
#include "models/process_snapshot.h"

namespace quorvane {

// Stores one sample of processes for the active workspace and trims that workspace's history in
// the same transaction, so other connections do not see the table between the two steps. One
// prepared insert serves the whole sample and is reset after each row so it can be bound again.
Status db::process_snapshots::insert_process_snapshots(const Database& store,
                                                       const std::vector<ProcessSnapshot>& snapshots) {
    auto conn = TRY(store.connect());
    return conn.transaction([&]() -> Status {
        const std::string workspace = TRY(active_workspace_id(conn));
        auto insert = TRY(conn.prepare(
            "INSERT INTO process_snapshots (workspace_id, captured_at, pid, command, memory_bytes) "
            "VALUES (?1, ?2, ?3, ?4, ?5)"));
        for (const auto& s : snapshots) {
            TRY_STATUS(insert.bind_all(workspace, s.captured_at, static_cast<std::int64_t>(s.pid), s.command,
                                       static_cast<std::int64_t>(s.memory_bytes)));
            TRY_STATUS(insert.run());
            TRY_STATUS(insert.reset());
        }
        // Newest means highest id, not captured_at: of 130 rows the 30 lowest ids go. An empty
        // sample still trims.
        return conn.execute(
            "DELETE FROM process_snapshots WHERE workspace_id = ?1 AND id NOT IN "
            "(SELECT id FROM process_snapshots WHERE workspace_id = ?1 ORDER BY id DESC LIMIT 100)",
            workspace);
    });
}

}  // namespace quorvane
