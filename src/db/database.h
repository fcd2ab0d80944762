// The local store: one SQLite file. Database holds only the file path; every operation opens
// its own connection. The operations are free functions grouped by concern, one namespace per
// repository file with its header beside it (db::sessions in session_repository.h, ...), each
// taking the store (or a connection the caller holds) first; db::lifecycle::initialize brings a
// file up to date.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/time.h"
#include "db/connection.h"

namespace quorvane {

class Database {
public:
    Database() = default;
    explicit Database(std::filesystem::path path) : path_(std::move(path)) {}

    const std::filesystem::path& path() const { return path_; }

    // Opens a connection: read-write, create, URI names, no-mutex; 5 s busy timeout.
    Result<db::Connection> connect() const;

private:
    std::filesystem::path path_;
};

}  // namespace quorvane
