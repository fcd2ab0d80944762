/*
 * Lets the page-facing OpenCode records convert to ordered JSON, each to_json handing its record
 * to the shared writer that follows record_fields().
 */
#include "models/opencode_records.h"

namespace quorvane {

void to_json(OrderedJson& j, const OpenCodeUsageSnapshot& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const OpenCodeAccountSummary& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const OpenCodeAccountsSnapshot& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const BridgeStatus& v) { records::write_record(j, v); }

}  // namespace quorvane
