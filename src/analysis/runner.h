// The runner of the AI session analysis: knows the application directory its bridge script lives
// under. Runtime discovery and turn execution join it with the analysis runner work.
#pragma once

#include <filesystem>
#include <utility>

namespace quorvane {

class AnalysisRunner {
public:
    AnalysisRunner() = default;
    explicit AnalysisRunner(std::filesystem::path app_dir) : app_dir_(std::move(app_dir)) {}

    const std::filesystem::path& app_dir() const { return app_dir_; }

private:
    std::filesystem::path app_dir_;
};

}  // namespace quorvane
