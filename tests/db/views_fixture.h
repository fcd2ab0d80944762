// Rows for the session view tests, written with plain SQL so each test shows exactly what the
// store holds. Defaults describe an unremarkable session of the personal workspace.
#pragma once

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "db/connection.h"

namespace quorvane::testing {

// The tests' own SQL writes this id out as a literal, so a change here has to be made there too.
inline constexpr const char* kPersonal = "workspace-personal-default";

// Tests fill seeds with designated initializers, which C++ wants in declaration order, so moving a
// field can break the tests that name it.
struct SessionSeed {
    std::string id;
    std::optional<std::string> updated_at = "2026-03-01T10:00:00+00:00";
    std::optional<std::string> started_at = "2026-03-01T09:00:00+00:00";
    std::string imported_at = "2026-03-01T10:05:00+00:00";
    std::string workspace = kPersonal;
    std::string title = "a session";
    // The last part of the path becomes the project name when no project is linked; tests expect
    // "demo" from it.
    std::string cwd = "/nonexistent/projects/demo";
    std::string originator = "codex_cli_rs";
    std::string model_provider = "openai";
    std::string plan_type = "plus";
    std::int64_t total_tokens = 100;
    // Stored as given, whatever calls a test adds with insert_call.
    std::int64_t tool_call_count = 0;
    std::optional<std::string> project_id{};
    std::optional<std::string> worktree_id{};
    std::optional<std::string> source_path{};  // default: ~/.codex/sessions/<id>.jsonl
};

// The ASSERT leaves this helper and not the test: a refused insert is recorded as a failure, and
// the test goes on without the row. The same holds for insert_call and exec_sql.
inline void insert_session(db::Connection& conn, const SessionSeed& s) {
    auto st = conn.execute(
        "INSERT INTO sessions (id, workspace_id, title, source_path, started_at, updated_at, cwd, originator, "
        "cli_version, source, model_provider, total_tokens, plan_type, tool_call_count, imported_at, project_id, "
        "worktree_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, '0.1.0', 'cli', ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
        s.id, s.workspace, s.title, s.source_path.value_or("/home/u/.codex/sessions/" + s.id + ".jsonl"),
        s.started_at, s.updated_at, s.cwd, s.originator, s.model_provider, s.total_tokens, s.plan_type,
        s.tool_call_count, s.imported_at, s.project_id, s.worktree_id);
    ASSERT_TRUE(st.ok()) << st.error().full();
}

// With nothing set but the ids this is a bare shell call, exec_command without intent or extracted
// command, which the dashboard's top commands leave out.
struct CallSeed {
    std::string call_id{};
    std::string session_id{};
    std::optional<std::string> started_at{};
    std::optional<std::string> event_time{};
    std::optional<std::string> turn_id{};
    std::string tool_name = "exec_command";
    std::string arguments_json = R"({"cmd":"ls -la"})";
    std::string output_text = "";
    // Set apart from output_text, so a test can claim a size without writing that much text.
    std::int64_t output_bytes = 0;
    std::optional<std::int64_t> duration_ms{};
    std::optional<std::string> extracted_command{};
    std::optional<std::string> command_category{};
    std::optional<std::string> operation_intent{};
    std::optional<std::string> intent_category{};
    std::optional<std::string> command_signature{};
    std::string workspace = kPersonal;
    std::optional<std::int64_t> exit_code{};
};

// The 17 placeholders are filled by position, so a new column needs its name, its number and its
// argument at matching places.
inline void insert_call(db::Connection& conn, const CallSeed& c) {
    auto st = conn.execute(
        "INSERT INTO tool_calls (call_id, workspace_id, session_id, turn_id, event_time, tool_name, arguments_json, "
        "output_text, output_bytes, extracted_command, command_category, operation_intent, intent_category, "
        "command_signature, duration_ms, started_at, exit_code) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
        "?12, ?13, ?14, ?15, ?16, ?17)",
        c.call_id, c.workspace, c.session_id, c.turn_id, c.event_time, c.tool_name, c.arguments_json, c.output_text,
        c.output_bytes, c.extracted_command, c.command_category, c.operation_intent, c.intent_category,
        c.command_signature, c.duration_ms, c.started_at, c.exit_code);
    ASSERT_TRUE(st.ok()) << st.error().full();
}

// The text may hold several statements separated by semicolons, as the tests that drop triggers
// use it.
inline void exec_sql(db::Connection& conn, const std::string& sql) {
    auto st = conn.exec(sql);
    ASSERT_TRUE(st.ok()) << st.error().full() << "\n" << sql;
}

}  // namespace quorvane::testing
