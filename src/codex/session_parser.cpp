// The session builder: what the decoded records of one session file make of it (its turns,
// messages, tool calls and usage), and the two ways a file is read into it, whole or resumed
// where an earlier read of a file that only grew stopped.
#include "codex/session_parser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include <simdjson.h>

#include "codex/codex_home.h"
#include "codex/command_outcome.h"
#include "codex/command_intent.h"
#include "codex/session_lines.h"
#include "codex/session_records.h"
#include "codex/tool_call_display.h"
#include "core/text.h"
#include "core/time.h"
#include "core/unique_fd.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using namespace session_file;

constexpr std::size_t kArgumentsLimit = 4000;
constexpr std::size_t kOutputLimit = 4096;
constexpr std::size_t kReasoningLimit = 8000;

// ---- the parse state ----

struct PendingReasoning {
    std::optional<std::string> turn_id;
    std::optional<std::string> event_time;
    std::string text;
};

std::optional<std::string> opt_string(OptText t) {
    if (!t) return std::nullopt;
    return std::string(*t);
}

class SessionBuilder final : public RecordSink {
public:
    explicit SessionBuilder(std::string display_path) { session_.source_path = std::move(display_path); }

    void apply(const LineRecord& rec) override {
        if (rec.timestamp) {
            line_time_ = std::string(*rec.timestamp);
            session_.updated_at = line_time_;
        } else {
            line_time_.reset();
        }
        if (replaying_) {
            if (!replay_ends_at(rec)) return;
            replaying_ = false;
            if (rec.type == RecordType::EventMsg) return;  // the marker itself carries nothing
        }
        follow_prompt_runs(rec);
        if (rec.skip_payload) return;
        switch (rec.type) {
            case RecordType::SessionMeta: session_meta(rec.meta); break;
            case RecordType::TurnContext: turn_context(rec.turn); break;
            case RecordType::EventMsg: event(rec.event); break;
            case RecordType::ResponseItem: item(rec.item); break;
            case RecordType::Compacted:
                session_.conversation_turn_events.push_back(new_turn_event(current_turn_, "compacted", "compacted"));
                break;
            case RecordType::Other: break;
        }
    }

    bool wants_reasoning_items() const override { return thinking_seq_ == 0 && !replaying_; }

    Result<ParsedSession> finish(const fs::path& codex_home, const SessionIndex& index) && {
        if (session_id_.empty()) return Error::format("session meta missing in {}", session_.source_path);
        if (thinking_seq_ == 0) {
            for (auto& r : pending_reasoning_)
                add_pending_block(session_.thinking_blocks, std::move(r.turn_id), std::move(r.event_time),
                                  std::move(r.text));
        }
        pending_reasoning_.clear();
        complete(session_, codex_home, index);
        session_.tool_calls = std::move(calls_);
        return std::move(session_);
    }

    // The session as parsed so far, without ending the parse: everything is copied but the calls,
    // which the result borrows until take_back returns them (a long session's calls are most of
    // it, and copying them cost more than reading the appended lines).
    Result<ParsedSession> lend(const fs::path& codex_home, const SessionIndex& index) {
        if (session_id_.empty()) return Error::format("session meta missing in {}", session_.source_path);
        ParsedSession out = session_;
        if (thinking_seq_ == 0) {
            std::int64_t sequence = 0;
            for (const auto& r : pending_reasoning_)
                add_pending_block(out.thinking_blocks, r.turn_id, r.event_time, r.text, sequence++);
        }
        complete(out, codex_home, index);
        out.tool_calls = std::move(calls_);
        return out;
    }
    void take_back(std::vector<ParsedToolCall>&& calls) { calls_ = std::move(calls); }

