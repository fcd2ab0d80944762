/*
 * Opens a fresh SQLite connection to the store's file on each call and gives it a five-second lock
 * wait, with the path named in the error of whichever step fails.
 */
#include "db/database.h"

#include <fmt/format.h>
#include <fmt/std.h>

namespace quorvane {

Result<db::Connection> Database::connect() const {
    const std::string display = path_.string();
    // c_str() below ends at the first NUL, so a path containing one would open a file with a
    // shorter name.
    if (display.find('\0') != std::string::npos) return Error(fmt::format("failed to open {}", display));
    sqlite3* handle = nullptr;
    int rc = sqlite3_open_v2(display.c_str(), &handle,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        // The message is read from the handle, so this has to come before the close.
        Error cause = db::sqlite_error(handle, rc);
        if (handle) sqlite3_close_v2(handle);
        return std::move(cause).context(fmt::format("failed to open {}", display));
    }
    db::Connection conn(handle);
    rc = sqlite3_busy_timeout(handle, 5000);
    if (rc != SQLITE_OK)
        return db::sqlite_error(handle, rc).context(fmt::format("failed to configure busy timeout for {}", display));
    if (auto st = conn.exec("PRAGMA busy_timeout = 5000;"); !st.ok())
        return std::move(st).error().context(fmt::format("failed to persist busy timeout pragma for {}", display));
    return conn;
}

}  // namespace quorvane
