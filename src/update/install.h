// The versioned install layout under one prefix, and the steps that put a new version in it:
//   <prefix>/lib/quorvane/<version>/     one complete copy per version (bin/, share/quorvane/, ...),
//                                        as `cmake --install` lays it out
//   <prefix>/lib/quorvane/current        a symlink naming the version in use
//   <prefix>/bin/quorvane, quorvane-dev  symlinks to ../lib/quorvane/current/bin/<name>
// A new version is unpacked beside the running one through a hidden directory that is removed if
// anything fails, and takes over with one rename of `current`; earlier versions stay as they are.
#pragma once

#include <filesystem>

#include "core/error.h"
#include "update/version.h"

namespace quorvane::update {

struct InstallLayout {
    std::filesystem::path prefix;
    std::filesystem::path versions_dir() const { return prefix / "lib" / "quorvane"; }
    std::filesystem::path executable(const Version& v) const { return versions_dir() / v.text() / "bin" / "quorvane"; }
};

// The layout the executable at `exe` (its real path) was installed into.
Result<InstallLayout> layout_of_executable(const std::filesystem::path& exe);

// Refuses, before anything is downloaded, a prefix whose version directory or bin/ this user
// cannot write.
Status check_writable(const InstallLayout& layout);

// Unpacks the archive read from `archive_fd` (a tar, compressed or not) into the directory of
// `version`. Refuses names that are absolute or climb out with "..", links that point outside
// the archive, device files, FIFOs and sockets, a name given twice, and an archive without
// bin/quorvane; on any refusal nothing of the new version is left behind.
Status unpack_version(const InstallLayout& layout, const Version& version, int archive_fd);

// Makes `version` the one in use: the bin/ links first (they name `current`, so they stay valid
// throughout), then `current` switched by one rename.
Status activate_version(const InstallLayout& layout, const Version& version);

}  // namespace quorvane::update
