// Semantic versions as the release feed and the running build name them: MAJOR.MINOR.PATCH with
// optional pre-release and build parts. Ordering follows semantic versioning for the first three
// parts and the pre-release; two versions equal so far are then ordered by their build parts, so
// a rebuilt release ("0.3.0+2") still counts as newer than the one it replaces.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace quorvane::update {

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;    // dot-separated identifiers after "-"
    std::vector<std::string> build;  // dot-separated identifiers after "+"

    // The canonical text, which also names the version's install directory.
    std::string text() const;
    std::strong_ordering operator<=>(const Version& other) const;
    bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

// Accepts a leading "v" ("v0.3.0"), as release tags are often written.
Result<Version> parse_version(std::string_view text);

}  // namespace quorvane::update
