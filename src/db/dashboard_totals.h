// Call totals the dashboard reads instead of scanning every stored tool call: one row of
// `dashboard_call_totals` per (workspace, tool name, command key, counted among commands), kept by
// triggers on `tool_calls`, so every writer of that table keeps them exact in its own transaction.
#pragma once

#include "core/error.h"
#include "db/connection.h"

namespace quorvane {

// Creates the triggers and refills the totals from `tool_calls` when a trigger is missing or the
// totals are empty beside stored calls (a store written before the totals existed, or one that
// lost them); otherwise it changes nothing. Also drops the indexes the dashboard read before.
// Runs on the caller's connection, inside the caller's transaction.
Status ensure_dashboard_call_totals(db::Connection& conn);

// Drops the triggers, for a writer that stores many calls into a store no one reads meanwhile:
// the totals are stale until ensure_dashboard_call_totals (which initialisation runs) refills them.
Status suspend_dashboard_call_totals(db::Connection& conn);

}  // namespace quorvane