    // Every change to a call stamps it with the next revision: the calls changed after revision
    // R are those stamped above it.
    std::uint64_t revision() const { return clock_; }
    std::vector<std::size_t> calls_changed_after(std::uint64_t revision, std::size_t count) const {
        std::vector<std::size_t> changed;
        for (std::size_t i = 0; i < std::min(count, revisions_.size()); ++i)
            if (revisions_[i] > revision) changed.push_back(i);
        return changed;
    }
    std::size_t call_count() const { return calls_.size(); }

private:
    void add_pending_block(std::vector<ParsedThinkingBlock>& blocks, std::optional<std::string> turn_id,
                           std::optional<std::string> event_time, std::string text) {
        add_pending_block(blocks, std::move(turn_id), std::move(event_time), std::move(text), thinking_seq_++);
    }
    void add_pending_block(std::vector<ParsedThinkingBlock>& blocks, std::optional<std::string> turn_id,
                           std::optional<std::string> event_time, std::string text, std::int64_t sequence) const {
        ParsedThinkingBlock b;
        b.session_id = session_id_;
        b.turn_id = std::move(turn_id);
        b.event_time = std::move(event_time);
        b.sequence = sequence;
        b.content_length = static_cast<std::int64_t>(char_count(text));
        b.content = std::move(text);
        blocks.push_back(std::move(b));
    }

    // What a finished parse takes from outside the file: the title from the index, the
    // instruction files' stamps and the memory artifacts.
    void complete(ParsedSession& out, const fs::path& codex_home, const SessionIndex& index) const {
        out.id = session_id_;
        auto named = index.find(out.id);
        if (named != index.end() && !named->second.empty()) {
            out.title = named->second;
        } else if (auto name = last_path_component(out.cwd)) {
            out.title = std::string(*name);
        } else {
            out.title = "Codex session";
        }
        // Taken before the files are read, so an edit while they are read shows as a change later.
        out.instruction_stamps = instruction_file_stamps(codex_home, out.cwd);
        out.memory_artifacts = collect_memory_artifacts(codex_home, out.cwd, out.id);
    }

    // A child thread's file (a sub-agent spawned with its parent's context) opens with its own
    // header, then its parent's, then replays the parent's conversation up to the spawn before
    // its own turns begin. Codex marks the start of the child's own run with
    // `thread_settings_applied`; older versions wrote the replay, calls and token counts
    // included, as a burst stamped at the child's creation, so a line a second or more after the
    // parent's header is the child's own as well.
    bool replay_ends_at(const LineRecord& rec) const {
        if (rec.type == RecordType::EventMsg && rec.event.type == "thread_settings_applied") return true;
        if (!replay_started_ || !line_time_) return false;
        auto at = parse_rfc3339_instant(*line_time_);
        return at && millis_between(*replay_started_, *at) >= 1000;
    }

    static bool is_user_input(const LineRecord& rec) {
        if (rec.skip_payload) return false;
        if (rec.type == RecordType::EventMsg)
            return rec.event.type == "user_message" && rec.event.message && !is_blank(*rec.event.message);
        if (rec.type != RecordType::ResponseItem || rec.item.type != "message") return false;
        if (!rec.item.role || trim(*rec.item.role) != "user") return false;
        return std::any_of(rec.item.parts.begin(), rec.item.parts.end(), [](const MessagePart& part) {
            return trim(part.type) == "input_text" && !is_blank(part.text);
        });
    }

    // Older Codex files (0.40 editor sessions, the desktop app) carry no turn ids, so nothing
    // would tie a prompt to the work it started. Outside any real turn, each run of consecutive
    // user-input lines opens a turn of its own, current until the next run or a real turn id.
    void follow_prompt_runs(const LineRecord& rec) {
        const bool user_input = is_user_input(rec);
        if (user_input && !in_prompt_run_ && (!current_turn_ || prompt_turn_)) {
            current_turn_ = fmt::format("{}:prompt-{}", session_id_, ++prompt_runs_);
            prompt_turn_ = true;
        }
        in_prompt_run_ = user_input;
    }

    void session_meta(const SessionMetaRecord& m) {
        // The first header names the file's session; another session's header is its parent's.
        if (!session_id_.empty() && m.id != session_id_) {
            replaying_ = true;
            child_ = true;
            replay_started_.reset();
            if (line_time_) replay_started_ = parse_rfc3339_instant(*line_time_);
            return;
        }
        if (session_id_.empty() && m.forked_from_id && !m.forked_from_id->empty()) {
            child_ = true;
            session_.forked_from_id = std::string(*m.forked_from_id);
        }
        session_id_ = std::string(m.id);
        session_.started_at = opt_string(m.timestamp);
        session_.cwd = std::string(m.cwd.value_or(""));
        session_.originator = std::string(m.originator.value_or(""));
        session_.cli_version = std::string(m.cli_version.value_or(""));
        session_.source = m.source.given ? std::string(m.source.view) : std::string();
        session_.model_provider = m.model_provider ? std::string(*m.model_provider) : std::string("openai");
        session_.model_provider_stated = m.model_provider && !is_blank(*m.model_provider);
    }

