/*
 * Turns the dashboard record and the parts defined beside it into ordered JSON, with keys and
 * order taken from the field tables in the header.
 */
#include "models/dashboard.h"

namespace quorvane {

void to_json(OrderedJson& j, const OverviewMetrics& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const LiveTokenUsagePoint& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const LiveRuntimeSnapshot& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const SessionListItem& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const DashboardSnapshot& v) { records::write_record(j, v); }

}  // namespace quorvane
