// A path taken from a stored row or from configuration may by now name anything: a FIFO (whose
// open would wait for a writer), a directory, or a file far larger than any instruction or
// configuration file. Each of these reads as absent, and none of them may block.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include <gtest/gtest.h>

#include "views/config_signals.h"
#include "db/database.h"
#include "support/temp_store.h"
#include "views/session_detail.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

enum class Kind { Fifo, Directory, Regular };

struct Case {
    std::string id;
    Kind kind;
    std::size_t bytes;  // of the regular file
    bool present;
};

void make_at(const fs::path& path, const Case& c, const std::string& line) {
    switch (c.kind) {
        case Kind::Fifo:
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            break;
        case Kind::Directory:
            fs::create_directory(path);
            break;
        case Kind::Regular: {
            std::ofstream out(path, std::ios::binary);
            out << line << std::string(c.bytes - line.size(), '\n');
            break;
        }
    }
}

// Runs the read on a thread; a read stuck on the FIFO is released by a writer so that the
// failure is reported rather than hanging the suite.
template <typename T>
T without_blocking(const fs::path& path, std::function<T()> read) {
    auto done = std::async(std::launch::async, std::move(read));
    if (done.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
        ADD_FAILURE() << "the read of " << path << " blocked";
        int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    return done.get();
}

TEST(StoredPathReads, InstructionFileAtDetailTime) {
    const std::string text = "# Rules\nbe brief\n";
    const std::vector<Case> cases{
        {"fifo", Kind::Fifo, 0, false},
        {"directory", Kind::Directory, 0, false},
        {"regular file", Kind::Regular, 4096, true},
        {"exactly 1 MiB", Kind::Regular, 1024 * 1024, true},
        {"2 MiB", Kind::Regular, 2 * 1024 * 1024, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        TempStore store;
        const fs::path path = store.dir() / "AGENTS.md";
        make_at(path, c, text);
        auto content = without_blocking<std::optional<std::string>>(path, [&] {
            return instruction_file_text(path.string(), std::nullopt);
        });
        EXPECT_EQ(content.has_value(), c.present);
        if (content) { EXPECT_TRUE(content->starts_with(text)); }
    }
}

TEST(StoredPathReads, CodexConfigurationFile) {
    const std::string line = "spark_parallelism = 4\n";
    const std::vector<Case> cases{
        {"fifo", Kind::Fifo, 0, false},
        {"directory", Kind::Directory, 0, false},
        {"regular file", Kind::Regular, 4096, true},
        {"5 MiB", Kind::Regular, 5 * 1024 * 1024, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        TempDir home;
        const fs::path path = home / "config.toml";
        make_at(path, c, line);
        auto signals = without_blocking<AnalysisCodexConfigSignals>(
            path, [&] { return load_codex_config_signals(home.path()); });
        EXPECT_EQ(signals.config_path.has_value(), c.present);
        EXPECT_EQ(signals.spark_value, c.present ? std::optional<std::int64_t>(4) : std::nullopt);
    }
}

}  // namespace
}  // namespace quorvane::testing
