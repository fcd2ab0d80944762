// The session detail screen: the store's rows of one session with its project name (from git
// when no managed project claims it), the text of each instruction file stored without it (read
// from the file now and written back, best effort) and its rule-based sentiment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"
#include "db/database.h"
#include "models/session_detail.h"

namespace quorvane {

// "Query returned no rows" for a session the active workspace does not hold.
Result<SessionDetailSnapshot> build_session_detail_snapshot(const Database& db, const std::string& session_id);

// The text of an instruction file as the detail shows it: the stored text when it is not blank,
// else the file's text read now (and written back, best effort); none when the file cannot be
// read as UTF-8.
std::optional<std::string> persist_memory_artifact_content_if_missing(const Database& db, std::int64_t row_id,
                                                                      const std::string& path,
                                                                      const std::optional<std::string>& stored);

}  // namespace quorvane
