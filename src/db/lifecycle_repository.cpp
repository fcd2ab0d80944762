// Start-up of the store: the schema batch, the additive column steps, the late indexes and the
// data repairs. Every step checks for itself whether it still has to act; there is no schema
// version. After the layout steps the store notes a digest of this build's layout and of its own
// schema as they left it; a start that finds both unchanged skips those steps (the data repairs
// and the totals' check still run). Only the stored calls' classification is
// stamped with a version, that of the classifier's rules: reading every call to find out costs
// time in proportion to the history.
#include <array>
#include <chrono>
#include <thread>
#include <fmt/format.h>

#include "core/hash.h"
#include "db/dashboard_totals.h"
#include "db/database.h"
#include "db/lifecycle_repository.h"
#include "db/schema.h"
#include "db/settings_repository.h"
#include "db/workspace_repository.h"

namespace quorvane {

namespace {

// Bump when the parser starts storing something new for unchanged files, so the next full
// capture parses every file again instead of trusting the recorded fingerprints.
constexpr std::string_view kFingerprintFormat = "3";
constexpr std::string_view kFingerprintFormatKey = "session_file_fingerprints_format";
// The classification rules the stored shell calls' intent columns follow.
constexpr std::string_view kIntentRulesVersionKey = "shell_call_intent_rules_version";
// What the layout steps last left: the digest of this build's layout and of the store's own
// schema text after them.
constexpr std::string_view kLayoutDigestKey = "store_layout_digest";

// Everything the layout steps create, in the order they run: another text is another layout.
const std::string& layout_digest() {
    static const std::string digest = [] {
        std::string all(db::schema_batch());
        for (const auto& step : db::late_columns())
            all.append("\n").append(step.table).append(".").append(step.column).append(" ").append(step.declaration);
        for (std::string_view index : db::late_indexes()) all.append("\n").append(index);
        for (const auto& view : db::stored_views()) all.append("\n").append(view.name).append(" ").append(view.select);
        return sha256_hex(all);
    }();
    return digest;
}

// This build's layout beside the store's schema as it stands: a table, column, index, trigger or
// view changed since the layout steps ran (by another build, or by hand) gives another text.
Result<std::string> layout_stamp(db::Connection& conn) {
    auto st = TRY(conn.prepare("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name"));
    std::string schema;
    while (TRY(st.step()))
        for (int column = 0; column < 4; ++column) schema.append(st.opt_text(column).value_or("")).push_back('\0');
    return layout_digest() + " " + sha256_hex(schema);
}

// Returns true when the column had to be added.
Result<bool> ensure_column(db::Connection& conn, std::string_view table, std::string_view column,
                           std::string_view declaration) {
    auto info = TRY(conn.prepare(fmt::format("PRAGMA table_info({})", table)));
    while (TRY(info.step()))
        if (info.text(1) == column) return false;
    TRY_STATUS(conn.exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, column, declaration)));
    return true;
}

// Creates the view, or replaces it when the stored text is another one; unchanged, it writes nothing.
Status ensure_view(db::Connection& conn, const db::StoredView& view) {
    const std::string create = fmt::format("CREATE VIEW {} AS {}", view.name, view.select);
    {
        auto stored = TRY(conn.prepare("SELECT sql FROM sqlite_master WHERE type = 'view' AND name = ?1"));
        TRY_STATUS(stored.bind_all(view.name));
        if (TRY(stored.step()) && stored.text(0) == create) return {};
    }
    TRY_STATUS(conn.exec(fmt::format("DROP VIEW IF EXISTS {}", view.name)));
    return conn.exec(create);
}

// Calls of the orchestration tools carry no command: their intent is the tool's name.
Status settle_orchestration_intents(db::Connection& conn) {
    return conn.exec(
        "UPDATE tool_calls SET "
        "operation_intent = CASE WHEN operation_intent IS NULL OR operation_intent = '' THEN tool_name "
        "ELSE operation_intent END, "
        "intent_category = 'orchestrate' "
        "WHERE tool_name IN ('write_stdin', 'request_user_input', 'update_plan', 'spawn_agent', "
        "'send_input', 'wait_agent', 'close_agent', 'resume_agent') "
        "AND (intent_category IS NULL OR TRIM(intent_category) = '' OR LOWER(intent_category) = 'other')");
}

