// Stand-ins for the programs the opener starts (editors' tools, gtk-launch, xdg-open): scripts in
// a folder put first on PATH, each recording the arguments of every run and answering with the
// exit status and standard error the test chose.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "support/git_repos.h"
#include "support/scoped_env.h"

namespace quorvane::testing {

class FakePrograms {
public:
    explicit FakePrograms(const std::filesystem::path& dir) : bin_(dir / "fake-bin"), logs_(dir / "fake-logs") {
        std::filesystem::create_directories(bin_);
        std::filesystem::create_directories(logs_);
        const char* path = std::getenv("PATH");
        env_.set("PATH", (bin_.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str());
    }

    // `name` records its arguments, writes `err` to standard error and exits with `code`.
    void add(const std::string& name, int code = 0, const std::string& err = "") {
        const auto script = bin_ / name;
        std::ofstream(script) << "#!/bin/sh\n"
                              << "{ printf '%s\\0' \"$#\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } >> "
                              << shell_quoted(logs_ / name) << "\n"
                              << "printf '%s' " << shell_quoted(err) << " >&2\n"
                              << "exit " << code << "\n";
        ::chmod(script.c_str(), 0755);
    }

    // The arguments of each run of `name`, in order.
    std::vector<std::vector<std::string>> runs(const std::string& name) const {
        std::ifstream in(logs_ / name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::vector<std::string> fields;
        std::string field;
        while (std::getline(text, field, '\0')) fields.push_back(field);
        std::vector<std::vector<std::string>> out;
        for (std::size_t i = 0; i < fields.size();) {
            const std::size_t count = std::stoul(fields[i++]);
            out.emplace_back(fields.begin() + static_cast<long>(i), fields.begin() + static_cast<long>(i + count));
            i += count;
        }
        return out;
    }

    const std::filesystem::path& bin() const { return bin_; }

private:
    std::filesystem::path bin_, logs_;
    ScopedEnv env_;
};

}  // namespace quorvane::testing
