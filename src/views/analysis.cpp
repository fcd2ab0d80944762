/*
 * Joins stored session rows with what lies on disk to build analysis records and views. The rule
 * findings come from input read afresh from the store and the Codex configuration, while the
 * agent's Markdown supplies the summary text. Building a session's state parses its summary file
 * into sections, taking a file that is gone as normal and other read failures as errors.
 */
#include "views/analysis.h"

#include <algorithm>
#include <system_error>

#include "analysis/rules/rules.h"
#include "analysis/summary_sections.h"
#include "core/text.h"
#include "db/analysis_input_repository.h"
#include "db/analysis_repository.h"
#include "platform/directory.h"
#include "views/config_signals.h"

namespace quorvane {

Result<AnalysisInput> build_analysis_input(const Database& db, const std::string& session_id,
                                           const std::filesystem::path& codex_home) {
    AnalysisInput in = TRY(db::analysis_input::read_analysis_input(db, session_id));
    // Cannot fail the call: a missing or unreadable configuration leaves the signals at their
    // defaults.
    in.codex_config_signals = load_codex_config_signals(codex_home);
    return in;
}

Result<AnalysisRecord> insert_analysis_from_summary(const Database& db, const std::string& session_id,
                                                    const std::string& summary_markdown,
                                                    const std::filesystem::path& codex_home) {
    const AnalysisInput input = TRY(build_analysis_input(db, session_id, codex_home));

    AnalysisRecord record;
    record.session_id = session_id;
    const auto sections = parse_summary_sections_from_markdown(summary_markdown);
    auto summary = std::find_if(sections.begin(), sections.end(), [](const auto& s) { return s.heading == "Summary"; });
    // The heading must match exactly. A "Summary" section that is present but empty still wins
    // over the whole text.
    record.summary = summary != sections.end() ? summary->content : std::string(trim(summary_markdown));
    record.findings = evaluate_codex_v1_findings(input);
    for (const auto& finding : record.findings) record.recommendations.emplace_back(finding);
    return db::analysis::insert_analysis(db, std::move(record), summary_markdown);
}

Result<std::optional<SessionSentimentAnalysis>> build_session_sentiment_analysis(const Database& db,
                                                                                 const std::string& session_id) {
    auto input = TRY(db::analysis_input::read_session_sentiment_input(db, session_id));
    if (!input) return std::optional<SessionSentimentAnalysis>{};
    return std::optional<SessionSentimentAnalysis>(evaluate_session_sentiment_analysis(*input));
}

Result<std::optional<std::string>> read_analysis_summary(const std::filesystem::path& file) {
    auto dir = TRY(platform::Directory::open(file.parent_path()));
    return dir.read_file(file.filename().string(), kMaxSummaryBytes);
}

Result<SessionAnalysisState> build_session_analysis_state(const Database& db, const std::string& session_id) {
    SessionAnalysisState state = TRY(db::analysis::read_session_analysis_state(db, session_id));
    if (state.summary_file_path) {
        std::error_code ec;
        const std::filesystem::path summary_path(*state.summary_file_path);
        // symlink_status does not follow links, so a dangling link counts as present and goes on
        // to the read. An error such as denied permission is not taken for absence either, which
        // leaves it to the read to report.
        const bool missing = !std::filesystem::exists(std::filesystem::symlink_status(summary_path, ec)) &&
                             (!ec || ec == std::errc::no_such_file_or_directory);
        if (!missing) {
            const std::string failed = "failed to read analysis summary at " + summary_path.string();
            auto text = read_analysis_summary(summary_path);
            if (!text) return std::move(text).error().context(failed);
            if (*text && !is_valid_utf8(**text)) return Error("stream did not contain valid UTF-8").context(failed);
            // The file can vanish between the check above and the read; the empty answer then
            // leaves the sections unset, as for a missing file.
            if (*text) state.summary_sections = parse_summary_sections_from_markdown(**text);
        }
    }
    return state;
}

}  // namespace quorvane
