// The store's layout: the schema batch (every table, its early indexes and the bridge seed rows),
// the columns later versions added, and the indexes that need those columns. The layout itself
// and what each table holds are described at the top of schema.cpp.
#pragma once

#include <span>
#include <string_view>

namespace quorvane::db {

// One column that older files may lack; added at the end of its table when missing.
struct LateColumn {
    std::string_view table;
    std::string_view column;
    std::string_view declaration;
};

// `PRAGMA synchronous = NORMAL;`, then CREATE TABLE / CREATE INDEX IF NOT EXISTS for every table,
// then the bridge seed rows. Safe to run on a file of any earlier version.
std::string_view schema_batch();

// The add-missing-column steps, in the order they must run.
std::span<const LateColumn> late_columns();

// Indexes over columns the late-column steps may have added, in creation order.
std::span<const std::string_view> late_indexes();

// A view the store keeps: its name and its defining SELECT.
struct StoredView {
    std::string_view name;
    std::string_view select;
};

// The views, created after the indexes; each one's text is compared with the stored one.
std::span<const StoredView> stored_views();

// Tables whose stored rows depend on how session files are parsed: when one of them gains a
// column, fingerprints of stored files no longer prove a row is current.
bool is_capture_table(std::string_view table);

}  // namespace quorvane::db
