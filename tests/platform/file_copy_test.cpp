#include "platform/file_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/unique_fd.h"
#include "support/files.h"
#include "support/temp_store.h"

namespace quorvane::platform {
namespace {
using testing::TempDir;

// Bytes large enough to take more than one read of the plain loop.
std::string sample_bytes() {
    std::string bytes;
    for (int i = 0; bytes.size() < (600u << 10); ++i) bytes += std::to_string(i) + '\n';
    return bytes;
}

// The kernel's copy between two files, from where the source's offset stands.
TEST(FileCopy, CopiesAFileFromItsOffset) {
    TempDir dir;
    const std::string bytes = sample_bytes();
    testing::write_file(dir / "from", bytes);
    UniqueFd in(::open((dir / "from").c_str(), O_RDONLY | O_CLOEXEC));
    UniqueFd out(::open((dir / "to").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(in.valid() && out.valid());
    ASSERT_EQ(::lseek(in.get(), 10, SEEK_SET), 10);
    ASSERT_TRUE(copy_file_bytes(in.get(), out.get()).ok());
    EXPECT_EQ(testing::read_file(dir / "to"), bytes.substr(10));
}

// A pipe is no file the kernel's copy takes: the plain loop carries every byte.
TEST(FileCopy, FallsBackToReadingWhereTheKernelCopyRefuses) {
    TempDir dir;
    const std::string bytes = sample_bytes();
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    UniqueFd read_end(fds[0]);
    std::thread writer([fd = fds[1], &bytes] {
        UniqueFd write_end(fd);
        std::string_view rest = bytes;
        while (!rest.empty()) {
            const ssize_t n = ::write(write_end.get(), rest.data(), rest.size());
            if (n <= 0) return;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
    });
    UniqueFd out(::open((dir / "to").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(out.valid());
    const auto copied = copy_file_bytes(read_end.get(), out.get());
    writer.join();
    ASSERT_TRUE(copied.ok()) << copied.error().full();
    EXPECT_EQ(testing::read_file(dir / "to"), bytes);
}

// A descriptor the kernel's copy cannot write is a failure, not a reason to try the plain loop.
TEST(FileCopy, NamesTheCallThatFailed) {
    TempDir dir;
    testing::write_file(dir / "from", "bytes");
    UniqueFd in(::open((dir / "from").c_str(), O_RDONLY | O_CLOEXEC));
    UniqueFd read_only(::open((dir / "from").c_str(), O_RDONLY | O_CLOEXEC));
    const auto copied = copy_file_bytes(in.get(), read_only.get());
    ASSERT_FALSE(copied.ok());
    EXPECT_TRUE(copied.error().message().starts_with("copy_file_range: ")) << copied.error().message();
}

}  // namespace
}  // namespace quorvane::platform