    void turn_context(const TurnContextRecord& t) {
        // The session's models, in the order its turns first name them (also in files whose turns
        // carry no id).
        if (t.model && !is_blank(*t.model)) {
            std::string_view named = trim(*t.model);
            auto& models = session_.models;
            if (std::find(models.begin(), models.end(), named) == models.end()) models.emplace_back(named);
        }
        if (!t.turn_id || is_blank(*t.turn_id)) return;
        std::string turn(trim(*t.turn_id));
        current_turn_ = turn;
        prompt_turn_ = false;
        if (!t.model || is_blank(*t.model)) return;
        std::string model(trim(*t.model));
        if (!seen_turns_.insert(turn).second) return;
        if (last_model_ && *last_model_ != model) {
            ParsedConversationTurnEvent e = new_turn_event(turn, "model_changed", "turn_context");
            e.from_model = *last_model_;
            e.to_model = model;
            session_.conversation_turn_events.push_back(std::move(e));
        }
        last_model_ = std::move(model);
    }

    ParsedConversationTurnEvent new_turn_event(std::optional<std::string> turn, const char* type,
                                               const char* source) {
        ParsedConversationTurnEvent e;
        e.session_id = session_id_;
        e.turn_id = std::move(turn);
        e.event_time = line_time_;
        e.sequence = event_seq_++;
        e.event_type = type;
        e.source = source;
        return e;
    }

    void event(const EventRecord& e) {
        if (e.type == "task_started") {
            current_turn_ = opt_string(e.turn_id);
            prompt_turn_ = false;
        } else if (e.type == "agent_reasoning") {
            if (!e.text || is_blank(*e.text)) return;
            ParsedThinkingBlock b;
            b.session_id = session_id_;
            b.turn_id = current_turn_;
            b.event_time = line_time_;
            b.sequence = thinking_seq_++;
            b.content = truncate_text(trim(*e.text), kReasoningLimit);
            b.content_length = static_cast<std::int64_t>(char_count(b.content));
            session_.thinking_blocks.push_back(std::move(b));
            // Reasoning items are used only when the file has no reasoning events.
            pending_reasoning_.clear();
        } else if (e.type == "token_count") {
            if (e.info_given) {
                if (e.usage_given) {
                    // A forked thread's cumulative count goes on from its parent's at the fork: what
                    // its first count carried beyond its own first request is the parent's.
                    if (child_ && !carried_) {
                        auto before = [](std::optional<std::int64_t> total, std::optional<std::int64_t> last) {
                            return total && last ? std::max<std::int64_t>(*total - *last, 0) : 0;
                        };
                        carried_ = {before(e.input, e.last_input), before(e.cached, e.last_cached),
                                    before(e.output, e.last_output), before(e.reasoning, e.last_reasoning),
                                    before(e.total, e.last_request_total)};
                    }
                    const Usage carried = carried_.value_or(Usage{});
                    auto own = [](std::optional<std::int64_t> v, std::int64_t c) {
                        return std::max<std::int64_t>(v.value_or(0) - c, 0);
                    };
                    session_.total_input_tokens = own(e.input, carried.input);
                    session_.cached_input_tokens = own(e.cached, carried.cached);
                    session_.total_output_tokens = own(e.output, carried.output);
                    session_.total_reasoning_tokens = own(e.reasoning, carried.reasoning);
                    session_.total_tokens = own(e.total, carried.total);
                }
                if (e.context_window) session_.context_window = *e.context_window;
                if (e.last_request_total && *e.last_request_total > session_.peak_context_tokens)
                    session_.peak_context_tokens = *e.last_request_total;
            }
            if (e.rate_limits_given) {
                if (e.plan_type) session_.plan_type = std::string(*e.plan_type);
                if (e.limit_id && !e.limit_id->empty()) session_.rate_limit_id = std::string(*e.limit_id);
                if (e.limit_name && !e.limit_name->empty()) session_.rate_limit_name = std::string(*e.limit_name);
            }
        } else if (e.type == "turn_aborted") {
            auto turn = e.turn_id ? opt_string(e.turn_id) : current_turn_;
            ParsedConversationTurnEvent ev = new_turn_event(std::move(turn), "turn_aborted", "event_msg.turn_aborted");
            if (e.reason && !is_blank(*e.reason)) ev.reason = std::string(*e.reason);
            session_.conversation_turn_events.push_back(std::move(ev));
        } else if (e.type == "exec_command_end") {
            command_end(e);
        } else if (e.type == "user_message") {
            if (!e.message || is_blank(*e.message)) return;
            auto turn = e.turn_id ? opt_string(e.turn_id) : current_turn_;
            ParsedConversationTurnEvent ev = new_turn_event(std::move(turn), "user_message", "event_msg.user_message");
            ev.message = std::string(trim(*e.message));
            session_.conversation_turn_events.push_back(std::move(ev));
        }
    }

