// Test helpers: a private temporary directory, and a store initialised inside one.
#pragma once

#include <filesystem>
#include <string>

#include "db/database.h"

namespace quorvane::testing {

// A fresh directory under the system temp dir, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// An initialised Database at <temp dir>/quorvane.sqlite. Initialisation failures fail the test.
class TempStore {
public:
    TempStore();

    const Database& db() const { return db_; }
    const std::filesystem::path& dir() const { return dir_.path(); }
    const std::filesystem::path& path() const { return db_.path(); }
    // A new handle on the same file, initialised again: the restart step of store tests.
    Database reopen() const;
    // A connection for assertions; fails the test when it cannot open.
    db::Connection connect() const;

private:
    TempDir dir_;
    Database db_;
};

// SELECT COUNT(*) FROM <table> [WHERE <where>] on the store; -1 on error (and a test failure).
long long count_rows(const Database& db, const std::string& table, const std::string& where = "");

// Every row of the capture tables as text, in a fixed order, leaving out what differs between
// two stores holding the same sessions (import times, autoincrement ids): two stores that give
// the same text hold the same captured data.
std::string capture_rows(const Database& db);

}  // namespace quorvane::testing
