// Session view commands: the start-up record, the dashboard, the session browser, a session's
// tools and one tool call, sentiment votes and prompts, storage figures, the local workspaces,
// the two stored limits, and pointing Codex's telemetry at the collector.
// Arguments are passed to the store unchanged; the store checks sentiments and reasons itself.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "app_state/app_state.h"
#include "app_state/snapshots.h"
#include "commands/arg_binder.h"
#include "commands/argument_names.h"
#include "commands/families.h"
#include "db/sentiment_repository.h"
#include "db/settings_repository.h"
#include "db/workspace_repository.h"
#include "views/sentiment_prompts.h"
#include "views/session_browser.h"
#include "views/session_tools.h"

namespace quorvane::commands {
namespace {

constexpr std::int64_t kDefaultPromptLimit = 25;

// The change commands answer with a fresh start-up record, so the page shows the change at once.
Result<OrderedJson> bootstrap_state_answer(AppState& state) { return answer(TRY(bootstrap_state(state))); }

const CommandDef kSessionCommands[] = {
    {"get_bootstrap_state", Mode::Async, ErrorForm::Plain,
     no_args([](AppState& state) -> Result<OrderedJson> { return bootstrap_state_answer(state); })},
    {"get_dashboard_snapshot", Mode::Async, ErrorForm::Plain,
     no_args([](AppState& state) -> Result<OrderedJson> { return answer(TRY(dashboard_snapshot(state))); })},
    {"get_session_browser_snapshot", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         // With a limit, only the first sessions of the list, for a screen that draws them before
         // the rest arrive; the filter options and the token usage still cover every session.
         // Without the token usage, its chart has no ranges (a screen that draws it with the whole
         // list asks the first sessions without it), unless those are every session.
         auto limit = TRY(args.optional_count(arg::kLimit));
         const bool token_usage = TRY(args.optional_boolean(arg::kIncludeTokenUsage)).value_or(true);
         return Work([limit, token_usage](AppState& state) -> Result<OrderedJson> {
             std::optional<std::size_t> bound;
             if (limit) bound = static_cast<std::size_t>(std::min<std::uint64_t>(*limit, SIZE_MAX));
             return answer(TRY(build_session_browser_snapshot(state.database, bound, token_usage)));
         });
     }},
    {"get_session_tools_snapshot", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto session_id = TRY(args.text(arg::kSessionId));
         // With a limit, only the first calls of the list, for a page that draws them before the
         // rest arrives; the summary and the groups still count every call.
         auto limit = TRY(args.optional_count(arg::kLimit));
         return Work([session_id, limit](AppState& state) -> Result<OrderedJson> {
             auto snapshot = TRY(build_session_tools_snapshot(state.database, session_id));
             if (limit && *limit < snapshot.tool_calls.size()) snapshot.tool_calls.resize(*limit);
             return answer_text(session_tools_snapshot_json(snapshot));
         });
     }},
    {"get_session_tool_call_detail", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto session_id = TRY(args.text(arg::kSessionId));
         auto call_id = TRY(args.text(arg::kCallId));
         return Work([session_id, call_id](AppState& state) -> Result<OrderedJson> {
             auto detail = TRY(build_session_tool_call_detail(state.database, session_id, call_id));
             if (!detail) return no_answer();
             return answer(*detail);
         });
     }},
    {"set_session_sentiment_vote", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto session_id = TRY(args.text(arg::kSessionId));
         auto sentiment = TRY(args.text(arg::kSentiment));
         return Work([session_id, sentiment](AppState& state) -> Result<OrderedJson> {
             return answer(TRY(db::sentiment::set_session_sentiment_vote(state.database, session_id, sentiment)));
         });
     }},
    {"clear_session_sentiment_vote", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto session_id = TRY(args.text(arg::kSessionId));
         return Work([session_id](AppState& state) -> Result<OrderedJson> {
             TRY_STATUS(db::sentiment::clear_session_sentiment_vote(state.database, session_id));
             return no_answer();
         });
     }},
    {"list_pending_session_sentiment_prompts", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto limit = TRY(args.optional_count(arg::kLimit));
         return Work([limit](AppState& state) -> Result<OrderedJson> {
             // A count beyond the signed range means "no limit" in practice; clamp, never wrap.
             std::int64_t bound = kDefaultPromptLimit;
             if (limit)
                 bound = *limit > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                             ? std::numeric_limits<std::int64_t>::max()
                             : static_cast<std::int64_t>(*limit);
             return answer(TRY(list_pending_session_sentiment_prompts(state.database, bound)));
         });
     }},
    {"dismiss_session_sentiment_prompt", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto session_id = TRY(args.text(arg::kSessionId));
         auto reason = TRY(args.text(arg::kReason));
         return Work([session_id, reason](AppState& state) -> Result<OrderedJson> {
             TRY_STATUS(db::sentiment::dismiss_session_sentiment_prompt(state.database, session_id, reason));
             return no_answer();
         });
     }},
    {"enable_codex_telemetry", Mode::Sync, ErrorForm::Plain,
     no_args([](AppState& state) -> Result<OrderedJson> { return answer(TRY(enable_codex_telemetry(state))); })},
    {"get_storage_stats", Mode::Sync, ErrorForm::Plain,
     no_args([](AppState& state) -> Result<OrderedJson> { return answer(TRY(get_storage_stats(state))); })},
    {"list_local_workspaces", Mode::Async, ErrorForm::Plain,
     no_args([](AppState& state) -> Result<OrderedJson> {
         return answer(TRY(db::workspaces::list_local_workspaces(state.database)));
     })},
    {"switch_active_workspace", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto workspace_id = TRY(args.text(arg::kWorkspaceId));
         return Work([workspace_id](AppState& state) -> Result<OrderedJson> {
             TRY_STATUS(db::workspaces::switch_active_workspace(state.database, workspace_id));
             return bootstrap_state_answer(state);
         });
     }},
    {"set_analysis_event_budget_mb", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto value = TRY(args.integer(arg::kValue));
         return Work([value](AppState& state) -> Result<OrderedJson> {
             (void)TRY(db::settings::set_analysis_event_budget_mb(state.database, value));
             return bootstrap_state_answer(state);
         });
     }},
    {"set_conversation_output_char_cap", Mode::Async, ErrorForm::Plain,
     [](ArgBinder& args) -> Result<Work> {
         auto value = TRY(args.integer(arg::kValue));
         return Work([value](AppState& state) -> Result<OrderedJson> {
             (void)TRY(db::settings::set_conversation_output_char_cap(state.database, value));
             return bootstrap_state_answer(state);
         });
     }},
};

}  // namespace

std::span<const CommandDef> session_commands() { return kSessionCommands; }

}  // namespace quorvane::commands