    void item(const ResponseItemRecord& it) {
        if (it.type == "message") {
            std::string role = it.role && !is_blank(*it.role) ? std::string(trim(*it.role)) : "unknown";
            auto turn = it.turn_id ? opt_string(it.turn_id) : current_turn_;
            for (const MessagePart& part : it.parts) {
                std::string_view type = trim(part.type);
                if (type != "input_text" && type != "output_text") continue;
                std::string_view text = trim(part.text);
                if (text.empty()) continue;
                ParsedConversationMessage m;
                m.session_id = session_id_;
                m.turn_id = turn;
                m.event_time = line_time_;
                m.sequence = message_seq_++;
                m.role = role;
                m.content_type = std::string(type);
                m.content = std::string(text);
                m.content_length = static_cast<std::int64_t>(char_count(m.content));
                session_.conversation_messages.push_back(std::move(m));
            }
        } else if (it.type == "reasoning") {
            if (!it.reasoning_text || thinking_seq_ > 0) return;
            pending_reasoning_.push_back({current_turn_, line_time_, truncate_text(*it.reasoning_text, kReasoningLimit)});
        } else if (it.type == "function_call") {
            function_call(it, it.name ? std::string(*it.name) : "unknown", false);
        } else if (it.type == "custom_tool_call") {
            function_call(it, it.name ? std::string(*it.name) : "unknown", true);
        } else if (it.type == "local_shell_call") {
            function_call(it, "local_shell_call", false);
        } else if (it.type == "function_call_output" || it.type == "custom_tool_call_output") {
            function_call_output(it);
        } else if (it.type == "web_search_call") {
            web_search_call(it);
        }
    }

    // A new call record at this line, its intent fields classified. A custom tool's input is
    // free text, never a command line: such a call is classified by its name.
    ParsedToolCall new_call(std::string call_id, std::string tool_name, const AnyText& arguments, bool custom) const {
        ParsedToolCall call;
        call.call_id = std::move(call_id);
        call.session_id = session_id_;
        call.turn_id = current_turn_;
        call.event_time = line_time_;
        call.started_at = line_time_;
        call.tool_name = std::move(tool_name);
        const std::string& tool = call.tool_name;
        if (!custom && (tool == "exec_command" || runs_argv_commands(tool))) {
            if (arguments.given) {
                if (auto meta = derive_tool_command_intent(tool, arguments.view)) {
                    call.extracted_command = meta->program_word;
                    call.command_category = meta->intent_category;
                    call.intent_category = meta->intent_category;
                    call.operation_intent = meta->operation_intent;
                    call.command_signature = build_command_signature(session_.cwd, meta->command_text);
                }
            }
        } else {
            std::string category = infer_tool_category(tool, tool, std::nullopt, std::nullopt);
            call.extracted_command = tool;
            call.operation_intent = tool;
            call.command_category = category;
            call.intent_category = std::move(category);
        }
        call.arguments_json = arguments.given ? truncate_text(arguments.view, kArgumentsLimit) : std::string();
        return call;
    }

