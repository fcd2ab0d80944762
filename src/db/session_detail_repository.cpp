// The session detail rows: one stored session of the active workspace with its totals, largest
// outputs, reasoning, instruction files, telemetry, vote and analyses, and what its sentiment
// reads.
#include "db/session_detail_repository.h"

#include <algorithm>
#include <limits>
#include <map>

#include "core/json.h"
#include "core/text.h"
#include "db/analysis_input_repository.h"
#include "db/conversation_repository.h"
#include "db/database.h"
#include "db/reader_pool.h"
#include "db/sentiment_repository.h"
#include "db/telemetry_views_repository.h"
#include "db/workspace_repository.h"
#include "models/analysis.h"
#include "models/session_detail.h"
#include "models/view_records.h"

namespace quorvane {
namespace {

// A sub-agent's header names the thread that spawned it in its source:
// {"subagent":{"thread_spawn":{"parent_thread_id": ...}}}.
std::optional<std::string> subagent_parent_of(const std::string& source) {
    if (source.empty() || source.front() != '{') return std::nullopt;
    auto parsed = parse_json(source);
    if (!parsed) return std::nullopt;
    const Json* subagent = json_member(*parsed, "subagent");
    const Json* spawn = subagent ? json_member(*subagent, "thread_spawn") : nullptr;
    const Json* parent = spawn ? json_member(*spawn, "parent_thread_id") : nullptr;
    if (!parent || !parent->is_string() || parent->get_ref<const std::string&>().empty()) return std::nullopt;
    return parent->get<std::string>();
}

using db::telemetry_views::TokenCount;

// Adds as SQL's SUM does: exact over integers, the running real sum once a real came in.
void add_count(TokenCount& sum, const TokenCount& value) {
    sum.approx += value.approx;
    if (value.real) sum.real = true;
    else sum.integer += value.integer;
}

// One of the session's calls as the totals and the sentiment read it; its stored output stays
// in the store.
struct DetailCall {
    std::string call_id;
    std::optional<std::string> event_time;
    std::string tool_name;
    std::string arguments_json;
    std::int64_t output_bytes = 0;
    std::optional<std::string> extracted_command, command_category, operation_intent, intent_category,
        command_signature;
    std::optional<std::int64_t> duration_ms;
    // The first of completion, start and event time, else after every other.
    std::string call_time;

