// Storing a session again after its file changed must leave exactly the rows that storing the
// changed session into an empty store leaves: same values, same storage order, same skips.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "db/session_repository.h"
#include "models/parsed_session.h"
#include "support/temp_store.h"

namespace quorvane {
namespace {

using testing::TempStore;

ParsedToolCall call(const std::string& id, const std::string& output = "out") {
    ParsedToolCall c;
    c.call_id = id;
    c.session_id = "s-1";
    c.turn_id = "turn-1";
    c.event_time = "2026-12-15T10:00:00.000+00:00";
    c.tool_name = "exec_command";
    c.arguments_json = R"({"cmd":"rg -n TODO src"})";
    c.output_text = output;
    c.output_bytes = static_cast<std::int64_t>(output.size());
    c.extracted_command = "rg -n TODO src";
    c.command_category = "search";
    c.started_at = "2026-12-15T10:00:00.000+00:00";
    return c;
}

ParsedSession session(std::vector<ParsedToolCall> calls, const std::string& id = "s-1") {
    ParsedSession s;
    s.id = id;
    s.title = "title";
    s.source_path = "/codex/sessions/" + id + ".jsonl";
    for (auto& c : calls) c.session_id = id;
    s.tool_calls = std::move(calls);
    return s;
}

std::vector<ParsedToolCall> calls(std::initializer_list<const char*> ids) {
    std::vector<ParsedToolCall> out;
    for (const char* id : ids) out.push_back(call(id));
    return out;
}

// Every row of a table as text, typed so that NULL, 7 and '7' differ; `order` fixes the row
// order the comparison sees.
std::vector<std::string> rows(const Database& db, const std::string& table, const std::string& columns,
                              const std::string& order) {
    std::vector<std::string> out;
    auto conn = db.connect();
    auto st = conn->prepare(fmt::format("SELECT {} FROM {} ORDER BY {}", columns, table, order));
    EXPECT_TRUE(st.ok()) << table << ": " << (st.ok() ? "" : st.error().full());
    if (!st.ok()) return out;
    while (*st->step()) {
        std::string row;
        for (int i = 0; i < st->column_count(); ++i) {
            switch (sqlite3_column_type(st->raw(), i)) {
            case SQLITE_NULL: row += "NULL"; break;
            case SQLITE_INTEGER: row += fmt::format("i{}", st->int64(i)); break;
            default: row += fmt::format("t'{}'", st->text(i)); break;
            }
            row += " | ";
        }
        out.push_back(std::move(row));
    }
    return out;
}

bool has_table(const Database& db, const std::string& name) {
    return testing::count_rows(db, "sqlite_master", fmt::format("type = 'table' AND name = '{}'", name)) == 1;
}

// What the capture leaves in the store, minus the import time and the autoincrement ids.
std::vector<std::string> stored_state(const Database& db) {
    std::vector<std::string> out;
    auto add = [&](const std::string& label, std::vector<std::string> part) {
        for (auto& r : part) out.push_back(label + ": " + r);
    };
    add("tool_calls", rows(db, "tool_calls", "*", "rowid"));
    add("sessions", rows(db, "sessions", "id, workspace_id, title, source_path, tool_call_count", "id"));
    // Totals other code keeps from the calls (by triggers) must agree as well.
    if (has_table(db, "dashboard_call_totals")) add("totals", rows(db, "dashboard_call_totals", "*", "1, 2, 3, 4"));
    return out;
}

TEST(WritePathRegrow, StoringAChangedSessionAgainLeavesTheRowsOfAFreshStore) {
    struct Case {
        const char* id;
        std::vector<ParsedToolCall> before;
        std::function<void(std::vector<ParsedToolCall>&)> change;
    };
    const Case cases[] = {
        {"unchanged", calls({"a", "b", "c"}), [](auto&) {}},
        {"calls appended", calls({"a", "b"}), [](auto& c) { c.push_back(call("c")); c.push_back(call("d")); }},
        {"output arrived for the last call", calls({"a", "b"}),
         [](auto& c) {
             c[1].output_text = "a much longer output";
             c[1].output_bytes = 20;
             c[1].completed_at = "2026-12-15T10:00:02.000+00:00";
             c[1].duration_ms = 2000;
             c[1].exit_code = 0;
         }},
        {"only the exit code changed", calls({"a", "b"}), [](auto& c) { c[0].exit_code = 1; }},
        {"output changed at equal length", calls({"a", "b"}), [](auto& c) { c[0].output_text = "OUT"; }},
        {"intent classified", calls({"a", "b"}),
         [](auto& c) {
             c[0].operation_intent = "search_code";
             c[0].intent_category = "explore";
             c[0].tool_name = "shell";
         }},
        {"optional values cleared", calls({"a", "b"}),
         [](auto& c) {
             c[0].turn_id.reset();
             c[0].extracted_command.reset();
             c[0].started_at.reset();
         }},
        {"a call removed", calls({"a", "b", "c"}), [](auto& c) { c.erase(c.begin() + 1); }},
        {"every call removed", calls({"a", "b", "c"}), [](auto& c) { c.clear(); }},
        {"a call inserted before stored ones", calls({"a", "c"}), [](auto& c) { c.insert(c.begin() + 1, call("b")); }},
        {"calls reordered", calls({"a", "b", "c"}), [](auto& c) { std::swap(c[0], c[2]); }},
        {"an id repeated within the session", calls({"a", "b"}),
         [](auto& c) { c.push_back(call("a", "second a")); c.push_back(call("e")); }},
        {"an id another session holds", calls({"a", "b"}),
         [](auto& c) { c.push_back(call("other-1")); c.push_back(call("f")); }},
        {"removed, changed and new at once", calls({"a", "b", "c", "d"}),
         [](auto& c) {
             c.erase(c.begin());
             c[1].output_text = "changed";
             c.push_back(call("e"));
         }},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.id);
        auto after = tc.before;
        tc.change(after);
        const ParsedSession other = session({call("other-1"), call("other-2")}, "s-other");

        TempStore regrown;
        ASSERT_TRUE(db::sessions::upsert_session(regrown.db(), other).ok());
        ASSERT_TRUE(db::sessions::upsert_session(regrown.db(), session(tc.before)).ok());
        auto again = db::sessions::upsert_session(regrown.db(), session(after));
        ASSERT_TRUE(again.ok()) << again.error().full();

        TempStore fresh;
        ASSERT_TRUE(db::sessions::upsert_session(fresh.db(), other).ok());
        auto first = db::sessions::upsert_session(fresh.db(), session(after));
        ASSERT_TRUE(first.ok()) << first.error().full();

        EXPECT_EQ(again->skipped_call_ids, first->skipped_call_ids);
        EXPECT_EQ(stored_state(regrown.db()), stored_state(fresh.db()));
        // Initialisation classifies calls stored without an intent, in both stores alike.
        EXPECT_EQ(stored_state(regrown.reopen()), stored_state(fresh.reopen()));
    }
}

}  // namespace
}  // namespace quorvane