    // A search has no call id and no output line: it is finished where it is written.
    void web_search_call(const ResponseItemRecord& it) {
        ParsedToolCall call = new_call(fmt::format("{}:web_search:{}", session_id_, ++web_searches_), "web_search",
                                       it.arguments, false);
        call.completed_at = line_time_;
        // The status Codex gives the search is its outcome: there is no output to read one from.
        if (it.status && *it.status == "completed") call.exit_code = 0;
        else if (it.status && *it.status == "failed") call.exit_code = 1;
        const std::string call_id = call.call_id;
        if (auto found = call_index_.find(call_id); found != call_index_.end()) {
            revisions_[found->second] = ++clock_;
            has_output_[found->second] = false;
            calls_[found->second] = std::move(call);
            return;
        }
        call_index_.emplace(call_id, calls_.size());
        calls_.push_back(std::move(call));
        has_output_.push_back(false);
        revisions_.push_back(++clock_);
    }

    void function_call(const ResponseItemRecord& it, std::string tool_name, bool custom) {
        std::string call_id(*it.call_id);
        if (line_time_) call_starts_[call_id] = *line_time_;
        // A poll of a command still running: its output continues that command's.
        if (tool_name == "write_stdin" && it.arguments.given) {
            if (auto process = stdin_session_of(it.arguments.view)) {
                if (auto running = running_.find(*process); running != running_.end())
                    poll_parent_[call_id] = running->second;
            }
        }
        ParsedToolCall call = new_call(call_id, std::move(tool_name), it.arguments, custom);

        auto found = call_index_.find(call_id);
        if (found == call_index_.end()) {
            call_index_.emplace(call_id, calls_.size());
            calls_.push_back(std::move(call));
            has_output_.push_back(false);
            revisions_.push_back(++clock_);
            apply_command_end(calls_.size() - 1);
            return;
        }
        std::size_t at = found->second;
        revisions_[at] = ++clock_;
        if (has_output_[at]) {
            // The output was read first (a resumed or reordered file): keep it, and time the
            // call from this line's start.
            ParsedToolCall& old = calls_[at];
            call.output_text = std::move(old.output_text);
            call.output_bytes = old.output_bytes;
            call.exit_code = old.exit_code;
            call.completed_at = std::move(old.completed_at);
            if (call.completed_at) call.event_time = call.completed_at;
            if (call.started_at && call.completed_at)
                call.duration_ms = calculate_duration_ms(*call.started_at, *call.completed_at);
        }
        calls_[at] = std::move(call);
        apply_command_end(at);
    }

    void function_call_output(const ResponseItemRecord& it) {
        std::string_view call_id = *it.call_id;
        auto found = call_index_.find(std::string(call_id));
        std::size_t at;
        if (found == call_index_.end()) {
            ParsedToolCall call;
            call.call_id = std::string(call_id);
            call.session_id = session_id_;
            call.turn_id = current_turn_;
            call.event_time = line_time_;
            call.tool_name = "unknown";
            at = calls_.size();
            call_index_.emplace(call.call_id, at);
            calls_.push_back(std::move(call));
            has_output_.push_back(false);
            revisions_.push_back(0);
        } else {
            at = found->second;
        }
        revisions_[at] = ++clock_;
        ParsedToolCall& call = calls_[at];
        has_output_[at] = true;
        std::string_view output = it.output.given ? it.output.view : std::string_view();
        const StatedOutcome outcome = outcome_of_output(output);
        call.output_bytes = static_cast<std::int64_t>(output.size());
        call.exit_code = outcome.exit_code;
        call.output_text = truncate_text(output, kOutputLimit);
        if (line_time_) call.event_time = line_time_;
        call.completed_at = line_time_;
        if (call.completed_at) {
            if (call.started_at) {
                call.duration_ms = calculate_duration_ms(*call.started_at, *call.completed_at);
            } else if (auto start = call_starts_.find(call.call_id); start != call_starts_.end()) {
                call.duration_ms = calculate_duration_ms(start->second, *call.completed_at);
                call.started_at = start->second;
            }
        }
        // The time the output states is the command's own; the lines' times include waiting.
        if (outcome.duration_ms) call.duration_ms = outcome.duration_ms;

        if (auto parent = poll_parent_.find(call.call_id); parent != poll_parent_.end()) {
            continue_command(parent->second, at, output, outcome);
            return;
        }
        if (call.tool_name == "exec_command") {
            if (auto process = running_process_of_output(output)) {
                running_[*process] = at;
                continued_[at] = Continued{std::string(output), call.output_bytes, *process};
            }
        }
        apply_command_end(at);
    }

