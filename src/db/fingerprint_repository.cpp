// Fingerprints of stored session files: size and modification time when the file was last
// stored successfully, with the other inputs its rows came from. A full capture trusts a file
// whose fingerprint matches and whose session row still exists; initialisation clears them when
// stored rows need a fresh parse.
#include "core/time.h"
#include "db/database.h"
#include "db/kept_statement.h"
#include "db/fingerprint_repository.h"

namespace quorvane {

// For a caller without a connection: the write goes over one of its own, so it is not part of any
// transaction the caller has open elsewhere.
Status db::fingerprints::record_session_file_fingerprint(const Database& store, std::string_view source_path,
                                                         std::string_view session_id, std::int64_t file_size,
                                                         std::int64_t modified_ns, std::string_view inputs) {
    auto conn = TRY(store.connect());
    return db::fingerprints::record_session_file_fingerprint(conn, source_path, session_id, file_size, modified_ns,
                                                             inputs);
}

Status db::fingerprints::record_session_file_fingerprint(db::Connection& conn, std::string_view source_path,
                                                         std::string_view session_id, std::int64_t file_size,
                                                         std::int64_t modified_ns, std::string_view inputs) {
    // There is one row per source path, and storing the file again overwrites every other column,
    // session id included. The statement is kept on the connection, so a capture recording many
    // files prepares it once.
    return db::execute_kept(conn,
        "INSERT INTO session_file_fingerprints (source_path, session_id, file_size, modified_ns, recorded_at, inputs) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(source_path) DO UPDATE SET session_id = excluded.session_id, "
        "file_size = excluded.file_size, modified_ns = excluded.modified_ns, recorded_at = excluded.recorded_at, "
        "inputs = excluded.inputs",
        source_path, session_id, file_size, modified_ns, now_stored_timestamp(), inputs);
}

Result<std::optional<SessionFileFingerprint>> db::fingerprints::session_file_fingerprint(const Database& store,
                                                                                         std::string_view source_path) {
    auto conn = TRY(store.connect());
    // The LEFT JOIN returns the fingerprint even when its session row is gone; cwd is then empty,
    // as it is for a session without one. current_session_file_fingerprints leaves such a
    // fingerprint out. NULL inputs read as an empty text.
    auto st = TRY(conn.prepare(
        "SELECT f.session_id, f.file_size, f.modified_ns, COALESCE(f.inputs, ''), COALESCE(s.cwd, '') "
        "FROM session_file_fingerprints f LEFT JOIN sessions s ON s.id = f.session_id WHERE f.source_path = ?1"));
    TRY_STATUS(st.bind_all(source_path));
    if (!TRY(st.step())) return std::optional<SessionFileFingerprint>();
    return std::optional<SessionFileFingerprint>(
        SessionFileFingerprint{st.text(0), st.int64(1), st.int64(2), st.text(3), st.text(4)});
}

Result<std::unordered_map<std::string, SessionFileFingerprint>> db::fingerprints::current_session_file_fingerprints(
    const Database& store) {
    auto conn = TRY(store.connect());
    // The inner join drops fingerprints whose session no longer exists: with three fingerprints
    // and one session deleted, the map has two entries, and the third file looks as if it had
    // never been stored.
    auto st = TRY(conn.prepare(
        "SELECT f.source_path, f.session_id, f.file_size, f.modified_ns, COALESCE(f.inputs, ''), s.cwd "
        "FROM session_file_fingerprints f JOIN sessions s ON s.id = f.session_id"));
    std::unordered_map<std::string, SessionFileFingerprint> out;
    while (TRY(st.step()))
        out.emplace(st.text(0),
                    SessionFileFingerprint{st.text(1), st.int64(2), st.int64(3), st.text(4), st.text(5)});
    return out;
}

Result<std::unordered_map<std::string, SessionFileFailure>> db::fingerprints::session_file_failures(
    const Database& store) {
    auto conn = TRY(store.connect());
    auto st = TRY(conn.prepare("SELECT source_path, file_size, modified_ns FROM session_file_failures"));
    // The path is both the key and part of the value, so an entry taken from the map is complete
    // by itself.
    std::unordered_map<std::string, SessionFileFailure> out;
    while (TRY(st.step())) out.emplace(st.text(0), SessionFileFailure{st.text(0), st.int64(1), st.int64(2)});
    return out;
}

Status db::fingerprints::update_session_file_failures(const Database& store,
                                                      const std::vector<SessionFileFailure>& failed,
                                                      const std::vector<std::string>& forgotten) {
    // A pass with nothing to change returns before a connection is opened.
    if (failed.empty() && forgotten.empty()) return ok_status();
    auto conn = TRY(store.connect());
    return conn.transaction([&]() -> Status {
        // Both statements are prepared once and run for each entry. The reset has to come before
        // the bind, because SQLite refuses new values on a statement that has been stepped and not
        // reset.
        auto forget = TRY(conn.prepare("DELETE FROM session_file_failures WHERE source_path = ?1"));
        // Forgetting comes before recording, so a path given in both lists ends up recorded. A
        // path without a row deletes nothing and is not an error.
        for (const auto& path : forgotten) {
            TRY_STATUS(forget.reset());
            TRY_STATUS(forget.bind_all(path));
            TRY_STATUS(forget.run());
        }
        auto record = TRY(conn.prepare(
            "INSERT INTO session_file_failures (source_path, file_size, modified_ns, recorded_at) "
            "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(source_path) DO UPDATE SET file_size = excluded.file_size, "
            "modified_ns = excluded.modified_ns, recorded_at = excluded.recorded_at"));
        // Taken once, so all failures of one pass carry the same time.
        const std::string now = now_stored_timestamp();
        // A file that failed before keeps its single row with the new figures: recorded at 100
        // bytes and failing again at 120, it reads back as 120.
        for (const auto& f : failed) {
            TRY_STATUS(record.reset());
            TRY_STATUS(record.bind_all(f.source_path, f.file_size, f.modified_ns, now));
            TRY_STATUS(record.run());
        }
        return ok_status();
    });
}

Status db::fingerprints::clear_session_file_fingerprints(const Database& store) {
    auto conn = TRY(store.connect());
    // Only the fingerprints go; sessions and recorded failures stay. Afterwards both fingerprint
    // reads find nothing until files are recorded again.
    return conn.exec("DELETE FROM session_file_fingerprints");
}

}  // namespace quorvane
