/*
 * Turns the cloud-sync records into ordered JSON for the page. None of these functions holds a
 * layout of its own: each passes its record to records::write_record, so keys and their order come
 * from that record's record_fields table in the header. To change what the page receives, change
 * the table, not this code.
 */
#include "models/cloud_sync_records.h"

namespace quorvane {

void to_json(OrderedJson& j, const CloudSyncWorkspacePreference& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const CloudSyncDebugIdentitySnapshot& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const CloudSyncVocabulary& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const CloudSyncStatusSnapshot& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const CloudSyncRunResult& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const CloudSessionSummary& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const CloudSessionListSnapshot& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const CloudSessionTurnFact& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const CloudSessionToolCallFact& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const CloudSessionDetailSnapshot& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const CloudSessionRestoreResult& v) { records::write_record(j, v); }

}  // namespace quorvane