    // A poll's output is the next piece of its command's: it moves to the command, which takes
    // its exit code and end from the poll that saw the process exit (unless the command's end
    // event stated them). The poll keeps its arguments, times and outcome.
    void continue_command(std::size_t command, std::size_t poll, std::string_view output, const StatedOutcome& outcome) {
        ParsedToolCall& p = calls_[poll];
        p.output_text.clear();
        p.output_bytes = 0;
        auto state = continued_.find(command);
        if (state == continued_.end()) return;
        Continued& c = state->second;
        ParsedToolCall& cmd = calls_[command];
        revisions_[command] = ++clock_;
        c.bytes += static_cast<std::int64_t>(output.size());
        // Only what storage keeps is gathered: past the cap the rest counts in bytes alone.
        if (char_count(c.text) <= kOutputLimit && !output.empty()) {
            c.text += '\n';
            c.text += output;
        }
        cmd.output_text = truncate_text(c.text, kOutputLimit);
        cmd.output_bytes = c.bytes;
        if (outcome.exit_code) {
            running_.erase(c.process);
            if (!command_ends_.count(cmd.call_id)) {
                cmd.exit_code = outcome.exit_code;
                cmd.completed_at = line_time_;
                if (cmd.started_at && line_time_) cmd.duration_ms = calculate_duration_ms(*cmd.started_at, *line_time_);
            }
        }
        apply_command_end(command);
    }

    // A command's end event states its exit code and how long it ran.
    void command_end(const EventRecord& e) {
        if (!e.call_id) return;
        std::string call_id(*e.call_id);
        command_ends_[call_id] = CommandEnd{e.exit_code, e.duration_ms, line_time_};
        auto found = call_index_.find(call_id);
        if (found == call_index_.end()) return;
        const std::size_t at = found->second;
        if (e.process_id && continued_.count(at) == 0 && has_output_[at] && !calls_[at].exit_code) {
            running_[*e.process_id] = at;
            const ParsedToolCall& c = calls_[at];
            continued_[at] = Continued{c.output_text, c.output_bytes, *e.process_id};
        }
        revisions_[at] = ++clock_;
        apply_command_end(at);
    }

    void apply_command_end(std::size_t at) {
        ParsedToolCall& call = calls_[at];
        auto end = command_ends_.find(call.call_id);
        if (end == command_ends_.end()) return;
        if (end->second.exit_code) call.exit_code = end->second.exit_code;
        if (end->second.duration_ms) call.duration_ms = end->second.duration_ms;
        // A command that outlived its first output ended when its end event was written.
        if (continued_.count(at) && end->second.at) call.completed_at = end->second.at;
    }

    struct Usage {
        std::int64_t input = 0, cached = 0, output = 0, reasoning = 0, total = 0;
    };

    ParsedSession session_;
    std::string session_id_;
    bool child_ = false;      // a fork or sub-agent of another thread
    bool replaying_ = false;  // between the parent's header and the child's own run
    std::optional<SysTime> replay_started_;
    std::optional<Usage> carried_;  // the parent's usage the child's count started from
    std::optional<std::string> current_turn_;
    std::optional<std::string> last_model_;
    std::optional<std::string> line_time_;
    std::unordered_set<std::string> seen_turns_;
    std::unordered_map<std::string, std::string> call_starts_;
    std::vector<ParsedToolCall> calls_;  // first-seen order
    std::vector<bool> has_output_;
    std::vector<std::uint64_t> revisions_;
    std::uint64_t clock_ = 0;
    std::unordered_map<std::string, std::size_t> call_index_;
    std::vector<PendingReasoning> pending_reasoning_;
    std::int64_t thinking_seq_ = 0, message_seq_ = 0, event_seq_ = 0;
    std::int64_t web_searches_ = 0;
    // Long-running commands (exec_command with a yield time): the command of each running
    // process, the command each poll continues, the output gathered so far, and the end events
    // by call id (which may come before or after the call's lines).
    struct Continued {
        std::string text;
        std::int64_t bytes = 0;
        std::string process;
    };
    struct CommandEnd {
        std::optional<std::int64_t> exit_code, duration_ms;
        std::optional<std::string> at;
    };
    std::unordered_map<std::string, std::size_t> running_;
    std::unordered_map<std::string, std::size_t> poll_parent_;
    std::unordered_map<std::size_t, Continued> continued_;
    std::unordered_map<std::string, CommandEnd> command_ends_;
    std::int64_t prompt_runs_ = 0;
    bool prompt_turn_ = false;    // the current turn is one a prompt run opened
    bool in_prompt_run_ = false;  // the last line applied was a user-input line
};

}  // namespace

