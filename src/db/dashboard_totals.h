// Call totals read instead of scanning every stored tool call: for the dashboard one row of
// `dashboard_call_totals` per (workspace, tool name, command key, counted among commands), for the
// sessions page one row of `session_output_totals` per (workspace, session); both kept by triggers
// on `tool_calls`, so every writer of that table keeps them exact in its own transaction.
#pragma once

#include "core/error.h"
#include "db/connection.h"

namespace quorvane {

// For each of the two, creates the triggers and refills the totals from `tool_calls` when a
// trigger is missing or the totals are empty beside stored calls (a store written before the
// totals existed, or one that lost them); otherwise it changes nothing. Also drops the indexes the dashboard read before.
// Runs on the caller's connection, inside the caller's transaction.
Status ensure_dashboard_call_totals(db::Connection& conn);

// Drops the triggers of both, for a writer that stores many calls into a store no one reads
// meanwhile: the totals are stale until ensure_dashboard_call_totals (which initialisation runs)
// refills them.
Status suspend_call_totals(db::Connection& conn);

}  // namespace quorvane
