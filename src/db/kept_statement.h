// Statements a connection keeps prepared for its whole life, for the writes it repeats many
// times (a capture stores thousands of sessions through one connection, with the same dozen
// statements each time; preparing them anew cost as much as a tenth of the writer's time). They
// are kept beside the connection, by its handle, and finalized when it closes.
#pragma once

#include <string_view>
#include <utility>

#include <sqlite3.h>

#include "core/error.h"
#include "db/connection.h"

namespace quorvane::db {

// A kept statement lent for one use: when the lease ends the statement is reset and its parameters
// cleared (a text bound in place must not outlive the call that bound it), ready for the next
// lease of the same SQL on the same connection.
class KeptStatement {
public:
    KeptStatement(Statement* kept, bool* busy) : kept_(kept), busy_(busy) {}
    explicit KeptStatement(Statement own) : own_(std::move(own)), kept_(&own_) {}
    KeptStatement(const KeptStatement&) = delete;
    KeptStatement& operator=(const KeptStatement&) = delete;
    KeptStatement(KeptStatement&& o) noexcept
        : own_(std::move(o.own_)), kept_(o.kept_ == &o.own_ ? &own_ : o.kept_), busy_(std::exchange(o.busy_, nullptr)) {
        o.kept_ = nullptr;
    }
    KeptStatement& operator=(KeptStatement&&) = delete;
    ~KeptStatement();

    Statement* operator->() const { return kept_; }
    Statement& operator*() const { return *kept_; }

private:
    Statement own_;  // a second lease of a text already lent is a statement of its own
    Statement* kept_ = nullptr;
    bool* busy_ = nullptr;
};

// The statement for `sql`, prepared on the first lease and kept until the connection closes. A
// lease must end before the connection does.
Result<KeptStatement> kept_statement(Connection& conn, std::string_view sql);

// Connection::execute with the statement kept.
template <typename... Args>
Status execute_kept(Connection& conn, std::string_view sql, const Args&... args) {
    auto st = TRY(kept_statement(conn, sql));
    TRY_STATUS(st->bind_all(args...));
    return st->run();
}

// Finalizes what is kept for the handle; Connection::close calls it before closing.
void forget_kept_statements(sqlite3* handle);

}  // namespace quorvane::db
