// The session detail screen: the store's rows of one session made into its record, with its
// project name (from git when no managed project claims it), its durations, the command averages,
// the previews of the largest outputs, the analyses' stored recommendations and findings decoded,
// the text of each instruction file stored without it (read from the file now, for this answer
// only: capture stores the text) and its rule-based sentiment. Building it writes nothing.
#pragma once

#include <optional>
#include <string>

#include "core/error.h"
#include "db/database.h"
#include "models/session_detail.h"

namespace quorvane {

// "Query returned no rows" for a session the active workspace does not hold.
Result<SessionDetailSnapshot> build_session_detail_snapshot(const Database& db, const std::string& session_id);

// The text of an instruction file as the detail shows it: the stored text when it is not blank,
// else the file's text read now; none when the file cannot be read as UTF-8.
std::optional<std::string> instruction_file_text(const std::string& path, const std::optional<std::string>& stored);

}  // namespace quorvane
