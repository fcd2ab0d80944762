#include "views/session_detail.h"

#include "analysis/rules/rules.h"
#include "core/file_read.h"
#include "core/text.h"
#include "db/session_detail_repository.h"
#include "project_name/project_name.h"

namespace quorvane {

namespace {

// An instruction file larger than this is not shown, as capture does not attach one.
constexpr std::size_t kMaxInstructionFileBytes = 1024 * 1024;

std::optional<std::string> read_instruction_file(const std::string& path) {
    auto text = read_regular_file(path, kMaxInstructionFileBytes);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    return text;
}

}  // namespace

std::optional<std::string> instruction_file_text(const std::string& path, const std::optional<std::string>& stored) {
    if (stored && !trim(*stored).empty()) return stored;
    return read_instruction_file(path);
}

Result<SessionDetailSnapshot> build_session_detail_snapshot(const Database& db, const std::string& session_id) {
    SessionDetailRows rows = TRY(db.read_session_detail_rows(session_id));
    SessionDetailSnapshot& snap = rows.snapshot;
    SessionDetail& s = snap.session;
    s.project_name = rows.managed_project_name ? *rows.managed_project_name : resolve_project_name(s.cwd);
    for (MemoryArtifactSummary& artifact : snap.memory_artifacts)
        artifact.content = instruction_file_text(artifact.path, artifact.content);
    snap.sentiment_analysis = evaluate_session_sentiment_analysis(rows.sentiment_input);
    return std::move(snap);
}

}  // namespace quorvane
