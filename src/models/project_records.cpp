/*
 * Converts the project records the page receives to ordered JSON through their field tables. A
 * record that holds others, such as ManagedProjectDetail with its project, worktrees and sessions,
 * relies on the conversions of those inner types, which the header declares together.
 */
#include "models/project_records.h"

namespace quorvane {

void to_json(OrderedJson& j, const ManagedProjectSummary& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const ProjectWorktreeRecord& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const RelatedSessionRecord& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const ManagedProjectDetail& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const ProjectCandidate& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const ProjectManagerSettings& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const ArchiveSnapshotRecord& v) { records::write_record(j, v); }

void to_json(OrderedJson& j, const RestoredSnapshotRecord& v) { records::write_record(j, v); }

}  // namespace quorvane
