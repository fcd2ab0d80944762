// The user's own Codex conversations seen from a project: those whose working directory lies in
// one of the project's folders, and the import of one of them into a managed Codex home, where
// later turns resume it. The user's home is only read; the managed home gets a copy of the
// rollout and one line in its session index.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "db/database.h"
#include "models/parsed_session.h"
#include "models/project_thread_records.h"

namespace quorvane::threads {

// Every parsable rollout of `user_codex_home` (sessions/ then archived_sessions/) whose working
// directory is a root or lies below one, newest update first; equal or missing update times keep
// the order found, missing ones last.
std::vector<ExternalCodexThreadSummary> list_external_threads(const std::filesystem::path& user_codex_home,
                                                              const std::vector<std::string>& roots);

// What an import made: the copy, the name the thread goes by (the given title, else the name the
// user's own session index gives it, else none) and the first prompt the user typed in it.
struct ImportedRollout {
    std::filesystem::path copy;
    std::optional<std::string> name;
    std::optional<std::string> preview;
    ParsedSession session;  // the conversation as read from the rollout (its `cwd` where it ran)
};

// Copies the rollout whose session id is `external_thread_id` into `imported/` of the managed
// home's sessions/ (archived_sessions/ for an archived one), under the source's own name when it
// is Codex's "rollout-{time}-{id}.jsonl" (else "{id}.jsonl"), replacing an earlier copy, and, when
// the thread has a name, appends {"id","thread_name"} to its session index: the name Codex reports
// for the thread on its next resume, so a made-up one (the raw id) is never written. An id that is
// not one safe path component, or no rollout with it, fails with "external Codex thread was not
// found: {}"; nothing is copied when the index cannot take the line ("failed to update {}").
Result<ImportedRollout> import_external_thread(const std::filesystem::path& user_codex_home,
                                               const std::filesystem::path& managed_home,
                                               const std::string& external_thread_id,
                                               const std::optional<std::string>& title);

// The conversation of an imported rollout as the thread's own turns and timeline, so it reads as
// it went before the thread's first turn here: every prompt the user typed starts a completed
// turn, and the assistant's answers and the commands run in it follow as the items a live run
// stores ("agentMessage", "commandExecution"), in the order of their times. What Codex itself
// put in the conversation (its instructions, the environment) is left out. All of it is stored in
// one transaction, or none of it with the error.
Status store_imported_history(const Database& db, const std::string& thread_id, const ParsedSession& session);

}  // namespace quorvane::threads
