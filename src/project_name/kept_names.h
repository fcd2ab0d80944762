// Names for one view call from the names the store keeps (found by the capture): git runs only
// for a directory they leave out, as ProjectNameResolver does for every directory.
#pragma once

#include <string>
#include <unordered_map>
#include <utility>

#include "project_name/project_name.h"

namespace quorvane::project_name {

class KeptNameResolver {
public:
    explicit KeptNameResolver(std::unordered_map<std::string, std::string> kept) : kept_(std::move(kept)) {}

    const std::string& resolve(const std::string& directory) {
        auto it = kept_.find(directory);
        return it != kept_.end() ? it->second : others_.resolve(directory);
    }

private:
    std::unordered_map<std::string, std::string> kept_;
    ProjectNameResolver others_;
};

}  // namespace quorvane::project_name