std::string truncate_text(std::string_view text, std::size_t limit) {
    // No more bytes than the limit means no more characters either.
    if (text.size() <= limit) return std::string(text);
    return cut_with_marker(text, limit);
}

std::string to_json_string(const Json& value) { return json_value_as_text(value); }

std::optional<std::int64_t> calculate_duration_ms(std::string_view start, std::string_view end) {
    auto a = parse_rfc3339_instant(start);
    auto b = parse_rfc3339_instant(end);
    if (!a || !b) return std::nullopt;
    return millis_between(*a, *b);
}

Result<ParsedSession> parse_session_file(const fs::path& file, const fs::path& codex_home) {
    return parse_session_file(file, codex_home, load_session_index(codex_home));
}

struct SessionReadBuffers::Parts {
    LineBuffer bytes;
    LineDecoder decoder;
};

SessionReadBuffers::SessionReadBuffers() : parts_(std::make_unique<Parts>()) {}
SessionReadBuffers::~SessionReadBuffers() = default;
SessionReadBuffers::SessionReadBuffers(SessionReadBuffers&&) noexcept = default;
SessionReadBuffers& SessionReadBuffers::operator=(SessionReadBuffers&&) noexcept = default;

namespace {
// Lines up to this size are what nearly every session holds; buffers a longer one grew are let go
// after its file, so a thread does not keep hundreds of MiB for the rest of the pass.
constexpr std::size_t kKeptLineBytes = 4u << 20;
}  // namespace

