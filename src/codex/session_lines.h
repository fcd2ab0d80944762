// Reading a session file: opened without waiting and never through a link, streamed line by line
// through one growing buffer (memory follows the largest line, not the file), the bytes digested
// as they are read when asked, and ranges of it digested again to tell a file that only grew.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <simdjson.h>

#include "codex/session_records.h"
#include "core/error.h"
#include "core/hash.h"
#include "core/unique_fd.h"

namespace quorvane::session_file {

inline constexpr std::size_t kMaxSessionLineBytes = 64u << 20;

// Opens a session file for reading without waiting: a FIFO or device named like a session file
// would block the reader until someone writes to it, so only regular files are read, and never
// through a link.
Result<UniqueFd> open_session_file(const std::filesystem::path& file, const std::string& display, struct stat& st);

// A digest of the bytes [from, to) of the file, read with pread.
std::optional<std::size_t> range_digest(int fd, std::uint64_t from, std::uint64_t to);

// The bytes a file is read through, kept from one read to the next. It holds SIMDJSON_PADDING
// spare bytes past its capacity so lines are decoded in place.
struct LineBuffer {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;

    // Let go of a buffer a long line grew past `keep_bytes`.
    void shrink_to(std::size_t keep_bytes) {
        if (capacity > keep_bytes) {
            bytes.reset();
            capacity = 0;
        }
    }
};

inline constexpr std::size_t kLineBufferBytes = 1u << 20;

// Streams the file from the descriptor's position to its end, feeding each complete line to the
// builder; `consumed` grows by the bytes of those lines. A last line without its newline is
// handed to `rest` (decodable in place) rather than fed: Codex may still be writing it.
template <typename Rest>
Status read_lines(int fd, const std::string& display, LineBuffer& line_buffer, LineDecoder& decoder,
                  RecordSink& builder, std::size_t& line_no, std::uint64_t& consumed, Rest&& rest,
                  Sha256Stream* digest = nullptr) {
    // [begin, end) holds bytes read but not yet consumed.
    if (!line_buffer.bytes) {
        line_buffer.bytes.reset(new char[kLineBufferBytes + simdjson::SIMDJSON_PADDING]);
        line_buffer.capacity = kLineBufferBytes;
    }
    std::size_t& capacity = line_buffer.capacity;
    std::unique_ptr<char[]>& buffer = line_buffer.bytes;
    std::size_t begin = 0, end = 0, scan = 0;
    bool eof = false;
    // Inside a line longer than kMaxSessionLineBytes: its bytes so far, dropped as they come.
    bool passing_over = false;
    std::uint64_t passed_over = 0;
    while (true) {
        const char* nl = static_cast<const char*>(std::memchr(buffer.get() + scan, '\n', end - scan));
        if (nl && passing_over) {
            std::size_t stop = static_cast<std::size_t>(nl - buffer.get());
            ++line_no;
            decoder.pass_over();
            consumed += passed_over + (stop + 1 - begin);
            passing_over = false;
            passed_over = 0;
            begin = stop + 1;
            scan = begin;
            continue;
        }
        if (nl) {
            std::size_t stop = static_cast<std::size_t>(nl - buffer.get());
            ++line_no;
            TRY_STATUS(decoder.feed(std::string_view(buffer.get() + begin, stop - begin), true, line_no, builder));
            consumed += stop + 1 - begin;
            begin = stop + 1;
            scan = begin;
            continue;
        }
        if (eof) {
            // A last line still being written; one already past the limit is not read either.
            if (begin < end && !passing_over)
                TRY_STATUS(rest(std::string_view(buffer.get() + begin, end - begin), line_no + 1));
            return ok_status();
        }
        // Far above the longest line of a real session: a longer one, or a file without line
        // ends, is passed over to its end in bounded memory, as an unreadable line.
        if (passing_over || end - begin >= kMaxSessionLineBytes) {
            passing_over = true;
            passed_over += end - begin;
            begin = end = scan = 0;
        }
        // Make room: move the partial line to the front, grow when it fills the buffer.
        if (begin > 0) {
            std::memmove(buffer.get(), buffer.get() + begin, end - begin);
            end -= begin;
            begin = 0;
        }
        scan = end;
        if (end == capacity) {
            std::size_t grown = capacity * 2;
            std::unique_ptr<char[]> bigger(new char[grown + simdjson::SIMDJSON_PADDING]);
            std::memcpy(bigger.get(), buffer.get(), end);
            buffer = std::move(bigger);
            capacity = grown;
        }
        ssize_t n = ::read(fd, buffer.get() + end, capacity - end);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error("read", errno).context(fmt::format("failed to read {}", display));
        }
        if (n == 0) eof = true;
        if (digest) digest->update(std::string_view(buffer.get() + end, static_cast<std::size_t>(n)));
        end += static_cast<std::size_t>(n);
    }
}

}  // namespace quorvane::session_file
