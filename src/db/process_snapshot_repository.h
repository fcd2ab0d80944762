// A short history of sampled agent processes.
#pragma once

#include <vector>

#include "core/error.h"
#include "db/database.h"

namespace quorvane {

struct ProcessSnapshot;

namespace db::process_snapshots {

// One sample for the active workspace, which then keeps only its newest 100 rows.
Status insert_process_snapshots(const Database& store, const std::vector<ProcessSnapshot>& snapshots);

}  // namespace db::process_snapshots

}  // namespace quorvane
