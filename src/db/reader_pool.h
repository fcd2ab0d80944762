// Read connections kept open between the reads of a store. A fresh connection starts with an
// empty page cache and copies every page a read touches out of the kernel again; the reads of a
// session's detail, conversation and tools touch megabytes of the same pages each time, so they
// borrow a kept connection instead, which finds those pages in its own cache where the last read
// left them. SQLite checks at each transaction's start whether another connection wrote since, so
// a kept connection reads what a fresh one would.
#pragma once

#include <filesystem>
#include <functional>

#include "core/error.h"
#include "db/connection.h"

namespace quorvane::db {

// One connection lent to one caller; it is kept for the next read of the same store when the
// lease ends, unless the caller left a transaction open on it or discarded it.
class ReaderLease {
public:
    ReaderLease(std::filesystem::path path, Connection conn) : path_(std::move(path)), conn_(std::move(conn)) {}
    ReaderLease(ReaderLease&&) noexcept = default;
    ReaderLease& operator=(ReaderLease&&) = delete;
    ~ReaderLease();
    Connection& operator*() { return conn_; }
    Connection* operator->() { return &conn_; }
    // After a failed read: the connection closes instead of serving the next one.
    void discard() { keep_ = false; }

private:
    std::filesystem::path path_;
    Connection conn_;
    bool keep_ = true;
};

// A kept connection to the store at `path`, or one `open` makes. At most a few connections are
// kept across every store of the process, the oldest closed first; a kept one whose file was
// removed or replaced since (a store deleted and made again at the same path) is closed, never lent.
Result<ReaderLease> borrow_reader(const std::filesystem::path& path, const std::function<Result<Connection>()>& open);

}  // namespace quorvane::db
