/*
 * Completes the stored rows of one session into the detail record. The work is done in place: snap
 * and s refer into rows, so each step edits the record that is returned at the end. The preview
 * texts and the stored analysis JSON come in vectors parallel to the record's own lists and are
 * joined by index.
 */
#include "views/session_detail.h"

#include "analysis/rules/rules.h"
#include "core/file_read.h"
#include "core/text.h"
#include "db/directory_name_repository.h"
#include "db/session_detail_repository.h"
#include "models/analysis.h"
#include "models/view_records.h"
#include "project_name/project_name.h"

namespace quorvane {

namespace {

// An instruction file larger than this is not shown, as capture does not attach one.
constexpr std::size_t kMaxInstructionFileBytes = 1024 * 1024;

// An unreadable file, one over the size limit and one that is not valid UTF-8 all give the same
// answer, none.
std::optional<std::string> read_instruction_file(const std::string& path) {
    auto text = read_regular_file(path, kMaxInstructionFileBytes);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    return text;
}

}  // namespace

std::optional<std::string> instruction_file_text(const std::string& path, const std::optional<std::string>& stored) {
    // Trimming serves only the test: stored text is returned with its spaces intact, while text
    // such as " \n" counts as blank and leads to the file.
    if (stored && !trim(*stored).empty()) return stored;
    return read_instruction_file(path);
}

Result<SessionDetailSnapshot> build_session_detail_snapshot(const Database& db, const std::string& session_id) {
    SessionDetailRows rows = TRY(db::session_detail::read_session_detail_rows(db, session_id));
    SessionDetailSnapshot& snap = rows.snapshot;
    SessionDetail& s = snap.session;
    if (rows.managed_project_name) {
        s.project_name = *rows.managed_project_name;
    } else {
        // A kept name wins; the directory is resolved only when there is none.
        auto kept = TRY(db::directory_names::kept_project_name(db, s.cwd));
        s.project_name = kept ? std::move(*kept) : resolve_project_name(s.cwd);
    }
    s.overall_duration_seconds = calculate_duration_seconds(s.started_at, s.updated_at);
    s.overall_duration_ms = calculate_duration_millis(s.started_at, s.updated_at);
    for (CommandAggregate& a : snap.top_commands) {
        a.calls_without_output_tokens = a.call_count - a.calls_with_output_tokens;
        // The average covers only calls with a token count: 10 calls, 4 of them counted with 800
        // tokens together, give 200, not 80. With none counted it is 0, which avoids dividing by
        // zero.
        a.avg_output_tokens = a.calls_with_output_tokens > 0 ? static_cast<double>(a.total_output_tokens) /
                                                                   static_cast<double>(a.calls_with_output_tokens)
                                                             : 0.0;
    }
    // Telemetry tokens are attributed per command only.
    for (CommandAggregate& a : snap.top_categories) a.calls_without_output_tokens = a.call_count;
    for (std::size_t i = 0; i < snap.noisy_tool_calls.size(); ++i) {
        snap.noisy_tool_calls[i].arguments_preview = clip_preview(rows.noisy_call_texts[i].arguments, 180);
        snap.noisy_tool_calls[i].output_preview = clip_preview(rows.noisy_call_texts[i].output, 260);
    }
    for (std::size_t i = 0; i < snap.analyses.size(); ++i) {
        snap.analyses[i].recommendations = decode_stored_recommendations(rows.analysis_json[i].recommendations);
        snap.analyses[i].findings = decode_stored_findings(rows.analysis_json[i].findings);
    }
    for (MemoryArtifactSummary& artifact : snap.memory_artifacts)
        artifact.content = instruction_file_text(artifact.path, artifact.content);
    snap.sentiment_analysis = evaluate_session_sentiment_analysis(rows.sentiment_input);
    // snap is a reference, so the move is needed to avoid copying the record.
    return std::move(snap);
}

}  // namespace quorvane
