/*
 * Each to_json passes its record to records::write_record, which works from that record's
 * record_fields() table.
 */
#include "models/session_detail.h"

namespace quorvane {

void to_json(OrderedJson& j, const SessionDetail& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const SessionDetailToolCall& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const SessionDetailSnapshot& v) { records::write_record(j, v); }

}  // namespace quorvane
