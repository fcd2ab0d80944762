/*
 * Turns the account records into JSON by handing each one to records::write_record, so the
 * overloads differ only in the type they accept. No key is named here; each type pairs its keys
 * with its members in record_fields.
 */
#include "models/account_records.h"

namespace quorvane {

void to_json(OrderedJson& j, const CodexUsageSnapshot& v) { records::write_record(j, v); }
void to_json(OrderedJson& j, const CodexUsageHistoryPoint& v) { records::write_record(j, v); }
void to_json(OrderedJson& j, const CodexUsageHistorySnapshot& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const CodexAccountSummary& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const CodexBlockingProcess& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const VscodeBridgeTerminal& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const VscodeBridgeSnapshot& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const CodexAccountsSnapshot& v) { records::write_record(j, v); }

}  // namespace quorvane
