// What the update tests release: keys and signatures made by the real minisign tool (installed by
// scripts/setup.sh), and tarballs written entry by entry, hostile ones included.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "update/install.h"

namespace quorvane::testing {

struct MinisignKey {
    std::filesystem::path secret;
    std::string public_base64;  // the Base64 of the public-key file, as the build takes it

    // A new key without a password, its files in `dir`.
    static MinisignKey generate(const std::filesystem::path& dir);
    // The Base64 of the signature file, as the feed carries it. Legacy: the file itself is signed
    // (`-l`); otherwise its BLAKE2b digest, the tool's default.
    std::string sign(const std::filesystem::path& file, bool legacy = false,
                     const std::string& trusted_comment = "release") const;
};

struct TarEntry {
    enum class Kind { File, Directory, Symlink, Hardlink, Fifo, CharDevice };
    std::string name;
    Kind kind = Kind::File;
    std::string content{};  // a file's bytes, or a link's target
    int mode = 0644;
};

// A gzip-compressed tar (pax) of the entries, in their order.
std::string make_tarball(const std::vector<TarEntry>& entries);

// What `cmake --install` lays out for one version, with bin/quorvane a script printing `version`.
std::vector<TarEntry> version_tree(const std::string& version);

// Unpacks and activates version_tree(version) in `layout`, as an installed copy of that version.
Status install_version_tree(const update::InstallLayout& layout, const std::string& version);

// Runs `fn` in a child process as a user for whom what this user made read-only stays
// read-only: as root, the user nobody (to whom root's directories are read-only); else this
// user. Answers what `fn` returned.
std::string as_another_user(const std::function<std::string()>& fn);
// Makes `dir` read-only for that user.
void make_read_only(const std::filesystem::path& dir);

// What a program printed, or "(failed)" when it did not run to a clean exit.
std::string run_program(const std::filesystem::path& program);
// The names in a directory, sorted.
std::vector<std::string> listing(const std::filesystem::path& dir);

void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

}  // namespace quorvane::testing