Result<ParsedSession> parse_session_file(const fs::path& file, const fs::path& codex_home, const SessionIndex& index,
                                         std::optional<FileSha256>* digest, SessionReadBuffers* buffers) {
    if (digest) digest->reset();
    std::string display = utf8_lossy(file.string());
    struct stat st {};
    const UniqueFd file_fd = TRY(open_session_file(file, display, st));
    const int fd = file_fd.get();

    std::optional<SessionReadBuffers> own;
    if (!buffers) buffers = &own.emplace();
    SessionReadBuffers::Parts& parts = buffers->parts();
    LineDecoder& decoder = parts.decoder;
    decoder.restart(kKeptLineBytes);
    struct Shrink {
        SessionReadBuffers::Parts& parts;
        ~Shrink() {
            parts.bytes.shrink_to(kKeptLineBytes);
            parts.decoder.restart(kKeptLineBytes);
        }
    } shrink{parts};

    SessionBuilder builder(display);
    std::size_t line_no = 0;
    std::uint64_t consumed = 0;
    std::optional<Sha256Stream> hashing;
    if (digest) hashing.emplace();
    TRY_STATUS(read_lines(
        fd, display, parts.bytes, decoder, builder, line_no, consumed,
        [&](std::string_view rest, std::size_t n) { return decoder.feed(rest, false, n, builder); },
        hashing ? &*hashing : nullptr));
    auto parsed = TRY(std::move(builder).finish(codex_home, index));
    parsed.unreadable_lines = decoder.unreadable();
    // A file that grew while it was read is digested again by whoever needs it.
    if (hashing && hashing->size() == static_cast<std::uint64_t>(st.st_size)) {
        if (auto hex = hashing->finish())
            *digest = FileSha256{std::move(*hex), static_cast<std::int64_t>(st.st_size),
                                 static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
    }
    return parsed;
}

// The parse state after the last complete line of the file, and what identifies the bytes it
// was read from: the file's identity, how far it was read, and digests of the first and last
// bytes read (Codex only appends, so a file whose read bytes changed was rewritten or replaced).
struct SessionFileParser::State {
    explicit State(const std::string& display) : builder(display) {}
    SessionBuilder builder;
    LineBuffer bytes;
    LineDecoder decoder;
    std::size_t line_no = 0;
    std::uint64_t consumed = 0;
    dev_t device = 0;
    ino_t inode = 0;
    // The file's size and modification time when it was last read: a file that did not grow
    // but was written to since was changed where it had been read.
    off_t size = 0;
    timespec modified{};
    std::size_t head_digest = 0, tail_digest = 0;
    // The calls of the last result, and the builder's revision they were taken at; unset when the
    // last result holds changes the state does not (a torn last line changed a call).
    std::optional<std::pair<std::size_t, std::uint64_t>> returned;
};

namespace {
constexpr std::uint64_t kDigestWindow = 64 * 1024;
}

SessionFileParser::SessionFileParser() = default;
SessionFileParser::~SessionFileParser() = default;
SessionFileParser::SessionFileParser(SessionFileParser&&) noexcept = default;
SessionFileParser& SessionFileParser::operator=(SessionFileParser&&) noexcept = default;

Result<const ParsedSession*> SessionFileParser::parse(const fs::path& file, const fs::path& codex_home,
                                                      const SessionIndex& index) {
    // The calls the last result borrowed go back to the parse they belong to.
    if (lent_ && state_ && last_) state_->builder.take_back(std::move(last_->tool_calls));
    lent_ = false;
    last_.reset();
    growth_.reset();

    std::string display = utf8_lossy(file.string());
    struct stat st {};
    const UniqueFd file_fd = TRY(open_session_file(file, display, st));
    const int fd = file_fd.get();

    auto head_of = [](std::uint64_t consumed) { return std::min(consumed, kDigestWindow); };
    auto tail_of = [](std::uint64_t consumed) { return consumed - std::min(consumed, kDigestWindow); };
    resumed_ = false;
    const bool rewritten_in_place = state_ && st.st_size == state_->size &&
                                    (st.st_mtim.tv_sec != state_->modified.tv_sec ||
                                     st.st_mtim.tv_nsec != state_->modified.tv_nsec);
    if (state_ && !rewritten_in_place && state_->device == st.st_dev && state_->inode == st.st_ino &&
        static_cast<std::uint64_t>(st.st_size) >= state_->consumed &&
        range_digest(fd, 0, head_of(state_->consumed)) == state_->head_digest &&
        range_digest(fd, tail_of(state_->consumed), state_->consumed) == state_->tail_digest &&
        ::lseek(fd, static_cast<off_t>(state_->consumed), SEEK_SET) >= 0) {
        resumed_ = true;
    } else {
        state_ = std::make_unique<State>(display);
    }

    State& s = *state_;
    std::optional<SessionBuilder> with_rest;
    auto read = read_lines(fd, display, s.bytes, s.decoder, s.builder, s.line_no, s.consumed,
                           [&](std::string_view rest, std::size_t n) {
                               with_rest.emplace(s.builder);
                               return s.decoder.feed(rest, false, n, *with_rest);
                           });
    if (!read) {
        state_.reset();
        return std::move(read).error();
    }
    s.bytes.shrink_to(kKeptLineBytes);
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.modified = st.st_mtim;
    auto head = range_digest(fd, 0, head_of(s.consumed));
    auto tail = range_digest(fd, tail_of(s.consumed), s.consumed);
    const SessionBuilder& result_builder = with_rest ? *with_rest : s.builder;
    if (resumed_ && s.returned)
        growth_ = CallGrowth{s.returned->first,
                             result_builder.calls_changed_after(s.returned->second, s.returned->first)};
    const bool rest_changed_calls = with_rest && with_rest->revision() != s.builder.revision();
    // The file is finished from a copy when its last line is torn, so the state stays where the
    // complete lines left it; otherwise the result borrows the state's calls.
    auto parsed = with_rest ? std::move(*with_rest).finish(codex_home, index) : s.builder.lend(codex_home, index);
    const std::size_t unreadable = s.decoder.unreadable();
    if (parsed && !rest_changed_calls)
        s.returned.emplace(parsed->tool_calls.size(), s.builder.revision());
    else
        s.returned.reset();
    if (!parsed) {
        growth_.reset();
        if (!head || !tail) state_.reset();
        return std::move(parsed).error();
    }
    parsed->unreadable_lines = unreadable;
    last_ = std::move(*parsed);
    lent_ = !with_rest;
    if (!head || !tail) {
        state_.reset();  // what was read cannot be recognised later: read it all next time
        lent_ = false;
    } else {
        s.head_digest = *head;
        s.tail_digest = *tail;
    }
    return &*last_;
}

}  // namespace quorvane
