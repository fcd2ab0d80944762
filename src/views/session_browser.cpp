/*
 * Builds the sessions page and gives listed cloud sessions their local names.
 * build_session_browser_snapshot picks one of two store reads, completes the project names,
 * collects the filter options, copies rows into items and adds the chart last. The names must be
 * complete before the later steps, since options, items and chart all take them from the rows.
 * name_cloud_sessions is a separate entry that uses the same naming rule: the managed name first,
 * else one resolved from the directory.
 */
#include "views/session_browser.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "db/directory_name_repository.h"
#include "db/session_browser_repository.h"
#include "models/view_records.h"
#include "project_name/kept_names.h"
#include "views/token_usage.h"

namespace quorvane {

namespace {

// The two option lists, each in the order of its keys.
struct FilterOptions {
    std::map<std::string, FilterOption> repositories;
    std::map<std::string, FilterOption> providers;

    // The first entry for a key stays and repeats change nothing. Provider "a" with plan "b" gets
    // the key "a:b" and the text "a / b".
    void add(const std::string& project_name, const std::string& model_provider, const std::string& plan_type) {
        if (!repositories.count(project_name))
            repositories.emplace(project_name, FilterOption{project_name, project_name});
        std::string provider_key = fmt::format("{}:{}", model_provider, plan_type);
        if (!providers.count(provider_key))
            providers.emplace(provider_key, FilterOption{fmt::format("{} / {}", model_provider, plan_type), provider_key});
    }
};

}  // namespace

Result<SessionBrowserSnapshot> build_session_browser_snapshot(const Database& db, std::optional<std::size_t> limit,
                                                              bool with_token_usage) {
    // A first page without the chart reads only its own rows, and of the others what the options show.
    std::optional<SessionBrowserHeadRows> head;
    if (limit && !with_token_usage) head = TRY(db::session_browser::list_session_browser_head_rows(db, *limit));
    // Only the rows are moved out; head itself stays set, and the code below still tests it and
    // reads its filter facts.
    SessionBrowserRows stored = head ? std::move(head->rows) : TRY(db::session_browser::list_session_browser_rows(db));
    std::vector<SessionSnapshotRow>& rows = stored.sessions;

    FilterOptions options;
    project_name::KeptNameResolver names(TRY(db::directory_names::kept_project_names(db)));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SessionSnapshotRow& row = rows[i];
        if (!stored.managed_project_names[i]) row.project_name = names.resolve(row.cwd);
        // After a head read the rows are only part of the list, so the options come from the
        // filter facts below instead.
        if (!head) options.add(row.project_name, row.model_provider, row.plan_type);
    }
    if (head)
        for (const SessionFilterFacts& facts : head->filter_facts)
            options.add(facts.managed_project_name ? *facts.managed_project_name : names.resolve(facts.cwd),
                        facts.model_provider, facts.plan_type);

    SessionBrowserSnapshot snapshot;
    // The limit cuts the items but not rows, so the options and the chart still see everything
    // that was read.
    const std::size_t items = limit ? std::min(*limit, rows.size()) : rows.size();
    snapshot.sessions.reserve(items);
    for (std::size_t i = 0; i < items; ++i) {
        const SessionSnapshotRow& row = rows[i];
        SessionBrowserItem item;
        item.id = row.id;
        item.title = row.title;
        item.cwd = row.cwd;
        item.project_name = row.project_name;
        item.project_id = row.project_id;
        item.worktree_id = row.worktree_id;
        item.originator = row.originator;
        item.updated_at = row.updated_at;
        item.started_at = row.started_at;
        item.imported_at = row.imported_at;
        item.tool_calls = row.tool_call_count;
        item.total_tokens = row.total_tokens;
        item.output_bytes = row.output_bytes;
        item.overall_duration_seconds = calculate_duration_seconds(row.started_at, row.updated_at);
        item.overall_duration_ms = calculate_duration_millis(row.started_at, row.updated_at);
        item.model_provider = row.model_provider;
        item.plan_type = row.plan_type;
        item.sentiment_vote = row.sentiment_vote;
        // A session without a prediction leaves both fields at their defaults.
        if (auto it = stored.predictions.find(row.id); it != stored.predictions.end()) {
            item.predicted_sentiment = it->second.first;
            item.predicted_sentiment_confidence = it->second.second;
        }
        snapshot.sessions.push_back(std::move(item));
    }
    for (auto& [key, option] : options.repositories) snapshot.repository_options.push_back(std::move(option));
    for (auto& [key, option] : options.providers) snapshot.provider_options.push_back(std::move(option));
    // A first page shorter than asked holds every session: it is the whole list, chart and all.
    if (with_token_usage || (head && rows.size() < *limit))
        snapshot.token_usage = build_token_usage_snapshot(rows, local_now());
    return snapshot;
}

Status name_cloud_sessions(const Database& db, CloudSessionListSnapshot& list) {
    std::vector<std::string> ids;
    // The set holds views of the ids inside list.sessions, so those strings must not change while
    // it is in use; it lets each id go to the store once.
    std::unordered_set<std::string_view> asked;
    for (const CloudSessionSummary& version : list.sessions)
        if (asked.insert(version.session_id).second) ids.push_back(version.session_id);
    std::unordered_map<std::string, StoredSessionName> held;
    // The pair builds its key before its value, so the id is copied before the name that owns it
    // is moved.
    for (StoredSessionName& name : TRY(db::session_browser::stored_session_names(db, ids)))
        held.emplace(name.id, std::move(name));
    project_name::KeptNameResolver names(TRY(db::directory_names::kept_project_names(db)));
    for (CloudSessionSummary& version : list.sessions) {
        // Names left from an earlier call are cleared first, so a session the store does not hold
        // ends with none.
        version.local_title.reset();
        version.local_project_name.reset();
        auto it = held.find(version.session_id);
        if (it == held.end()) continue;
        const StoredSessionName& name = it->second;
        version.local_title = name.title;
        version.local_project_name = name.managed_project_name ? *name.managed_project_name : names.resolve(name.cwd);
    }
    return ok_status();
}

}  // namespace quorvane
