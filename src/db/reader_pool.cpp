#include "db/reader_pool.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

namespace quorvane::db {

namespace {

// A kept connection's page cache, large enough for the pages that one long session's detail and
// conversation touch together (about 20 MB for 5,000 calls with their outputs and 20,000
// telemetry events): a cache smaller than one read's pages keeps none of them for the next read,
// as each read evicts the pages it will want first. Its sorts stay in memory. It never maps the file: a store shortened in place by
// another program would end the process at the next read of a mapped page past the new end,
// where a read into the cache returns an error.
constexpr std::string_view kReaderSetup = "PRAGMA cache_size = -40960; PRAGMA temp_store = MEMORY;";

// Idle connections kept at most, over every store (each holds three descriptors).
constexpr std::size_t kKeptLimit = 4;

struct Kept {
    std::filesystem::path path;
    Connection conn;
};

std::mutex kept_mutex;
std::vector<Kept>& kept() {
    static auto* list = new std::vector<Kept>();  // never destroyed: leases may end during exit
    return *list;
}

bool file_moved(Connection& conn) {
    int moved = 0;
    if (sqlite3_file_control(conn.raw(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK) return true;
    return moved != 0;
}

}  // namespace

ReaderLease::~ReaderLease() {
    if (!keep_ || !conn_.raw() || conn_.in_transaction()) return;
    std::lock_guard lock(kept_mutex);
    auto& list = kept();
    if (list.size() >= kKeptLimit) list.erase(list.begin());
    list.push_back({std::move(path_), std::move(conn_)});
}

Result<ReaderLease> borrow_reader(const std::filesystem::path& path, const std::function<Result<Connection>()>& open) {
    while (true) {
        Connection conn;
        {
            std::lock_guard lock(kept_mutex);
            auto& list = kept();
            auto it = std::find_if(list.rbegin(), list.rend(), [&](const Kept& k) { return k.path == path; });
            if (it == list.rend()) break;
            conn = std::move(it->conn);
            list.erase(std::next(it).base());
        }
        if (!file_moved(conn)) return ReaderLease(path, std::move(conn));
    }
    auto conn = TRY(open());
    TRY_STATUS(conn.exec(kReaderSetup));
    return ReaderLease(path, std::move(conn));
}

}  // namespace quorvane::db