    const std::string& command() const {
        return operation_intent ? *operation_intent : extracted_command ? *extracted_command : tool_name;
    }
    const std::string& sample() const { return command_signature ? *command_signature : arguments_json; }
};

Result<std::vector<DetailCall>> read_detail_calls(db::Connection& conn, const std::string& workspace,
                                                  const std::string& session_id) {
    // Read once, in no order: the totals and the sentiment each order them as they need.
    auto st = TRY(conn.prepare(
        "SELECT call_id, event_time, tool_name, arguments_json, output_bytes, extracted_command, command_category, "
        "operation_intent, intent_category, command_signature, duration_ms, "
        "COALESCE(completed_at, started_at, event_time, '9999-12-31T23:59:59Z') "
        "FROM tool_calls WHERE workspace_id = ?1 AND session_id = ?2"));
    TRY_STATUS(st.bind_all(workspace, session_id));
    std::vector<DetailCall> calls;
    while (TRY(st.step())) {
        DetailCall c;
        c.call_id = st.text(0);
        c.event_time = st.opt_text(1);
        c.tool_name = st.text(2);
        c.arguments_json = st.text(3);
        c.output_bytes = st.int64(4);
        c.extracted_command = st.opt_text(5);
        c.command_category = st.opt_text(6);
        c.operation_intent = st.opt_text(7);
        c.intent_category = st.opt_text(8);
        c.command_signature = st.opt_text(9);
        c.duration_ms = st.opt_int64(10);
        c.call_time = st.text(11);
        calls.push_back(std::move(c));
    }
    return calls;
}

// The stored-category rule over one call: its stored category, else one named by its tool or
// its command word. The word folds ASCII letters only, as SQL's LOWER does.
std::string stored_category(const DetailCall& c) {
    if (c.intent_category && !c.intent_category->empty()) return *c.intent_category;
    if (c.command_category && !c.command_category->empty()) return *c.command_category;
    static constexpr std::string_view kOrchestrating[] = {"write_stdin", "request_user_input", "update_plan",
                                                          "spawn_agent", "send_input",         "wait_agent",
                                                          "close_agent", "resume_agent"};
    for (std::string_view tool : kOrchestrating)
        if (c.tool_name == tool) return "orchestrate";
    const std::string word = ascii_lower(c.command());
    if (word == "cd" || word == "vezi.sh" || starts_with(word, "vezi-")) return "orchestrate";
    if (word == "pwd" || word == "date") return "read";
    if (word == "rmdir") return "write";
    if (word == "perl" || word == "dotnet" || starts_with(word, "dotnet ")) return "execute";
    return "other";
}

// A count as SQL's SUM turns it into an integer column value.
std::int64_t as_integer(const TokenCount& c) {
    if (!c.real) return c.integer;
    if (c.approx <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    if (c.approx >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(c.approx);
}

// The output tokens of each call (by its place in `calls`), from telemetry: the largest count of
// the call's own events when they carry its id, else the sum of the completed responses from its
// time up to the next call's (the last call's window has no end); none without either. `order`
// is the calls in time order; the windows follow one another, so one pass over the responses in
// time order fills them all.
std::vector<std::optional<TokenCount>> attribute_call_tokens(const std::vector<DetailCall>& calls,
                                                             const std::vector<std::size_t>& order,
                                                             const db::telemetry_views::CallTokenRows& telemetry) {
    std::vector<std::optional<TokenCount>> tokens(calls.size());
    const auto& responses = telemetry.completed_responses;
    auto first_at_or_after = [&](const std::string& at) {
        return std::lower_bound(responses.begin(), responses.end(), at,
                                [](const auto& r, const std::string& t) { return r.at < t; });
    };
    for (std::size_t k = 0; k < order.size(); ++k) {
        const DetailCall& call = calls[order[k]];
        std::optional<TokenCount>& out = tokens[order[k]];
        if (auto it = telemetry.largest_by_call.find(call.call_id); it != telemetry.largest_by_call.end()) {
            out = it->second;
            continue;
        }
        const std::string* next = k + 1 < order.size() ? &calls[order[k + 1]].call_time : nullptr;
        for (auto r = first_at_or_after(call.call_time); r != responses.end() && (!next || r->at < *next); ++r) {
            if (!out) out = TokenCount{};
            add_count(*out, r->tokens);
        }
    }
    return tokens;
}

// The totals of one group of calls (a command or a category).
struct GroupTotals {
    std::string key;
    std::string category;
    const std::string* sample = nullptr;  // the greatest; of equal ones the first in time order
    std::int64_t calls = 0;
    std::int64_t timed_calls = 0;
    std::int64_t duration_ms = 0;
    std::int64_t output_bytes = 0;
    std::optional<TokenCount> output_tokens;
    std::int64_t calls_with_tokens = 0;

    void add(const DetailCall& call, const std::string& call_category, const std::optional<TokenCount>& tokens) {
        ++calls;
        if (call.duration_ms) {
            ++timed_calls;
            duration_ms += *call.duration_ms;
        }
        output_bytes += call.output_bytes;
        const std::string& s = call.sample();
        if (!sample || *sample < s) {
            sample = &s;
            category = call_category;
        }
        if (tokens) {
            ++calls_with_tokens;
            if (!output_tokens) output_tokens = TokenCount{};
            add_count(*output_tokens, *tokens);
        }
    }

    CommandAggregate aggregate() const {
        CommandAggregate a;
        a.command = key;
        a.category = category;
        a.call_count = calls;
        a.avg_duration_ms = timed_calls > 0 ? static_cast<double>(duration_ms) / static_cast<double>(timed_calls) : 0.0;
        a.total_duration_ms = duration_ms;
        a.avg_output_bytes = calls > 0 ? static_cast<double>(output_bytes) / static_cast<double>(calls) : 0.0;
        a.total_output_bytes = output_bytes;
        a.total_output_tokens = output_tokens ? as_integer(*output_tokens) : 0;
        a.calls_with_output_tokens = calls_with_tokens;
        a.sample_signature = sample ? *sample : std::string();
        return a;
    }
};

// The groups by key, by output bytes and then calls, both descending; equal ones by key, as
// the grouping hands them on; at most twelve.
std::vector<CommandAggregate> top_groups(const std::map<std::string_view, GroupTotals>& groups) {
    std::vector<const GroupTotals*> ranked;
    ranked.reserve(groups.size());
    for (const auto& [key, group] : groups) ranked.push_back(&group);
    std::stable_sort(ranked.begin(), ranked.end(), [](const GroupTotals* a, const GroupTotals* b) {
        if (a->output_bytes != b->output_bytes) return a->output_bytes > b->output_bytes;
        return a->calls > b->calls;
    });
    if (ranked.size() > 12) ranked.resize(12);
    std::vector<CommandAggregate> out;
    out.reserve(ranked.size());
    for (const GroupTotals* g : ranked) out.push_back(g->aggregate());
    return out;
}

// The command and category totals of the calls, each command's with the output tokens that
// telemetry attributes to its calls. The calls are added in time order, so that of equal
// samples a group shows the category of the first.
void total_calls(const std::vector<DetailCall>& calls, const db::telemetry_views::CallTokenRows& telemetry,
                 SessionDetailSnapshot& snap) {
    std::vector<std::size_t> order(calls.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const DetailCall& x = calls[a];
        const DetailCall& y = calls[b];
        return x.call_time != y.call_time ? x.call_time < y.call_time : x.call_id < y.call_id;
    });
    const auto tokens = attribute_call_tokens(calls, order, telemetry);
    std::vector<std::string> categories(calls.size());
    std::map<std::string_view, GroupTotals> commands, by_category;
    static const std::optional<TokenCount> kNoTokens;
    for (std::size_t i : order) {
        const DetailCall& call = calls[i];
        categories[i] = stored_category(call);
        GroupTotals& command = commands[call.command()];
        command.key = call.command();
        command.add(call, categories[i], tokens[i]);
        GroupTotals& category = by_category[categories[i]];
        category.key = categories[i];
        category.add(call, categories[i], kNoTokens);
    }
    snap.top_commands = top_groups(commands);
    snap.top_categories = top_groups(by_category);
}

// The stored JSON array of model names; anything else names none.
std::vector<std::string> models_of(const std::optional<std::string>& stored) {
    std::vector<std::string> models;
    if (!stored) return models;
    auto parsed = parse_json(*stored);
    if (!parsed || !parsed->is_array()) return models;
    for (const Json& m : *parsed)
        if (m.is_string() && !m.get_ref<const std::string&>().empty()) models.push_back(m.get<std::string>());
    return models;
}

Result<SessionDetailRows> read_detail_rows(db::Connection& conn, const std::string& session_id) {
    const std::string workspace = TRY(active_workspace_id(conn));
    SessionDetailRows rows;
    SessionDetailSnapshot& snap = rows.snapshot;
    SessionDetail& s = snap.session;
    {
        auto st = TRY(conn.prepare(R"sql(
SELECT s.id, s.title, s.cwd, sp.project_name,
       sp.project_id, s.worktree_id, s.originator, s.cli_version, s.source,
       s.updated_at, s.started_at, s.imported_at, s.tool_call_count, s.total_tokens, s.model_provider, s.plan_type,
       s.total_input_tokens, s.cached_input_tokens, s.total_output_tokens, s.total_reasoning_tokens,
       s.context_window, s.peak_context_tokens, s.forked_from_id, s.model_provider_stated, s.models_json
FROM sessions s
JOIN session_projects sp ON sp.workspace_id = s.workspace_id AND sp.session_id = s.id
WHERE s.workspace_id = ?1 AND s.id = ?2
)sql"));
        TRY_STATUS(st.bind_all(workspace, session_id));
        if (!TRY(st.step())) return Error("Query returned no rows");
        s.id = st.text(0);
        s.title = st.text(1);
        s.cwd = st.text(2);
        rows.managed_project_name = st.opt_text(3);
        s.project_id = st.opt_text(4);
        s.worktree_id = st.opt_text(5);
        s.originator = st.text(6);
        s.cli_version = st.text(7);
        s.source = st.text(8);
        s.updated_at = st.opt_text(9);
        s.started_at = st.opt_text(10);
        s.imported_at = st.opt_text(11);
        s.tool_calls = st.int64(12);
        s.total_tokens = st.int64(13);
        s.model_provider = st.text(14);
        s.plan_type = st.text(15);
        s.total_input_tokens = st.int64(16);
        s.cached_input_tokens = st.int64(17);
        s.total_output_tokens = st.int64(18);
        s.total_reasoning_tokens = st.int64(19);
        s.context_window = st.int64(20);
        s.peak_context_tokens = st.int64(21);
        s.model_provider_stated = st.int64(23) != 0;
        s.models = models_of(st.opt_text(24));
        // A sub-agent spawned with its parent's context names the parent as fork origin too.
        if (auto spawner = subagent_parent_of(s.source)) {
            s.parent_relation = "subagent";
            s.parent_session_id = std::move(spawner);
        } else if (auto fork = st.opt_text(22); fork && !fork->empty()) {
            s.parent_relation = "fork";
            s.parent_session_id = std::move(fork);
        }
    }
    if (s.parent_session_id) {
        auto st = TRY(conn.prepare("SELECT title FROM sessions WHERE workspace_id = ?1 AND id = ?2"));
        TRY_STATUS(st.bind_all(workspace, *s.parent_session_id));
        if (TRY(st.step())) s.parent_title = st.text(0);
    }
    {
        auto st = TRY(conn.prepare(
            "SELECT COALESCE(SUM(output_bytes), 0) FROM tool_calls WHERE workspace_id = ?1 AND session_id = ?2"));
        TRY_STATUS(st.bind_all(workspace, session_id));
        TRY(st.step());
        s.output_bytes = st.int64(0);
    }
    {
        auto st = TRY(conn.prepare(
            // "+tool_name" keeps the planner on the session's covering index: an index ordered by
            // tool name within the workspace would save the sort but visit every call of the workspace.
            "SELECT tool_name, COUNT(*), COALESCE(SUM(output_bytes), 0) FROM tool_calls "
            "WHERE workspace_id = ?1 AND session_id = ?2 GROUP BY +tool_name "
            "ORDER BY COALESCE(SUM(output_bytes), 0) DESC, COUNT(*) DESC LIMIT 8"));
        TRY_STATUS(st.bind_all(workspace, session_id));
        while (TRY(st.step()))
            snap.top_tools.push_back({st.text(0), st.int64(1), st.int64(2)});
    }
    std::vector<DetailCall> calls = TRY(read_detail_calls(conn, workspace, session_id));
    {
        auto st = TRY(conn.prepare(
            "SELECT call_id, event_time, tool_name, output_bytes, substr(arguments_json, 1, 1200), "
            "substr(output_text, 1, 2400) FROM tool_calls WHERE workspace_id = ?1 AND session_id = ?2 "
            "ORDER BY output_bytes DESC, tool_name ASC LIMIT 10"));
        TRY_STATUS(st.bind_all(workspace, session_id));
        while (TRY(st.step())) {
            SessionDetailToolCall c;
            c.call_id = st.text(0);
            c.event_time = st.opt_text(1);
            c.tool_name = st.text(2);
            c.output_bytes = st.int64(3);
            rows.noisy_call_texts.push_back({st.text(4), st.text(5)});
            snap.noisy_tool_calls.push_back(std::move(c));
        }
    }
    snap.thinking_blocks = TRY(db::conversation::read_session_thinking_blocks(conn, session_id));
    {
        auto st = TRY(conn.prepare(
            "SELECT scope, path, byte_count, line_count, content FROM memory_artifacts "
            "WHERE workspace_id = ?1 AND session_id = ?2 ORDER BY byte_count DESC, line_count DESC"));
        TRY_STATUS(st.bind_all(workspace, session_id));
        while (TRY(st.step())) {
            snap.memory_artifacts.push_back({st.text(0), st.text(1), st.int64(2),
                                             st.int64(3), st.opt_text(4)});
        }
    }
    {
        auto st = TRY(conn.prepare(
            "SELECT id, session_id, created_at, summary, recommendations_json, findings_json FROM analyses "
            "WHERE workspace_id = ?1 AND session_id = ?2 ORDER BY created_at DESC LIMIT 8"));
        TRY_STATUS(st.bind_all(workspace, session_id));
        while (TRY(st.step())) {
            AnalysisRecord a;
            a.id = st.int64(0);
            a.session_id = st.text(1);
            a.created_at = st.text(2);
            a.summary = st.text(3);
            rows.analysis_json.push_back({st.text(4), st.text(5)});
            snap.analyses.push_back(std::move(a));
        }
    }
    // The token counts the commands are attributed come from the same walk over the events.
    db::telemetry_views::CallTokenRows call_tokens;
    snap.telemetry_summary =
        TRY(db::telemetry_views::read_session_telemetry_summary(conn, session_id, &call_tokens));
    total_calls(calls, call_tokens, snap);
    snap.telemetry_events = TRY(db::telemetry_views::read_session_telemetry_events(conn, session_id, 16));
    snap.sentiment_vote = TRY(db::sentiment::load_session_sentiment_vote(conn, workspace, session_id));
    // The session row was found above, so what its sentiment reads is read here, from the calls
    // already read and the newest telemetry events just listed; in the order the analysis input
    // reads them, so the sentiment is the one the analysis sees.
    {
        std::vector<std::size_t> order(calls.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        static const std::string kNoTime;
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            const std::string& ta = calls[a].event_time ? *calls[a].event_time : kNoTime;
            const std::string& tb = calls[b].event_time ? *calls[b].event_time : kNoTime;
            return ta != tb ? ta < tb : calls[a].call_id < calls[b].call_id;
        });
        std::vector<AnalysisToolCall> keys;
        keys.reserve(calls.size());
        for (std::size_t i : order) {
            AnalysisToolCall call;
            call.call_id = std::move(calls[i].call_id);
            call.tool_name = std::move(calls[i].tool_name);
            call.arguments_json = std::move(calls[i].arguments_json);
            keys.push_back(std::move(call));
        }
        rows.sentiment_input =
            TRY(db::analysis_input::read_session_sentiment_input(conn, session_id, std::move(keys),
                                                                 snap.telemetry_events));
    }
    return rows;
}

}  // namespace

Result<SessionDetailRows> db::session_detail::read_session_detail_rows(const Database& store,
                                                                       const std::string& session_id) {
    // A kept reader: the pages the last read touched are still in its cache.
    auto reader = TRY(db::borrow_reader(store.path(), [&store] { return store.connect(); }));
    db::Connection& conn = *reader;
    // Every part is read from one snapshot of the store: a capture that lands meanwhile shows in
    // the next read, not in half of this one.
    auto rows = conn.deferred_transaction([&]() { return read_detail_rows(conn, session_id); });
    if (!rows) reader.discard();
    return rows;
}

}  // namespace quorvane