// One-time cut of tool outputs that older versions stored whole.
Status migrate_tool_call_output_cap(db::Connection& conn) {
    auto done = TRY(app_setting_value(conn, "tool_output_cap_4096_migrated"));
    if (done && *done == "1") return {};
    return conn.transaction([&]() -> Status {
        TRY_STATUS(conn.exec(
            "UPDATE tool_calls SET output_text = substr(output_text, 1, 4096) || '...[truncated]' "
            "WHERE length(output_text) > 4096"));
        return set_app_setting(conn, "tool_output_cap_4096_migrated", "1");
    });
}

Status refresh_fingerprint_format(db::Connection& conn, bool capture_columns_added) {
    auto stored = TRY(app_setting_value(conn, kFingerprintFormatKey));
    if (!capture_columns_added && stored && *stored == kFingerprintFormat) return {};
    return conn.transaction([&]() -> Status {
        TRY_STATUS(conn.exec("DELETE FROM session_file_fingerprints"));
        // A parser that reads more may read what an earlier one could not.
        TRY_STATUS(conn.exec("DELETE FROM session_file_failures"));
        return set_app_setting(conn, kFingerprintFormatKey, kFingerprintFormat);
    });
}

// Two processes starting on one new file at once: while the first switches it to WAL, the
// second's switch answers "database is locked" at once instead of waiting on the busy handler, so
// it is tried again for as long as the busy timeout would have waited.
Status enter_wal_mode(db::Connection& conn) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (true) {
        auto mode = TRY(conn.prepare("PRAGMA journal_mode = WAL"));
        auto step = mode.step();
        if (step.ok()) return {};
        if ((sqlite3_errcode(conn.raw()) & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline)
            return std::move(step).error();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// `wal`: the store's own journal mode and safety level; otherwise the caller's stay. A store that
// is not yet published is laid out in full every time: making it suspends indexes and triggers
// the layout steps put back.
Status initialize_on(db::Connection& conn, bool wal) {
    // Tool outputs run to hundreds of KB: larger pages mean shorter overflow chains when a new
    // store takes its first capture. Only an empty file takes the size; a store keeps its own.
    TRY_STATUS(conn.exec("PRAGMA page_size = 16384"));
    if (wal) TRY_STATUS(enter_wal_mode(conn));
    // The safety level cannot change inside a transaction, so the batch's leading pragma runs first.
    std::string_view batch = db::schema_batch();
    constexpr std::string_view kSynchronous = "PRAGMA synchronous = NORMAL;";
    if (auto at = batch.find(kSynchronous); at != std::string_view::npos && batch.substr(0, at).find(';') == std::string_view::npos) {
        if (wal) TRY_STATUS(conn.exec(kSynchronous));
        batch.remove_prefix(at + kSynchronous.size());
    }
    // Two processes starting on one new or old file at once: the schema steps hold the write
    // lock, so the second finds the first one's tables and columns instead of adding them again.
    bool capture_columns_added = false;
    TRY_STATUS(conn.transaction([&]() -> Status {
        // A published store whose schema is the one the layout steps last left for this build's
        // layout has nothing for them to do.
        bool laid_out = false;
        if (wal) {
            auto settings = TRY(conn.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'app_settings'"));
            if (TRY(settings.step()))
                laid_out = TRY(app_setting_value(conn, kLayoutDigestKey)) == std::optional<std::string>(TRY(layout_stamp(conn)));
        }
        if (!laid_out) {
            TRY_STATUS(conn.exec(batch));
            for (const auto& step : db::late_columns())
                if (TRY(ensure_column(conn, step.table, step.column, step.declaration)) && db::is_capture_table(step.table))
                    capture_columns_added = true;
        }
        TRY_STATUS(conn.exec(
            "DELETE FROM session_sentiment_votes WHERE LOWER(TRIM(sentiment)) NOT IN ('positive', 'negative')"));
        if (!laid_out) {
            for (std::string_view index : db::late_indexes()) TRY_STATUS(conn.exec(index));
            for (const auto& view : db::stored_views()) TRY_STATUS(ensure_view(conn, view));
        }
        TRY_STATUS(ensure_dashboard_call_totals(conn));
        if (laid_out) return ok_status();
        return set_app_setting(conn, kLayoutDigestKey, TRY(layout_stamp(conn)));
    }));
    TRY_STATUS(migrate_tool_call_output_cap(conn));
    TRY_STATUS(ensure_local_workspace_foundation(conn));
    TRY_STATUS(refresh_fingerprint_format(conn, capture_columns_added));
    return {};
}

}  // namespace

Status db::lifecycle::initialize(const Database& store) {
    auto conn = TRY(store.connect());
    return initialize_on(conn, true);
}

Status db::lifecycle::initialize_unpublished_store(db::Connection& conn) { return initialize_on(conn, false); }

Status db::lifecycle::suspend_capture_read_indexes(db::Connection& conn) {
    // The write path finds a session's stored rows by its id (through the index that leads with
    // it on each table) and a call by its key; these serve only the readers.
    constexpr std::array<std::string_view, 9> kReadIndexes{
        "idx_tool_calls_session_output_bytes",
        "idx_tool_calls_workspace_session",
        "idx_tool_calls_workspace_session_intent",
        "idx_tool_calls_command_sample",
        "idx_tool_calls_workspace_output_bytes",
        "idx_thinking_blocks_turn_id",
        "idx_conversation_messages_turn_id",
        "idx_conversation_turn_events_turn_id",
        "idx_memory_artifacts_workspace_session",
    };
    for (std::string_view index : kReadIndexes) TRY_STATUS(conn.exec(fmt::format("DROP INDEX IF EXISTS {}", index)));
    return ok_status();
}

Status db::lifecycle::stamp_shell_call_intent_rules(db::Connection& conn, std::string_view rules_version) {
    return set_app_setting(conn, kIntentRulesVersionKey, rules_version);
}

// Writes only rows whose values change. The stamp is read again inside the write transaction: of
// two processes starting on one store, the second finds the first one's refresh done.
Status db::lifecycle::refresh_shell_call_intents(const Database& store, std::string_view rules_version,
                                                 const ShellCallReclassifier& reclassify) {
    auto conn = TRY(store.connect());
    if (TRY(app_setting_value(conn, kIntentRulesVersionKey)) == std::optional<std::string>(rules_version))
        return ok_status();
    return conn.transaction([&]() -> Status {
        if (TRY(app_setting_value(conn, kIntentRulesVersionKey)) == std::optional<std::string>(rules_version))
            return ok_status();
        // The orchestration tools are named by their tool first, so the classifier below sees them
        // settled and leaves them be.
        TRY_STATUS(settle_orchestration_intents(conn));
        std::vector<StoredShellCall> rows;
        {
            // Other tools are classified by name alone: only an unsettled category can change, and
            // their arguments are not read.
            auto st = TRY(conn.prepare(
                "SELECT call_id, tool_name, CASE WHEN tool_name IN ('exec_command', 'shell', 'local_shell_call') "
                "THEN arguments_json ELSE '' END, operation_intent, intent_category, extracted_command, "
                "command_category FROM tool_calls WHERE tool_name IN ('exec_command', 'shell', 'local_shell_call') "
                "OR intent_category IS NULL OR TRIM(intent_category) = '' OR LOWER(TRIM(intent_category)) = 'other'"));
            while (TRY(st.step()))
                rows.push_back({st.text(0), st.text(1), st.text(2), st.opt_text(3), st.opt_text(4), st.opt_text(5),
                                st.opt_text(6)});
        }
        auto update = TRY(conn.prepare(
            "UPDATE tool_calls SET operation_intent = ?2, intent_category = ?3 WHERE call_id = ?1"));
        for (auto& row : rows) {
            const std::optional<std::string> stored_intent = row.operation_intent, stored_category = row.intent_category;
            reclassify(row);
            if (row.operation_intent == stored_intent && row.intent_category == stored_category) continue;
            TRY_STATUS(update.bind_all(row.call_id, row.operation_intent, row.intent_category));
            TRY_STATUS(update.run());
            TRY_STATUS(update.reset());
        }
        return set_app_setting(conn, kIntentRulesVersionKey, rules_version);
    });
}

}  // namespace quorvane
