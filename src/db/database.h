// The local store: one SQLite file. Database holds only the file path; every operation opens
// its own connection. Repository files (session_repository.cpp, ...) add methods here, grouped
// by concern; initialisation and migrations are in lifecycle_repository.cpp.
#pragma once

#include <filesystem>
#include <string>

#include "core/error.h"
#include "db/connection.h"

namespace quorvane {

class Database {
public:
    Database() = default;
    explicit Database(std::filesystem::path path) : path_(std::move(path)) {}

    const std::filesystem::path& path() const { return path_; }

    // Opens a connection: read-write, create, URI names, no-mutex; 5 s busy timeout.
    Result<db::Connection> connect() const;

    // --- repository methods are declared below by concern, implemented in their own files ---

private:
    std::filesystem::path path_;
};

}  // namespace quorvane
