// Captured sessions written straight into a store, for the benchmarks whose subject reads them
// rather than captures them: each row an id and the working directory the session ran in.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "db/database.h"

namespace quorvane::bench {

inline void store_sessions(const Database& db, const std::vector<std::pair<std::string, std::string>>& id_and_cwd) {
    auto conn = db.connect();
    if (!conn) std::exit(2);
    auto st = conn->transaction([&]() -> Status {
        auto insert = TRY(conn->prepare(
            "INSERT INTO sessions (id, workspace_id, title, source_path, started_at, updated_at, cwd, originator, "
            "cli_version, source, model_provider, total_tokens, plan_type, tool_call_count, imported_at) "
            "VALUES (?1, 'workspace-personal-default', 'bench', ?2, ?3, ?3, ?4, 'codex_cli_rs', '0.177.3', 'cli', "
            "'openai', 0, 'plus', 0, ?3)"));
        for (std::size_t i = 0; i < id_and_cwd.size(); ++i) {
            TRY_STATUS(insert.reset());
            TRY_STATUS(insert.bind_all(id_and_cwd[i].first, fmt::format("/bench/{}.jsonl", i),
                                       fmt::format("2026-12-{:02}T10:00:00+00:00", 1 + i % 28), id_and_cwd[i].second));
            TRY_STATUS(insert.run());
        }
        return ok_status();
    });
    if (!st) std::fprintf(stderr, "%s\n", st.error().message().c_str()), std::exit(2);
}

}  // namespace quorvane::bench
