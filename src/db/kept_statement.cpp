#include "db/kept_statement.h"

#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

namespace quorvane::db {

namespace {

struct Kept {
    Statement statement;
    bool busy = false;
};

// Node-based maps: a lent statement stays where it is while others are added. A connection is
// used by one thread at a time, but different connections are used by different threads.
std::mutex kept_mutex;
std::unordered_map<sqlite3*, std::map<std::string, Kept, std::less<>>> kept_by_handle;

}  // namespace

KeptStatement::~KeptStatement() {
    if (!kept_) return;
    (void)kept_->reset();
    if (busy_) *busy_ = false;
}

Result<KeptStatement> kept_statement(Connection& conn, std::string_view sql) {
    std::unique_lock lock(kept_mutex);
    auto& kept = kept_by_handle[conn.raw()];
    auto it = kept.find(sql);
    if (it == kept.end()) {
        lock.unlock();
        auto prepared = TRY(conn.prepare(sql));
        lock.lock();
        it = kept.emplace(std::string(sql), Kept{std::move(prepared), false}).first;
    } else if (it->second.busy) {
        lock.unlock();
        return KeptStatement(TRY(conn.prepare(sql)));
    }
    it->second.busy = true;
    return KeptStatement(&it->second.statement, &it->second.busy);
}

void forget_kept_statements(sqlite3* handle) {
    std::map<std::string, Kept, std::less<>> gone;
    {
        std::lock_guard lock(kept_mutex);
        auto it = kept_by_handle.find(handle);
        if (it == kept_by_handle.end()) return;
        gone = std::move(it->second);
        kept_by_handle.erase(it);
    }
}

}  // namespace quorvane::db
